// Emissive triangles as lights. Every work group first lists the scene's
// triangles of kind Emissive (the lights of a scene; glowing surfaces of
// other kinds are found by scattering only) in shared memory (a deterministic scan of the triangle
// records, in record order), then each path vertex samples a point on one of
// them with a shadow ray. Emitters found by scattering and by light sampling
// are combined by multiple importance sampling (power heuristic), so the
// estimate stays unbiased while small bright emitters converge quickly.
// Scenes with more emitters than the list holds, or too many triangles to
// scan per work group, fall back to finding emitters by scattering alone.

const uint kEmitterListSize = 64u;
const uint kMaxScannedTriangles = 65536u;
const uint kWorkGroupInvocations = 256u;  // local size 16 x 16

shared uint s_emitters[kEmitterListSize];
shared uint s_scan[kWorkGroupInvocations];
shared uint s_emitter_count;  // 0 when light sampling is off

// Whether the light list takes the triangles of this material: kind Emissive
// with some emission (a material the scene lacks is none). Reads only those
// two fields: every work group scans every triangle.
bool is_listed_emitter(uint material) {
    return material < uint(materials.length()) && materials[material].type == kMaterialEmissive &&
           any(greaterThan(materials[material].emission, vec3(0.0)));
}

bool triangle_emits(uint index) {
    return is_listed_emitter(uint(max(load_triangle_material(index), 0)));
}

// Called by every invocation of the work group, in uniform control flow.
void gather_emitters() {
    uint triangles = scene_traceable() ? triangle_record_count() : 0u;
    if (triangles > kMaxScannedTriangles) {
        triangles = 0u;
    }
    uint lane = gl_LocalInvocationIndex;
    uint chunk = (triangles + kWorkGroupInvocations - 1u) / kWorkGroupInvocations;
    uint begin = min(lane * chunk, triangles);
    uint end = min(begin + chunk, triangles);
    uint found = 0u;
    for (uint i = begin; i < end; ++i) {
        found += triangle_emits(i) ? 1u : 0u;
    }
    s_scan[lane] = found;
    memoryBarrierShared();
    barrier();
    if (lane == 0u) {
        uint total = 0u;
        for (uint k = 0u; k < kWorkGroupInvocations; ++k) {
            uint count = s_scan[k];
            s_scan[k] = total;  // exclusive prefix sum: where lane k writes
            total += count;
        }
        s_emitter_count = total <= kEmitterListSize ? total : 0u;
    }
    memoryBarrierShared();
    barrier();
    if (s_emitter_count > 0u) {
        uint slot = s_scan[lane];
        for (uint i = begin; i < end; ++i) {
            if (triangle_emits(i)) {
                s_emitters[slot] = i;
                ++slot;
            }
        }
    }
    memoryBarrierShared();
    barrier();
}

float power_heuristic(float pdf, float other_pdf) {
    float a = pdf * pdf;
    return a / (a + other_pdf * other_pdf);
}

float triangle_area(TriangleGeometry g) {
    return 0.5 * length(cross(g.edge1, g.edge2));
}

// Density (per solid angle, seen from a point at `distance2`) with which
// light sampling picks a point on a listed emitter of `area`.
float emitter_pdf(float distance2, float cos_light, float area) {
    return distance2 / (cos_light * area * float(s_emitter_count));
}

struct EmitterSample {
    vec3 position;
    vec3 normal;  // front side
    vec3 emission;
    float area;
};

// The point of barycentric weights (1 - b.x - b.y, b.x, b.y) on a triangle.
EmitterSample emitter_point(uint index, vec2 b) {
    TriangleGeometry g = load_triangle_geometry(index);
    TriangleShading a = load_triangle_shading(index);
    GpuMaterial m = material_record(uint(max(load_triangle_material(index), 0)));
    float w = 1.0 - b.x - b.y;
    vec3 normal = normalize(cross(g.edge1, g.edge2));
    if (dot(normal, w * a.normal0 + b.x * a.normal1 + b.y * a.normal2) < 0.0) {
        normal = -normal;
    }
    vec3 emission = m.emission;
    if (u_enable_textures && m.emission_layer > 0) {
        vec2 uv = w * a.uv0 + b.x * a.uv1 + b.y * a.uv2;
        emission *= srgb_to_linear(sample_map(u_emission_maps, m.emission_layer, uv, 0.0).rgb);
    }
    return EmitterSample(g.pos0 + b.x * g.edge1 + b.y * g.edge2, normal, emission,
                         triangle_area(g));
}
