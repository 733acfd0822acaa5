/*
 * Packs the shading half of a Triangle into the 112-byte record that GLSL reads.
 * make_triangle_attributes() copies the normals, texture coordinates and first two tangents
 * unchanged, and leaves out the positions and the material index. The static_asserts pin every
 * offset, padding included, so a field that moves stops the build instead of shifting what the
 * shader reads.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <glm/glm.hpp>

#include "core/bvh/triangle.h"

namespace slv {

// What shading a hit needs, parallel to the CompactTriangle array: seven
// 16-byte std430 rows. The third tangent is not uploaded; the shader
// interpolates the first two and re-orthogonalises against the normal.
// Padding is always zero.
struct TriangleAttributes {
    // A vec3 is 12 bytes long but std430 aligns it to 16, so a 4-byte pad follows: normal1 starts
    // at 16, not at 12.
    glm::vec3 normal0{0.0f};
    uint32_t pad0 = 0;
    glm::vec3 normal1{0.0f};
    uint32_t pad1 = 0;
    glm::vec3 normal2{0.0f};
    uint32_t pad2 = 0;
    // Three vec2 fill bytes 48 to 72; the 8 bytes of pad3 then bring tangent0 to 80, a multiple of
    // 16.
    glm::vec2 uv0{0.0f};
    glm::vec2 uv1{0.0f};
    glm::vec2 uv2{0.0f};
    uint32_t pad3[2] = {0, 0};
    glm::vec3 tangent0{0.0f};
    uint32_t pad4 = 0;
    glm::vec3 tangent1{0.0f};
    uint32_t pad5 = 0;
};

static_assert(std::is_standard_layout_v<TriangleAttributes>,
              "TriangleAttributes is shared with GLSL");
static_assert(sizeof(TriangleAttributes) == 112, "TriangleAttributes must be 112 bytes");
static_assert(offsetof(TriangleAttributes, normal0) == 0);
static_assert(offsetof(TriangleAttributes, pad0) == 12);
static_assert(offsetof(TriangleAttributes, normal1) == 16);
static_assert(offsetof(TriangleAttributes, pad1) == 28);
static_assert(offsetof(TriangleAttributes, normal2) == 32);
static_assert(offsetof(TriangleAttributes, pad2) == 44);
static_assert(offsetof(TriangleAttributes, uv0) == 48);
static_assert(offsetof(TriangleAttributes, uv1) == 56);
static_assert(offsetof(TriangleAttributes, uv2) == 64);
static_assert(offsetof(TriangleAttributes, pad3) == 72);
static_assert(offsetof(TriangleAttributes, tangent0) == 80);
static_assert(offsetof(TriangleAttributes, pad4) == 92);
static_assert(offsetof(TriangleAttributes, tangent1) == 96);
static_assert(offsetof(TriangleAttributes, pad5) == 108);

inline TriangleAttributes make_triangle_attributes(const Triangle& triangle) {
    // The member defaults zero the pads here, and none of the copies below touches them.
    TriangleAttributes record{};
    record.normal0 = triangle.normal0;
    record.normal1 = triangle.normal1;
    record.normal2 = triangle.normal2;
    record.uv0 = triangle.uv0;
    record.uv1 = triangle.uv1;
    record.uv2 = triangle.uv2;
    record.tangent0 = triangle.tangent0;
    record.tangent1 = triangle.tangent1;
    return record;
}

}  // namespace slv
