// Emissive triangles as lights. The emitter table (storage buffer 6), built
// on the CPU with the scene data, lists every triangle of kind Emissive whose
// emission has a positive luminance, and picks one in proportion to its power
// (area x luminance) by an alias table: slot k, chosen uniformly, keeps
// `triangle` with probability `threshold` and hands the rest to
// `alias_triangle`. Glowing surfaces of other kinds are found by scattering
// only.
//
// The density of a picked point per unit area is its triangle's share of the
// power over its area, luminance(emission) / total power: both sides of
// multiple importance sampling form it from the material record alone.

uniform uint u_emitter_count;       // slots of the table; 0 turns emitter sampling off
uniform float u_emitter_inv_power;  // 1 / (sum over the table of area x luminance)

struct GpuEmitter {
    uint triangle;  // position in the triangle records (leaf order)
    float threshold;
    uint alias_triangle;
    uint reserved;
};

layout(std430, binding = 6) readonly buffer EmitterBuffer {
    GpuEmitter emitters[];
};
// The slots as texels (texture unit 19, a view of storage buffer 6), one a
// slot; read so for the reason scene_records.glsl gives.
layout(binding = 19) uniform usamplerBuffer u_emitter_texels;

// The luminance lights are weighed by (Rec. 709), as the CPU computes it.
const vec3 kLuminanceWeights = vec3(0.2126, 0.7152, 0.0722);
const float kMaxFloat = 3.4028235e38;

float luminance(vec3 rgb) {
    return kLuminanceWeights.r * rgb.r + kLuminanceWeights.g * rgb.g + kLuminanceWeights.b * rgb.b;
}

// Whether the table lists the triangles of this material: the table
// builder's rule.
bool is_table_emitter(GpuMaterial m) {
    float emission = luminance(m.emission);
    return m.type == kMaterialEmissive && emission > 0.0 && emission <= kMaxFloat;
}

GpuMaterial triangle_material(uint index) {
    return material_record(uint(max(load_triangle_material(index), 0)));
}

// Density per unit area of the points the table picks on a triangle of
// material `m`.
float emitter_area_pdf(GpuMaterial m) {
    return luminance(m.emission) * u_emitter_inv_power;
}

// The same per solid angle, seen from a point at `distance2` whose direction
// makes `cos_light` with the emitter's front normal.
float emitter_solid_angle_pdf(float area_pdf, float distance2, float cos_light) {
    return area_pdf * distance2 / cos_light;
}

// Slot from u.x, coin from u.y.
uint pick_emitter(vec2 u) {
    uint count = min(u_emitter_count, uint(emitters.length()));
    uvec4 slot = texelFetch(u_emitter_texels, int(min(uint(u.x * float(count)), count - 1u)));
    return u.y < uintBitsToFloat(slot.y) ? slot.x : slot.z;
}

struct EmitterSample {
    vec3 position;
    vec3 normal;    // front side
    vec3 emission;  // with the emission map applied
    float area_pdf;
};

// The point of barycentric weights (1 - b.x - b.y, b.x, b.y) on a triangle.
EmitterSample emitter_point(uint index, vec2 b) {
    TriangleGeometry g = load_triangle_geometry(index);
    TriangleShading a = load_triangle_shading(index);
    GpuMaterial m = triangle_material(index);
    float w = 1.0 - b.x - b.y;
    vec3 normal = normalize(cross(g.edge1, g.edge2));
    if (dot(normal, w * a.normal0 + b.x * a.normal1 + b.y * a.normal2) < 0.0) {
        normal = -normal;
    }
    vec2 uv = w * a.uv0 + b.x * a.uv1 + b.y * a.uv2;
    return EmitterSample(g.pos0 + b.x * g.edge1 + b.y * g.edge2, normal,
                         material_emission(m, uv, 0.0), emitter_area_pdf(m));
}

// A point on an emitter picked by power: u.xy pick the triangle, u.zw the
// point, uniformly by area.
EmitterSample sample_emitter(vec4 u) {
    float root = sqrt(u.z);
    return emitter_point(pick_emitter(u.xy), vec2(1.0 - root, u.w * root));
}
