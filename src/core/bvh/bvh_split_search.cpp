// Split search: the plane a range is split at, and the boxes of its sides.
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "core/bvh/bvh.h"
#include "core/bvh/slab_histogram.h"
#include "core/bvh/slab_planes.h"
#include "util/revision.h"

namespace slv {

namespace {

constexpr float kNoSplit = std::numeric_limits<float>::max();
// Ranges of up to this many triangles are searched without histograms.
constexpr uint32_t kSmallRange = 4;

int lowest_slab(int mask) { return __builtin_ctz(static_cast<unsigned>(mask)); }
int highest_slab(int mask) { return 31 - __builtin_clz(static_cast<unsigned>(mask)); }

float weighted_area(uint32_t left_count, float left_area, uint32_t right_count, float right_area) {
    return static_cast<float>(left_count) * left_area +
           static_cast<float>(right_count) * right_area;
}

// Surface area heuristic with traversal and intersection cost 1, normalised by
// the parent's area; the earlier engine compares the raw weighted areas.
float split_cost(float weighted, float parent_area) {
    if constexpr (kEarlierRevision) {
        return weighted;
    } else {
        if (parent_area <= 0.0f) {
            return 1.0f;
        }
        return 1.0f + weighted / parent_area;
    }
}

// The cheapest plane after an occupied slab met so far, and the box of the
// triangles left of it.
struct BestPlane {
    float cost = kNoSplit;
    // The cost grows with the weighted area, so a candidate that does not
    // weigh less than the best one cannot cost strictly less.
    float weighted = std::numeric_limits<float>::infinity();
    int axis = 0;
    int slab = 0;
    Box4 left;
};

// area[s], count[s]: the occupied slabs above slab s of one axis.
struct RightSides {
    std::array<float, kSlabCount> area;
    std::array<uint32_t, kSlabCount> count;
};

// Summed from the top down; each step hands its sums to the next occupied
// slab below.
void sum_right_sides(const SlabHistogram& histogram, int occupied, RightSides& right) {
    Box4 side;
    uint32_t side_count = 0;
    int below = occupied;
    for (int slab = highest_slab(below); (below ^= 1 << slab) != 0;) {
        side.expand(histogram.bounds[slab]);
        side_count += histogram.counts[slab];
        slab = highest_slab(below);
        right.area[slab] = side.surface_area();
        right.count[slab] = side_count;
    }
}

// Prices the plane after each occupied slab of the axis but the highest, from
// the bottom up.
void price_axis_planes(const SlabHistogram& histogram, int axis, float parent_area,
                       BestPlane& best) {
    const int occupied = histogram.occupied();
    if ((occupied & (occupied - 1)) == 0) {
        return;  // one slab: no plane has triangles on both sides
    }
    RightSides right;
    sum_right_sides(histogram, occupied, right);
    Box4 side;
    uint32_t side_count = 0;
    for (int left = occupied ^ (1 << highest_slab(occupied)); left != 0; left &= left - 1) {
        const int slab = lowest_slab(left);
        side.expand(histogram.bounds[slab]);
        side_count += histogram.counts[slab];
        const float weighted =
            weighted_area(side_count, side.surface_area(), right.count[slab], right.area[slab]);
        if (weighted >= best.weighted) {
            continue;
        }
        const float cost = split_cost(weighted, parent_area);
        if (cost < best.cost) {
            best = {cost, weighted, axis, slab, side};
        }
    }
}

// The box of the occupied slabs above the slab.
Box4 slabs_above(const SlabHistogram& histogram, int slab) {
    Box4 box;
    for (int above = histogram.occupied() >> (slab + 1) << (slab + 1); above != 0;
         above &= above - 1) {
        box.expand(histogram.bounds[lowest_slab(above)]);
    }
    return box;
}

}  // namespace

bool BVH::choose_split_(const PrimRef* refs, uint32_t start, uint32_t count,
                        const RangeBounds& range, int& axis, float& position, SplitSides& sides) {
    const float cost = find_best_split_(refs, start, count, range, axis, position, sides);
    return settle_split_(cost, count, range, axis, position, sides);
}

bool BVH::settle_split_(float cost, uint32_t count, const RangeBounds& range, int& axis,
                        float& position, SplitSides& sides) {
    if constexpr (kEarlierRevision) {
        // A split that costs at least the leaf ends the recursion here.
        const float leaf_cost = range.bounds.surface_area() * static_cast<float>(count);
        return cost != kNoSplit && !(cost >= leaf_cost);
    } else {
        if (cost == kNoSplit || cost >= static_cast<float>(count)) {
            // No plane pays: split the centroid box in the middle of the first
            // axis that has an extent. The median split of partition_ catches
            // the case where this leaves one side empty.
            sides.known = false;
            const Float4 extent = range.centroids.max - range.centroids.min;
            for (int a = 0; a < 3; ++a) {
                if (extent[a] > kMinExtent) {
                    axis = a;
                    position = (range.centroids.min[a] + range.centroids.max[a]) * 0.5f;
                    break;
                }
            }
        }
        return true;
    }
}

// The literal search passes over the range once per candidate plane. This one
// sorts each triangle once per axis into the 16 slabs between the planes, with
// the very same comparison, so every plane sees the same two sides and boxes.
// Planes with no triangle between them split the range identically and cost
// the same, so only the first plane after each occupied slab is priced: with
// the earliest plane winning ties, the others could never be chosen.
float BVH::find_best_split_(const PrimRef* refs, uint32_t start, uint32_t count,
                            const RangeBounds& range, int& axis, float& position,
                            SplitSides& sides) {
    axis = 0;
    position = 0.0f;
    if (count == 2) {
        return find_pair_split_(refs, start, range, axis, position);
    }
    if (count <= kSmallRange) {
        return find_small_split_(refs, start, count, range, axis, position, sides);
    }
    const SlabPlanes planes(range.centroids);
    SlabHistograms histograms;
    add_to_slabs(refs, start, start + count, planes, histograms);
    return price_slab_planes_(histograms, planes, range, axis, position, sides);
}

float BVH::price_slab_planes_(const SlabHistograms& histograms, const SlabPlanes& planes,
                              const RangeBounds& range, int& axis, float& position,
                              SplitSides& sides) {
    const float parent_area = range.bounds.surface_area();
    BestPlane best;
    for (int a = 0; a < 3; ++a) {
        if (planes.active(a)) {
            price_axis_planes(histograms[a], a, parent_area, best);
        }
    }
    axis = best.axis;
    position = 0.0f;
    if (best.cost == kNoSplit) {
        return best.cost;
    }
    position = planes.plane(axis, best.slab + 1);
    sides = {best.left, slabs_above(histograms[axis], best.slab), true};
    return best.cost;
}

// A few triangles: each one's slabs are found once and every plane after an
// occupied slab is priced from the triangles themselves, which costs less
// than filling and sweeping three 16-slab histograms. The planes, sides and
// boxes are those of the histogram search (a box's union can differ only in
// the sign of a zero, which no area shows), visited in the same order.
float BVH::find_small_split_(const PrimRef* refs, uint32_t start, uint32_t count,
                             const RangeBounds& range, int& axis, float& position,
                             SplitSides& sides) {
    const SlabPlanes planes(range.centroids);
    std::array<Int4, kSmallRange> slabs;
    std::array<int, 3> occupied{};
    for (uint32_t j = 0; j < count; ++j) {
        slabs[j] = planes.slabs(refs[start + j].centroid);
        for (int a = 0; a < 3; ++a) {
            occupied[a] |= 1 << slabs[j][a];
        }
    }
    const float parent_area = range.bounds.surface_area();
    float best_cost = kNoSplit;
    for (int a = 0; a < 3; ++a) {
        // Inactive axes hold every triangle in slab 0, like a one-slab axis.
        if ((occupied[a] & (occupied[a] - 1)) == 0) {
            continue;
        }
        for (int below = occupied[a] ^ (1 << highest_slab(occupied[a])); below != 0;
             below &= below - 1) {
            const int slab = lowest_slab(below);
            // Indexed by "goes left": which side a triangle takes is as good
            // as random, so it picks a box instead of a branch.
            std::array<Box4, 2> boxes;
            uint32_t left_count = 0;
            for (uint32_t j = 0; j < count; ++j) {
                const bool goes_left = slabs[j][a] <= slab;
                boxes[goes_left].expand(refs[start + j].bounds);
                left_count += goes_left;
            }
            const Box4& left = boxes[1];
            const Box4& right = boxes[0];
            const float cost = split_cost(weighted_area(left_count, left.surface_area(),
                                                        count - left_count, right.surface_area()),
                                          parent_area);
            if (cost < best_cost) {
                best_cost = cost;
                axis = a;
                position = planes.plane(a, slab + 1);
                sides = {left, right, true};
            }
        }
    }
    return best_cost;
}

// Two triangles: a plane splits them exactly when it lies above the lower
// centroid and at or below the higher one, and every such plane prices the
// same two boxes (addition commutes), so the first such plane of the first
// axis that has one wins, as in the full search.
float BVH::find_pair_split_(const PrimRef* refs, uint32_t start, const RangeBounds& range,
                            int& axis, float& position) {
    const float weighted = weighted_area(1, refs[start].bounds.surface_area(), 1,
                                         refs[start + 1].bounds.surface_area());
    for (int a = 0; a < 3; ++a) {
        const float lo = range.centroids.min[a];
        const float hi = range.centroids.max[a];
        const float extent = hi - lo;
        if (extent < kMinExtent) {
            continue;
        }
        for (int i = 1; i < kSlabCount; ++i) {
            const float plane = lo + extent * (static_cast<float>(i) * kSlabWidth);
            if (plane > lo) {
                if (!(plane <= hi)) {
                    break;  // the planes only grow: none splits on this axis
                }
                // All splitting planes cost the same; if the first does not
                // beat "no split" (overflowing areas), none does.
                const float cost = split_cost(weighted, range.bounds.surface_area());
                if (!(cost < kNoSplit)) {
                    return kNoSplit;
                }
                axis = a;
                position = plane;
                return cost;
            }
        }
    }
    return kNoSplit;
}

Box4 BVH::calculate_bounds_(const PrimRef* refs, uint32_t start, uint32_t count) {
    Box4 box;
    for (uint32_t i = start; i < start + count; ++i) {
        box.expand(refs[i].bounds);
    }
    return box;
}

Box4 BVH::calculate_centroid_bounds_(const PrimRef* refs, uint32_t start, uint32_t count) {
    Box4 box;
    for (uint32_t i = start; i < start + count; ++i) {
        box.expand(refs[i].centroid);
    }
    return box;
}

BVH::RangeBounds BVH::calculate_shared_bounds_(const PrimRef* refs, uint32_t start,
                                               uint32_t count) const {
    std::vector<RangeBounds> chunks(chunk_count_(count));
    for_each_chunk_(count, [&](size_t begin, size_t end, size_t chunk) {
        const auto first = static_cast<uint32_t>(start + begin);
        const auto length = static_cast<uint32_t>(end - begin);
        chunks[chunk] = {calculate_bounds_(refs, first, length),
                         calculate_centroid_bounds_(refs, first, length)};
    });
    RangeBounds range;
    for (const RangeBounds& chunk : chunks) {
        range.expand(chunk);
    }
    return range;
}

}  // namespace slv
