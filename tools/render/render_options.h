#pragma once

#include <cstdint>
#include <string>

#include "io/environment_choice.h"

// Command line of the headless render tool.
struct RenderOptions {
    uint32_t frames = 256;  // frames to accumulate (the cap under --until-error)
    uint32_t width = 800;
    uint32_t height = 800;
    uint32_t max_depth = 4;
    uint32_t samples_per_pixel = 1;
    bool denoise = false;
    double until_error = 0.0;  // 0: render exactly `frames` frames
    std::string out_pfm;
    std::string out_png;
    std::string scene_file;              // --scene: a glTF or OBJ file instead of the demo's room
    slv::EnvironmentChoice environment;  // --env
    bool help = false;
};

// Parses argv. On failure returns false with `error` set to one line saying
// what was wrong.
bool parse_render_options(int argc, char** argv, RenderOptions& options, std::string& error);

// One line: the synopsis.
std::string render_usage_line(const std::string& program);
// The full --help text.
std::string render_help(const std::string& program);
