#pragma once

#include <cstddef>
#include <cstdint>

#include <glm/glm.hpp>

#include "core/bvh/aabb.h"

namespace slv {

// One world-space triangle with everything shading needs. The BVH keeps these
// in Morton order and packs them into the GPU triangle records on upload.
struct Triangle {
    glm::vec3 pos0{0.0f};
    glm::vec3 pos1{0.0f};
    glm::vec3 pos2{0.0f};
    glm::vec3 normal0{0.0f};  // unit length
    glm::vec3 normal1{0.0f};
    glm::vec3 normal2{0.0f};
    glm::vec2 uv0{0.0f};
    glm::vec2 uv1{0.0f};
    glm::vec2 uv2{0.0f};
    glm::vec3 tangent0{0.0f};  // unit length
    glm::vec3 tangent1{0.0f};
    glm::vec3 tangent2{0.0f};
    int32_t material_index = 0;

    AABB get_bounds() const {
        AABB box;
        box.expand(pos0);
        box.expand(pos1);
        box.expand(pos2);
        return box;
    }

    // Summed first and divided by three (not scaled by 1/3): the BVH's split
    // planes compare against exactly this value.
    glm::vec3 get_centroid() const { return (pos0 + pos1 + pos2) / 3.0f; }
};

static_assert(sizeof(Triangle) == 136, "Triangle is 34 packed 32-bit components");
static_assert(offsetof(Triangle, normal0) == 36);
static_assert(offsetof(Triangle, uv0) == 72);
static_assert(offsetof(Triangle, tangent0) == 96);
static_assert(offsetof(Triangle, material_index) == 132);

}  // namespace slv
