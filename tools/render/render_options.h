#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <glm/glm.hpp>

#include "image_files.h"

// Command line of the headless render tool.
struct RenderOptions {
    uint32_t frames = 256;  // frames to accumulate (the cap under --until-error)
    uint32_t width = 800;
    uint32_t height = 800;
    uint32_t max_depth = 4;
    uint32_t samples_per_pixel = 1;
    bool denoise = false;
    bool jitter = false;       // sub-pixel jitter of the primary hits
    double until_error = 0.0;  // 0: render exactly `frames` frames
    // The demo's own camera unless given; the aspect is always width / height.
    std::optional<glm::vec3> camera_pos;
    std::optional<glm::vec3> camera_target;
    std::optional<float> fov;  // vertical, degrees
    std::string out_pfm;
    std::string out_png;
    std::string out_exr;
    ExrPixel exr_pixel = ExrPixel::Half;
    std::string scene_file;   // --scene: a glTF or OBJ file instead of the demo's room
    std::string environment;  // --env, checked by the tool (slv::EnvironmentChoice)
    bool help = false;
};

// Parses argv. On failure returns false with `error` set to one line saying
// what was wrong.
bool parse_render_options(int argc, char** argv, RenderOptions& options, std::string& error);

// Why a camera at `position` looking at `target` (with +Y up) cannot be
// used, or an empty string when it can.
std::string camera_view_error(const glm::vec3& position, const glm::vec3& target);

// "--camera-pos X,Y,Z --camera-target X,Y,Z --fov DEG", each number written
// so that parsing it gives back the same float, so a view handed to the tool
// renders exactly the same rays.
std::string format_camera_options(const glm::vec3& position, const glm::vec3& target,
                                  float fov_degrees);

// One line: the synopsis.
std::string render_usage_line(const std::string& program);
// The full --help text.
std::string render_help(const std::string& program);
