#pragma once

#include <cstdint>

#include <glm/glm.hpp>

#include "core/bvh/aabb.h"

namespace slv {

// Spreads the low 10 bits of `value` so that bit k moves to bit 3k.
constexpr uint32_t spread_morton_bits(uint32_t value) {
    value = (value * 0x10001u) & 0xff0000ffu;
    value = (value * 0x101u) & 0x300f00fu;
    value = (value * 0x11u) & 0x30c30c3u;
    value = (value * 5u) & 0x9249249u;
    return value;
}

// The 30-bit Morton code of a cell of the 1024^3 grid: z takes the highest bit
// of every triple, x the lowest.
constexpr uint32_t morton_code(uint32_t qx, uint32_t qy, uint32_t qz) {
    return (spread_morton_bits(qz) << 2) | (spread_morton_bits(qy) << 1) | spread_morton_bits(qx);
}

// Maps points of a scene box onto the 1024^3 grid of the Morton curve. The box
// is padded by a thousandth of its extent on every side, and the scale keeps a
// small epsilon so that a flat axis does not divide by zero.
class MortonGrid {
  public:
    explicit MortonGrid(const AABB& scene_box);

    // Grid cell (0 ... 1023 per axis) of `point`.
    glm::uvec3 cell(const glm::vec3& point) const {
        const glm::vec3 q = (point - origin_) * scale_;
        return {quantize_axis(q.x), quantize_axis(q.y), quantize_axis(q.z)};
    }
    uint32_t code(const glm::vec3& point) const {
        const glm::uvec3 q = cell(point);
        return morton_code(q.x, q.y, q.z);
    }

    const glm::vec3& get_origin() const { return origin_; }
    const glm::vec3& get_scale() const { return scale_; }

  private:
    // Truncation toward zero, clamped to the grid. Clamping in float first
    // keeps the conversion defined for any input: a value just below 0 (a flat
    // axis whose rounded centroid falls under the padded minimum) and NaN both
    // give 0.
    static uint32_t quantize_axis(float value) {
        if (!(value > 0.0f)) {
            return 0;
        }
        if (value >= 1023.0f) {
            return 1023;
        }
        return static_cast<uint32_t>(value);
    }

    glm::vec3 origin_;  // padded minimum corner
    glm::vec3 scale_;   // grid cells per unit length
};

}  // namespace slv
