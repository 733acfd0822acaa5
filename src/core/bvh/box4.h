#pragma once

#include <cstdint>
#include <limits>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <glm/glm.hpp>

#include "core/bvh/aabb.h"

namespace slv {

// Four floats in one SIMD register (a GCC and Clang vector extension): x, y, z
// and a spare lane kept at zero. The BVH builder keeps its per-triangle boxes
// in this form so that growing a box is two instructions.
typedef float Float4 __attribute__((vector_size(16)));
// Four 32-bit integers; a comparison of two Float4 gives one, -1 where true.
typedef int32_t Int4 __attribute__((vector_size(16)));

// Bit k set when lane k of a comparison result is true.
inline int lane_mask(Int4 mask) {
#if defined(__SSE__)
    return _mm_movemask_ps(reinterpret_cast<__m128>(mask));
#else
    return (mask[0] & 1) | (mask[1] & 2) | (mask[2] & 4) | (mask[3] & 8);
#endif
}

// Lane-wise glm::min(a, b) and glm::max(a, b), ties and all: the first
// argument is kept unless the second is strictly smaller (larger).
inline Float4 min4(Float4 a, Float4 b) { return b < a ? b : a; }
inline Float4 max4(Float4 a, Float4 b) { return a < b ? b : a; }

inline Float4 to_float4(const glm::vec3& v) { return Float4{v.x, v.y, v.z, 0.0f}; }
inline glm::vec3 to_vec3(Float4 v) { return {v[0], v[1], v[2]}; }

// The AABB of the builder: same empty box, same expand rule, same surface
// area formula, so results carry over bit for bit.
struct Box4 {
    Float4 min = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                  std::numeric_limits<float>::max(), 0.0f};
    Float4 max = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                  std::numeric_limits<float>::lowest(), 0.0f};

    void expand(Float4 point) {
        min = min4(min, point);
        max = max4(max, point);
    }

    void expand(const Box4& box) {
        min = min4(min, box.min);
        max = max4(max, box.max);
    }

    float surface_area() const {
        const Float4 d = max - min;
        return 2.0f * (d[0] * d[1] + d[0] * d[2] + d[1] * d[2]);
    }

    AABB to_aabb() const { return {to_vec3(min), to_vec3(max)}; }
};

}  // namespace slv
