// BVH storage buffers: nodes, compact triangles for the intersection test and
// a parallel array of shading attributes, all in leaf order (a leaf's
// left_first indexes both triangle arrays).

struct BvhNode {
    vec3 bounds_min;
    uint left_first;  // interior: left child (right = left + 1); leaf: first triangle
    vec3 bounds_max;
    uint triangle_count;  // 0 for an interior node
};

struct CompactTriangle {
    vec3 pos0;
    int material_index;
    vec3 edge1;  // pos1 - pos0
    float reserved1;
    vec3 edge2;  // pos2 - pos0
    float reserved2;
};

struct TriangleAttributes {
    vec3 normal0;
    float reserved0;
    vec3 normal1;
    float reserved1;
    vec3 normal2;
    float reserved2;
    vec2 uv0;
    vec2 uv1;
    vec2 uv2;
    vec2 reserved3;
    vec3 tangent0;
    float reserved4;
    vec3 tangent1;
    float reserved5;
};

layout(std430, binding = 2) readonly buffer BvhNodeBuffer {
    BvhNode bvh_nodes[];
};
layout(std430, binding = 3) readonly buffer CompactTriangleBuffer {
    CompactTriangle compact_triangles[];
};
layout(std430, binding = 4) readonly buffer TriangleAttributeBuffer {
    TriangleAttributes triangle_attributes[];
};

// What the intersection test reads.
struct TriangleGeometry {
    vec3 pos0;
    vec3 edge1;
    vec3 edge2;
};

// The compact records as texels (texture unit 8, a view of storage buffer
// 3), three a record: pos0 and material_index, edge1, edge2. Fetched whole,
// they read far faster than the buffer's fields (see traversal.glsl).
layout(binding = 8) uniform usamplerBuffer u_bvh_triangle_texels;

TriangleGeometry load_triangle_geometry(uint index) {
    int texel = int(3u * index);
    return TriangleGeometry(uintBitsToFloat(texelFetch(u_bvh_triangle_texels, texel).xyz),
                            uintBitsToFloat(texelFetch(u_bvh_triangle_texels, texel + 1).xyz),
                            uintBitsToFloat(texelFetch(u_bvh_triangle_texels, texel + 2).xyz));
}

uint triangle_record_count() {
    return uint(compact_triangles.length());
}

int load_triangle_material(uint index) {
    return int(texelFetch(u_bvh_triangle_texels, int(3u * index)).w);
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

// The attribute records as texels (texture unit 16, a view of storage buffer
// 4), seven a record: the three normals, uv0 and uv1, uv2, the two tangents.
layout(binding = 16) uniform usamplerBuffer u_bvh_attribute_texels;
const int kTexelsPerAttributes = 7;

vec4 attribute_texel(int texel) {
    return uintBitsToFloat(texelFetch(u_bvh_attribute_texels, texel));
}

TriangleShading load_triangle_shading(uint index) {
    int texel = int(index) * kTexelsPerAttributes;
    vec4 uv01 = attribute_texel(texel + 3);
    vec3 tangent0 = attribute_texel(texel + 5).xyz;
    vec3 tangent1 = attribute_texel(texel + 6).xyz;
    return TriangleShading(attribute_texel(texel).xyz, attribute_texel(texel + 1).xyz,
                           attribute_texel(texel + 2).xyz, uv01.xy, uv01.zw,
                           attribute_texel(texel + 4).xy, tangent0, tangent1,
                           0.5 * (tangent0 + tangent1));
}
