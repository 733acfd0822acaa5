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

vec3 unit_or(vec3 v, vec3 fallback) {
    float length_squared = dot(v, v);
    return length_squared > 0.0 ? v * inversesqrt(length_squared) : fallback;
}

void main() {
    vec3 shading_normal = unit_or(v_world_normal, vec3(0.0, 1.0, 0.0));

    // The face normal from the screen-space derivatives of the position: both
    // differences lie in the triangle's plane, whatever the winding.
    vec3 face_normal = unit_or(cross(dFdx(v_world_position), dFdy(v_world_position)),
                               shading_normal);
    if (dot(face_normal, shading_normal) < 0.0) {
        face_normal = -face_normal;
    }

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
    o_tangent = vec4(unit_or(v_world_tangent, vec3(1.0, 0.0, 0.0)), u_ior);
}
