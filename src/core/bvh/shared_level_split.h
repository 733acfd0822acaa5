#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/bvh/box4.h"
#include "core/bvh/bvh.h"
#include "core/bvh/ranked_bits.h"
#include "core/bvh/side_collector.h"
#include "core/bvh/slab_histogram.h"
#include "core/bvh/slab_planes.h"

namespace slv {

// The top of the tree, where there are too few subtrees to go round: while a
// level has fewer ranges than there are threads, its large ranges are split
// by all threads together. Each step is one loop over chunks of all ranges of
// the level: the search of the ranges whose histograms are not known yet, the
// marking of each triangle's side, and the move of every triangle to its
// side's place in the other list of split records, which also fills the
// histograms of the sides split in turn at the next level. The rest become
// tasks: a level with a range for every thread keeps them all busy, and a
// shared split costs more than one thread's (every triangle moves to the
// other list, and each loop waits for its slowest thread).
//
// Chunks write only their own entries, which are merged in chunk order on the
// calling thread, so the result is that of one pass over each range.
class BVH::SharedLevelSplit {
  public:
    // The subtrees left to the task queue go to `tasks`.
    SharedLevelSplit(BVH& bvh, std::vector<BuildTask>& tasks);

    // Splits level after level from the root (with its histograms when
    // emit_triangles_ filled them); returns the depth of the nodes made here.
    uint32_t run(const Subtree& root, const SlabHistograms* root_histograms);

  private:
    // A side of a range's split. A side split at the next level gets its
    // planes here, so that moving its triangles can fill its histograms.
    struct Side {
        Subtree subtree;
        std::optional<SlabPlanes> planes;
        SlabHistograms histograms;
    };
    // A range of the level, and how it splits.
    struct Range {
        BuildTask task;
        std::optional<SlabPlanes> planes;
        SlabHistograms histograms;
        bool binned = false;  // histograms filled while the level above moved it
        bool split = false;
        int axis = 0;
        float position = 0.0f;
        SplitSides sides;
        std::optional<RankedBits> is_left;
        uint32_t left_count = 0;
        bool moved = false;  // into the other list (not for a median split)
        Side left;
        Side right;
    };
    // Consecutive triangles of one range, and what each step found in them.
    struct Chunk {
        size_t range = 0;
        size_t begin = 0;  // relative to the range
        size_t end = 0;
        SlabHistograms histograms;  // the search's, for a range not binned
        uint32_t left_count = 0;
        uint32_t lefts_before = 0;
        Box4 left_centroids;
        Box4 right_centroids;
        SideCollector left;
        SideCollector right;
    };

    // The steps of a level, in order.
    void cut_into_chunks_();
    void search_unbinned_ranges_();
    void choose_planes_();
    void mark_triangle_sides_();
    void number_sides_();
    void move_triangles_();
    void make_next_level_();

    BVH& bvh_;
    std::vector<BuildTask>& tasks_;
    std::vector<Range> level_;
    std::vector<Chunk> chunks_;
    // Whether the next level still has fewer sides than there are threads.
    bool share_next_ = false;
    uint32_t depth_ = 0;
};

}  // namespace slv
