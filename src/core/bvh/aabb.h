#pragma once

#include <limits>

#include <glm/glm.hpp>

namespace slv {

// Axis-aligned bounding box. A default box is empty: its min is the largest
// finite float and its max the lowest, so the first expand sets both corners.
//
// expand keeps the box's own coordinate unless the new one is strictly
// smaller (min) or larger (max), the rule of glm::min and glm::max. The BVH
// relies on it: bounds accumulated in a fixed order come out bit-identical.
struct AABB {
    glm::vec3 min{std::numeric_limits<float>::max()};
    glm::vec3 max{std::numeric_limits<float>::lowest()};

    void expand(const glm::vec3& point) {
        min = glm::min(min, point);
        max = glm::max(max, point);
    }

    void expand(const AABB& box) {
        min = glm::min(min, box.min);
        max = glm::max(max, box.max);
    }

    float surface_area() const {
        const glm::vec3 d = max - min;
        return 2.0f * (d.x * d.y + d.x * d.z + d.y * d.z);
    }

    bool is_valid() const { return max.x >= min.x && max.y >= min.y && max.z >= min.z; }
};

static_assert(sizeof(AABB) == 24, "AABB is two vec3, min first");

}  // namespace slv
