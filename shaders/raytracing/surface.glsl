// A shading point: geometry from the G-buffer (primary hit) or from a hit
// triangle, material from its record with the texture maps applied.

// Shading normals are bent until they see the viewer at least this cosine, so
// interpolated or mapped normals never turn grazing views black.
const float kMinViewCosine = 1e-3;

// Built with SLV_WITHOUT_DIELECTRICS for scenes without dielectric materials
// (see raytracing.comp), the program has no refraction code.
#ifdef SLV_WITHOUT_DIELECTRICS
const bool kDielectricsTraced = false;
#else
const bool kDielectricsTraced = true;
#endif

struct Surface {
    vec3 position;
    vec3 geometric_normal;  // on the side the ray arrived from
    vec3 shading_normal;    // likewise, maps applied
    vec3 emission;          // radiance towards the viewer (0 from the back side)
    float ambient_occlusion;
    Scatterer scatterer;
    vec3 view;            // unit, back along the ray that arrived here
    float view_distance;  // how far back along `view` the ray came from
    // The largest coordinate magnitude the position was rounded at: its
    // error is a few units in the last place of this.
    float error_scale;
};

GpuMaterial material_record(uint index) {
    if (index < uint(materials.length())) {
        return load_material(index);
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

// What a shading point is made from: a hit triangle or the G-buffer's texel.
// front_normal is the face normal on the side the vertex normals face,
// vertex_normal the interpolated vertex normal (need not be unit); footprint
// is the texture-space size of the point (0 for traced hits); error_scale the
// largest coordinate magnitude its position was rounded at.
struct SurfacePoint {
    vec3 position;
    vec3 front_normal;
    vec3 vertex_normal;
    vec3 tangent;
    vec2 uv;
    float footprint;
    uint material;
    float error_scale;
};

// Radiance a material emits from its front side, its emission map applied.
vec3 material_emission(GpuMaterial m, vec2 uv, float footprint) {
    vec3 emission = m.emission;
    if (u_enable_textures && m.emission_layer > 0) {
        emission *= srgb_to_linear(sample_map(u_emission_maps, m.emission_layer, uv, footprint).rgb);
    }
    return emission;
}

bool faces(SurfacePoint p, vec3 wo) {
    return dot(p.front_normal, wo) >= 0.0;
}

// What the point emits towards wo (unit, away from it): nothing from the back.
vec3 emission_towards(SurfacePoint p, GpuMaterial m, vec3 wo) {
    return faces(p, wo) ? material_emission(m, p.uv, p.footprint) : vec3(0.0);
}

// The surface at p seen along wo (unit, back along the arriving ray, which
// came from wo_distance away).
Surface make_surface(SurfacePoint p, vec3 wo, float wo_distance) {
    GpuMaterial m = material_record(p.material);
    vec3 albedo = m.albedo;
    float metallic = m.metallic;
    float roughness = m.roughness;
    float ambient_occlusion = 1.0;
    float normal_length2 = dot(p.vertex_normal, p.vertex_normal);
    vec3 normal =
        normal_length2 > 0.0 ? p.vertex_normal * inversesqrt(normal_length2) : p.front_normal;

    if (u_enable_textures) {
        if (m.albedo_layer > 0) {
            albedo = srgb_to_linear(sample_map(u_albedo_maps, m.albedo_layer, p.uv, p.footprint).rgb);
        }
        if (m.normal_layer > 0) {
            // Tangent space, +Y up, bitangent = normal x tangent.
            vec3 t = p.tangent - normal * dot(normal, p.tangent);
            float t_length2 = dot(t, t);
            if (t_length2 > 0.0) {
                t *= inversesqrt(t_length2);
                vec3 texel = sample_map(u_normal_maps, m.normal_layer, p.uv, p.footprint).xyz;
                vec3 n = texel * 2.0 - 1.0;
                vec3 mapped = t * n.x + cross(normal, t) * n.y + normal * n.z;
                float mapped_length2 = dot(mapped, mapped);
                normal = mapped_length2 > 0.0 ? mapped * inversesqrt(mapped_length2) : normal;
            }
        }
        if (m.metallic_layer > 0) {
            metallic = sample_map(u_metallic_maps, m.metallic_layer, p.uv, p.footprint).r;
        }
        if (m.roughness_layer > 0) {
            roughness = sample_map(u_roughness_maps, m.roughness_layer, p.uv, p.footprint).r;
        }
        if (m.ao_layer > 0) {
            ambient_occlusion = sample_map(u_ao_maps, m.ao_layer, p.uv, p.footprint).r;
        }
    }

    bool front = faces(p, wo);
    float side = front ? 1.0 : -1.0;
    vec3 geometric_normal = p.front_normal * side;
    normal *= side;
    float view_cosine = dot(normal, wo);
    if (view_cosine < kMinViewCosine) {
        normal = normalize(normal + wo * (kMinViewCosine - view_cosine));
    }

    Scatterer s;
    s.albedo = albedo;
    s.alpha = roughness * roughness;
    s.dielectric = kDielectricsTraced && m.type == kMaterialDielectric;
    float ior = max(m.ior, 1e-3);
    s.eta = front ? 1.0 / ior : ior;
    metallic = clamp(metallic, 0.0, 1.0);
    s.diffuse_weight = m.type == kMaterialDiffuse ? 1.0 : (m.type == kMaterialMetal ? 1.0 - metallic : 0.0);
    s.specular_weight = m.type == kMaterialMetal ? metallic : (s.dielectric ? 1.0 : 0.0);

    return Surface(p.position, geometric_normal, normal, emission_towards(p, m, wo),
                   ambient_occlusion, s, wo, wo_distance, p.error_scale);
}

// The point of its triangle a traced ray hit.
SurfacePoint hit_point(RayHit hit) {
    TriangleGeometry g = load_triangle_geometry(hit.triangle);
    TriangleShading a = load_triangle_shading(hit.triangle);
    // The intersection test accepts hits a little outside the triangle (to
    // close cracks); the shading point is put back on it, so that at a
    // concave edge it cannot lie beyond the neighbouring wall.
    hit.u = max(hit.u, 0.0);
    hit.v = max(hit.v, 0.0);
    float uv_sum = hit.u + hit.v;
    if (uv_sum > 1.0) {
        hit.u /= uv_sum;
        hit.v /= uv_sum;
    }
    float w = 1.0 - hit.u - hit.v;
    SurfacePoint p;
    // Rebuilt from the triangle rather than origin + t * direction: the error
    // then depends on the triangle's coordinates only, and is bounded by
    // units in the last place of their largest magnitude.
    p.position = g.pos0 + hit.u * g.edge1 + hit.v * g.edge2;
    p.error_scale = largest_magnitude(abs(g.pos0) + abs(g.edge1) + abs(g.edge2));
    p.vertex_normal = w * a.normal0 + hit.u * a.normal1 + hit.v * a.normal2;
    p.front_normal = normalize(cross(g.edge1, g.edge2));
    if (dot(p.front_normal, p.vertex_normal) < 0.0) {
        p.front_normal = -p.front_normal;
    }
    p.uv = w * a.uv0 + hit.u * a.uv1 + hit.v * a.uv2;
    p.tangent = w * a.tangent0 + hit.u * a.tangent1 + hit.v * a.tangent2;
    p.footprint = 0.0;
    p.material = uint(max(load_triangle_material(hit.triangle), 0));
    return p;
}

// The G-buffer's point at `pixel`; false where no surface covers it.
bool gbuffer_point(ivec2 pixel, out SurfacePoint point) {
    vec4 position = imageLoad(u_gbuffer_position, pixel);
    vec4 geometric = imageLoad(u_gbuffer_geometric_normal, pixel);
    uint tag = imageLoad(u_gbuffer_material, pixel).r;
    // Raster positions are interpolated from the vertices; measured against
    // the exact planes they are off by at most 3 units in the last place of
    // their own largest coordinate.
    point = SurfacePoint(position.xyz, geometric.xyz, imageLoad(u_gbuffer_shading_normal, pixel).xyz,
                         imageLoad(u_gbuffer_tangent, pixel).xyz,
                         imageLoad(u_gbuffer_tex_coord, pixel).xy, geometric.w,
                         tag & kMaterialIndexMask, largest_magnitude(position.xyz));
    return position.w > 0.0 && tag != 0u;
}

// The surface a traced ray of unit `direction` hit.
Surface surface_at_hit(RayHit hit, vec3 direction) {
    return make_surface(hit_point(hit), -direction, hit.t);
}

// The G-buffer's surface at a covered pixel, seen from the camera at
// `camera_distance` along `wo`.
Surface primary_surface(ivec2 pixel, vec3 wo, float camera_distance) {
    SurfacePoint point;
    gbuffer_point(pixel, point);
    return make_surface(point, wo, camera_distance);
}

// The shading frame of a surface point: tangent, bitangent, normal as
// columns, so frame * local is world space and local = world * frame.
mat3 shading_frame(Surface s) {
    vec3 t, b;
    orthonormal_basis(s.shading_normal, t, b);
    return mat3(t, b, s.shading_normal);
}

// What scattering at s does for the direction wi (world space, on either
// side): f * |cos| and the density with which it is sampled. Scattering
// mirrors a sampled direction whose geometric side disagrees with its side of
// the shading frame across the geometric plane (trace_path), so wi is also
// reached from its mirror image when that lies on wi's geometric side of the
// shading frame: its f * cos and density are part of wi's. A direction whose
// own sides disagree gets nothing of its own: scattering never leaves along
// it unmirrored, and light sampling weighs it as scattering does.
Scattering scattering_towards(Surface s, mat3 frame, vec3 wo_local, vec3 wi) {
    float geometric_cosine = dot(wi, s.geometric_normal);
    Scattering r = Scattering(vec3(0.0), 0.0);
    if (geometric_cosine == 0.0) {
        return r;
    }
    bool above = geometric_cosine > 0.0;
    vec3 wi_local = wi * frame;
    if ((wi_local.z > 0.0) == above && wi_local.z != 0.0) {
        r = evaluate_scattering(s.scatterer, wo_local, wi_local);
    }
    vec3 mirror_local = (wi - 2.0 * geometric_cosine * s.geometric_normal) * frame;
    if ((mirror_local.z > 0.0) == above && mirror_local.z != 0.0) {
        Scattering mirrored = evaluate_scattering(s.scatterer, wo_local, mirror_local);
        r.f_cos += mirrored.f_cos;
        r.pdf += mirrored.pdf;
    }
    return r;
}

// Where a ray leaving s along `direction` starts: a little off the surface,
// by multiples of the units in the last place of the point's error scale, so
// that it holds at every scale and distance from the origin.
//   - Along the geometric normal, to the side the ray leaves on: the ray
//     starts in front of the surface it leaves.
//   - For a ray leaving on the side it arrived from, also back along the
//     arriving ray. That segment is known to be empty, so the step crosses
//     no surface, however thin; and at a concave corner it lifts the origin
//     off the neighbouring wall too, which the normal (parallel to that wall)
//     cannot, while a point on the edge between two walls may be rounded
//     behind either. Positions seen at a grazing angle are off by more along
//     the view (raster interpolation spreads its error along the surface),
//     so the step grows as the view cosine falls, up to 64 times.
const float kNormalOffsetUlps = 16.0;
const float kViewOffsetUlps = 32.0;
const float kMinOffsetCosine = 1.0 / 64.0;
const float kFloatEpsilon = 1.1920929e-7;

vec3 offset_origin(Surface s, vec3 direction) {
    float ulp = s.error_scale * kFloatEpsilon;
    float view_cosine = dot(s.view, s.geometric_normal);
    bool leaves_front = dot(direction, s.geometric_normal) >= 0.0;
    vec3 offset = (leaves_front ? s.geometric_normal : -s.geometric_normal) *
                  (kNormalOffsetUlps * ulp);
    if (leaves_front) {
        float step = kViewOffsetUlps * ulp / max(view_cosine, kMinOffsetCosine);
        offset += s.view * min(step, 0.5 * s.view_distance);
    }
    return s.position + offset;
}
