// Tree layout: which node slot each subtree fills, the leaves, the tasks that
// spread the subtrees over threads, and the earlier engine's compaction.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/bvh/bvh.h"
#include "core/bvh/ranked_bits.h"
#include "core/bvh/shared_level_split.h"
#include "core/bvh/thread_pool.h"
#include "util/revision.h"

namespace slv {

namespace {

// The earlier engine stops splitting at this many triangles.
constexpr uint32_t kEarlierMaxLeafSize = 4;
constexpr uint32_t kMaxLeafSize = kEarlierRevision ? kEarlierMaxLeafSize : 1;

void set_bounds(BVHNode& node, const Box4& bounds) {
    node.bounds_min = to_vec3(bounds.min);
    node.bounds_max = to_vec3(bounds.max);
}

void make_interior(BVHNode& node, uint32_t first_child) {
    node.left_first = first_child;
    node.triangle_count = 0;
}

// Slot after slot, a used node is never all zero: a leaf has triangles and
// an interior node's children come after it, never at slot 0.
bool is_used(const BVHNode& node) { return node.left_first != 0 || node.triangle_count != 0; }

}  // namespace

void BVH::build_tree_(const RangeBounds& root_range, const SlabHistograms* root_histograms) {
    const auto count = static_cast<uint32_t>(triangles_.size());
    const size_t slots = 2 * static_cast<size_t>(count) - 1;
    if constexpr (kEarlierRevision) {
        fit_scratch_(earlier_tree_, slots);
        tree_ = earlier_tree_.data();
    } else {
        // Allocated once at its final size; every slot is written below.
        if (nodes_.capacity() < slots) {
            nodes_.clear();
            nodes_.reserve(slots);
        }
        nodes_.resize(slots);
        tree_ = nodes_.data();
    }
    Subtree root;
    root.range = root_range;
    root.count = count;
    root.first_child = 1;
    if (build_pool_ == nullptr) {
        depth_ = build_recursive_(refs_.data(), root, nullptr);
    } else {
        fit_scratch_(shared_refs_, count);
        std::vector<BuildTask> tasks;
        const uint32_t top_depth = build_shared_(root, root_histograms, tasks);
        depth_ = std::max(top_depth, run_tasks_(tasks));
    }
    if constexpr (kEarlierRevision) {
        compact_earlier_tree_();
    }
}

// The top of the tree is split by all threads while it is large
// (shared_level_split.h); a root below that size is one task.
uint32_t BVH::build_shared_(const Subtree& root, const SlabHistograms* root_histograms,
                            std::vector<BuildTask>& tasks) {
    if (root.count < shared_split_triangles_) {
        tasks.push_back({root, refs_.data()});
        return 0;
    }
    return SharedLevelSplit(*this, tasks).run(root, root_histograms);
}

// A range split by all threads: its node's bounds, and the plane its
// histograms give (with the same fallbacks as choose_split_), or a leaf.
void BVH::choose_shared_split_(const BuildTask& task, const SlabPlanes& planes,
                               const SlabHistograms& histograms, bool& split, int& axis,
                               float& position, SplitSides& sides) {
    const Subtree& subtree = task.subtree;
    set_bounds(tree_[subtree.node_index], subtree.range.bounds);
    const float cost = price_slab_planes_(histograms, planes, subtree.range, axis, position, sides);
    split = settle_split_(cost, subtree.count, subtree.range, axis, position, sides);
    if (!split) {
        make_leaf_(task.refs, subtree);
    }
}

// Makes a range split by all threads an interior node and numbers its two
// sides. When the plane leaves a side empty, nothing moves and the median
// split of the range as it was takes its place.
void BVH::place_sides_(const BuildTask& task, uint32_t& left_count, bool& moved, Subtree& left,
                       Subtree& right) {
    const Subtree& subtree = task.subtree;
    moved = left_count != 0 && left_count != subtree.count;
    if (!moved) {
        left_count = subtree.count / 2;
        left.range = calculate_shared_bounds_(task.refs, subtree.start, left_count);
        right.range = calculate_shared_bounds_(task.refs, subtree.start + left_count,
                                               subtree.count - left_count);
    }
    make_interior(tree_[subtree.node_index], subtree.first_child);
    left.node_index = subtree.first_child;
    left.start = subtree.start;
    left.count = left_count;
    left.first_child = subtree.first_child + 2;
    left.depth = subtree.depth + 1;
    right.node_index = subtree.first_child + 1;
    right.start = subtree.start + left_count;
    right.count = subtree.count - left_count;
    right.first_child = subtree.first_child + 2 * left_count;
    right.depth = subtree.depth + 1;
}

// Every thread takes tasks, largest first, until none is left; a task hands
// the large subtrees it meets back to the queue. Returns the depth reached.
uint32_t BVH::run_tasks_(std::vector<BuildTask>& tasks) {
    BuildQueue queue;
    for (const BuildTask& task : tasks) {
        queue.push(task);
    }
    std::mutex depth_mutex;
    uint32_t depth = 0;
    build_pool_->run(build_pool_->get_thread_count(), [&](size_t) {
        uint32_t deepest = 0;
        BuildTask task;
        while (queue.pop(task)) {
            try {
                deepest = std::max(deepest, build_recursive_(task.refs, task.subtree, &queue));
            } catch (...) {
                queue.abandon();
                throw;
            }
            queue.finish();
        }
        std::lock_guard<std::mutex> lock(depth_mutex);
        depth = std::max(depth, deepest);
    });
    return depth;
}

// Depth first, left child first, as a recursion over left children would go.
// The pending right children live on an explicit stack: a badly unbalanced
// tree (one triangle split off per level) cannot overflow the call stack.
uint32_t BVH::build_recursive_(PrimRef* refs, const Subtree& root, BuildQueue* queue) {
    std::vector<Subtree> pending;
    pending.push_back(root);
    uint32_t depth = 0;
    while (!pending.empty()) {
        depth = std::max(depth, build_left_path_(refs, pending, queue));
    }
    return depth;
}

// The levels only grow along the path, so the depth it reaches is that of its
// leaf (or of the pair split's leaves).
uint32_t BVH::build_left_path_(PrimRef* refs, std::vector<Subtree>& pending, BuildQueue* queue) {
    // Subtrees are written and read field by field: one copied whole right
    // after its fields were stored would wait for the stores to drain (the
    // wide loads of the copy cannot take their data from the narrow stores).
    Subtree node;
    node.range = pending.back().range;
    node.node_index = pending.back().node_index;
    node.start = pending.back().start;
    node.count = pending.back().count;
    node.first_child = pending.back().first_child;
    node.depth = pending.back().depth;
    pending.pop_back();
    for (;;) {
        set_bounds(tree_[node.node_index], node.range.bounds);
        if (node.count <= kMaxLeafSize) {
            make_leaf_(refs, node);
            return node.depth;
        }
        if (!kEarlierRevision && node.count == 2) {
            split_pair_(refs, node);
            return node.depth + 1;
        }
        int axis = 0;
        float position = 0.0f;
        SplitSides sides;
        if (!choose_split_(refs, node.start, node.count, node.range, axis, position, sides)) {
            make_leaf_(refs, node);
            return node.depth;
        }
        descend_left_(refs, axis, position, sides, node, pending, queue);
    }
}

// The right child waits on the stack, or goes to the queue for any thread when
// it is large.
void BVH::descend_left_(PrimRef* refs, int axis, float position, const SplitSides& sides,
                        Subtree& node, std::vector<Subtree>& pending, BuildQueue* queue) {
    RangeBounds left_range;
    Subtree& right = pending.emplace_back();
    const uint32_t left_count =
        partition_(refs, node.start, node.count, axis, position, sides, left_range, right.range);
    make_interior(tree_[node.node_index], node.first_child);
    right.node_index = node.first_child + 1;
    right.start = node.start + left_count;
    right.count = node.count - left_count;
    right.first_child = node.first_child + 2 * left_count;
    right.depth = node.depth + 1;
    if (queue != nullptr && right.count >= task_triangles_) {
        queue->push({right, refs});
        pending.pop_back();
    }
    node.node_index = node.first_child;
    node.first_child += 2;
    node.count = left_count;
    node.range = left_range;
    ++node.depth;
}

// Half of all interior nodes hold two triangles. They take the same search,
// fallbacks and front-swap pass as any range, written out for two: the second
// triangle moves ahead of the first only when it alone lies left of the plane
// (when both or neither do, the median split keeps the order), and each leaf's
// bounds are its triangle's box.
void BVH::split_pair_(PrimRef* refs, const Subtree& subtree) {
    const uint32_t start = subtree.start;
    int axis = 0;
    float position = 0.0f;
    SplitSides sides;
    choose_split_(refs, start, 2, subtree.range, axis, position, sides);
    const bool first_left = refs[start].centroid[axis] < position;
    const bool second_left = refs[start + 1].centroid[axis] < position;
    if (second_left && !first_left) {
        std::swap(refs[start], refs[start + 1]);
    }
    make_interior(tree_[subtree.node_index], subtree.first_child);
    for (uint32_t side = 0; side < 2; ++side) {
        Subtree leaf;
        leaf.node_index = subtree.first_child + side;
        leaf.start = start + side;
        leaf.count = 1;
        set_bounds(tree_[leaf.node_index], refs[leaf.start].bounds);
        make_leaf_(refs, leaf);
    }
}

// A leaf's triangles take their places in the leaf order here, where their
// records are at hand. Its children's slots stay unused: for the earlier
// engine's leaves of several triangles, they are cleared for the compaction.
void BVH::make_leaf_(const PrimRef* refs, const Subtree& subtree) {
    BVHNode& node = tree_[subtree.node_index];
    node.left_first = subtree.start;
    node.triangle_count = subtree.count;
    for (uint32_t i = subtree.start; i < subtree.start + subtree.count; ++i) {
        triangle_indices_[i] = refs[i].index();
    }
    if constexpr (kEarlierRevision) {
        const size_t unused = 2 * static_cast<size_t>(subtree.count) - 2;
        std::memset(static_cast<void*>(&tree_[subtree.first_child]), 0, unused * sizeof(BVHNode));
    }
}

// The earlier engine's subtrees leave the end of their slots unused. The
// one-thread numbering is the same order with the gaps closed: a node's
// children, then its left subtree, then its right subtree. So every used slot
// moves to the number of used slots before it, and so do the child indices.
void BVH::compact_earlier_tree_() {
    const size_t slots = earlier_tree_.size();
    RankedBits used(slots);
    struct ChunkUse {
        size_t begin = 0;
        size_t end = 0;
        uint32_t used = 0;
    };
    std::vector<ChunkUse> chunks(chunk_count_(slots));
    for_each_chunk_(slots, [&](size_t begin, size_t end, size_t chunk) {
        chunks[chunk] = {begin, end,
                         used.fill(begin, end, [&](size_t i) { return is_used(tree_[i]); })};
    });
    uint32_t node_count = 0;
    for (const ChunkUse& chunk : chunks) {
        used.shift(chunk.begin, chunk.end, node_count);
        node_count += chunk.used;
    }
    if (nodes_.capacity() < node_count) {
        nodes_.clear();
        nodes_.reserve(node_count);
    }
    nodes_.resize(node_count);
    for_each_chunk_(slots, [&](size_t begin, size_t end, size_t) {
        used.for_each_set(begin, end, [&](size_t i) {
            BVHNode node = tree_[i];
            if (node.triangle_count == 0) {
                node.left_first = used.rank(node.left_first);
            }
            nodes_[used.rank(i)] = node;
        });
    });
}

}  // namespace slv
