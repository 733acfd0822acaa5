#include "core/bvh/shared_level_split.h"

#include <algorithm>

namespace slv {

BVH::SharedLevelSplit::SharedLevelSplit(BVH& bvh, std::vector<BuildTask>& tasks)
    : bvh_(bvh), tasks_(tasks) {}

uint32_t BVH::SharedLevelSplit::run(const Subtree& root, const SlabHistograms* root_histograms) {
    level_.resize(1);
    level_[0].task = {root, bvh_.refs_.data()};
    if (root_histograms != nullptr) {
        level_[0].histograms = *root_histograms;
        level_[0].binned = true;
    }
    while (!level_.empty()) {
        cut_into_chunks_();
        search_unbinned_ranges_();
        choose_planes_();
        mark_triangle_sides_();
        number_sides_();
        move_triangles_();
        make_next_level_();
    }
    return depth_;
}

// Every range in chunks of the build's chunk size, each with its planes.
void BVH::SharedLevelSplit::cut_into_chunks_() {
    chunks_.clear();
    const size_t chunk_size = bvh_.chunk_size_();
    for (size_t r = 0; r < level_.size(); ++r) {
        const uint32_t count = level_[r].task.subtree.count;
        level_[r].planes.emplace(level_[r].task.subtree.range.centroids);
        for (size_t begin = 0; begin < count; begin += chunk_size) {
            Chunk& chunk = chunks_.emplace_back();
            chunk.range = r;
            chunk.begin = begin;
            chunk.end = std::min<size_t>(count, begin + chunk_size);
        }
    }
}

// The histograms of the ranges the level above did not bin while it moved
// them.
void BVH::SharedLevelSplit::search_unbinned_ranges_() {
    const bool any_unbinned =
        std::any_of(level_.begin(), level_.end(), [](const Range& range) { return !range.binned; });
    if (!any_unbinned) {
        return;
    }
    bvh_.for_each_index_(chunks_.size(), [&](size_t i) {
        Chunk& chunk = chunks_[i];
        const Range& range = level_[chunk.range];
        if (!range.binned) {
            add_to_slabs(range.task.refs + range.task.subtree.start, chunk.begin, chunk.end,
                         *range.planes, chunk.histograms);
        }
    });
    for (const Chunk& chunk : chunks_) {
        Range& range = level_[chunk.range];
        if (!range.binned) {
            add_histograms(range.histograms, chunk.histograms);
        }
    }
}

// The plane of every range, or a leaf where none pays.
void BVH::SharedLevelSplit::choose_planes_() {
    for (Range& range : level_) {
        bvh_.choose_shared_split_(range.task, *range.planes, range.histograms, range.split,
                                  range.axis, range.position, range.sides);
        depth_ = std::max(depth_, range.task.subtree.depth);
        if (range.split) {
            range.is_left.emplace(range.task.subtree.count);
        }
    }
}

// The side of every triangle; then, in chunk order, where each chunk's left
// triangles start and the sides' centroid boxes.
void BVH::SharedLevelSplit::mark_triangle_sides_() {
    bvh_.for_each_index_(chunks_.size(), [&](size_t i) {
        Chunk& chunk = chunks_[i];
        Range& range = level_[chunk.range];
        if (range.split) {
            chunk.left_count = BVH::mark_sides_(
                range.task.refs, range.task.subtree.start, range.axis, range.position, chunk.begin,
                chunk.end, *range.is_left, chunk.left_centroids, chunk.right_centroids);
        }
    });
    for (Chunk& chunk : chunks_) {
        Range& range = level_[chunk.range];
        if (range.split) {
            range.is_left->shift(chunk.begin, chunk.end, range.left_count);
            chunk.lefts_before = range.left_count;
            range.left_count += chunk.left_count;
            range.left.subtree.range.centroids.expand(chunk.left_centroids);
            range.right.subtree.range.centroids.expand(chunk.right_centroids);
        }
    }
}

// The node slots of both sides of every split range; the sides that the next
// level splits again get their planes, for the move to fill their histograms.
void BVH::SharedLevelSplit::number_sides_() {
    size_t sides = 0;
    for (const Range& range : level_) {
        sides += range.split ? 2 : 0;
    }
    share_next_ = sides < bvh_.build_thread_count_;
    for (Range& range : level_) {
        if (!range.split) {
            continue;
        }
        bvh_.place_sides_(range.task, range.left_count, range.moved, range.left.subtree,
                          range.right.subtree);
        for (Side* side : {&range.left, &range.right}) {
            if (share_next_ && range.moved && side->subtree.count >= bvh_.shared_split_triangles_) {
                side->planes.emplace(side->subtree.range.centroids);
            }
        }
    }
}

// Every triangle to its place in the other list, the sides' bounds and
// histograms collected on the way and merged in chunk order.
void BVH::SharedLevelSplit::move_triangles_() {
    bvh_.for_each_index_(chunks_.size(), [&](size_t i) {
        Chunk& chunk = chunks_[i];
        Range& range = level_[chunk.range];
        if (range.moved) {
            chunk.left.planes = range.left.planes ? &*range.left.planes : nullptr;
            chunk.right.planes = range.right.planes ? &*range.right.planes : nullptr;
            BVH::move_sides_(range.task.refs, bvh_.other_refs_(range.task.refs),
                             range.task.subtree.start, range.left_count, chunk.lefts_before,
                             chunk.begin, chunk.end, *range.is_left, chunk.left, chunk.right);
        }
    });
    for (const Chunk& chunk : chunks_) {
        Range& range = level_[chunk.range];
        if (range.moved) {
            range.left.subtree.range.bounds.expand(chunk.left.bounds);
            range.right.subtree.range.bounds.expand(chunk.right.bounds);
            add_histograms(range.left.histograms, chunk.left.histograms);
            add_histograms(range.right.histograms, chunk.right.histograms);
        }
    }
}

// The large sides of this level's splits while they are still too few to go
// round; every other side becomes a task.
void BVH::SharedLevelSplit::make_next_level_() {
    std::vector<Range> next;
    for (Range& range : level_) {
        if (!range.split) {
            continue;
        }
        PrimRef* refs = range.moved ? bvh_.other_refs_(range.task.refs) : range.task.refs;
        for (Side* side : {&range.left, &range.right}) {
            if (!share_next_ || side->subtree.count < bvh_.shared_split_triangles_) {
                tasks_.push_back({side->subtree, refs});
                continue;
            }
            Range& child = next.emplace_back();
            child.task = {side->subtree, refs};
            child.binned = side->planes.has_value();
            child.histograms = side->histograms;
        }
    }
    level_.swap(next);
}

}  // namespace slv
