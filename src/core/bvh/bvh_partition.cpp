// Partition: the triangles left of the split plane to the front of the range,
// the others behind them, in the order the front-swap pass leaves them.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/bvh/bvh.h"
#include "core/bvh/ranked_bits.h"

namespace slv {

namespace {

bool has_zero_component(Float4 v) { return v[0] == 0.0f || v[1] == 0.0f || v[2] == 0.0f; }

// min and max of non-NaN floats do not depend on the order of accumulation,
// except that +0 and -0 tie and the first one seen wins. A box with no zero
// coordinate is therefore bit-identical to the box accumulated in range order.
bool is_order_independent(const Box4& box) {
    return !has_zero_component(box.min) && !has_zero_component(box.max);
}

bool goes_left(const PrimRef& ref, Float4 plane, int axis_bit) {
    // All lanes compared and the axis's bit kept, which lets the record stay
    // in registers (a lane picked by a variable index goes through memory).
    return (lane_mask(ref.centroid < plane) & axis_bit) != 0;
}

}  // namespace

uint32_t BVH::partition_(PrimRef* refs, uint32_t start, uint32_t count, int axis, float position,
                         const SplitSides& sides, RangeBounds& left, RangeBounds& right) {
    const uint32_t end = start + count;
    const uint32_t next =
        sides.known ? move_left_to_front_<false>(refs, start, count, axis, position, left, right)
                    : move_left_to_front_<true>(refs, start, count, axis, position, left, right);
    uint32_t left_count = next - start;
    if (left_count == 0 || left_count == count) {
        // Nothing moved, so the median split works on the range as it was.
        // (A plane the search priced has triangles on both sides.)
        left_count = count / 2;
        left = {calculate_bounds_(refs, start, left_count),
                calculate_centroid_bounds_(refs, start, left_count)};
        right = {calculate_bounds_(refs, start + left_count, count - left_count),
                 calculate_centroid_bounds_(refs, start + left_count, count - left_count)};
        return left_count;
    }
    // The left side keeps its order, so the boxes grown here are exactly
    // those of the range; the right side is reordered, and the search's boxes
    // are unions of slabs, so those are only kept when no coordinate is a
    // zero of either sign (the one value whose bits depend on the order).
    if (sides.known) {
        left.bounds = sides.left;
        right.bounds = sides.right;
        if (!is_order_independent(left.bounds)) {
            left.bounds = calculate_bounds_(refs, start, left_count);
        }
    }
    if (!is_order_independent(right.bounds)) {
        right.bounds = calculate_bounds_(refs, next, end - next);
    }
    // Centroid boxes only feed plane positions and extents, where a zero's
    // sign never changes a value, so their order does not matter.
    return left_count;
}

// Front-swap pass in index order. The boxes grow in locals: growing them
// through the references would chain every triangle's update to the previous
// one's store. When the search already has the sides' bounds, only the
// centroid boxes grow.
template <bool kGrowBounds>
uint32_t BVH::move_left_to_front_(PrimRef* refs, uint32_t start, uint32_t count, int axis,
                                  float position, RangeBounds& left, RangeBounds& right) {
    RangeBounds grown_left;
    RangeBounds grown_right;
    const Float4 plane = {position, position, position, position};
    const int axis_bit = 1 << axis;
    const uint32_t end = start + count;
    uint32_t next = start;
    for (uint32_t i = start; i < end; ++i) {
        const PrimRef ref = refs[i];
        if (goes_left(ref, plane, axis_bit)) {
            if constexpr (kGrowBounds) {
                grown_left.bounds.expand(ref.bounds);
            }
            grown_left.centroids.expand(ref.centroid);
            refs[i] = refs[next];
            refs[next] = ref;
            ++next;
        } else {
            if constexpr (kGrowBounds) {
                grown_right.bounds.expand(ref.bounds);
            }
            grown_right.centroids.expand(ref.centroid);
        }
    }
    left = grown_left;
    right = grown_right;
    return next;
}

// The front-swap pass, on all threads, in two passes over chunks of the range
// (each chunk starting at a multiple of 64 elements). The first marks each
// triangle's side; the second moves them into the other list of split
// records. Where the front-swap pass leaves a triangle follows from the
// sides alone. With positions relative to the range, L left triangles in all
// and rank(i) the number of them before position i:
// - the left triangle first at position i ends at rank(i): the left side
//   keeps its order;
// - at a position t >= L, a right triangle first there never moves (the
//   pass's front never gets that far). If a left triangle was first at t,
//   the pass swapped into its place the right triangle then at rank(t), the
//   front of the right ones met so far, and that triangle stays. Position
//   rank(t) first held a right triangle, which had stayed there until then,
//   or a left one, and the same holds for it in turn: the walk from t back
//   through left positions ends where that right triangle first was. Walks
//   from different t never meet (rank is one-to-one on left positions), so
//   all of them together take at most count steps.
uint32_t BVH::mark_sides_(const PrimRef* refs, uint32_t start, int axis, float position,
                          size_t begin, size_t end, RankedBits& is_left, Box4& left_centroids,
                          Box4& right_centroids) {
    const Float4 plane = {position, position, position, position};
    const int axis_bit = 1 << axis;
    Box4 left;
    Box4 right;
    const uint32_t left_count = is_left.fill(begin, end, [&](size_t i) {
        const PrimRef& ref = refs[start + i];
        const bool left_side = goes_left(ref, plane, axis_bit);
        (left_side ? left : right).expand(ref.centroid);
        return left_side;
    });
    left_centroids = left;
    right_centroids = right;
    return left_count;
}

// Each chunk moves its own left triangles and fills its own places of the
// right side; both sides see their triangles in their final order.
void BVH::move_sides_(const PrimRef* source, PrimRef* target, uint32_t start, uint32_t left_count,
                      uint32_t lefts_before, size_t begin, size_t end, const RankedBits& is_left,
                      SideCollector& left, SideCollector& right) {
    PrimRef* next = target + start + lefts_before;
    is_left.for_each_set(begin, end, [&](size_t i) {
        const PrimRef& ref = source[start + i];
        *next++ = ref;
        left.add(ref);
    });
    for (size_t t = std::max<size_t>(begin, left_count); t < end; ++t) {
        size_t first = t;
        while (is_left.test(first)) {
            first = is_left.rank(first);
        }
        const PrimRef& ref = source[start + first];
        target[start + t] = ref;
        right.add(ref);
    }
}

}  // namespace slv
