#version 430 core

// G-buffer fragment stage: writes the surface seen at each pixel centre into
// the seven attachments in the layout described in gbuffer_layout.glsl.

#include "gbuffer_layout.glsl"
#include "../postprocess/color.glsl"

in vec3 v_world_position;
in vec3 v_world_normal;
in vec2 v_tex_coord;
in vec3 v_world_tangent;

uniform vec3 u_albedo;
uniform float u_metallic;
uniform float u_roughness;
uniform uint u_material_id;
uniform float u_ior;
uniform uint u_material_type;
uniform sampler2D u_albedo_map;
uniform bool u_has_albedo_map;

layout(location = 0) out vec4 o_position;
layout(location = 1) out vec2 o_tex_coord;
layout(location = 2) out vec4 o_base_color;
layout(location = 3) out vec4 o_shading_normal;
layout(location = 4) out float o_material_tag;
layout(location = 5) out vec4 o_geometric_normal;
layout(location = 6) out vec4 o_tangent;

// v at unit length, or `fallback` when v has no direction: zero, or not
// finite (NaN vertex normals, say).
vec3 unit_or(vec3 v, vec3 fallback) {
    if (any(isnan(v)) || any(isinf(v))) {
        return fallback;
    }
    float length_squared = dot(v, v);
    if (isinf(length_squared)) {
        v /= max(max(abs(v.x), abs(v.y)), abs(v.z));
        length_squared = dot(v, v);
    }
    return length_squared > 0.0 ? v * inversesqrt(length_squared) : fallback;
}

// A unit vector orthogonal to the unit vector n (Duff et al., "Building an
// Orthonormal Basis, Revisited"), as the BVH gives corners whose tangent is
// unusable.
vec3 any_tangent(vec3 n) {
    float s = n.z < 0.0 ? -1.0 : 1.0;
    float a = -1.0 / (s + n.z);
    return vec3(1.0 + s * n.x * n.x * a, s * n.x * n.y * a, -s * n.x);
}

void main() {
    // The face normal from the screen-space derivatives of the position: both
    // differences lie in the triangle's plane, and their cross product faces
    // the viewer. Turned to the side the corners wind towards, it is the
    // plane normal the BVH gives corners without a usable normal (a zero or
    // NaN vertex normal, a singular model matrix), so primary and traced hits
    // agree there too.
    vec3 face_cross = cross(dFdx(v_world_position), dFdy(v_world_position));
    vec3 toward_viewer = unit_or(face_cross, vec3(0.0));
    vec3 wound_normal = unit_or(gl_FrontFacing ? toward_viewer : -toward_viewer,
                                vec3(0.0, 1.0, 0.0));
    bool normal_usable = unit_or(v_world_normal, vec3(0.0)) != vec3(0.0);
    vec3 shading_normal = unit_or(v_world_normal, wound_normal);

    vec3 face_normal = unit_or(face_cross, shading_normal);
    if (dot(face_normal, shading_normal) < 0.0) {
        face_normal = -face_normal;
    }
    vec3 tangent = normal_usable ? unit_or(v_world_tangent, any_tangent(shading_normal))
                                 : any_tangent(shading_normal);

    vec2 footprint = max(abs(dFdx(v_tex_coord)), abs(dFdy(v_tex_coord)));
    // Albedo maps hold sRGB-encoded texels already; the uniform is linear.
    vec3 base_color = u_has_albedo_map ? texture(u_albedo_map, v_tex_coord).rgb
                                       : linear_to_srgb(clamp(u_albedo, 0.0, 1.0));

    o_position = vec4(v_world_position, 1.0 + float(u_material_type));
    o_tex_coord = v_tex_coord;
    o_base_color = vec4(base_color, u_metallic);
    o_shading_normal = vec4(shading_normal, u_roughness);
    o_material_tag = uintBitsToFloat(kMaterialTagBits | (u_material_id & kMaterialIndexMask));
    o_geometric_normal = vec4(face_normal, max(footprint.x, footprint.y));
    o_tangent = vec4(tangent, u_ior);
}
