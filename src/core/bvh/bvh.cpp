// The BVH builder, stage by stage:
//
//   bvh_extraction.cpp    meshes -> world-space vertices and triangle corners;
//                         the triangles and the split records (PrimRef)
//                         written once, in Morton order
//   bvh_morton_order.cpp  the corners' Morton codes, sorted
//   bvh_split_search.cpp  the plane of a range: each triangle sorted into 16
//                         slabs per axis, one sweep that prices only the
//                         planes after occupied slabs
//   bvh_partition.cpp     the front-swap pass that moves the triangles left of
//                         the plane to the front of the range
//   bvh_tree_layout.cpp   node slots, leaves, and the tasks that build subtrees
//   shared_level_split.*  the top levels of the tree, split by all threads:
//                         one method per step of a level
//   bvh_gpu_records.cpp   the buffers upload_to_gpu writes
//
// Large scenes build on several threads, and still into exactly the bytes and
// the log lines of the one-thread build, because nothing a thread computes
// depends on when it runs:
// - Work on elements is split into chunks of consecutive elements. Each
//   element's result goes to a position fixed in advance (a triangle, a
//   split record, a sorted key), and what chunks sum up (boxes, counts,
//   histograms) is merged in chunk order. Integer sums and the boxes' min and
//   max, which keep the first of equal values, are associative, so any
//   chunking gives the bits of one pass in order.
// - The nodes below a subtree's root take, for n triangles, the 2n - 2 slots
//   from where the root's two children go: all that n triangles can use, so
//   the slots of every subtree follow from the triangle counts alone. With
//   one triangle per leaf the current engine fills every slot, which makes
//   these the very numbers the one-thread build gives its nodes (children
//   appended in pairs, left subtree first), and any thread can build any
//   subtree straight into its place. The earlier engine's larger leaves leave
//   gaps at the end of a subtree's slots; closing them while keeping the
//   order gives its numbering.
// - The top of the tree has too few subtrees to go round, so its large ranges
//   are split by all threads together, a level at a time (SharedLevelSplit):
//   searched through slab histograms per chunk, and partitioned into a second
//   list of split records, since the front-swap pass leaves every triangle at
//   a place that follows from the sides of the triangles alone
//   (bvh_partition.cpp). Below that, each thread takes whole subtrees from a
//   queue, largest first, and hands the large subtrees it meets back to it.
// - Warnings are gathered per mesh and logged by the calling thread in mesh
//   order once the extraction is done.
#include "core/bvh/bvh.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "core/bvh/thread_pool.h"
#include "util/logger.h"
#include "util/revision.h"

namespace slv {

namespace {

// More threads than this are surely a typo in SLV_BVH_THREADS.
constexpr unsigned kMaxThreads = 256;

// Smaller scenes are cut into smaller chunks and tasks, down to these sizes,
// so that every thread still gets a few of them.
constexpr size_t kMinGrain = 1024;
constexpr size_t kChunksPerThread = 4;
constexpr size_t kMinTask = 256;
constexpr size_t kTasksPerThread = 8;
// Ranges split by all threads are larger than any leaf the size rule makes
// and than the two-triangle split.
constexpr uint32_t kMinSharedSplit = 8;

}  // namespace

BVH::BVH() = default;
BVH::~BVH() = default;
BVH::BVH(BVH&&) noexcept = default;
BVH& BVH::operator=(BVH&&) noexcept = default;

bool BVH::build(const MeshList& meshes) {
    bool built = false;
    try {
        built = build_stages_(meshes);
    } catch (const std::bad_alloc&) {
        SLV_ERROR("Out of memory while building the BVH");
    }
    build_pool_ = nullptr;
    tree_ = nullptr;
    if (!built) {
        clear();
    }
    return built;
}

// The lists are not cleared first: every entry of them is written again, and
// keeping their size spares a rebuild of a scene of the same size from
// filling them with zeros first.
bool BVH::build_stages_(const MeshList& meshes) {
    depth_ = 0;
    warnings_.next_round();
    SLV_INFO("Building BVH...");
    RangeBounds scene;
    if (!extract_triangles_(meshes, scene)) {
        return false;
    }
    if (corners_.empty()) {
        warn_("No triangles to build BVH");
        return false;
    }
    // The earlier engine keeps the extraction order.
    if constexpr (kEarlierRevision) {
        morton_order_.clear();
    } else {
        sort_triangles_by_morton_(scene.bounds.to_aabb());
    }
    // When all threads split the root, its histograms are filled while its
    // records are written, which spares the search a pass of its own. Planes
    // from the centroids in extraction order are those of any order (the
    // sign of a zero changes no plane).
    std::optional<SlabPlanes> root_planes;
    if (build_pool_ != nullptr && corners_.size() >= shared_split_triangles_) {
        root_planes.emplace(scene.centroids);
    }
    SlabHistograms root_histograms;
    const RangeBounds root =
        emit_triangles_(root_planes ? &*root_planes : nullptr, root_histograms);
    build_tree_(root, root_planes ? &root_histograms : nullptr);
    SLV_INFO("BVH built: " + std::to_string(nodes_.size()) + " nodes, " +
             std::to_string(triangles_.size()) + " triangles");
    return true;
}

void BVH::clear() {
    depth_ = 0;
    nodes_.clear();
    triangles_.clear();
    triangle_indices_.clear();
}

void BVH::release() {
    clear();
    std::vector<BVHNode>().swap(nodes_);
    std::vector<Triangle>().swap(triangles_);
    std::vector<uint32_t>().swap(triangle_indices_);
    ScratchVector<WorldVertex>().swap(world_vertices_);
    ScratchVector<TriangleCorners>().swap(corners_);
    ScratchVector<MortonEntry>().swap(morton_order_);
    ScratchVector<MortonEntry>().swap(morton_scratch_);
    ScratchVector<PrimRef>().swap(refs_);
    ScratchVector<PrimRef>().swap(shared_refs_);
    ScratchVector<BVHNode>().swap(earlier_tree_);
    pool_.reset();
    pool_threads_asked_ = 0;
}

void BVH::set_parallel_config(const ParallelConfig& config) { parallel_config_ = config; }

unsigned BVH::wanted_thread_count_() {
    if (parallel_config_.thread_count > 0) {
        return std::min(parallel_config_.thread_count, kMaxThreads);
    }
    // Asked once: the answer reads a file on Linux.
    static const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const char* setting = std::getenv("SLV_BVH_THREADS");
    if (setting == nullptr || *setting == '\0') {
        return std::min(hardware, kMaxThreads);
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(setting, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > static_cast<long>(kMaxThreads)) {
        warn_(std::string("SLV_BVH_THREADS=") + setting + " is not a thread count from 0 to " +
              std::to_string(kMaxThreads) + "; building on " + std::to_string(hardware) +
              " threads");
        return std::min(hardware, kMaxThreads);
    }
    return value == 0 ? std::min(hardware, kMaxThreads) : static_cast<unsigned>(value);
}

void BVH::start_threads_(size_t triangle_count) {
    build_pool_ = nullptr;
    build_thread_count_ = 1;
    const unsigned wanted = wanted_thread_count_();
    if (wanted <= 1 || triangle_count < parallel_config_.min_parallel_triangles) {
        return;
    }
    if (!pool_ || pool_threads_asked_ != wanted) {
        pool_.reset();  // joins the old workers before starting new ones
        pool_ = std::make_unique<ThreadPool>(wanted);
        pool_threads_asked_ = wanted;
    }
    if (pool_->get_thread_count() > 1) {
        build_pool_ = pool_.get();
        build_thread_count_ = pool_->get_thread_count();
    }
    // Chunks are a multiple of 64 elements, so that they never share a word
    // of the partition's side flags.
    const size_t chunk_share = triangle_count / (kChunksPerThread * build_thread_count_);
    const size_t grain = std::min<size_t>(parallel_config_.grain, std::max(kMinGrain, chunk_share));
    grain_ = std::max<size_t>(64, (grain + 63) / 64 * 64);
    const size_t task_share = triangle_count / (kTasksPerThread * build_thread_count_);
    task_triangles_ = static_cast<uint32_t>(std::max<size_t>(
        2, std::min<size_t>(parallel_config_.task_triangles, std::max(kMinTask, task_share))));
    shared_split_triangles_ =
        std::max<uint32_t>(kMinSharedSplit, parallel_config_.shared_split_triangles);
}

size_t BVH::chunk_count_(size_t count) const {
    if (build_pool_ == nullptr) {
        return 1;
    }
    return std::max<size_t>(1, (count + grain_ - 1) / grain_);
}

void BVH::for_each_chunk_(size_t count, const ChunkJob& job) const {
    const size_t chunks = chunk_count_(count);
    if (chunks == 1) {
        job(0, count, 0);
        return;
    }
    build_pool_->run(chunks, [&](size_t chunk) {
        const size_t begin = chunk * grain_;
        job(begin, std::min(count, begin + grain_), chunk);
    });
}

void BVH::for_each_index_(size_t count, const std::function<void(size_t)>& job) const {
    if (build_pool_ == nullptr) {
        for (size_t i = 0; i < count; ++i) {
            job(i);
        }
        return;
    }
    build_pool_->run(count, job);
}

void BVH::warn_(const std::string& message) {
    if (warnings_.first_report(message)) {
        SLV_WARN(message);
    }
}

}  // namespace slv
