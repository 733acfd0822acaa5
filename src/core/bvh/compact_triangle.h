#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <glm/glm.hpp>

#include "core/bvh/triangle.h"

namespace slv {

// What the ray-triangle test needs, in the edge form of Moller-Trumbore: one
// vertex and the two edges leaving it, three 16-byte std430 rows. The material
// index travels as raw int32 bits in the first row (GLSL reads it with
// floatBitsToInt or declares it int). Padding is always zero.
struct CompactTriangle {
    glm::vec3 pos0{0.0f};
    int32_t material_index = 0;
    glm::vec3 edge1{0.0f};  // pos1 - pos0
    uint32_t pad0 = 0;
    glm::vec3 edge2{0.0f};  // pos2 - pos0
    uint32_t pad1 = 0;
};

static_assert(std::is_standard_layout_v<CompactTriangle>, "CompactTriangle is shared with GLSL");
static_assert(sizeof(CompactTriangle) == 48, "CompactTriangle must be 48 bytes");
static_assert(offsetof(CompactTriangle, pos0) == 0);
static_assert(offsetof(CompactTriangle, material_index) == 12);
static_assert(offsetof(CompactTriangle, edge1) == 16);
static_assert(offsetof(CompactTriangle, pad0) == 28);
static_assert(offsetof(CompactTriangle, edge2) == 32);
static_assert(offsetof(CompactTriangle, pad1) == 44);

inline CompactTriangle make_compact_triangle(const Triangle& triangle) {
    CompactTriangle record{};
    record.pos0 = triangle.pos0;
    record.material_index = triangle.material_index;
    record.edge1 = triangle.pos1 - triangle.pos0;
    record.edge2 = triangle.pos2 - triangle.pos0;
    return record;
}

}  // namespace slv
