// Import time of a 1M-triangle scene file (a UV sphere with normals, texture
// coordinates and tangents, generated at start into a scratch folder), each
// reported as a ratio against the parser alone on the same file, timed in
// the same run (counter x_<baseline>):
//   Import/glb_parser     baseline: reading the .glb and tinygltf's parse, as
//                         the importer calls it
//   Import/glb_scene      SceneImporter::import_file without GPU upload: the
//                         parse plus every check and conversion (x_glb_parser)
//   Import/glb_upload     the same with the meshes uploaded (x_glb_parser)
//   Import/gltf_parser    baseline: the same scene as .gltf with its buffer in
//                         a base64 data URI, read and parsed
//   Import/gltf_scene     SceneImporter::import_file of that .gltf
//                         (x_gltf_parser, x_glb_parser)
//   Import/obj_parser     baseline: reading the .obj and tinyobjloader's parse
//   Import/obj_scene      SceneImporter::import_file of the .obj (x_obj_parser)
// Times are wall clock (the file is read from disk, or the page cache, every
// iteration); Mtri/s counts triangles imported per second.
#include <benchmark/benchmark.h>

#include <glad/gl.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <tiny_obj_loader.h>

#include "../tests/bvh/bvh_test_meshes.h"
#include "../tests/io/gltf_scene_writer.h"
#include "bench_gl_context.h"
#include "io/local_file.h"
#include "io/scene_importer.h"
#include "resource/resource_manager.h"
#include "scene/scene.h"
#include "util/logger.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kTriangles = 1000000;

struct Files {
    std::string folder;
    std::string glb;
    std::string gltf;
    std::string obj;
    size_t triangles = 0;
};

Files& files() {
    static Files f;
    return f;
}

std::map<std::string, double>& baselines() {
    static std::map<std::string, double> table;
    return table;
}

void write_obj(const slv::Mesh& mesh, const std::string& path) {
    std::ofstream out(path);
    char line[160];
    for (const slv::Vertex& v : mesh.get_vertices()) {
        std::snprintf(line, sizeof line, "v %.7g %.7g %.7g\nvt %.7g %.7g\nvn %.7g %.7g %.7g\n",
                      v.position.x, v.position.y, v.position.z, v.tex_coord.x, v.tex_coord.y,
                      v.normal.x, v.normal.y, v.normal.z);
        out << line;
    }
    const auto& indices = mesh.get_indices();
    for (size_t t = 0; t < indices.size(); t += 3) {
        const uint32_t a = indices[t] + 1, b = indices[t + 1] + 1, c = indices[t + 2] + 1;
        std::snprintf(line, sizeof line, "f %u/%u/%u %u/%u/%u %u/%u/%u\n", a, a, a, b, b, b, c, c,
                      c);
        out << line;
    }
}

bool write_files() {
    Files& f = files();
    f.folder = (std::filesystem::temp_directory_path() /
                ("slv-import-bench-" + std::to_string(static_cast<long>(getpid()))))
                   .string();
    std::filesystem::create_directories(f.folder);
    f.glb = f.folder + "/sphere.glb";
    f.gltf = f.folder + "/sphere.gltf";
    f.obj = f.folder + "/sphere.obj";
    slv::Scene scene;
    scene.add_material(std::make_shared<slv::Material>());
    auto sphere = slv::test::uv_sphere_of(kTriangles);
    f.triangles = sphere->get_indices().size() / 3;
    scene.add_mesh(sphere);
    const slv::test::GltfSceneWriter writer(scene, slv::test::PerspectiveSettings{});
    write_obj(*sphere, f.obj);
    return writer.write(f.glb, true) && writer.write(f.gltf, false);
}

// Times one iteration with the wall clock; keeps the mean per iteration of
// a baseline, and reports the ratio to one.
class Timer {
  public:
    explicit Timer(benchmark::State& state) : state_(state) {}
    template <typename F>
    void time(F&& body) {
        const auto start = Clock::now();
        body();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state_.SetIterationTime(elapsed);
        seconds_ += elapsed;
    }
    void finish(const std::string& baseline_of, const std::string& ratio_to) {
        const double per_iteration = seconds_ / static_cast<double>(state_.iterations());
        state_.counters["Mtri/s"] = static_cast<double>(files().triangles) / per_iteration * 1e-6;
        if (!baseline_of.empty()) {
            baselines()[baseline_of] = per_iteration;
        }
        const auto found = baselines().find(ratio_to);
        if (!ratio_to.empty() && found != baselines().end()) {
            state_.counters["x_" + ratio_to] = per_iteration / found->second;
        }
    }

  private:
    benchmark::State& state_;
    double seconds_ = 0.0;
};

bool ignore_image(tinygltf::Image*, const int, std::string*, std::string*, int, int,
                  const unsigned char*, int, void*) {
    return true;
}

// The file read and parsed as the importer does it (the container told by
// the magic number).
void gltf_parser(benchmark::State& state, const std::string& path, const std::string& name) {
    Timer timer(state);
    for (auto _ : state) {
        timer.time([&] {
            std::string bytes;
            std::string problem;
            slv::read_local_file(path, bytes, problem);
            tinygltf::TinyGLTF parser;
            parser.SetImageLoader(&ignore_image, nullptr);
            tinygltf::Model model;
            std::string error, warning;
            const auto length = static_cast<unsigned int>(bytes.size());
            const bool parsed =
                bytes[0] == 'g' ? parser.LoadBinaryFromMemory(
                                      &model, &error, &warning,
                                      reinterpret_cast<const unsigned char*>(bytes.data()), length,
                                      files().folder)
                                : parser.LoadASCIIFromString(&model, &error, &warning, bytes.data(),
                                                             length, files().folder);
            benchmark::DoNotOptimize(parsed);
        });
    }
    timer.finish(name, "");
}

void import_scene(benchmark::State& state, const std::string& path, bool upload,
                  const std::string& baseline, const std::string& second_baseline = "") {
    slv::ImportOptions options;
    options.upload_meshes = upload;
    Timer timer(state);
    for (auto _ : state) {
        std::unique_ptr<slv::Scene> scene;
        timer.time([&] {
            scene = slv::SceneImporter::import_file(path, options);
            if (upload) {
                glFinish();
            }
        });
        if (!scene || scene->get_meshes().empty()) {
            state.SkipWithError("the import failed");
            return;
        }
        // Freed outside the timed region, like a scene that is then rendered.
    }
    timer.finish("", baseline);
    if (!second_baseline.empty()) {
        timer.finish("", second_baseline);
    }
}

void obj_parser(benchmark::State& state) {
    Timer timer(state);
    for (auto _ : state) {
        timer.time([] {
            std::string bytes;
            std::string problem;
            slv::read_local_file(files().obj, bytes, problem);
            std::istringstream text(std::move(bytes));
            tinyobj::attrib_t attrib;
            std::vector<tinyobj::shape_t> shapes;
            std::vector<tinyobj::material_t> materials;
            std::string warning, error;
            const bool parsed = tinyobj::LoadObj(&attrib, &shapes, &materials, &warning, &error,
                                                 &text, nullptr, true, false);
            benchmark::DoNotOptimize(parsed);
        });
    }
    timer.finish("obj_parser", "");
}

GLFWwindow* g_window = nullptr;

void register_benchmarks() {
    const auto add = [](const char* name, auto function) {
        benchmark::RegisterBenchmark(name, function)
            ->UseManualTime()
            ->MinTime(3.0)
            ->Unit(benchmark::kMillisecond);
    };
    add("Import/glb_parser",
        [](benchmark::State& s) { gltf_parser(s, files().glb, "glb_parser"); });
    add("Import/glb_scene",
        [](benchmark::State& s) { import_scene(s, files().glb, false, "glb_parser"); });
    add("Import/glb_upload",
        [](benchmark::State& s) { import_scene(s, files().glb, true, "glb_parser"); });
    add("Import/gltf_parser",
        [](benchmark::State& s) { gltf_parser(s, files().gltf, "gltf_parser"); });
    add("Import/gltf_scene", [](benchmark::State& s) {
        import_scene(s, files().gltf, false, "gltf_parser", "glb_parser");
    });
    add("Import/obj_parser", obj_parser);
    add("Import/obj_scene",
        [](benchmark::State& s) { import_scene(s, files().obj, false, "obj_parser"); });
}

}  // namespace

int main(int argc, char** argv) {
    // The importer's success line would otherwise be timed with it.
    slv::Logger::init(slv::LogLevel::Warn);
    g_window = slv::bench::create_hidden_context(64, "slv import bench");
    if (g_window == nullptr) {
        std::fprintf(stderr, "No OpenGL 4.3 context (is DISPLAY set?)\n");
        return 1;
    }
    slv::ResourceManager::instance().initialize();
    if (!write_files()) {
        std::fprintf(stderr, "cannot write the scene files\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    register_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(files().folder);
    glfwDestroyWindow(g_window);
    glfwTerminate();
    return 0;
}
