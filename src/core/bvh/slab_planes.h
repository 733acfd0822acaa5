#pragma once

#include <array>
#include <cstdint>
#include <limits>

#include "core/bvh/box4.h"

namespace slv {

// 16 equal slabs of a range's centroid extent, separated by 15 candidate planes.
constexpr int kSlabCount = 16;
constexpr float kSlabWidth = 0.0625f;
// Centroid extent below which an axis offers no split planes.
constexpr float kMinExtent = 1e-4f;

// The 15 candidate planes of each axis, and the slab a centroid falls into.
// Slab s holds the centroids c with plane(s) <= c < plane(s + 1), so a
// triangle in slab s lies left ("centroid strictly below the plane") of every
// plane i > s and right of every plane i <= s: exactly the per-plane test,
// since the planes never decrease (rounding is monotonic).
class SlabPlanes {
  public:
    // An axis whose centroid extent is below kMinExtent offers no planes.
    // Plane i of an axis is min + extent * (i * 1/16) in single precision,
    // computed lane by lane for the three axes at once with the same
    // operations, so every plane has the bits of the one-axis formula.
    explicit SlabPlanes(const Box4& centroids) {
        // The spare lane of a centroid carries a triangle index, which reads
        // as a denormal float: arithmetic on it would take the slow path.
        lo_ = Float4{centroids.min[0], centroids.min[1], centroids.min[2], 0.0f};
        const Float4 hi = {centroids.max[0], centroids.max[1], centroids.max[2], 0.0f};
        extent_ = hi - lo_;
        for (int a = 0; a < 3; ++a) {
            active_[a] = !(extent_[a] < kMinExtent);
        }
        inactive_ = Int4{active_[0] ? 0 : -1, active_[1] ? 0 : -1, active_[2] ? 0 : -1, -1};
        const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
        // Inactive axes get a zero scale: their estimate is slab 0, where all
        // their centroids belong (they have no planes).
        const Float4 slabs_per_unit = static_cast<float>(kSlabCount) / extent_;
        scale_ = inactive_ ? zero : slabs_per_unit;
        // NaN planes compare false, so counting them also gives slab 0.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const Float4 nans = {nan, nan, nan, nan};
        for (int i = 1; i < kSlabCount; ++i) {
            const float index = static_cast<float>(i);
            by_plane_[i - 1] = inactive_ ? nans : plane_vector(Float4{index, index, index, index});
        }
    }

    bool active(int axis) const { return active_[axis]; }
    // Plane i (1 ... 15) of an active axis.
    float plane(int axis, int i) const { return by_plane_[i - 1][axis]; }

    // The slabs of all three axes at once (spare lane 0). The slab is first
    // estimated from the centroid's offset in slab widths and then checked
    // against the two planes around it, computed with the very formula of the
    // planes; only a centroid that rounding put on the wrong side of a plane
    // (or an axis so far from the origin that its planes are coarsely
    // rounded) is counted plane by plane.
    Int4 slabs(Float4 centroid) const {
        const Int4 xyz_mask = {-1, -1, -1, 0};
        const Float4 c = reinterpret_cast<Float4>(reinterpret_cast<Int4>(centroid) & xyz_mask);
        const Float4 last = {15.0f, 15.0f, 15.0f, 15.0f};
        const Float4 offset = (c - lo_) * scale_;
        const Float4 estimate = offset < last ? offset : last;
        const Int4 slab = __builtin_convertvector(estimate, Int4);
        const Float4 lower = __builtin_convertvector(slab, Float4);
        const Float4 upper = lower + 1.0f;
        const Int4 above_lower = plane_vector(lower) <= c;
        const Int4 below_upper = (c < plane_vector(upper)) | (slab == 15);
        const Int4 exact = (above_lower & below_upper) | inactive_;
        if (lane_mask(exact) == 0xf) {
            return slab & ~inactive_;
        }
        return count_planes(c);
    }

  private:
    // Plane `index` of the three axes; index 0 is the range minimum.
    Float4 plane_vector(Float4 index) const { return lo_ + extent_ * (index * kSlabWidth); }

    // The number of planes at or below the centroid, for each axis.
    Int4 count_planes(Float4 centroid) const {
        Int4 slab = {0, 0, 0, 0};
        for (const Float4& plane : by_plane_) {
            slab -= plane <= centroid;  // a true lane is -1
        }
        return slab;
    }

    Float4 lo_;
    Float4 extent_;
    Float4 scale_;   // slabs per unit length; 0 on inactive axes
    Int4 inactive_;  // -1 on inactive axes and the spare lane
    // by_plane_[i - 1]: plane i of the x, y and z axes.
    std::array<Float4, kSlabCount - 1> by_plane_;
    std::array<bool, 3> active_{};
};

}  // namespace slv
