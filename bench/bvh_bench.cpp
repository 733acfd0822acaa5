// BVH build speed and tree quality.
//
// Scenes: the gleamroom Cornell box (1048 triangles, rebuilt on every camera
// move), UV spheres of about 1k, 100k and 1M triangles and a 1M-triangle
// noisy terrain grid. Counters:
//   Mtri/s       million triangles built per second of this thread's CPU time
//   best_Mtri/s  the same for the fastest of the timed builds
//   SAH          cost of the finished tree, traversal 1 and intersection 1,
//                normalised by the root's surface area
//   x_literal    speed-up over the literal one-pass-per-plane builder, timed
//                in the same run (only where the literal one finishes quickly)
//   nodes        node count of the tree
// bvh_r1_bench compiles this same file against the earlier engine.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "../tests/bvh/bvh_test_meshes.h"
#include "../tests/bvh/literal_bvh.h"
#include "core/bvh/bvh.h"
#include "util/logger.h"
#include "util/revision.h"

namespace {

using slv::test::MeshList;
// Builds are timed on this thread's CPU clock: on a shared machine the wall
// clock also counts the time other processes hold the core.
double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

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

double seconds_of_literal_build(const MeshList& meshes) {
    slv::test::LiteralBvh literal;
    const double start = thread_seconds();
    literal.build(meshes);
    return thread_seconds() - start;
}

// literal_seconds: the literal build's time, measured on first use (the
// benchmark body runs several times while its iteration count is settled).
void build_benchmark(benchmark::State& state, const MeshList& meshes, double* literal_seconds) {
    // One untimed build first: the renderer rebuilds into a BVH whose lists
    // already have their capacity, so the first-touch cost of that memory is
    // not part of a rebuild.
    slv::BVH bvh;
    bvh.build(meshes);
    double seconds = 0.0;
    double fastest = 0.0;
    for (auto _ : state) {
        const double start = thread_seconds();
        const bool built = bvh.build(meshes);
        const double build_seconds = thread_seconds() - start;
        seconds += build_seconds;
        fastest = fastest == 0.0 ? build_seconds : std::min(fastest, build_seconds);
        benchmark::DoNotOptimize(built);
    }
    const double triangles = static_cast<double>(triangle_count(meshes));
    const double per_build = seconds / static_cast<double>(state.iterations());
    state.counters["Mtri/s"] = triangles / per_build / 1e6;
    // The fastest build is the one other processes disturbed least.
    state.counters["best_Mtri/s"] = triangles / fastest / 1e6;
    state.counters["SAH"] = sah_cost(bvh.get_nodes());
    state.counters["nodes"] = static_cast<double>(bvh.get_nodes().size());
    if (literal_seconds != nullptr) {
        if (*literal_seconds == 0.0) {
            *literal_seconds = seconds_of_literal_build(meshes);
        }
        state.counters["x_literal"] = *literal_seconds / per_build;
    }
}

void literal_benchmark(benchmark::State& state, const MeshList& meshes) {
    slv::test::LiteralBvh literal;
    for (auto _ : state) {
        benchmark::DoNotOptimize(literal.build(meshes));
    }
    state.counters["Mtri/s"] = benchmark::Counter(
        static_cast<double>(triangle_count(meshes)) * static_cast<double>(state.iterations()) / 1e6,
        benchmark::Counter::kIsRate);
    state.counters["SAH"] = sah_cost(literal.nodes);
}

struct Scene {
    std::string name;
    std::function<MeshList()> make;
    bool literal;  // small enough for the literal builder
};

void register_benchmarks() {
    const std::string revision = slv::kEarlierRevision ? "r1" : "r2";
    const Scene scenes[] = {
        {"gleamroom_1048", [] { return slv::test::gleamroom_meshes(); }, true},
        {"sphere_1k", [] { return MeshList{slv::test::uv_sphere_of(1000)}; }, true},
        {"sphere_100k", [] { return MeshList{slv::test::uv_sphere_of(100000)}; }, true},
        {"sphere_1M", [] { return MeshList{slv::test::uv_sphere_of(1000000)}; }, false},
        {"terrain_1M", [] { return MeshList{slv::test::noisy_terrain(708)}; }, false},
    };
    for (const Scene& scene : scenes) {
        // The meshes are made once per scene and shared by its benchmarks.
        auto meshes = std::make_shared<MeshList>(scene.make());
        const bool literal = scene.literal;
        auto literal_seconds = std::make_shared<double>(0.0);
        auto* build =
            benchmark::RegisterBenchmark(
                ("BVH_" + revision + "/" + scene.name).c_str(),
                [meshes, literal, literal_seconds](benchmark::State& state) {
                    build_benchmark(state, *meshes, literal ? literal_seconds.get() : nullptr);
                })
                ->Unit(benchmark::kMillisecond);
        if (!literal) {
            // A 1M-triangle build takes about a second: average a few, since
            // a single one on a shared machine can be off by a third.
            build->MinTime(4.0);
        }
        if (literal && scene.name != "sphere_100k") {
            benchmark::RegisterBenchmark(
                ("BVH_" + revision + "_literal/" + scene.name).c_str(),
                [meshes](benchmark::State& state) { literal_benchmark(state, *meshes); })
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
