#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <glm/glm.hpp>

namespace slv {

// One node of the hierarchy, uploaded to the GPU byte for byte: two 16-byte
// std430 rows, each vec3 sharing its row with the scalar after it.
//
// An interior node (triangle_count 0) has its children at left_first and
// left_first + 1; a leaf's triangles are the triangle_count records starting
// at left_first in the leaf-ordered triangle arrays.
struct BVHNode {
    glm::vec3 bounds_min{0.0f};
    uint32_t left_first = 0;
    glm::vec3 bounds_max{0.0f};
    uint32_t triangle_count = 0;

    bool is_leaf() const { return triangle_count != 0; }
};

static_assert(std::is_standard_layout_v<BVHNode>, "BVHNode is shared with GLSL");
static_assert(sizeof(BVHNode) == 32, "BVHNode must be 32 bytes");
static_assert(offsetof(BVHNode, bounds_min) == 0);
static_assert(offsetof(BVHNode, left_first) == 12);
static_assert(offsetof(BVHNode, bounds_max) == 16);
static_assert(offsetof(BVHNode, triangle_count) == 28);

}  // namespace slv
