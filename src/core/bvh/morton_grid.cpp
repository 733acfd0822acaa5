/*
 * Fixes the origin and scale that cell() quantizes points with.
 */
#include "core/bvh/morton_grid.h"

namespace slv {

MortonGrid::MortonGrid(const AABB& scene_box) {
    const glm::vec3 pad = 0.001f * (scene_box.max - scene_box.min);
    origin_ = scene_box.min - pad;
    const glm::vec3 padded_max = scene_box.max + pad;
    // An extent of 10 pads to 10.02, giving about 102.1 cells per unit.
    scale_ = 1023.0f / ((padded_max - origin_) + 1e-6f);
}

}  // namespace slv
