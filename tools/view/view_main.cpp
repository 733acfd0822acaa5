// slv_view: the interactive viewer. It is built once per engine revision,
// because each demo scene is code linked with its own revision: slv_view
// (current engine) shows gleamroom, slv_view_r1 (earlier engine, which
// brickroom links) shows brickroom. Each lives in its own run directory with
// the shader tree of its revision; asked for the other's scene, a viewer
// hands over to the other build, so `slv_view brickroom` just works.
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

// Replaces this process by the viewer build that has `build`'s scene, in its
// own run directory. The screenshot folder is made absolute first, since it
// was meant relative to where the user started us. Returns only on failure.
int hand_over(const ViewerBuild& build, int argc, char** argv, const ViewOptions& options) {
    std::error_code ec;
    const std::string shot_dir = fs::absolute(options.shot_dir, ec).string();
    const fs::path dir = run_root() / build.run_dir;
    const std::string program = (dir / build.program).string();
    std::vector<std::string> args(argv, argv + argc);
    args[0] = program;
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

int run_viewer(const ViewOptions& options) {
    ViewerScene scene;
    scene.name = kOwnBuild.scene;
    scene.render_tool = kOwnBuild.render_tool;
    scene.render_tool_dir = (run_root() / kOwnBuild.scene).string();
    scene.build = build_demo_scene;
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

// Scene files need the scene importer, which this engine does not have yet.
int unknown_scene(const std::string& program, const std::string& scene) {
    std::error_code ec;
    const char* why = fs::is_regular_file(scene, ec) ? "this build reads no scene files"
                                                     : "neither a built-in scene nor a scene file";
    std::fprintf(stderr, "%s: unknown scene '%s' (%s); the built-in scenes are %s and %s\n",
                 program.c_str(), scene.c_str(), why, kBuilds[0].scene, kBuilds[1].scene);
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
        return run_viewer(options);
    }
    if (const ViewerBuild* other = build_for(scene)) {
        return hand_over(*other, argc, argv, options);
    }
    return unknown_scene(program, scene);
}
