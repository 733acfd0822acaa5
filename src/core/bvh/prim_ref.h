#pragma once

#include <cstdint>
#include <cstring>

#include "core/bvh/box4.h"

namespace slv {

// A triangle's bounds and centroid, in the order of the range being split:
// the BVH builder reads these instead of the 136-byte triangles. The spare
// fourth lane of the centroid carries the triangle's position in the
// triangle list, so a record is three SIMD registers.
struct PrimRef {
    Box4 bounds;
    Float4 centroid = {0.0f, 0.0f, 0.0f, 0.0f};

    uint32_t index() const {
        const float lane = centroid[3];
        uint32_t index = 0;
        std::memcpy(&index, &lane, sizeof(index));
        return index;
    }

    void set_index(uint32_t index) {
        float lane = 0.0f;
        std::memcpy(&lane, &index, sizeof(lane));
        centroid[3] = lane;
    }
};

}  // namespace slv
