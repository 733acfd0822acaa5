#include "core/bvh/morton_grid.h"

namespace slv {

namespace {

// Truncation toward zero, clamped to the grid. Clamping in float first keeps
// the conversion defined for any input: a value just below 0 (a flat axis
// whose rounded centroid falls under the padded minimum) and NaN both give 0.
uint32_t quantize_axis(float value) {
    if (!(value > 0.0f)) {
        return 0;
    }
    if (value >= 1023.0f) {
        return 1023;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

MortonGrid::MortonGrid(const AABB& scene_box) {
    const glm::vec3 pad = 0.001f * (scene_box.max - scene_box.min);
    origin_ = scene_box.min - pad;
    const glm::vec3 padded_max = scene_box.max + pad;
    scale_ = 1023.0f / ((padded_max - origin_) + 1e-6f);
}

glm::uvec3 MortonGrid::cell(const glm::vec3& point) const {
    const glm::vec3 q = (point - origin_) * scale_;
    return {quantize_axis(q.x), quantize_axis(q.y), quantize_axis(q.z)};
}

}  // namespace slv
