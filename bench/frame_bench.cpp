// Over 400 lines: every row and the baselines its ratios are taken against
// belong in one program, so that all of them are timed in the same run.
//
// Frame costs of the engine on its demo's scene (gleamroom; brickroom when
// built as frame_r1_bench against the earlier engine), each reported as a
// ratio against a baseline timed in the same run (counter x_<baseline>), so the
// numbers compare across machines and loads:
//   Render/empty_16            baseline: one render of a scene with a camera only
//   Render/static_16           one render of the unchanged gleamroom scene: the
//                              per-frame packing, hashing and binding (x_empty)
//   Render/camera_move_16      camera moved, notify_scene_changed, render: the
//                              reset, BVH rebuild and upload (x_static, x_empty)
//   (each Render/* also reports thread_cpu_us, the CPU time of the calling
//   thread alone, and its ratios x_<baseline>_cpu: the engine's own work,
//   without llvmpipe's rendering threads)
//   TextureArray/upload_2d_*   baseline: the same texels uploaded as plain 2D
//                              textures with mipmaps
//   TextureArray/build_*       create_texture_array from those textures (x_upload)
//   Frame800/empty             baseline: an 800 x 800 frame of the empty scene
//   Frame800/<demo>            an 800 x 800 frame of the demo scene (x_empty800)
//   Frame800/<demo>_70k        the demo scene with a 69,632-triangle sphere
//                              added: light sampling of the emitters in a
//                              scene beyond 65,536 triangles (x_empty800,
//                              x_demo800)
//   (each Frame800/* also reports process_cpu_ms, the CPU time of the whole
//   process in a frame, llvmpipe's threads included, and its ratios
//   x_<baseline>_cpu)
//   Render/camera_move_70k_16  a camera move in that scene, 16 x 16: BVH and
//                              emitter table rebuilt (x_move)
// The earlier engine's build (frame_r1_bench, brickroom) runs the Frame800
// rows only.
// The 16 x 16 renders keep the GPU work (llvmpipe runs on the same CPU) small
// next to the engine's own CPU work; the renders are not waited for inside
// the timed region, but the GL queue is drained between iterations. The
// 800 x 800 frames are timed up to glFinish.
// Run from a directory holding the shaders/ tree (bench/run does that).
#include <benchmark/benchmark.h>

#include <glad/gl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "bench_gl_context.h"
#include "core/renderer.h"
#include "resource/resource_manager.h"
#include "resource/texture.h"
#include "scene/camera.h"
#include "scene/scene.h"
#include "shell/demo_shell.h"
#include "support/bench_environment.h"
#include "support/bench_scenes.h"
#include "support/same_run_ratios.h"
#include "util/logger.h"
#include "util/revision.h"

namespace {

using slv::bench::add_ratio;
using slv::bench::Clock;
using slv::bench::count_iteration;
using slv::bench::process_cpu_seconds;
using slv::bench::report;
using slv::bench::thread_cpu_seconds;

// The scene of the demo that links this engine revision.
const char* const kDemoName = slv::kEarlierRevision ? "brickroom" : "gleamroom";

// Segments and rings of the large sphere: 2 x 256 x 136 = 69,632 triangles,
// beyond 65,536.
constexpr uint32_t kLargeSphereSegments = 256;
constexpr uint32_t kLargeSphereRings = 136;

// The demo scene as the demo builds it, the same scene with a large white
// sphere in the room, and an empty scene with the demo's camera.
struct Scenes {
    std::unique_ptr<slv::Scene> demo;
    std::unique_ptr<slv::Scene> large;
    std::unique_ptr<slv::Scene> empty;
};

Scenes& scenes() {
    static Scenes s = [] {
        Scenes made;
        made.large =
            slv::bench::make_demo_scene_with_sphere(kLargeSphereSegments, kLargeSphereRings);
        made.demo = slv::bench::make_demo_scene();
        made.empty = std::make_unique<slv::Scene>();
        made.empty->set_camera(made.demo->get_camera());
        return made;
    }();
    return s;
}

// The empty scene traces without a BVH: with one, every frame would log the
// failed build of a scene without triangles, and the baseline would time the
// console.
slv::RendererConfig config_for(const slv::Scene& scene, uint32_t size) {
    slv::RendererConfig config;
    config.width = size;
    config.height = size;
    config.use_bvh = !scene.get_meshes().empty();
    return config;
}

// One renderer per benchmark, warmed up by two frames (BVH build, scene
// upload, the driver's shader compilation at first dispatch); null, with the
// benchmark marked as failed, when it does not initialise.
std::unique_ptr<slv::Renderer> warm_renderer(benchmark::State& state, const slv::Scene& scene,
                                             uint32_t size) {
    auto renderer = std::make_unique<slv::Renderer>(config_for(scene, size));
    if (!renderer->initialize()) {
        state.SkipWithError("renderer did not initialise");
        return nullptr;
    }
    renderer->notify_scene_changed(scene);
    renderer->render(scene, 0);
    renderer->render(scene, 0);
    glFinish();
    return renderer;
}

// Totals over a run of renders: wall time of the render calls, and the CPU
// time spent in them: for the 16 x 16 renders the calling thread's alone
// (llvmpipe's own threads excluded), which is the engine's share: packing,
// hashing, binding, BVH builds; for whole frames the process's.
struct RenderTimes {
    double wall = 0.0;
    double cpu = 0.0;
};

RenderTimes timed_renders(benchmark::State& state, slv::Renderer& renderer, const slv::Scene& scene,
                          bool move_camera) {
    RenderTimes times;
    int step = 0;
    const glm::vec3 home = scene.get_camera()->get_position();
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpu_start = thread_cpu_seconds();
        if (move_camera) {
            const float offset = (++step % 2 == 0) ? 0.05f : -0.05f;
            scene.get_camera()->set_position(home + glm::vec3(offset, 0.0f, 0.0f));
            renderer.notify_scene_changed(scene);
        }
        const slv::RenderStats stats = renderer.render(scene, 0);
        times.cpu += thread_cpu_seconds() - cpu_start;
        count_iteration(state, start, times.wall);
        benchmark::DoNotOptimize(stats);
        glFinish();  // outside the timed region: the queue must not pile up
    }
    scene.get_camera()->set_position(home);
    state.counters["thread_cpu_us"] = times.cpu / static_cast<double>(state.iterations()) * 1e6;
    return times;
}

// Records both times of a render baseline, and the ratios against earlier ones.
void report_render(benchmark::State& state, const RenderTimes& times, const std::string& name,
                   const std::vector<std::string>& against) {
    report(state, times.wall, name);
    report(state, times.cpu, name + "_cpu");
    for (const std::string& baseline : against) {
        add_ratio(state, times.wall, baseline);
        add_ratio(state, times.cpu, baseline + "_cpu");
    }
}

void BM_RenderEmpty(benchmark::State& state) {
    auto renderer = warm_renderer(state, *scenes().empty, 16);
    if (!renderer) {
        return;
    }
    report_render(state, timed_renders(state, *renderer, *scenes().empty, false), "empty", {});
}

void BM_RenderStatic(benchmark::State& state) {
    auto renderer = warm_renderer(state, *scenes().demo, 16);
    if (!renderer) {
        return;
    }
    report_render(state, timed_renders(state, *renderer, *scenes().demo, false), "static",
                  {"empty"});
}

void BM_RenderCameraMove(benchmark::State& state) {
    auto renderer = warm_renderer(state, *scenes().demo, 16);
    if (!renderer) {
        return;
    }
    report_render(state, timed_renders(state, *renderer, *scenes().demo, true), "move",
                  {"static", "empty"});
}

void BM_RenderCameraMoveLarge(benchmark::State& state) {
    auto renderer = warm_renderer(state, *scenes().large, 16);
    if (!renderer) {
        return;
    }
    report_render(state, timed_renders(state, *renderer, *scenes().large, true), "move_70k",
                  {"move"});
}

// Source textures of one array build: `count` textures of size x size in the
// formats a material set mixes (RGB8, R8, RGBA8 in turn).
struct TextureSet {
    std::vector<std::shared_ptr<slv::Texture>> textures;
    std::vector<std::vector<uint8_t>> rgba_texels;  // the same texels as RGBA8
    uint32_t size = 0;
};

TextureSet make_texture_set(uint32_t count, uint32_t size) {
    static const slv::TextureFormat kFormats[] = {slv::TextureFormat::RGB8, slv::TextureFormat::R8,
                                                  slv::TextureFormat::RGBA8};
    static const int kChannels[] = {3, 1, 4};
    TextureSet set;
    set.size = size;
    const size_t texels = size_t{size} * size;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (uint32_t i = 0; i < count; ++i) {
        const int channels = kChannels[i % 3];
        std::vector<uint8_t> bytes(texels * static_cast<size_t>(channels));
        for (size_t b = 0; b < bytes.size(); ++b) {
            bytes[b] = static_cast<uint8_t>((b * 31 + i * 17) & 0xff);
        }
        auto texture = std::make_shared<slv::Texture>();
        texture->create(size, size, kFormats[i % 3]);
        texture->upload(bytes.data(), size, size, kFormats[i % 3]);
        set.textures.push_back(texture);
        set.rgba_texels.emplace_back(texels * 4, static_cast<uint8_t>(i * 40));
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glFinish();
    return set;
}

std::string set_name(uint32_t count, uint32_t size) {
    return std::to_string(count) + "x" + std::to_string(size);
}

void BM_TextureUpload2D(benchmark::State& state) {
    const auto count = static_cast<uint32_t>(state.range(0));
    const auto size = static_cast<uint32_t>(state.range(1));
    const TextureSet set = make_texture_set(count, size);
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::vector<GLuint> names(count);
        glGenTextures(static_cast<GLsizei>(count), names.data());
        for (uint32_t i = 0; i < count; ++i) {
            glBindTexture(GL_TEXTURE_2D, names[i]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(size),
                         static_cast<GLsizei>(size), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         set.rgba_texels[i].data());
            glGenerateMipmap(GL_TEXTURE_2D);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glFinish();
        count_iteration(state, start, seconds);
        glDeleteTextures(static_cast<GLsizei>(count), names.data());
    }
    report(state, seconds, "upload_" + set_name(count, size));
}

void BM_TextureArrayBuild(benchmark::State& state) {
    const auto count = static_cast<uint32_t>(state.range(0));
    const auto size = static_cast<uint32_t>(state.range(1));
    const TextureSet set = make_texture_set(count, size);
    slv::TextureArrayDescription description;
    description.textures = set.textures;
    auto& resources = slv::ResourceManager::instance();
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const uint32_t array = resources.create_texture_array(description);
        glFinish();
        count_iteration(state, start, seconds);
        resources.destroy_texture_array(array);
    }
    report(state, seconds);
    add_ratio(state, seconds, "upload_" + set_name(count, size));
}

// Whole frames, timed up to glFinish: their wall time, and the CPU time of
// the whole process in them (llvmpipe's rendering threads included), which
// moves far less than the wall time when other jobs share the machine.
RenderTimes timed_frames(benchmark::State& state, slv::Renderer& renderer,
                         const slv::Scene& scene) {
    RenderTimes times;
    for (auto _ : state) {
        const auto start = Clock::now();
        const double cpu_start = process_cpu_seconds();
        const slv::RenderStats stats = renderer.render(scene, 0);
        glFinish();
        times.cpu += process_cpu_seconds() - cpu_start;
        count_iteration(state, start, times.wall);
        benchmark::DoNotOptimize(stats);
    }
    state.counters["process_cpu_ms"] = times.cpu / static_cast<double>(state.iterations()) * 1e3;
    return times;
}

void BM_Frame800Empty(benchmark::State& state) {
    auto renderer = warm_renderer(state, *scenes().empty, 800);
    if (!renderer) {
        return;
    }
    report_render(state, timed_frames(state, *renderer, *scenes().empty), "empty800", {});
}

void BM_Frame800Demo(benchmark::State& state) {
    auto renderer = warm_renderer(state, *scenes().demo, 800);
    if (!renderer) {
        return;
    }
    report_render(state, timed_frames(state, *renderer, *scenes().demo), "demo800", {"empty800"});
}

void BM_Frame800Large(benchmark::State& state) {
    auto renderer = warm_renderer(state, *scenes().large, 800);
    if (!renderer) {
        return;
    }
    report_render(state, timed_frames(state, *renderer, *scenes().large), "large800",
                  {"empty800", "demo800"});
}

// Iteration counts are fixed: the timed region of a render leaves out the
// GPU work drained between iterations, so letting the library size the run
// from the timed region alone would run for a very long time.
constexpr int64_t kRenderIterations = 300;
constexpr int64_t kTextureIterations = 20;
// A camera move in the large scene rebuilds a 70k-triangle BVH (about 60 ms).
constexpr int64_t kLargeMoveIterations = 30;

void register_render_benchmarks() {
    benchmark::RegisterBenchmark("Render/empty_16", BM_RenderEmpty)
        ->UseManualTime()
        ->Iterations(kRenderIterations)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Render/static_16", BM_RenderStatic)
        ->UseManualTime()
        ->Iterations(kRenderIterations)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Render/camera_move_16", BM_RenderCameraMove)
        ->UseManualTime()
        ->Iterations(kRenderIterations)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Render/camera_move_70k_16", BM_RenderCameraMoveLarge)
        ->UseManualTime()
        ->Iterations(kLargeMoveIterations)
        ->Unit(benchmark::kMicrosecond);
    const std::vector<std::vector<int64_t>> sets = {{6, 256}, {3, 1024}};
    for (const auto& set : sets) {
        const std::string name = std::to_string(set[0]) + "x" + std::to_string(set[1]);
        benchmark::RegisterBenchmark(("TextureArray/upload_2d_" + name).c_str(), BM_TextureUpload2D)
            ->Args(set)
            ->UseManualTime()
            ->Iterations(kTextureIterations)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("TextureArray/build_" + name).c_str(), BM_TextureArrayBuild)
            ->Args(set)
            ->UseManualTime()
            ->Iterations(kTextureIterations)
            ->Unit(benchmark::kMillisecond);
    }
}

void register_frame_benchmarks() {
    const std::string demo = kDemoName;
    benchmark::RegisterBenchmark("Frame800/empty", BM_Frame800Empty)
        ->UseManualTime()
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Frame800/" + demo).c_str(), BM_Frame800Demo)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Frame800/" + demo + "_70k").c_str(), BM_Frame800Large)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    slv::Logger::init(slv::LogLevel::Warn);
    GLFWwindow* window = slv::bench::create_hidden_context(800, "slv frame bench");
    if (window == nullptr) {
        std::fprintf(stderr, "No OpenGL 4.3 context (is DISPLAY set?)\n");
        return 1;
    }
    slv::ResourceManager::instance().initialize();
    benchmark::Initialize(&argc, argv);
    if constexpr (!slv::kEarlierRevision) {
        register_render_benchmarks();
    }
    register_frame_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Scene objects release their GL objects while the context still exists.
    scenes().demo.reset();
    scenes().large.reset();
    scenes().empty.reset();
    g_camera.reset();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
