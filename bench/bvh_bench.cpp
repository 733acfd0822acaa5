// BVH build speed and tree quality, on 1, 2, 4, 8 and all threads.
//
// Scenes: the gleamroom Cornell box (1048 triangles, rebuilt on every camera
// move), UV spheres of about 1k, 100k and 1M triangles and a 1M-triangle
// noisy terrain grid; spheres of 2k to 32k triangles built with and without
// threads show where threads start to pay. Rows are named
// BVH_r2/<scene>/threads:<n> ("all": every hardware thread; the default
// settings, which keep scenes below the crossover on the calling thread).
// Counters:
//   Mtri/s       million triangles built per second (wall clock, mean)
//   best_Mtri/s  the same for the fastest of the timed builds
//   cpu_ms       CPU time of all the process's threads per build: the work
//                the build did, which (unlike the wall clock) other
//                processes on a shared machine hardly change
//   x_1thread    speed-up over this builder on one thread, timed in the same
//                run
//   x_embree     speed-up over Embree's binned builder (rtcBuildBVH, medium
//                quality, its own TBB threads) on the same triangles, timed
//                in the same run; x_embree_1thread over the same builder on
//                one thread. Embree's time covers rtcBuildBVH only, not the
//                transform of the meshes into its primitive array, while ours
//                covers the whole build from the meshes. Only when
//                libembree-dev was found at configure time.
//   x_literal    speed-up over the literal one-pass-per-plane builder, timed
//                in the same run (only where the literal one finishes quickly)
//   SAH          cost of the finished tree, traversal 1 and intersection 1,
//                normalised by the root's surface area
//   nodes        node count of the tree
// bvh_r1_bench compiles this same file against the earlier engine (Embree
// then builds leaves of up to four triangles, as that engine does).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/bvh/bvh_test_meshes.h"
#include "../tests/bvh/literal_bvh.h"
#include "core/bvh/bvh.h"
#include "util/logger.h"
#include "util/revision.h"

#if defined(SLV_BENCH_EMBREE)
#include <embree3/rtcore.h>
#endif

namespace {

using slv::test::MeshList;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

unsigned all_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

size_t triangle_count(const MeshList& meshes) {
    size_t count = 0;
    for (const auto& mesh : meshes) {
        count += mesh->get_indices().size() / 3;
    }
    return count;
}

double sah_cost(const std::vector<slv::BVHNode>& nodes) {
    auto area = [](const slv::BVHNode& n) {
        const glm::vec3 d = n.bounds_max - n.bounds_min;
        return 2.0 * (static_cast<double>(d.x) * d.y + static_cast<double>(d.x) * d.z +
                      static_cast<double>(d.y) * d.z);
    };
    double cost = 0.0;
    for (const slv::BVHNode& node : nodes) {
        cost += area(node) * (node.is_leaf() ? node.triangle_count : 1.0);
    }
    return cost / area(nodes[0]);
}

// Mean seconds of a few runs of `build` after one untimed run.
double mean_seconds(const std::function<void()>& build, int runs) {
    build();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < runs; ++i) {
        build();
    }
    return seconds_since(start) / runs;
}

// Baselines of one scene, each measured once, by its own row when that ran
// first, else on first use.
struct Baselines {
    double one_thread = 0.0;
    double literal = 0.0;
    double embree = 0.0;
    double embree_one_thread = 0.0;
};

slv::BVH::ParallelConfig threads_config(unsigned threads, bool always_parallel) {
    slv::BVH::ParallelConfig config;
    config.thread_count = threads;
    if (always_parallel) {
        config.min_parallel_triangles = 0;
    }
    return config;
}

double one_thread_seconds(const MeshList& meshes) {
    slv::BVH bvh;
    bvh.set_parallel_config(threads_config(1, false));
    return mean_seconds([&] { bvh.build(meshes); }, 3);
}

double literal_seconds(const MeshList& meshes) {
    slv::test::LiteralBvh literal;
    return mean_seconds([&] { literal.build(meshes); }, 1);
}

#if defined(SLV_BENCH_EMBREE)

// Embree's binary BVH with one triangle per leaf (up to four for the earlier
// engine), nodes from its thread-local allocator.
struct EmbreeNode {
    RTCBounds bounds[2];
    void* children[2];
};
struct EmbreeLeaf {
    RTCBounds bounds;
    unsigned first;
    unsigned count;
};

void* create_node(RTCThreadLocalAllocator allocator, unsigned, void*) {
    return new (rtcThreadLocalAlloc(allocator, sizeof(EmbreeNode), 16)) EmbreeNode();
}
void set_children(void* node, void** children, unsigned count, void*) {
    for (unsigned i = 0; i < count; ++i) {
        static_cast<EmbreeNode*>(node)->children[i] = children[i];
    }
}
void set_bounds(void* node, const RTCBounds** bounds, unsigned count, void*) {
    for (unsigned i = 0; i < count; ++i) {
        static_cast<EmbreeNode*>(node)->bounds[i] = *bounds[i];
    }
}
void* create_leaf(RTCThreadLocalAllocator allocator, const RTCBuildPrimitive* primitives,
                  size_t count, void*) {
    auto* leaf = new (rtcThreadLocalAlloc(allocator, sizeof(EmbreeLeaf), 16)) EmbreeLeaf();
    leaf->first = primitives[0].primID;
    leaf->count = static_cast<unsigned>(count);
    return leaf;
}

// The builder reorders its primitive array, so every build starts from a
// fresh copy (not timed).
class EmbreeBuild {
  public:
    EmbreeBuild(const MeshList& meshes, unsigned threads) {
        const std::string config = "threads=" + std::to_string(threads);
        device_ = rtcNewDevice(config.c_str());
        bvh_ = rtcNewBVH(device_);
        slv::BVH ours;
        ours.set_parallel_config(threads_config(1, false));
        ours.build(meshes);
        for (const slv::Triangle& triangle : ours.get_triangles()) {
            const slv::AABB box = triangle.get_bounds();
            RTCBuildPrimitive primitive{};
            primitive.lower_x = box.min.x;
            primitive.lower_y = box.min.y;
            primitive.lower_z = box.min.z;
            primitive.upper_x = box.max.x;
            primitive.upper_y = box.max.y;
            primitive.upper_z = box.max.z;
            primitive.primID = static_cast<unsigned>(source_.size());
            source_.push_back(primitive);
        }
        primitives_.resize(source_.size());
    }
    ~EmbreeBuild() {
        rtcReleaseBVH(bvh_);
        rtcReleaseDevice(device_);
    }
    EmbreeBuild(const EmbreeBuild&) = delete;
    EmbreeBuild& operator=(const EmbreeBuild&) = delete;

    // Seconds of one rtcBuildBVH.
    double build() {
        std::copy(source_.begin(), source_.end(), primitives_.begin());
        RTCBuildArguments arguments = rtcDefaultBuildArguments();
        arguments.buildQuality = RTC_BUILD_QUALITY_MEDIUM;
        arguments.maxDepth = 1024;
        arguments.maxLeafSize = slv::kEarlierRevision ? 4 : 1;
        arguments.bvh = bvh_;
        arguments.primitives = primitives_.data();
        arguments.primitiveCount = primitives_.size();
        arguments.primitiveArrayCapacity = primitives_.size();
        arguments.createNode = create_node;
        arguments.setNodeChildren = set_children;
        arguments.setNodeBounds = set_bounds;
        arguments.createLeaf = create_leaf;
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(rtcBuildBVH(&arguments));
        return seconds_since(start);
    }

  private:
    RTCDevice device_ = nullptr;
    RTCBVH bvh_ = nullptr;
    std::vector<RTCBuildPrimitive> source_;
    std::vector<RTCBuildPrimitive> primitives_;
};

double embree_seconds(const MeshList& meshes, unsigned threads) {
    EmbreeBuild embree(meshes, threads);
    embree.build();
    double seconds = 0.0;
    constexpr int kRuns = 3;
    for (int i = 0; i < kRuns; ++i) {
        seconds += embree.build();
    }
    return seconds / kRuns;
}

void embree_benchmark(benchmark::State& state, const MeshList& meshes, unsigned threads,
                      double* mean) {
    EmbreeBuild embree(meshes, threads);
    embree.build();
    double seconds = 0.0;
    double fastest = 0.0;
    for (auto _ : state) {
        const double build_seconds = embree.build();
        state.SetIterationTime(build_seconds);
        seconds += build_seconds;
        fastest = fastest == 0.0 ? build_seconds : std::min(fastest, build_seconds);
    }
    const double triangles = static_cast<double>(triangle_count(meshes));
    *mean = seconds / static_cast<double>(state.iterations());
    state.counters["Mtri/s"] = triangles / *mean / 1e6;
    state.counters["best_Mtri/s"] = triangles / fastest / 1e6;
}

#endif

struct Row {
    unsigned threads = 0;  // 0: all, with the default settings
    bool always_parallel = false;
};

void build_benchmark(benchmark::State& state, const MeshList& meshes, const Row& row,
                     bool with_literal, Baselines& baselines) {
    // One untimed build first: the renderer rebuilds into a BVH whose lists
    // and threads already exist, so the first touch of that memory and the
    // start of the threads are not part of a rebuild.
    slv::BVH bvh;
    bvh.set_parallel_config(threads_config(row.threads, row.always_parallel));
    bvh.build(meshes);
    double seconds = 0.0;
    double fastest = 0.0;
    double cpu_seconds = 0.0;
    for (auto _ : state) {
        const double cpu_start = process_cpu_seconds();
        const Clock::time_point start = Clock::now();
        const bool built = bvh.build(meshes);
        const double build_seconds = seconds_since(start);
        cpu_seconds += process_cpu_seconds() - cpu_start;
        state.SetIterationTime(build_seconds);
        seconds += build_seconds;
        fastest = fastest == 0.0 ? build_seconds : std::min(fastest, build_seconds);
        benchmark::DoNotOptimize(built);
    }
    const double triangles = static_cast<double>(triangle_count(meshes));
    const double per_build = seconds / static_cast<double>(state.iterations());
    if (row.threads == 1 && !row.always_parallel) {
        baselines.one_thread = per_build;
    }
    if (baselines.one_thread == 0.0) {
        baselines.one_thread = one_thread_seconds(meshes);
    }
    state.counters["Mtri/s"] = triangles / per_build / 1e6;
    // The fastest build is the one other processes disturbed least.
    state.counters["best_Mtri/s"] = triangles / fastest / 1e6;
    state.counters["threads"] = bvh.get_build_thread_count();
    state.counters["cpu_ms"] = 1e3 * cpu_seconds / static_cast<double>(state.iterations());
    state.counters["x_1thread"] = baselines.one_thread / per_build;
    state.counters["SAH"] = sah_cost(bvh.get_nodes());
    state.counters["nodes"] = static_cast<double>(bvh.get_nodes().size());
    if (with_literal) {
        if (baselines.literal == 0.0) {
            baselines.literal = literal_seconds(meshes);
        }
        state.counters["x_literal"] = baselines.literal / per_build;
    }
#if defined(SLV_BENCH_EMBREE)
    if (baselines.embree == 0.0) {
        baselines.embree = embree_seconds(meshes, all_threads());
    }
    if (baselines.embree_one_thread == 0.0) {
        baselines.embree_one_thread = embree_seconds(meshes, 1);
    }
    state.counters["x_embree"] = baselines.embree / per_build;
    state.counters["x_embree_1thread"] = baselines.embree_one_thread / per_build;
#endif
}

void literal_benchmark(benchmark::State& state, const MeshList& meshes) {
    slv::test::LiteralBvh literal;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(literal.build(meshes));
        state.SetIterationTime(seconds_since(start));
    }
    state.counters["Mtri/s"] = benchmark::Counter(
        static_cast<double>(triangle_count(meshes)) * static_cast<double>(state.iterations()) / 1e6,
        benchmark::Counter::kIsRate);
    state.counters["SAH"] = sah_cost(literal.nodes);
}

struct Scene {
    std::string name;
    std::function<MeshList()> make;
    std::vector<Row> rows;
    bool literal;  // small enough for the literal builder
    bool embree;   // with Embree rows of its own
};

std::string thread_label(const Row& row) {
    std::string label = row.threads == 0 ? "all" : std::to_string(row.threads);
    return "threads:" + label + (row.always_parallel ? "_always" : "");
}

void register_benchmarks() {
    const std::string revision = slv::kEarlierRevision ? "r1" : "r2";
    const std::vector<Row> scaling = {{1}, {2}, {4}, {8}, {0}};
    // Below the default crossover the default settings stay on one thread;
    // "_always" rows use the threads anyway.
    const std::vector<Row> crossover = {{1}, {0, true}};
    auto sphere = [](uint32_t triangles) {
        return [triangles] { return MeshList{slv::test::uv_sphere_of(triangles)}; };
    };
    const Scene scenes[] = {
        {"gleamroom_1048",
         [] { return slv::test::gleamroom_meshes(); },
         {{1}, {0}, {0, true}},
         true,
         false},
        {"sphere_1k", sphere(1000), {{1}, {0}}, true, false},
        {"sphere_2k", sphere(2000), crossover, false, false},
        {"sphere_4k", sphere(4000), crossover, false, false},
        {"sphere_8k", sphere(8000), crossover, false, false},
        {"sphere_16k", sphere(16000), crossover, false, false},
        {"sphere_32k", sphere(32000), crossover, false, false},
        {"sphere_100k", sphere(100000), scaling, true, true},
        {"sphere_1M", sphere(1000000), scaling, false, true},
        {"terrain_1M", [] { return MeshList{slv::test::noisy_terrain(708)}; }, scaling, false,
         true},
    };
    for (const Scene& scene : scenes) {
        // The meshes are made once per scene and shared by its benchmarks.
        auto meshes = std::make_shared<MeshList>(scene.make());
        auto baselines = std::make_shared<Baselines>();
        const bool large = triangle_count(*meshes) >= 500000;
#if defined(SLV_BENCH_EMBREE)
        if (scene.embree) {
            for (const unsigned threads : {all_threads(), 1u}) {
                double* mean = threads == 1 ? &baselines->embree_one_thread : &baselines->embree;
                const std::string label = threads == 1 ? "threads:1" : "threads:all";
                auto* embree = benchmark::RegisterBenchmark(
                    ("Embree_" + revision + "/" + scene.name + "/" + label).c_str(),
                    [meshes, threads, mean](benchmark::State& state) {
                        embree_benchmark(state, *meshes, threads, mean);
                    });
                embree->UseManualTime()->Unit(benchmark::kMillisecond);
                if (large) {
                    embree->MinTime(2.0);
                }
            }
        }
#endif
        for (const Row& row : scene.rows) {
            const bool literal = scene.literal;
            auto* build = benchmark::RegisterBenchmark(
                ("BVH_" + revision + "/" + scene.name + "/" + thread_label(row)).c_str(),
                [meshes, row, literal, baselines](benchmark::State& state) {
                    build_benchmark(state, *meshes, row, literal, *baselines);
                });
            build->UseManualTime()->Unit(benchmark::kMillisecond);
            if (large) {
                // A build on a shared machine can be off by a third: average
                // a few seconds of them.
                build->MinTime(2.0);
            }
        }
        if (scene.literal && scene.name != "sphere_100k") {
            benchmark::RegisterBenchmark(
                ("BVH_" + revision + "_literal/" + scene.name).c_str(),
                [meshes](benchmark::State& state) { literal_benchmark(state, *meshes); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Every build logs two info lines; keep the table readable.
    slv::Logger::init(slv::LogLevel::Warn);
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
