#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bvh/aabb.h"
#include "core/bvh/box4.h"
#include "core/bvh/bvh_node.h"
#include "core/bvh/morton_entry.h"
#include "core/bvh/prim_ref.h"
#include "core/bvh/ranked_bits.h"
#include "core/bvh/side_collector.h"
#include "core/bvh/slab_histogram.h"
#include "core/bvh/task_queue.h"
#include "core/bvh/triangle.h"
#include "util/huge_page_allocator.h"
#include "util/repeat_filter.h"

namespace slv {

class Buffer;
class Mesh;
class ThreadPool;

// Bounding volume hierarchy over all triangles of a scene, built on the CPU
// and uploaded into the storage buffers the ray-tracing shader traverses.
//
// The build flattens the meshes into world-space triangles, orders them along
// a 30-bit Morton curve and splits top-down with a surface area heuristic over
// 15 fixed planes per axis, falling back to midpoint and then median splits;
// every leaf holds one triangle, so N triangles give 2N - 1 nodes. The earlier
// engine skips the Morton step, stops at leaves of up to four triangles (or
// wherever splitting stops paying) and uses an unnormalised split cost.
//
// The result is reproducible to the byte: everything is single precision in a
// fixed order, triangles with equal Morton codes keep their input order, and
// large scenes spread over worker threads build exactly the tree the calling
// thread alone builds (bvh.cpp says how).
class BVH {
  public:
    using MeshList = std::vector<std::shared_ptr<Mesh>>;
    // The build's scratch arrays: large, filled once per build.
    template <typename T>
    using ScratchVector = std::vector<T, HugePageAllocator<T>>;

    // How a build spreads over threads. None of these settings changes the
    // tree, its bytes or the log lines; they only change the speed. The
    // defaults come from the measurements of bench/bvh_bench.cpp.
    struct ParallelConfig {
        // Threads that build, the calling one included. 0 reads the
        // SLV_BVH_THREADS environment variable, or else takes the hardware's
        // thread count; 1 builds on the calling thread alone.
        unsigned thread_count = 0;
        // Scenes with fewer triangles build on the calling thread alone:
        // waking the workers costs more than they save.
        uint32_t min_parallel_triangles = 8192;
        // At the top of the tree, while a level has fewer ranges than there
        // are threads, its ranges of at least this many triangles are
        // searched and partitioned by all threads together: there is too
        // little else to run in parallel there.
        uint32_t shared_split_triangles = 32768;
        // Subtrees of at least this many triangles go back to the task queue
        // for any thread to take; smaller ones the thread finishes itself
        // (smaller scenes hand back smaller subtrees, so that every thread
        // gets a few).
        uint32_t task_triangles = 2048;
        // Elements per job of the loops all threads share, at most (smaller
        // scenes take smaller jobs, so that every thread gets a few; rounded
        // up to a multiple of 64).
        uint32_t grain = 16384;
    };

    BVH();
    ~BVH();
    BVH(const BVH&) = delete;
    BVH& operator=(const BVH&) = delete;
    BVH(BVH&&) noexcept;
    BVH& operator=(BVH&&) noexcept;

    // Rebuilds from scratch over the meshes in list order. False (and empty)
    // when they hold no usable triangle. Empty mesh pointers and meshes whose
    // index list is not whole triangles over their vertices are skipped as a
    // whole (the raster pass refuses them too), triangles with non-finite
    // positions one by one; zero or non-finite normals and tangents fall back
    // to the triangle's own plane. Each kind of fault is one warning per mesh,
    // logged again only when it changes or comes back after a clean build, so
    // rebuilding the same scene on every camera move does not repeat them.
    bool build(const MeshList& meshes);
    // Empties the three lists, keeping their capacity.
    void clear();
    // Empties the lists, frees their memory and the build scratch kept
    // between builds, and stops the worker threads.
    void release();

    // Takes effect at the next build (a changed thread count restarts the
    // workers then).
    void set_parallel_config(const ParallelConfig& config);
    const ParallelConfig& get_parallel_config() const { return parallel_config_; }
    // Threads the last build ran on (1 when it stayed on the calling thread).
    unsigned get_build_thread_count() const { return build_thread_count_; }

    // Current layout: node array, CompactTriangle array and TriangleAttributes
    // array (storage bindings 2, 3 and 4 of the ray tracer). Each buffer is
    // (re)created as a static storage buffer; false on an empty hierarchy.
    bool upload_to_gpu(Buffer& nodes, Buffer& triangles, Buffer& attributes) const;
    // Earlier layout: node array and one GPUTriangle array (bindings 2 and 3).
    bool upload_to_gpu(Buffer& nodes, Buffer& triangles) const;

    const std::vector<BVHNode>& get_nodes() const { return nodes_; }
    // Triangles in Morton order (extraction order in the earlier engine).
    const std::vector<Triangle>& get_triangles() const { return triangles_; }
    // Leaf order: the triangles of leaf L are
    // triangles_[triangle_indices_[L.left_first + k]] for k < L.triangle_count.
    const std::vector<uint32_t>& get_triangle_indices() const { return triangle_indices_; }
    bool empty() const { return nodes_.empty(); }
    // Levels of the built tree, counting the root (1 for a single leaf, 0 when
    // empty). A traversal that keeps the far child of every interior node it
    // passes needs a stack of get_depth() - 1 entries.
    uint32_t get_depth() const { return depth_; }

  private:
    // A mesh vertex carried into world space.
    struct WorldVertex {
        glm::vec3 position{0.0f};
        glm::vec3 normal{0.0f};
        glm::vec3 tangent{0.0f};
        glm::vec2 tex_coord{0.0f};
        bool finite = false;
        bool usable_normal = false;   // unit length after the transform
        bool usable_tangent = false;  // likewise
    };
    // One kept triangle during extraction: its corners in world_vertices_.
    struct TriangleCorners {
        std::array<uint32_t, 3> vertex{};
        int32_t material = 0;
    };
    // What extraction found in one mesh, logged in mesh order once all
    // meshes are done.
    struct MeshReport {
        const char* fault = nullptr;  // the mesh is skipped as a whole
        bool missing = false;         // an empty mesh pointer
        uint32_t first_vertex = 0;    // of its vertices in world_vertices_
        size_t unusable_normals = 0;
        size_t non_finite = 0;  // triangles skipped
    };
    // Bounds of a node's range, handed down so a child never rescans them.
    struct RangeBounds {
        Box4 bounds;
        Box4 centroids;

        void expand(const RangeBounds& other) {
            bounds.expand(other.bounds);
            centroids.expand(other.centroids);
        }
    };
    // The bounds of the triangles on each side of the chosen plane, when the
    // search priced that plane (not for a fallback split).
    struct SplitSides {
        Box4 left;
        Box4 right;
        bool known = false;
    };
    // A subtree still to be built: its root's node and range, and where its
    // descendants go: the 2 * count - 2 node slots from first_child on, all
    // that count triangles can use, so the slots of any subtree follow from
    // the counts alone and no thread waits for another's node count.
    struct Subtree {
        RangeBounds range;
        uint32_t node_index = 0;
        uint32_t start = 0;
        uint32_t count = 0;
        uint32_t first_child = 0;
        uint32_t depth = 1;  // level of its root
    };
    // A subtree for any thread to build, with the split records of its range
    // (either list, at the same positions).
    struct BuildTask {
        Subtree subtree;
        PrimRef* refs = nullptr;
    };
    struct FewerTriangles {
        bool operator()(const BuildTask& a, const BuildTask& b) const {
            return a.subtree.count < b.subtree.count;
        }
    };
    using BuildQueue = TaskQueue<BuildTask, FewerTriangles>;
    // The levels at the top of the tree that all threads split together.
    class SharedLevelSplit;
    // Calls job(begin, end, chunk) for consecutive ranges covering
    // [0, count), on all threads of the build, one chunk on the calling
    // thread alone.
    using ChunkJob = std::function<void(size_t begin, size_t end, size_t chunk)>;

    // bvh.cpp: the stages in order.
    bool build_stages_(const MeshList& meshes);
    // Picks the threads of this build (starting the pool on first need).
    void start_threads_(size_t triangle_count);
    unsigned wanted_thread_count_();
    // Elements per chunk of a loop all threads share.
    size_t chunk_size_() const { return grain_; }
    size_t chunk_count_(size_t count) const;
    void for_each_chunk_(size_t count, const ChunkJob& job) const;
    // Calls job(i) for every i below count, on all threads of the build.
    void for_each_index_(size_t count, const std::function<void(size_t)>& job) const;
    // Sizes a scratch list for this build. A scene that needs far less than
    // the list holds gives the memory back first.
    template <typename T>
    static void fit_scratch_(ScratchVector<T>& scratch, size_t size) {
        constexpr size_t kWorthFreeing = size_t{16} << 20;  // bytes
        if (scratch.capacity() / 4 > size && scratch.capacity() * sizeof(T) > kWorthFreeing) {
            ScratchVector<T>().swap(scratch);
        }
        scratch.resize(size);
    }
    // Warns through warnings_ (once per unchanged condition).
    void warn_(const std::string& message);

    // bvh_extraction.cpp: world-space triangles and split records.
    // Fills world_vertices_ and corners_ and returns the boxes of the kept
    // triangles and of their centroids. False (logged) when the scene is
    // beyond 32-bit addressing.
    bool extract_triangles_(const MeshList& meshes, RangeBounds& scene);
    // A report per mesh, with where its vertices go; sizes the scratch lists.
    std::vector<MeshReport> place_meshes_(const MeshList& meshes);
    void transform_vertices_(const MeshList& meshes, std::vector<MeshReport>& reports);
    RangeBounds gather_corners_(const MeshList& meshes, std::vector<MeshReport>& reports);
    // One chunk's piece of a mesh; expands `box` by the triangles it keeps.
    size_t gather_mesh_corners_(const Mesh& mesh, uint32_t first_vertex, size_t first_triangle,
                                size_t begin, size_t end, RangeBounds& box);
    // Drops the triangles gather_corners_ marked as skipped.
    void drop_skipped_corners_();
    void report_meshes_(const std::vector<MeshReport>& reports);
    // Writes triangles_ and refs_ in Morton order (extraction order when
    // morton_order_ is empty); returns the bounds of all of them. With the
    // root's planes, also fills its histograms.
    RangeBounds emit_triangles_(const SlabPlanes* root_planes, SlabHistograms& root_histograms);
    // Writes triangles_[i] and refs_[i]; returns the record. Inline (like the
    // other steps that run once per triangle or node, each called from one
    // place in its own file), so that the loop keeps its values in registers.
    inline const PrimRef& emit_triangle_(size_t i);
    inline const Triangle& write_triangle_(Triangle& triangle,
                                           const TriangleCorners& corners) const;

    // bvh_morton_order.cpp: orders morton_order_ along the Morton curve of
    // the box.
    void sort_triangles_by_morton_(const AABB& scene_box);

    // bvh_tree_layout.cpp: nodes, tasks and leaves.
    // With the root's histograms when emit_triangles_ filled them.
    void build_tree_(const RangeBounds& root, const SlabHistograms* root_histograms);
    // The top of the tree, split by all threads; returns its depth.
    uint32_t build_shared_(const Subtree& root, const SlabHistograms* root_histograms,
                           std::vector<BuildTask>& tasks);
    void choose_shared_split_(const BuildTask& task, const SlabPlanes& planes,
                              const SlabHistograms& histograms, bool& split, int& axis,
                              float& position, SplitSides& sides);
    void place_sides_(const BuildTask& task, uint32_t& left_count, bool& moved, Subtree& left,
                      Subtree& right);
    // The list of split records a range split by all threads moves to.
    PrimRef* other_refs_(const PrimRef* refs) {
        return refs == refs_.data() ? shared_refs_.data() : refs_.data();
    }
    // Returns the depth of the deepest task.
    uint32_t run_tasks_(std::vector<BuildTask>& tasks);
    // Builds the subtree on this thread; with a queue, subtrees of at least
    // task_triangles_ go to the queue instead. Returns its depth.
    uint32_t build_recursive_(PrimRef* refs, const Subtree& root, BuildQueue* queue);
    // Builds the last pending subtree's root and its left children down to a
    // leaf; returns the depth of that leaf.
    uint32_t build_left_path_(PrimRef* refs, std::vector<Subtree>& pending, BuildQueue* queue);
    // Splits the node at the plane into its two children and makes `node`
    // the left one; the right one goes on `pending` (or to the queue).
    inline void descend_left_(PrimRef* refs, int axis, float position, const SplitSides& sides,
                              Subtree& node, std::vector<Subtree>& pending, BuildQueue* queue);
    void make_leaf_(const PrimRef* refs, const Subtree& subtree);
    // Splits a two-triangle range into its two leaves.
    void split_pair_(PrimRef* refs, const Subtree& subtree);
    // The earlier engine's nodes, moved from earlier_tree_ into nodes_.
    void compact_earlier_tree_();

    // bvh_split_search.cpp: the plane of each split.
    // The plane to split the range at; false when the range stays a leaf.
    static bool choose_split_(const PrimRef* refs, uint32_t start, uint32_t count,
                              const RangeBounds& range, int& axis, float& position,
                              SplitSides& sides);
    // What the build does with the search's best cost: the fallback splits
    // where no plane pays, or (earlier engine) a leaf; false for a leaf.
    static bool settle_split_(float cost, uint32_t count, const RangeBounds& range, int& axis,
                              float& position, SplitSides& sides);
    static float find_best_split_(const PrimRef* refs, uint32_t start, uint32_t count,
                                  const RangeBounds& range, int& axis, float& position,
                                  SplitSides& sides);
    // The best plane after an occupied slab of the histograms.
    static float price_slab_planes_(const SlabHistograms& histograms, const SlabPlanes& planes,
                                    const RangeBounds& range, int& axis, float& position,
                                    SplitSides& sides);
    static float find_pair_split_(const PrimRef* refs, uint32_t start, const RangeBounds& range,
                                  int& axis, float& position);
    static float find_small_split_(const PrimRef* refs, uint32_t start, uint32_t count,
                                   const RangeBounds& range, int& axis, float& position,
                                   SplitSides& sides);
    static Box4 calculate_bounds_(const PrimRef* refs, uint32_t start, uint32_t count);
    static Box4 calculate_centroid_bounds_(const PrimRef* refs, uint32_t start, uint32_t count);
    // Both boxes of a range, on all threads of the build.
    RangeBounds calculate_shared_bounds_(const PrimRef* refs, uint32_t start, uint32_t count) const;

    // bvh_partition.cpp: moving each side of the plane to its place.
    // Moves the triangles left of the plane to the front of the range (the
    // median when one side would be empty) and returns the left count.
    static uint32_t partition_(PrimRef* refs, uint32_t start, uint32_t count, int axis,
                               float position, const SplitSides& sides, RangeBounds& left,
                               RangeBounds& right);
    // The front-swap pass of partition_; returns the end of the left side.
    template <bool kGrowBounds>
    static uint32_t move_left_to_front_(PrimRef* refs, uint32_t start, uint32_t count, int axis,
                                        float position, RangeBounds& left, RangeBounds& right);
    // The two passes of partition_ on all threads, for one chunk [begin,
    // end) of the range at `start` each. The first marks the triangles left
    // of the plane and grows the sides' centroid boxes; returns how many
    // went left.
    static uint32_t mark_sides_(const PrimRef* refs, uint32_t start, int axis, float position,
                                size_t begin, size_t end, RankedBits& is_left, Box4& left_centroids,
                                Box4& right_centroids);
    // The second moves them where partition_ would leave them, into the
    // other list (lefts_before: left triangles of the chunks before).
    static void move_sides_(const PrimRef* source, PrimRef* target, uint32_t start,
                            uint32_t left_count, uint32_t lefts_before, size_t begin, size_t end,
                            const RankedBits& is_left, SideCollector& left, SideCollector& right);

    std::vector<BVHNode> nodes_;
    std::vector<Triangle> triangles_;
    std::vector<uint32_t> triangle_indices_;
    uint32_t depth_ = 0;
    RepeatFilter warnings_;

    ParallelConfig parallel_config_;
    // Started by the first build large enough to share; joined by release()
    // and the destructor.
    std::unique_ptr<ThreadPool> pool_;
    unsigned pool_threads_asked_ = 0;  // the pool may have fewer if starting failed
    // The pool of the running build; empty while it stays on this thread.
    ThreadPool* build_pool_ = nullptr;
    unsigned build_thread_count_ = 1;
    // Of the running build: ranges split by all threads, subtrees handed to
    // the task queue, elements per chunk.
    uint32_t shared_split_triangles_ = 0;
    uint32_t task_triangles_ = 0;
    size_t grain_ = 0;

    // Build scratch, kept between builds (a rebuild of the same scene, on
    // every camera move, then touches no fresh page) and freed by release()
    // or when a scene needs far less: all meshes' vertices in world space
    // and each kept triangle's corners, in extraction and then Morton order
    // (the triangles are written once, in their final order), and the split
    // records, parallel to triangle_indices_, in two lists that the ranges
    // split by all threads move between.
    ScratchVector<WorldVertex> world_vertices_;
    ScratchVector<TriangleCorners> corners_;
    ScratchVector<MortonEntry> morton_order_;
    ScratchVector<MortonEntry> morton_scratch_;
    ScratchVector<PrimRef> refs_;
    ScratchVector<PrimRef> shared_refs_;
    // The earlier engine's tree with every subtree in the slots its size
    // bound gives it; compacted into nodes_ at the end.
    ScratchVector<BVHNode> earlier_tree_;
    // Where the running build writes nodes: nodes_ for the current engine,
    // whose subtrees use every slot of their bound, else earlier_tree_.
    BVHNode* tree_ = nullptr;
};

}  // namespace slv
