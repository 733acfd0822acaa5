// slv_view: the interactive viewer. It is built once per engine revision,
// because each demo scene is code linked with its own revision: slv_view
// (current engine) shows gleamroom, slv_view_r1 (earlier engine, which
// brickroom links) shows brickroom. Each lives in its own run directory with
// the shader tree of its revision; asked for the other's scene, a viewer
// hands over to the other build, so `slv_view brickroom` just works. Scene
// files (glTF 2.0, OBJ) are read by the importer into the current engine, so
// slv_view_r1 hands a file over to slv_view too.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "command_line.h"
#include "io/scene_importer.h"
#include "render_options.h"
#include "scene/scene.h"
#include "shell/demo_shell.h"
#include "util/logger.h"
#include "util/revision.h"
#include "view_options.h"
#include "viewer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct ViewerBuild {
    const char* scene;    // the demo scene whose code it links
    const char* run_dir;  // its run directory, a sibling of the demos'
    const char* program;
    const char* render_tool;  // in the demo's run directory
};

const ViewerBuild kBuilds[] = {
    {"gleamroom", "view", "slv_view", "gleamroom_render"},
    {"brickroom", "view_r1", "slv_view_r1", "brickroom_render"},
};
const ViewerBuild& kOwnBuild = kBuilds[slv::kEarlierRevision ? 1 : 0];

// build/<type>/run, the folder holding every program's run directory.
fs::path run_root() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
}

const ViewerBuild* build_for(const std::string& scene) {
    for (const ViewerBuild& build : kBuilds) {
        if (scene == build.scene) {
            return &build;
        }
    }
    return nullptr;
}

bool is_scene_file(const std::string& scene) {
    std::error_code ec;
    return fs::is_regular_file(scene, ec);
}

// Replaces this process by the viewer build that has `build`'s scene, in its
// own run directory. The screenshot folder and a scene file are made
// absolute first, since they were meant relative to where the user started
// us. Returns only on failure.
int hand_over(const ViewerBuild& build, int argc, char** argv, const ViewOptions& options) {
    std::error_code ec;
    const std::string shot_dir = fs::absolute(options.shot_dir, ec).string();
    const fs::path dir = run_root() / build.run_dir;
    const std::string program = (dir / build.program).string();
    std::vector<std::string> args(argv, argv + argc);
    args[0] = program;
    if (is_scene_file(options.scene)) {
        for (std::string& arg : args) {
            if (arg == options.scene) {
                arg = fs::absolute(options.scene, ec).string();
            }
        }
    }
    args.insert(args.end(), {"--shot-dir", shot_dir});  // the last one given wins
    std::vector<char*> exec_args;
    for (std::string& arg : args) {
        exec_args.push_back(arg.data());
    }
    exec_args.push_back(nullptr);
    std::fflush(stdout);
    if (::chdir(dir.c_str()) == 0) {
        ::execv(program.c_str(), exec_args.data());
    }
    std::fprintf(stderr, "slv_view: cannot start %s for %s: %s\n", program.c_str(), build.scene,
                 std::strerror(errno));
    return kExitFailure;
}

// The demo's own scene setup, the same code the demo and its render tool run.
std::unique_ptr<slv::Scene> build_demo_scene() {
    SLV_INFO(kDemoTexts.setup_message);
    setup_cornell_box();
    return std::move(g_scene);
}

int run_viewer(const ViewOptions& options, ViewerScene scene) {
    int status = kExitFailure;
    // The engine reports its own failures; whatever still escapes ends the
    // viewer with one line, after the viewer's destructor has cleaned up.
    try {
        Viewer viewer(options, std::move(scene));
        status = viewer.run();
    } catch (const std::exception& error) {
        SLV_ERROR(describe_exception(error));
    }
    slv::Logger::shutdown();
    return status;
}

ViewerScene demo_scene() {
    ViewerScene scene;
    scene.name = kOwnBuild.scene;
    scene.render_tool = kOwnBuild.render_tool;
    scene.render_tool_dir = (run_root() / kOwnBuild.scene).string();
    scene.build = build_demo_scene;
    return scene;
}

// A path as one shell word, for the render-tool line that C prints.
std::string shell_word(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// A scene file, read by the importer once the window's context exists. The
// current engine's render tool renders the same file with --scene.
ViewerScene file_scene(const std::string& path, const ViewOptions& options) {
    std::error_code ec;
    const std::string absolute = fs::absolute(path, ec).string();
    ViewerScene scene;
    scene.name = fs::path(path).stem().string();
    scene.render_tool = std::string(kBuilds[0].render_tool) + " --scene " + shell_word(absolute);
    scene.render_tool_dir = (run_root() / kBuilds[0].scene).string();
    const float aspect = static_cast<float>(options.width) / static_cast<float>(options.height);
    scene.build = [absolute, aspect]() -> std::unique_ptr<slv::Scene> {
        slv::ImportOptions import;
        import.aspect = aspect;
        return slv::SceneImporter::import_file(absolute, import);
    };
    return scene;
}

int unknown_scene(const std::string& program, const std::string& scene) {
    std::fprintf(stderr,
                 "%s: unknown scene '%s' (neither a built-in scene nor a readable scene file); "
                 "the built-in scenes are %s and %s\n",
                 program.c_str(), scene.c_str(), kBuilds[0].scene, kBuilds[1].scene);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 0 ? fs::path(argv[0]).filename().string() : "slv_view";
    ViewOptions options;
    std::string error;
    if (!parse_view_options(argc, argv, options, error)) {
        print_usage_error(program, error, view_usage_line(program));
        return kExitUsage;
    }
    if (options.help) {
        std::printf("%s", view_help(program).c_str());
        return 0;
    }
    const std::string scene = options.scene.empty() ? kOwnBuild.scene : options.scene;
    // Both rooms start from the demo shell's camera.
    const std::string view_error = camera_view_error(
        options.camera_pos.value_or(g_cameraPos), options.camera_target.value_or(g_cameraTarget));
    if (build_for(scene) != nullptr && !view_error.empty()) {
        print_usage_error(program, view_error, view_usage_line(program));
        return kExitUsage;
    }
    if (scene == kOwnBuild.scene) {
        return run_viewer(options, demo_scene());
    }
    if (const ViewerBuild* other = build_for(scene)) {
        return hand_over(*other, argc, argv, options);
    }
    if (is_scene_file(scene)) {
        if (slv::kEarlierRevision) {
            return hand_over(kBuilds[0], argc, argv, options);
        }
        return run_viewer(options, file_scene(scene, options));
    }
    return unknown_scene(program, scene);
}
