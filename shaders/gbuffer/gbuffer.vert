#version 430 core

// G-buffer vertex stage: world-space position, normal and tangent of every
// vertex, for the fragment stage to interpolate (mesh layout: position,
// normal, texture coordinate, tangent).

layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_tex_coord;
layout(location = 3) in vec3 a_tangent;

uniform mat4 u_model;
uniform mat4 u_view;
uniform mat4 u_projection;

out vec3 v_world_position;
out vec3 v_world_normal;
out vec2 v_tex_coord;
out vec3 v_world_tangent;

void main() {
    vec4 world_position = u_model * vec4(a_position, 1.0);
    // Normals and tangents go through the normal matrix, as the BVH transforms
    // them, so the raster primary hit and traced hits agree. It is built from
    // the cofactors (inverse() of a singular matrix is undefined in GLSL); a
    // singular model matrix has none, and its zero vectors make the fragment
    // stage fall back to the triangle's plane, as the BVH does.
    mat3 model = mat3(u_model);
    float det = determinant(model);
    mat3 cofactors = mat3(cross(model[1], model[2]), cross(model[2], model[0]),
                          cross(model[0], model[1]));
    mat3 normal_matrix = det != 0.0 ? cofactors / det : mat3(0.0);

    v_world_position = world_position.xyz / world_position.w;
    v_world_normal = normal_matrix * a_normal;
    v_tex_coord = a_tex_coord;
    v_world_tangent = normal_matrix * a_tangent;
    gl_Position = u_projection * u_view * world_position;
}
