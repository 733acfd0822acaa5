// Time to a clean image: how many frames the tracer needs until its image is
// within a relative MSE of 0.01 of a long render of the engine itself, and
// what those frames cost at 800 x 800.
//   Converge/gleamroom_d64   gleamroom at depth 64. Time: seconds to relMSE
//                            0.01 with the worst 0.1 % of pixels left out
//                            (frames x the 800 x 800 frame time). Counters:
//                            frames and frames_all (none left out; 0 when not
//                            reached within the cap), seconds_all, frame_ms
//                            and frame_cpu_ms of an 800 x 800 frame, relMSE
//                            after 1, 4, 16, 64, 256 and 1,024 frames (as
//                            far as the cap lets the trial run; each tree runs
//                            to 1,024 frames by default), the exponent k of
//                            relMSE ~ frames^-k, and the same of the
//                            baseline tree (before_*, x_before = seconds
//                            over the baseline's).
//   Converge/gleamroom_d64_800x800   only with SLV_BENCH_CONVERGE_800=1: the
//                            frames to the target at 800 x 800 and at
//                            200 x 200, each against a reference of its own
//                            size and SLV_BENCH_REFERENCE_800_FRAMES frames
//                            (512): whether 200 x 200 stands in for 800 x 800.
// The frames are counted at 200 x 200, which needs about as many frames as
// 800 x 800 (the G-buffer gives every pixel its own primary hit, so a
// pixel's noise does not depend on the resolution; measured by the row
// above, see bench/README.md) and costs a sixteenth. The reference is 4,096
// frames (SLV_BENCH_REFERENCE_FRAMES) of the current tree at 200 x 200,
// cached in the build folder (see support/reference_image.h). The trial's
// frames are the reference's first ones, which shrinks the measured error by
// about 2 frames / reference frames (0.05 % at 29 frames): negligible.
#include <benchmark/benchmark.h>

#include <glad/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_gl_context.h"
#include "core/renderer.h"
#include "resource/resource_manager.h"
#include "scene/camera.h"
#include "scene/scene.h"
#include "shell/demo_shell.h"
#include "support/bench_environment.h"
#include "support/bench_scenes.h"
#include "support/reference_image.h"
#include "support/relative_error.h"
#include "support/shader_tree.h"
#include "support/target_texture.h"
#include "support/trace_dispatch.h"
#include "util/logger.h"

namespace {

using namespace slv::bench;

constexpr double kTarget = 0.01;
constexpr uint32_t kDepth = 64;
constexpr uint32_t kTrialSize = 200;
constexpr uint32_t kFrameSize = 800;
constexpr int kFrameRounds = 3;
constexpr uint32_t kErrorSamples[] = {1, 4, 16, 64, 256, 1024};

uint32_t environment_number(const char* name, uint32_t fallback) {
    const char* value = std::getenv(name);
    const long parsed = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
    return parsed > 0 ? static_cast<uint32_t>(parsed) : fallback;
}

// Frames of the reference, and at most this many frames of a trial.
uint32_t reference_frames() { return environment_number("SLV_BENCH_REFERENCE_FRAMES", 4096); }
uint32_t trial_cap() { return environment_number("SLV_BENCH_CONVERGE_CAP", 1024); }

std::unique_ptr<slv::Scene>& demo_scene_holder() {
    static std::unique_ptr<slv::Scene> scene;
    return scene;
}

slv::Scene& demo_scene() {
    auto& scene = demo_scene_holder();
    if (!scene) {
        scene = make_demo_scene();
    }
    return *scene;
}

slv::RendererConfig config_of(uint32_t size) { return path_tracing_config(size, kDepth); }

// The accumulated image after `frames` frames of a new renderer from `tree`;
// empty when it does not initialise.
std::vector<float> accumulate(const ShaderTree& tree, uint32_t size, uint32_t frames) {
    auto renderer = tree.make_renderer(config_of(size));
    if (!renderer) {
        return {};
    }
    TargetTexture target(size, size);
    for (uint32_t frame = 1; frame <= frames; ++frame) {
        renderer->render(demo_scene(), target.name());
        glFinish();
        if (frame % 256 == 0) {
            std::fprintf(stderr, "  reference frame %u/%u\n", frame, frames);
        }
    }
    return target.read();
}

std::optional<std::vector<float>> reference(uint32_t size, uint32_t frames, std::string& error) {
    ReferenceRequest request;
    request.width = size;
    request.height = size;
    request.name = "gleamroom_d" + std::to_string(kDepth) + "_" + std::to_string(size) + "x" +
                   std::to_string(size) + "_" + std::to_string(frames);
    request.key = "scene " + std::to_string(scene_fingerprint(demo_scene())) + "\nsize " +
                  std::to_string(size) + "x" + std::to_string(size) + "\ndepth " +
                  std::to_string(kDepth) + "\nsamples per pixel 1\nframes " +
                  std::to_string(frames) + "\n";
    return reference_image(
        request, [&] { return accumulate(ShaderTree::current(), size, frames); }, error);
}

// relMSE after each frame of a trial (element n - 1 after n frames), until
// both errors are at the target (and every frame count the row reports the
// error at is passed) or the cap is reached.
std::vector<RelativeError> error_curve(const ShaderTree& tree, uint32_t size,
                                       const std::vector<float>& reference_image,
                                       std::string& error) {
    std::vector<RelativeError> curve;
    auto renderer = tree.make_renderer(config_of(size));
    if (!renderer) {
        error = "a renderer of the " + tree.name() + " tree did not initialise";
        return curve;
    }
    TargetTexture target(size, size);
    const uint32_t cap = trial_cap();
    for (uint32_t frame = 1; frame <= cap; ++frame) {
        renderer->render(demo_scene(), target.name());
        curve.push_back(relative_error(target.read(), reference_image));
        if (curve.back().all <= kTarget && curve.back().trimmed <= kTarget &&
            frame >= kErrorSamples[std::size(kErrorSamples) - 1]) {
            break;
        }
    }
    return curve;
}

// Frames until the error is at the target; 0 when the curve never gets there.
uint32_t frames_to_target(const std::vector<RelativeError>& curve, bool trimmed) {
    for (size_t n = 0; n < curve.size(); ++n) {
        if ((trimmed ? curve[n].trimmed : curve[n].all) <= kTarget) {
            return static_cast<uint32_t>(n + 1);
        }
    }
    return 0;
}

// Least-squares slope of log relMSE (trimmed) over log frames, from frame 4
// to the end of the curve: relMSE ~ frames^-k.
double exponent(const std::vector<RelativeError>& curve) {
    double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (size_t i = 3; i < curve.size(); ++i) {
        if (!(curve[i].trimmed > 0.0)) {
            continue;
        }
        const double x = std::log(static_cast<double>(i + 1));
        const double y = std::log(curve[i].trimmed);
        n += 1.0;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double denominator = n * sxx - sx * sx;
    return n >= 2.0 && denominator > 0.0 ? -(n * sxy - sx * sy) / denominator : 0.0;
}

struct TreeResult {
    std::vector<RelativeError> curve;
    GpuTime frame;  // one 800 x 800 frame
};

struct Convergence {
    TreeResult after;
    std::optional<TreeResult> before;
    std::string error;
};

// Frames of both trees at 800 x 800, interleaved round by round.
void time_frames(Convergence& result, const std::optional<ShaderTree>& baseline) {
    auto after = ShaderTree::current().make_renderer(config_of(kFrameSize));
    auto before = baseline ? baseline->make_renderer(config_of(kFrameSize)) : nullptr;
    if (!after || (baseline && !before)) {
        result.error = "an 800 x 800 renderer did not initialise";
        return;
    }
    TargetTexture target(kFrameSize, kFrameSize);
    for (slv::Renderer* renderer : {after.get(), before.get()}) {
        if (renderer != nullptr) {
            renderer->render(demo_scene(), target.name());
            renderer->render(demo_scene(), target.name());
        }
    }
    // The trees take turns going first, so neither always finds warm caches.
    for (int turn = 0; turn < 2 * kFrameRounds; ++turn) {
        if (turn % 4 == 0 || turn % 4 == 3) {
            result.after.frame += time_gpu([&] { after->render(demo_scene(), target.name()); });
        } else if (before) {
            result.before->frame += time_gpu([&] { before->render(demo_scene(), target.name()); });
        }
    }
    for (TreeResult* tree : {&result.after, result.before ? &*result.before : nullptr}) {
        if (tree != nullptr) {
            tree->frame.wall /= kFrameRounds;
            tree->frame.cpu /= kFrameRounds;
        }
    }
}

Convergence measure_convergence() {
    Convergence result;
    const auto reference_image = reference(kTrialSize, reference_frames(), result.error);
    if (!reference_image) {
        return result;
    }
    const auto baseline = ShaderTree::baseline();
    result.after.curve =
        error_curve(ShaderTree::current(), kTrialSize, *reference_image, result.error);
    if (baseline) {
        result.before = TreeResult{};
        result.before->curve = error_curve(*baseline, kTrialSize, *reference_image, result.error);
    }
    if (result.error.empty()) {
        time_frames(result, baseline);
    }
    return result;
}

double seconds_to_target(const TreeResult& tree, bool trimmed) {
    return frames_to_target(tree.curve, trimmed) * tree.frame.wall;
}

void report_tree(benchmark::State& state, const TreeResult& tree, const std::string& prefix) {
    state.counters[prefix + "frames"] = frames_to_target(tree.curve, true);
    state.counters[prefix + "frames_all"] = frames_to_target(tree.curve, false);
    state.counters[prefix + "seconds"] = seconds_to_target(tree, true);
    state.counters[prefix + "seconds_all"] = seconds_to_target(tree, false);
    state.counters[prefix + "frame_ms"] = tree.frame.wall * 1e3;
    state.counters[prefix + "frame_cpu_ms"] = tree.frame.cpu * 1e3;
    state.counters[prefix + "exponent"] = exponent(tree.curve);
    for (const uint32_t frames : kErrorSamples) {
        if (frames <= tree.curve.size()) {
            const std::string at = std::to_string(frames);
            state.counters[prefix + "relmse_" + at] = tree.curve[frames - 1].trimmed;
            state.counters[prefix + "relmse_all_" + at] = tree.curve[frames - 1].all;
        }
    }
}

void BM_Converge(benchmark::State& state) {
    const Convergence result = measure_convergence();
    if (!result.error.empty()) {
        state.SkipWithError(result.error.c_str());
        return;
    }
    for (auto _ : state) {
        state.SetIterationTime(std::max(seconds_to_target(result.after, true), 1e-9));
    }
    report_tree(state, result.after, "");
    if (result.before) {
        report_tree(state, *result.before, "before_");
        const double before = seconds_to_target(*result.before, true);
        if (before > 0.0) {
            state.counters["x_before"] = seconds_to_target(result.after, true) / before;
        }
    }
    state.counters["load"] = load_average();
}

// Whether a 200 x 200 trial needs the frames an 800 x 800 one does: each is
// measured against a reference of its own size and the same length, so the
// references' own noise weighs on both alike.
void BM_ConvergeFullSize(benchmark::State& state) {
    const uint32_t frames = environment_number("SLV_BENCH_REFERENCE_800_FRAMES", 512);
    std::string error;
    const auto small = reference(kTrialSize, frames, error);
    const auto large = small ? reference(kFrameSize, frames, error) : std::nullopt;
    if (!large) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto small_curve = error_curve(ShaderTree::current(), kTrialSize, *small, error);
    const auto large_curve = error_curve(ShaderTree::current(), kFrameSize, *large, error);
    for (auto _ : state) {
        state.SetIterationTime(1e-9);
    }
    state.counters["frames_200"] = frames_to_target(small_curve, true);
    state.counters["frames_800"] = frames_to_target(large_curve, true);
    state.counters["frames_all_200"] = frames_to_target(small_curve, false);
    state.counters["frames_all_800"] = frames_to_target(large_curve, false);
    for (const uint32_t at : kErrorSamples) {
        if (at <= small_curve.size() && at <= large_curve.size()) {
            state.counters["relmse_" + std::to_string(at) + "_200"] = small_curve[at - 1].trimmed;
            state.counters["relmse_" + std::to_string(at) + "_800"] = large_curve[at - 1].trimmed;
        }
    }
    state.counters["reference_frames"] = frames;
    state.counters["load"] = load_average();
}

}  // namespace

int main(int argc, char** argv) {
    slv::Logger::init(slv::LogLevel::Warn);
    GLFWwindow* window = create_hidden_context(800, "slv convergence bench");
    if (window == nullptr) {
        std::fprintf(stderr, "No OpenGL 4.3 context (is DISPLAY set?)\n");
        return 1;
    }
    slv::ResourceManager::instance().initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("Converge/gleamroom_d64", BM_Converge)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    if (environment_number("SLV_BENCH_CONVERGE_800", 0) == 1) {
        benchmark::RegisterBenchmark("Converge/gleamroom_d64_800x800", BM_ConvergeFullSize)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Meshes release their GL objects while the context still exists.
    demo_scene_holder().reset();
    g_camera.reset();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
