#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/bvh/box4.h"
#include "core/bvh/prim_ref.h"
#include "core/bvh/slab_planes.h"

namespace slv {

// Count and box of the triangles in each slab of one axis.
struct SlabHistogram {
    std::array<Box4, kSlabCount> bounds;
    alignas(16) std::array<uint32_t, kSlabCount> counts;

    // Clears the counts with a few vector stores; a default member
    // initialiser would have the compiler zero the whole histogram first.
    SlabHistogram() { std::memset(counts.data(), 0, sizeof(counts)); }

    void add(uint32_t slab, const Box4& box) {
        bounds[slab].expand(box);
        ++counts[slab];
    }

    // Adds the slabs of a histogram of later triangles: what adding them one
    // by one would give, since the boxes keep the first of equal values.
    void add(const SlabHistogram& later) {
        for (int slab = 0; slab < kSlabCount; ++slab) {
            bounds[slab].expand(later.bounds[slab]);
            counts[slab] += later.counts[slab];
        }
    }

    // Bit s set when slab s holds a triangle: the sweeps visit only those.
    int occupied() const {
        int mask = 0;
        for (int quad = 0; quad < kSlabCount / 4; ++quad) {
            Int4 quad_counts;
            std::memcpy(&quad_counts, &counts[4 * quad], sizeof(quad_counts));
            mask |= lane_mask(quad_counts != 0) << (4 * quad);
        }
        return mask;
    }
};

// The histograms of the three axes.
using SlabHistograms = std::array<SlabHistogram, 3>;

// Inactive axes are classified too (every triangle lands in slab 0): a fixed
// three-axis loop is cheaper than skipping them.
inline void add_to_slabs(const PrimRef& ref, const SlabPlanes& planes, SlabHistograms& histograms) {
    const Int4 slab = planes.slabs(ref.centroid);
    for (int a = 0; a < 3; ++a) {
        histograms[a].add(static_cast<uint32_t>(slab[a]), ref.bounds);
    }
}

inline void add_to_slabs(const PrimRef* refs, size_t begin, size_t end, const SlabPlanes& planes,
                         SlabHistograms& histograms) {
    for (size_t i = begin; i < end; ++i) {
        add_to_slabs(refs[i], planes, histograms);
    }
}

inline void add_histograms(SlabHistograms& histograms, const SlabHistograms& later) {
    for (int a = 0; a < 3; ++a) {
        histograms[a].add(later[a]);
    }
}

}  // namespace slv
