// A shading point: geometry from the G-buffer (primary hit) or from a hit
// triangle, material from its record with the texture maps applied.

// Shading normals are bent until they see the viewer at least this cosine, so
// interpolated or mapped normals never turn grazing views black.
const float kMinViewCosine = 1e-3;

struct Surface {
    vec3 position;
    vec3 geometric_normal;  // on the side the ray arrived from
    vec3 shading_normal;    // likewise, maps applied
    vec3 emission;          // radiance towards the viewer (0 from the back side)
    float ambient_occlusion;
    Scatterer scatterer;
};

GpuMaterial material_record(uint index) {
    if (index < uint(materials.length())) {
        return materials[index];
    }
    // A mesh naming a material the scene lacks shades as a new material does.
    return GpuMaterial(vec3(1.0), 0.0, vec3(0.0), 0.0, 0.5, kMaterialDiffuse, 1.5, 1.0, 0.0, 0,
                       0, 0, 0, 0, 0, 0.0);
}

// Mip level for a texture-space footprint (0 for traced hits: no footprint).
float texture_lod(sampler2DArray maps, float footprint) {
    vec2 size = vec2(textureSize(maps, 0).xy);
    return max(log2(max(footprint * max(size.x, size.y), 1e-8)), 0.0);
}

vec4 sample_map(sampler2DArray maps, int layer, vec2 uv, float footprint) {
    return textureLod(maps, vec3(uv, float(layer - 1)), texture_lod(maps, footprint));
}

// front_normal: the face normal on the side the vertex normals face;
// vertex_normal: the interpolated vertex normal (need not be unit).
Surface make_surface(vec3 position, vec3 front_normal, vec3 vertex_normal, vec3 tangent,
                     vec2 uv, float footprint, uint material_index, vec3 wo) {
    GpuMaterial m = material_record(material_index);
    vec3 albedo = m.albedo;
    vec3 emission = m.emission;
    float metallic = m.metallic;
    float roughness = m.roughness;
    float ambient_occlusion = 1.0;
    float normal_length2 = dot(vertex_normal, vertex_normal);
    vec3 normal = normal_length2 > 0.0 ? vertex_normal * inversesqrt(normal_length2) : front_normal;

    if (u_enable_textures) {
        if (m.albedo_layer > 0) {
            albedo = srgb_to_linear(sample_map(u_albedo_maps, m.albedo_layer, uv, footprint).rgb);
        }
        if (m.normal_layer > 0) {
            // Tangent space, +Y up, bitangent = normal x tangent.
            vec3 t = tangent - normal * dot(normal, tangent);
            float t_length2 = dot(t, t);
            if (t_length2 > 0.0) {
                t *= inversesqrt(t_length2);
                vec3 texel = sample_map(u_normal_maps, m.normal_layer, uv, footprint).xyz;
                vec3 n = texel * 2.0 - 1.0;
                vec3 mapped = t * n.x + cross(normal, t) * n.y + normal * n.z;
                float mapped_length2 = dot(mapped, mapped);
                normal = mapped_length2 > 0.0 ? mapped * inversesqrt(mapped_length2) : normal;
            }
        }
        if (m.metallic_layer > 0) {
            metallic = sample_map(u_metallic_maps, m.metallic_layer, uv, footprint).r;
        }
        if (m.roughness_layer > 0) {
            roughness = sample_map(u_roughness_maps, m.roughness_layer, uv, footprint).r;
        }
        if (m.ao_layer > 0) {
            ambient_occlusion = sample_map(u_ao_maps, m.ao_layer, uv, footprint).r;
        }
        if (m.emission_layer > 0) {
            emission *= srgb_to_linear(sample_map(u_emission_maps, m.emission_layer, uv, footprint).rgb);
        }
    }

    bool front = dot(front_normal, wo) >= 0.0;
    float side = front ? 1.0 : -1.0;
    vec3 geometric_normal = front_normal * side;
    normal *= side;
    float view_cosine = dot(normal, wo);
    if (view_cosine < kMinViewCosine) {
        normal = normalize(normal + wo * (kMinViewCosine - view_cosine));
    }

    Scatterer s;
    s.albedo = albedo;
    s.alpha = roughness * roughness;
    s.dielectric = m.type == kMaterialDielectric;
    float ior = max(m.ior, 1e-3);
    s.eta = front ? 1.0 / ior : ior;
    metallic = clamp(metallic, 0.0, 1.0);
    s.diffuse_weight = m.type == kMaterialDiffuse ? 1.0 : (m.type == kMaterialMetal ? 1.0 - metallic : 0.0);
    s.specular_weight = m.type == kMaterialMetal ? metallic : (s.dielectric ? 1.0 : 0.0);

    return Surface(position, geometric_normal, normal, front ? emission : vec3(0.0),
                   ambient_occlusion, s);
}
