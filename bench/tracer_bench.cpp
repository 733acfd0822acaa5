// The path tracer's cost at 800 x 800: whole frames before and after, where
// a frame's time goes, and how fast rays of each kind are cast. "Before" is
// the shader tree bench/run stages from the baseline revision
// (BENCH_BASELINE), timed in the same run, interleaved frame by frame with
// the current tree; without one only the current tree is timed.
//   Frame/<scene>_d<depth>        a frame (G-buffer pass and trace, up to
//                                 glFinish) at path depth 4 or 64; x_before is
//                                 its time over the baseline's (wall and
//                                 process CPU)
//   Breakdown/<scene>_d64/<part>  the time of one part of a depth-64 frame,
//                                 from variants of the program timed in
//                                 rounds: gbuffer, trace, accumulation,
//                                 closest_traversal, shadow_rays, point_lights,
//                                 emitter_sampling and shading (the rest)
//   Rays/<scene>/<kind>           rays recorded from a depth-64 frame
//                                 (primary_bounce, diffuse_bounce, shadow)
//                                 cast alone through the traversal, in the
//                                 lanes they were traced in: Mrays/s
//   Rays/<scene>/frame            the rays of each kind a depth-64 frame casts
//                                 and all of them per second of its trace
// Scenes: gleamroom as the demo builds it, and gleamroom_100k with a white
// sphere of 102,400 triangles added. bench/README.md says what each row
// measures and how to read it. Run from a directory holding the current
// shaders/ tree (bench/run does that).
#include <benchmark/benchmark.h>

#include <glad/gl.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_gl_context.h"
#include "core/bvh/bvh.h"
#include "core/gbuffer.h"
#include "core/raytracer.h"
#include "core/renderer.h"
#include "core/shader_manager.h"
#include "resource/buffer.h"
#include "resource/resource_manager.h"
#include "resource/shader.h"
#include "scene/camera.h"
#include "scene/scene.h"
#include "shell/demo_shell.h"
#include "support/bench_environment.h"
#include "support/bench_scenes.h"
#include "support/record_texel_views.h"
#include "support/shader_tree.h"
#include "support/target_texture.h"
#include "support/trace_dispatch.h"
#include "support/traversal_variants.h"
#include "util/logger.h"

namespace {

using namespace slv::bench;

constexpr uint32_t kSize = 800;
constexpr uint32_t kDeepPaths = 64;
constexpr uint32_t kShallowPaths = 4;
// Segments and rings of the large scene's sphere: 2 x 320 x 160 = 102,400
// triangles.
constexpr uint32_t kLargeSphereSegments = 320;
constexpr uint32_t kLargeSphereRings = 160;
// Rounds of the breakdown and the ray casts: every variant once a round.
constexpr int kRounds = 3;

const char* const kScenes[] = {"gleamroom", "gleamroom_100k"};

// Scenes by name, built on first use; cleared while the context exists.
std::map<std::string, std::unique_ptr<slv::Scene>>& scenes() {
    static std::map<std::string, std::unique_ptr<slv::Scene>> built;
    return built;
}

slv::Scene& scene_named(const std::string& name) {
    auto& scene = scenes()[name];
    if (!scene) {
        scene = name == "gleamroom"
                    ? make_demo_scene()
                    : make_demo_scene_with_sphere(kLargeSphereSegments, kLargeSphereRings);
    }
    return *scene;
}

slv::RendererConfig frame_config(uint32_t max_depth) {
    return path_tracing_config(kSize, max_depth);
}

double milliseconds(double seconds) { return seconds * 1e3; }

// Two frames: the BVH build and upload, the scene data, and the driver's
// compilation of the program at its first dispatch.
void warm(slv::Renderer& renderer, const slv::Scene& scene, const TargetTexture& target) {
    renderer.render(scene, target.name());
    renderer.render(scene, target.name());
    glFinish();
}

GpuTime frame_time(slv::Renderer& renderer, const slv::Scene& scene, const TargetTexture& target) {
    return time_gpu([&] { renderer.render(scene, target.name()); });
}

void report_load(benchmark::State& state) { state.counters["load"] = load_average(); }

void BM_Frame(benchmark::State& state, const std::string& scene_name, uint32_t depth) {
    slv::Scene& scene = scene_named(scene_name);
    auto after = ShaderTree::current().make_renderer(frame_config(depth));
    const auto baseline = ShaderTree::baseline();
    auto before = baseline ? baseline->make_renderer(frame_config(depth)) : nullptr;
    if (!after || (baseline && !before)) {
        state.SkipWithError("a renderer did not initialise");
        return;
    }
    TargetTexture target(kSize, kSize);
    warm(*after, scene, target);
    if (before) {
        warm(*before, scene, target);
    }
    GpuTime after_total;
    GpuTime before_total;
    bool before_first = false;  // alternates, so neither tree always finds warm caches
    for (auto _ : state) {
        if (before && before_first) {
            before_total += frame_time(*before, scene, target);
        }
        const GpuTime frame = frame_time(*after, scene, target);
        state.SetIterationTime(frame.wall);
        after_total += frame;
        if (before && !before_first) {
            before_total += frame_time(*before, scene, target);
        }
        before_first = !before_first;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = milliseconds(after_total.cpu / iterations);
    state.counters["cores"] = after_total.cpu / after_total.wall;
    if (before) {
        state.counters["before_ms"] = milliseconds(before_total.wall / iterations);
        state.counters["before_cpu_ms"] = milliseconds(before_total.cpu / iterations);
        state.counters["x_before"] = after_total.wall / before_total.wall;
        state.counters["x_before_cpu"] = after_total.cpu / before_total.cpu;
    }
    report_load(state);
}

// Where a frame's time goes, from dispatches of variants of the program in
// rounds (each variant once a round, so that a change in the machine's load
// shifts all of them alike):
//   trace                        the program as it is
//   skip_shadows                 shadow rays report no blocker untraced
//   skip_shadows, no lights      and u_light_count 0
//   skip_shadows, no emitters    and u_emitter_count 0
//   double_closest               every closest-hit ray traced twice
//   fixed                        u_max_depth 0, no lights, emitters or BVH:
//                                G-buffer reads, the primary surface and
//                                the accumulation
// Skipping shadow rays or light sampling leaves every path as it was (a
// shadow ray decides only what a light adds), so differences of these
// dispatches are the parts' costs. The G-buffer pass is timed on a G-buffer
// of the bench's own.
struct Breakdown {
    std::map<std::string, GpuTime> parts;
    GpuTime frame;
    std::string error;
};

std::map<std::string, GpuTime> time_variants(const slv::Scene& scene, uint32_t depth,
                                             std::string& error) {
    std::map<std::string, GpuTime> totals;
    const auto skip_tree = ShaderTree::current().copy(
        "skip_shadows", wrap_trace_ray(TraversalVariant::SkipShadowRays), error);
    const auto double_tree = ShaderTree::current().copy(
        "double_closest", wrap_trace_ray(TraversalVariant::DoubleClosestRays), error);
    if (!skip_tree || !double_tree) {
        return totals;
    }
    const slv::RendererConfig config = frame_config(depth);
    auto full = ShaderTree::current().make_renderer(config);
    auto skip = skip_tree->make_renderer(config);
    auto doubled = double_tree->make_renderer(config);
    slv::GBuffer gbuffer(kSize, kSize);
    if (!full || !skip || !doubled || !gbuffer.initialize()) {
        error = "a renderer did not initialise";
        return totals;
    }
    TargetTexture target(kSize, kSize);
    // Each renderer draws a frame: it binds its images and buffers, sets its
    // program's uniforms and has the driver compile the program. All draw the
    // same scene, so what the last one bound serves every program.
    for (slv::Renderer* renderer : {full.get(), skip.get(), doubled.get()}) {
        warm(*renderer, scene, target);
    }
    const RecordTexelViews texel_views;
    // The doubled variant's never-taken write goes here.
    slv::Buffer sink;
    sink.create(slv::BufferType::Storage, 16, nullptr, slv::BufferUsage::Dynamic);
    sink.bind_base(kRayRecordBinding);

    struct Variant {
        const char* name;
        TraceDispatch dispatch;
        std::vector<UniformOverride> overrides;
    };
    std::vector<Variant> variants = {
        {"trace", TraceDispatch(*full), {}},
        {"skip_shadows", TraceDispatch(*skip), {}},
        {"skip_shadows_no_lights", TraceDispatch(*skip), {{"u_light_count", 0}}},
        {"skip_shadows_no_emitters", TraceDispatch(*skip), {{"u_emitter_count", 0}}},
        {"double_closest", TraceDispatch(*doubled), {}},
        {"fixed",
         TraceDispatch(*full),
         {{"u_max_depth", 0}, {"u_light_count", 0}, {"u_emitter_count", 0}, {"u_use_bvh", 0}}},
    };
    const auto& gbuffer_shader = *full->get_shader_manager()->get_gbuffer_shader();
    for (int round = 0; round < kRounds; ++round) {
        totals["gbuffer"] += time_gpu([&] { gbuffer.render(scene, gbuffer_shader); });
        // Each round in another order, so that no variant always runs
        // after the same one.
        std::rotate(variants.begin(), variants.begin() + 1, variants.end());
        for (Variant& variant : variants) {
            GpuTime time;
            if (!variant.dispatch.time(variant.overrides, time, error)) {
                totals.clear();
                return totals;
            }
            totals[variant.name] += time;
        }
    }
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kRayRecordBinding, 0);
    return totals;
}

GpuTime difference(const GpuTime& a, const GpuTime& b) { return {a.wall - b.wall, a.cpu - b.cpu}; }

Breakdown measure_breakdown(const std::string& scene_name, uint32_t depth) {
    Breakdown result;
    auto t = time_variants(scene_named(scene_name), depth, result.error);
    if (t.empty()) {
        return result;
    }
    for (auto& [name, time] : t) {
        time.wall /= kRounds;
        time.cpu /= kRounds;
    }
    auto& parts = result.parts;
    parts["gbuffer"] = t["gbuffer"];
    parts["trace"] = t["trace"];
    parts["accumulation"] = t["fixed"];
    parts["closest_traversal"] = difference(t["double_closest"], t["trace"]);
    parts["shadow_rays"] = difference(t["trace"], t["skip_shadows"]);
    parts["point_lights"] = difference(t["skip_shadows"], t["skip_shadows_no_lights"]);
    parts["emitter_sampling"] = difference(t["skip_shadows"], t["skip_shadows_no_emitters"]);
    GpuTime shading = t["trace"];
    for (const char* part :
         {"accumulation", "closest_traversal", "shadow_rays", "point_lights", "emitter_sampling"}) {
        shading = difference(shading, parts[part]);
    }
    parts["shading"] = shading;
    result.frame = t["gbuffer"];
    result.frame += t["trace"];
    return result;
}

const Breakdown& breakdown_of(const std::string& scene_name, uint32_t depth) {
    static std::map<std::string, Breakdown> measured;
    const std::string key = scene_name + "/" + std::to_string(depth);
    auto found = measured.find(key);
    if (found == measured.end()) {
        found = measured.emplace(key, measure_breakdown(scene_name, depth)).first;
    }
    return found->second;
}

void BM_Breakdown(benchmark::State& state, const std::string& scene_name, uint32_t depth,
                  const std::string& part) {
    const Breakdown& breakdown = breakdown_of(scene_name, depth);
    if (!breakdown.error.empty()) {
        state.SkipWithError(breakdown.error.c_str());
        return;
    }
    const GpuTime time = breakdown.parts.at(part);
    for (auto _ : state) {
        // A part is a difference of timings and can come out just below zero.
        state.SetIterationTime(std::max(time.wall, 1e-9));
    }
    state.counters["part_ms"] = milliseconds(time.wall);
    state.counters["part_cpu_ms"] = milliseconds(time.cpu);
    state.counters["share"] = time.wall / breakdown.frame.wall;
    state.counters["frame_ms"] = milliseconds(breakdown.frame.wall);
    if (part == "trace") {
        state.counters["cores"] = time.cpu / time.wall;
    }
    report_load(state);
}

// Rays of a depth-64 frame: a RecordRays variant of the current tree traces
// one frame, counting every ray by kind and keeping one ray of each kind
// per invocation; then the cast programs of the current and the baseline
// tree trace those rays alone, round by round.
struct RayKindRate {
    uint64_t rays = 0;  // recorded rays of the kind
    GpuTime after;
    GpuTime before;
    uint64_t hits = 0;  // of the current tree's casts
    uint64_t before_hits = 0;
};

struct RayRates {
    RayKindRate kinds[kRayKindCount];
    uint32_t frame_counts[3] = {};  // primary-bounce, later closest-hit and shadow rays
    GpuTime trace;
    bool has_before = false;
    std::string error;
};

const char* const kRayKindNames[kRayKindCount] = {"primary_bounce", "diffuse_bounce", "shadow"};

struct CastProgram {
    std::shared_ptr<slv::Shader> closest;
    std::shared_ptr<slv::Shader> shadow;
};

std::optional<CastProgram> cast_programs(const ShaderTree& tree, std::string& error) {
    const auto cast_tree = tree.copy("cast", add_ray_cast_programs(), error);
    if (!cast_tree) {
        return std::nullopt;
    }
    CastProgram programs{cast_tree->load_compute(kCastClosestProgram),
                         cast_tree->load_compute(kCastShadowProgram)};
    if (!programs.closest || !programs.shadow) {
        error = "the ray cast programs of " + tree.name() + " did not compile";
        return std::nullopt;
    }
    return programs;
}

uint64_t count_hits(const slv::Buffer& hits, uint32_t slots) {
    std::vector<uint32_t> values(slots);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, hits.get_id());
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(slots) * 4,
                       values.data());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    uint64_t count = 0;
    for (uint32_t v : values) {
        count += v;
    }
    return count;
}

GpuTime cast(const slv::Shader& program, RayKind kind, uint32_t node_count, uint32_t groups,
             const slv::Buffer& hits) {
    // Cleared first: a slot without a ray of this kind writes nothing.
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, hits.get_id());
    glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    hits.bind_base(kRayHitBinding);
    program.use();
    program.set_bool("u_use_bvh", true);
    program.set_uint("u_bvh_node_count", node_count);
    program.set_uint("u_ray_kind", static_cast<uint32_t>(kind));
    return time_gpu([groups] {
        glDispatchCompute(groups, groups, 1);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    });
}

// Counts recorded rays of each kind (those whose direction's w is 1).
void count_recorded(const slv::Buffer& rays, uint32_t slots, RayRates& rates) {
    std::vector<float> records(static_cast<size_t>(slots) * kRayKindCount * 8);
    uint32_t header[4] = {};
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, rays.get_id());
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof header, header);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, kRayRecordHeaderBytes,
                       static_cast<GLsizeiptr>(records.size() * sizeof(float)), records.data());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    std::copy(header, header + 3, rates.frame_counts);
    for (uint32_t kind = 0; kind < kRayKindCount; ++kind) {
        for (uint32_t slot = 0; slot < slots; ++slot) {
            if (records[(static_cast<size_t>(kind) * slots + slot) * 8 + 7] == 1.0f) {
                ++rates.kinds[kind].rays;
            }
        }
    }
}

RayRates measure_rays(const std::string& scene_name) {
    RayRates rates;
    const slv::Scene& scene = scene_named(scene_name);
    const auto record_tree = ShaderTree::current().copy(
        "record_rays", wrap_trace_ray(TraversalVariant::RecordRays), rates.error);
    const auto after_casts =
        record_tree ? cast_programs(ShaderTree::current(), rates.error) : std::nullopt;
    if (!after_casts) {
        return rates;
    }
    const auto baseline = ShaderTree::baseline();
    const auto before_casts = baseline ? cast_programs(*baseline, rates.error) : std::nullopt;
    if (baseline && !before_casts) {
        return rates;
    }
    rates.has_before = before_casts.has_value();

    const slv::RendererConfig config = frame_config(kDeepPaths);
    auto full = ShaderTree::current().make_renderer(config);
    auto recorder = record_tree->make_renderer(config);
    if (!full || !recorder) {
        rates.error = "a renderer did not initialise";
        return rates;
    }
    const uint32_t groups =
        (kSize + slv::RayTracer::kWorkGroupSize - 1) / slv::RayTracer::kWorkGroupSize;
    const uint32_t slots =
        groups * groups * slv::RayTracer::kWorkGroupSize * slv::RayTracer::kWorkGroupSize;
    slv::Buffer rays;
    slv::Buffer hits;
    rays.create(slv::BufferType::Storage,
                kRayRecordHeaderBytes + size_t{slots} * kRayKindCount * kRecordedRayBytes, nullptr,
                slv::BufferUsage::Dynamic);
    hits.create(slv::BufferType::Storage, size_t{slots} * 4, nullptr, slv::BufferUsage::Dynamic);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, rays.get_id());
    glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    rays.bind_base(kRayRecordBinding);
    hits.bind_base(kRayHitBinding);

    TargetTexture target(kSize, kSize);
    warm(*full, scene, target);
    // The recorder's frames record too; the rays kept are those of the
    // dispatch after the buffer is cleared again.
    warm(*recorder, scene, target);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, rays.get_id());
    glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    rays.bind_base(kRayRecordBinding);
    const RecordTexelViews texel_views;
    GpuTime ignored;
    TraceDispatch record(*recorder);
    TraceDispatch trace(*full);
    if (!record.time({}, ignored, rates.error)) {
        return rates;
    }
    count_recorded(rays, slots, rates);

    const auto node_count =
        static_cast<uint32_t>(full->get_ray_tracer()->get_bvh()->get_nodes().size());
    // A program's first dispatch also compiles it (llvmpipe builds its code
    // then): every cast program goes once untimed.
    for (uint32_t k = 0; k < kRayKindCount; ++k) {
        const auto kind = static_cast<RayKind>(k);
        for (const CastProgram* casts : {&*after_casts, before_casts ? &*before_casts : nullptr}) {
            if (casts != nullptr) {
                cast(kind == RayKind::Shadow ? *casts->shadow : *casts->closest, kind, node_count,
                     groups, hits);
            }
        }
    }
    for (int round = 0; round < kRounds; ++round) {
        GpuTime frame;
        if (!trace.time({}, frame, rates.error)) {
            return rates;
        }
        rates.trace += frame;
        for (uint32_t k = 0; k < kRayKindCount; ++k) {
            const auto kind = static_cast<RayKind>(k);
            auto program = [kind](const CastProgram& p) {
                return kind == RayKind::Shadow ? p.shadow : p.closest;
            };
            // The trees take turns going first.
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn + round) % 2 == 0) {
                    rates.kinds[k].after +=
                        cast(*program(*after_casts), kind, node_count, groups, hits);
                    rates.kinds[k].hits = count_hits(hits, slots);
                } else if (before_casts) {
                    rates.kinds[k].before +=
                        cast(*program(*before_casts), kind, node_count, groups, hits);
                    rates.kinds[k].before_hits = count_hits(hits, slots);
                }
            }
        }
    }
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kRayRecordBinding, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kRayHitBinding, 0);
    glUseProgram(0);
    return rates;
}

const RayRates& rays_of(const std::string& scene_name) {
    static std::map<std::string, RayRates> measured;
    auto found = measured.find(scene_name);
    if (found == measured.end()) {
        found = measured.emplace(scene_name, measure_rays(scene_name)).first;
    }
    return found->second;
}

double mrays_per_second(double rays, double seconds) {
    return seconds > 0.0 ? rays / seconds * 1e-6 : 0.0;
}

void BM_RayKind(benchmark::State& state, const std::string& scene_name, uint32_t kind) {
    const RayRates& rates = rays_of(scene_name);
    if (!rates.error.empty()) {
        state.SkipWithError(rates.error.c_str());
        return;
    }
    const RayKindRate& rate = rates.kinds[kind];
    for (auto _ : state) {
        state.SetIterationTime(rate.after.wall / kRounds);
    }
    const auto rays = static_cast<double>(rate.rays);
    state.counters["rays"] = rays;
    state.counters["Mrays/s"] = mrays_per_second(rays * kRounds, rate.after.wall);
    state.counters["hit_share"] = rays > 0.0 ? static_cast<double>(rate.hits) / rays : 0.0;
    state.counters["cores"] = rate.after.cpu / rate.after.wall;
    if (rates.has_before) {
        state.counters["before_Mrays/s"] = mrays_per_second(rays * kRounds, rate.before.wall);
        state.counters["x_before"] = rate.after.wall / rate.before.wall;
        state.counters["x_before_cpu"] = rate.after.cpu / rate.before.cpu;
        // The same rays through both traversals find the same blockers and
        // surfaces, up to rays that graze an edge.
        state.counters["before_hit_share"] =
            rays > 0.0 ? static_cast<double>(rate.before_hits) / rays : 0.0;
    }
    report_load(state);
}

void BM_FrameRays(benchmark::State& state, const std::string& scene_name) {
    const RayRates& rates = rays_of(scene_name);
    if (!rates.error.empty()) {
        state.SkipWithError(rates.error.c_str());
        return;
    }
    for (auto _ : state) {
        state.SetIterationTime(rates.trace.wall / kRounds);
    }
    double all = 0.0;
    const char* const names[] = {"primary_bounce", "later_bounces", "shadow"};
    for (int k = 0; k < 3; ++k) {
        state.counters[names[k]] = rates.frame_counts[k];
        all += rates.frame_counts[k];
    }
    state.counters["Mrays/s"] = mrays_per_second(all * kRounds, rates.trace.wall);
    state.counters["rays/pixel"] = all / (double{kSize} * kSize);
    state.counters["cores"] = rates.trace.cpu / rates.trace.wall;
    report_load(state);
}

void register_benchmarks() {
    for (const std::string scene : kScenes) {
        for (const uint32_t depth : {kShallowPaths, kDeepPaths}) {
            const std::string name = "Frame/" + scene + "_d" + std::to_string(depth);
            benchmark::RegisterBenchmark(name.c_str(), BM_Frame, scene, depth)
                ->UseManualTime()
                ->Iterations(depth == kDeepPaths ? 3 : 4)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const std::string scene : kScenes) {
        for (const char* part : {"gbuffer", "trace", "accumulation", "closest_traversal",
                                 "shadow_rays", "point_lights", "emitter_sampling", "shading"}) {
            const std::string name =
                "Breakdown/" + scene + "_d" + std::to_string(kDeepPaths) + "/" + part;
            benchmark::RegisterBenchmark(name.c_str(), BM_Breakdown, scene, kDeepPaths,
                                         std::string(part))
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const std::string scene : kScenes) {
        for (uint32_t kind = 0; kind < kRayKindCount; ++kind) {
            const std::string name = "Rays/" + scene + "/" + kRayKindNames[kind];
            benchmark::RegisterBenchmark(name.c_str(), BM_RayKind, scene, kind)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("Rays/" + scene + "/frame").c_str(), BM_FrameRays, scene)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    slv::Logger::init(slv::LogLevel::Warn);
    GLFWwindow* window = create_hidden_context(800, "slv tracer bench");
    if (window == nullptr) {
        std::fprintf(stderr, "No OpenGL 4.3 context (is DISPLAY set?)\n");
        return 1;
    }
    slv::ResourceManager::instance().initialize();
    benchmark::Initialize(&argc, argv);
    register_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Meshes release their GL objects while the context still exists.
    scenes().clear();
    g_camera.reset();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
