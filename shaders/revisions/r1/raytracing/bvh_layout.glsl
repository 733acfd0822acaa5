// BVH storage buffers of this engine revision: nodes and one 160-byte
// triangle record holding both the intersection data and the shading
// attributes, in leaf order (a leaf's left_first indexes the triangle array;
// leaves hold any number of triangles).

struct BvhNode {
    vec3 bounds_min;
    uint left_first;  // interior: left child (right = left + 1); leaf: first triangle
    vec3 bounds_max;
    uint triangle_count;  // 0 for an interior node
};

struct GpuTriangle {
    vec3 pos0;
    int material_index;
    vec3 pos1;
    float reserved1;
    vec3 pos2;
    float reserved2;
    vec3 normal0;
    float reserved3;
    vec3 normal1;
    float reserved4;
    vec3 normal2;
    float reserved5;
    vec2 uv0;
    vec2 uv1;
    vec2 uv2;
    vec2 reserved6;
    vec3 tangent0;
    float reserved7;
    vec3 tangent1;
    float reserved8;
};

layout(std430, binding = 2) readonly buffer BvhNodeBuffer {
    BvhNode bvh_nodes[];
};
layout(std430, binding = 3) readonly buffer TriangleBuffer {
    GpuTriangle gpu_triangles[];
};

// What the intersection test reads.
struct TriangleGeometry {
    vec3 pos0;
    vec3 edge1;
    vec3 edge2;
};

// The records as texels (texture unit 8, a view of storage buffer 3), ten a
// record; the first three hold pos0 and material_index, pos1, pos2. Fetched
// whole, they read far faster than the buffer's fields (see traversal.glsl).
layout(binding = 8) uniform usamplerBuffer u_bvh_triangle_texels;
const int kTexelsPerTriangle = 10;

TriangleGeometry load_triangle_geometry(uint index) {
    int texel = int(index) * kTexelsPerTriangle;
    vec3 pos0 = uintBitsToFloat(texelFetch(u_bvh_triangle_texels, texel).xyz);
    return TriangleGeometry(pos0,
                            uintBitsToFloat(texelFetch(u_bvh_triangle_texels, texel + 1).xyz) - pos0,
                            uintBitsToFloat(texelFetch(u_bvh_triangle_texels, texel + 2).xyz) - pos0);
}

uint triangle_record_count() {
    return uint(gpu_triangles.length());
}

int load_triangle_material(uint index) {
    return int(texelFetch(u_bvh_triangle_texels, int(index) * kTexelsPerTriangle).w);
}

// What shading a hit reads. The record carries the tangents of the first two
// vertices only; the third vertex takes their mean.
struct TriangleShading {
    vec3 normal0;
    vec3 normal1;
    vec3 normal2;
    vec2 uv0;
    vec2 uv1;
    vec2 uv2;
    vec3 tangent0;
    vec3 tangent1;
    vec3 tangent2;
};

// Texels 3 to 9 of a record: the three normals, uv0 and uv1, uv2, the two
// tangents.
vec4 triangle_texel(uint index, int texel) {
    int first = int(index) * kTexelsPerTriangle;
    return uintBitsToFloat(texelFetch(u_bvh_triangle_texels, first + texel));
}

TriangleShading load_triangle_shading(uint index) {
    vec4 uv01 = triangle_texel(index, 6);
    vec3 tangent0 = triangle_texel(index, 8).xyz;
    vec3 tangent1 = triangle_texel(index, 9).xyz;
    return TriangleShading(triangle_texel(index, 3).xyz, triangle_texel(index, 4).xyz,
                           triangle_texel(index, 5).xyz, uv01.xy, uv01.zw,
                           triangle_texel(index, 7).xy, tangent0, tangent1,
                           0.5 * (tangent0 + tangent1));
}
