#pragma once

#include "core/bvh/box4.h"
#include "core/bvh/prim_ref.h"
#include "core/bvh/slab_histogram.h"
#include "core/bvh/slab_planes.h"

namespace slv {

// What a side of a split collects about its triangles while they are moved
// into place, in their final order: their bounds and, for a side that is
// split by all threads in turn, its slab histograms, which then need no pass
// of their own.
struct SideCollector {
    Box4 bounds;
    SlabHistograms histograms;
    const SlabPlanes* planes = nullptr;  // the side's planes, if histograms are wanted

    void add(const PrimRef& ref) {
        bounds.expand(ref.bounds);
        if (planes != nullptr) {
            add_to_slabs(ref, *planes, histograms);
        }
    }
};

}  // namespace slv
