#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <glm/glm.hpp>

// Command line of the viewer.
struct ViewOptions {
    std::string scene;     // built-in scene name or scene file; empty: this build's own scene
    uint32_t width = 800;  // window size in screen coordinates
    uint32_t height = 800;
    uint32_t max_depth = 4;        // as the demos; the 1-9 keys change it
    uint32_t spp_limit = 0;        // 0: accumulate until told otherwise
    uint32_t preview_divisor = 0;  // 0: chosen from the window size
    std::string shot_dir = ".";    // where F12 writes its images
    // The start view (R returns to it); the scene's own camera unless given.
    std::optional<glm::vec3> camera_pos;
    std::optional<glm::vec3> camera_target;
    std::optional<float> fov;  // vertical, degrees
    bool help = false;
};

// Parses argv. On failure returns false with `error` set to one line saying
// what was wrong.
bool parse_view_options(int argc, char** argv, ViewOptions& options, std::string& error);

// One line: the synopsis.
std::string view_usage_line(const std::string& program);
// The full --help text: options, then the controls.
std::string view_help(const std::string& program);

// One key or gesture and what it does, in the order the help lists them.
struct ViewControl {
    const char* keys;
    const char* action;
};
extern const ViewControl kViewControls[];
extern const size_t kViewControlCount;
