#pragma once

#include <array>
#include <cstdint>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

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
        active_lanes_ = Int4{active_[0] ? -1 : 0, active_[1] ? -1 : 0, active_[2] ? -1 : 0, 0};
        const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
        // Inactive axes get a zero scale: their estimate is slab 0, where all
        // their centroids belong (they have no planes).
        const Float4 slabs_per_unit = static_cast<float>(kSlabCount) / extent_;
        scale_ = active_lanes_ ? slabs_per_unit : zero;
        set_tolerances_();
    }

    bool active(int axis) const { return active_[axis]; }
    // Plane i (1 ... 15) of an active axis, the same operations as one lane
    // of plane_vector. Planes are computed when asked for: most ranges need
    // one plane, and a few centroids a count of all of them.
    float plane(int axis, int i) const {
        return lo_[axis] + extent_[axis] * (static_cast<float>(i) * kSlabWidth);
    }

    // The slabs of all three axes at once (spare lane 0). The slab is the
    // whole part of the centroid's offset in slab widths, trusted when the
    // fraction keeps clear of both ends by more than the rounding of the
    // offset and of the planes can add up to (see set_tolerances_). Within
    // that distance of an end, the plane at that end decides; on an axis
    // whose planes are too coarse for the estimate, every plane is counted.
    Int4 slabs(Float4 centroid) const {
        const Int4 xyz_mask = {-1, -1, -1, 0};
        const Float4 c = reinterpret_cast<Float4>(reinterpret_cast<Int4>(centroid) & xyz_mask);
        // Raised to the lower tolerance, since slab 0 has no plane below it
        // to keep clear of, and clamped below 16, since the top slab has none
        // above: its fraction stays under 0.5.
        const Float4 raw = (c - lo_) * scale_;
        const Float4 offset =
            min_keeping_nan_last(max_keeping_nan_last(raw, lower_tolerance_), kClampedOffset);
        const Int4 slab = __builtin_convertvector(offset, Int4);
        const Float4 fraction = offset - __builtin_convertvector(slab, Float4);
        if (lane_mask((fraction >= lower_tolerance_) & (fraction <= upper_tolerance_)) == 0xf) {
            return slab;
        }
        return settle_near_plane_(c, slab, fraction);
    }

  private:
    static constexpr Float4 kClampedOffset = {15.5f, 15.5f, 15.5f, 15.5f};

    // Lane-wise min(a, b) and max(a, b), b where a is NaN (an offset of
    // inf * 0).
    static Float4 min_keeping_nan_last(Float4 a, Float4 b) {
#if defined(__SSE__)
        return reinterpret_cast<Float4>(
            _mm_min_ps(reinterpret_cast<__m128>(a), reinterpret_cast<__m128>(b)));
#else
        return a < b ? a : b;
#endif
    }
    static Float4 max_keeping_nan_last(Float4 a, Float4 b) {
#if defined(__SSE__)
        return reinterpret_cast<Float4>(
            _mm_max_ps(reinterpret_cast<__m128>(a), reinterpret_cast<__m128>(b)));
#else
        return a > b ? a : b;
#endif
    }

    // The slab of a centroid whose estimate is too close to a plane to trust.
    // Rare, except on regular grids, whose centroids often lie on planes.
    Int4 settle_near_plane_(Float4 c, Int4 slab, Float4 fraction) const {
        if (coarse_) {
            return count_planes(c);
        }
        const Int4 near_bottom = fraction < lower_tolerance_;
        const Int4 near_top = fraction > upper_tolerance_;
        // The estimate is off by at most the tolerance, so only the plane at
        // the near end can lie on the other side of the centroid.
        const Float4 bottom = plane_vector(__builtin_convertvector(slab, Float4));
        const Float4 top = plane_vector(__builtin_convertvector(slab + 1, Float4));
        return slab + (near_bottom & ~(bottom <= c)) - (near_top & (top <= c));  // true is -1
    }

    // Plane `index` of the three axes; index 0 is the range minimum.
    Float4 plane_vector(Float4 index) const { return lo_ + extent_ * (index * kSlabWidth); }

    // How close to a slab's ends a fraction may come while its whole part is
    // still provably the slab. With u = 2^-24, the offset (c - lo) * (16 / E)
    // is three roundings away from the exact one, at most 3.0002u * 16.0001
    // slabs; plane i = lo + E * (i / 16) is two roundings away from the exact
    // one, at most u * (2E + |lo|) + u^2 E, which is 32u + 16u |lo| / E slabs
    // (plus u^2 terms). Twice their sum covers every rounding of these bounds
    // and of the tolerances themselves (computed in single precision, a few
    // parts in 10^7 of the tolerance). Since a tolerance stays below a
    // quarter slab, a fraction within it of an end leaves only the plane at
    // that end in doubt. Axes whose planes are too coarse for any fraction to
    // pass (far from the origin, or an extent that overflowed) get tolerances
    // no fraction meets, and their centroids are counted plane by plane.
    void set_tolerances_() {
        const Float4 twice_u = splat(0x1p-23f);
        const Int4 magnitude_bits = splat_int(0x7fffffff);
        const Float4 abs_lo =
            reinterpret_cast<Float4>(reinterpret_cast<Int4>(lo_) & magnitude_bits);
        const Float4 slabs = twice_u * (splat(84.0f) + splat(16.0f) * abs_lo / extent_);
        // A finite extent times zero is zero; infinity and NaN give NaN.
        const Int4 finite = extent_ * splat(0.0f) == splat(0.0f);
        const Int4 usable = active_lanes_ & finite & (slabs < splat(0.25f));
        // Inactive axes and the spare lane have a zero scale, so their offset
        // is 0 (or NaN, which the clamps turn into 0): always slab 0, trusted.
        const Float4 never = splat(2.0f);
        coarse_ = lane_mask(active_lanes_ & ~usable) != 0;
        lower_tolerance_ = usable ? slabs : (active_lanes_ ? never : splat(0.0f));
        upper_tolerance_ = usable ? splat(1.0f) - slabs : (active_lanes_ ? -never : splat(1.0f));
    }

    static Float4 splat(float value) { return Float4{value, value, value, value}; }
    static Int4 splat_int(int32_t value) { return Int4{value, value, value, value}; }

    // The number of planes at or below the centroid, for each active axis.
    Int4 count_planes(Float4 centroid) const {
        Int4 slab = {0, 0, 0, 0};
        for (int i = 1; i < kSlabCount; ++i) {
            const Float4 plane = plane_vector(splat(static_cast<float>(i)));
            slab -= (plane <= centroid) & active_lanes_;  // a true lane is -1
        }
        return slab;
    }

    Float4 lo_;
    Float4 extent_;
    Float4 scale_;  // slabs per unit length; 0 on inactive axes
    // A slab is trusted when its fraction lies within these bounds.
    Float4 lower_tolerance_;
    Float4 upper_tolerance_;
    Int4 active_lanes_;    // -1 on active axes
    bool coarse_ = false;  // some active axis never trusts its estimate
    std::array<bool, 3> active_{};
};

}  // namespace slv
