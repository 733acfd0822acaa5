#pragma once

// The scene of the demo whose shell library the test links (gleamroom on the
// current engine, brickroom on the earlier one), built by the demo's own code.

#include <filesystem>

#include "shell/demo_shell.h"

namespace slv::test {

// Builds g_scene and g_camera with the source tree as working directory, so
// brickroom finds its brick images there; shaders still come from the test's
// own run directory, which is restored afterwards.
inline void build_demo_scene() {
    namespace fs = std::filesystem;
    const fs::path previous = fs::current_path();
    fs::current_path(fs::path(__FILE__).parent_path().parent_path().parent_path());
    setup_cornell_box();
    fs::current_path(previous);
}

}  // namespace slv::test
