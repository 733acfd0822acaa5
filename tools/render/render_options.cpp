/*
 * Turns argv into a filled RenderOptions and keeps the matching text: the usage line, the help and
 * the camera options printed for reuse. The parser builds a table whose setters write straight
 * into the caller's options, lets parse_command_line run it, and then checks the output names,
 * which can be judged only when the whole line has been read. The camera test stands apart from
 * parsing because it needs both a position and a target, while the command line may give just one
 * of them.
 */
#include "render_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "command_line.h"

namespace {

// The largest texture size OpenGL 4.3 guarantees for the RGBA32F target;
// the driver's own limit is checked once a context exists.
constexpr unsigned long kMaxSize = 16384;
// These limits, like kMaxSize, fit in 32 bits, which parse_unsigned needs for its cast. This one
// is 16777216 frames.
constexpr unsigned long kMaxFrames = 1u << 24;
constexpr unsigned long kMaxDepth = 64;
constexpr unsigned long kMaxSamples = 1024;

// Accepts what lies strictly between 0 and 1: "0.01" passes while "0" and "1" do not.
bool parse_error_target(const std::string& text, double& out) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // NaN compares false with both bounds and would slip past them, so "nan" has to be caught by
    // isfinite.
    if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(value) || value <= 0.0 ||
        value >= 1.0) {
        return false;
    }
    out = value;
    return true;
}

bool parse_exr_pixel(const std::string& text, ExrPixel& out) {
    if (text == "half" || text == "float") {
        out = text == "half" ? ExrPixel::Half : ExrPixel::Float;
        return true;
    }
    return false;
}

// The result keeps its dot: "out/View.PNG" gives ".png". A file named just ".png" has no extension
// by the rules of std::filesystem, so the result is empty and check_outputs refuses it.
std::string lowercase_extension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // tolower is not defined for negative values other than EOF, so the lambda takes its character
    // as unsigned char; a non-ASCII name could otherwise pass one.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// Ties an option's name to its path and required extension. `path` points into the caller's
// RenderOptions, so an entry must not outlive it.
struct OutputOption {
    const char* name;
    const std::string* path;
    const char* extension;
};

// Each output's name must end in its format's extension, so that a file never
// holds another format than its name says, and no two outputs may name one
// file (through links, or a folder reached by two paths).
bool check_outputs(const RenderOptions& options, std::string& error) {
    const OutputOption outputs[] = {{"--out-pfm", &options.out_pfm, ".pfm"},
                                    {"--out-png", &options.out_png, ".png"},
                                    {"--out-exr", &options.out_exr, ".exr"}};
    std::vector<std::pair<std::filesystem::path, const char*>> seen;
    for (const OutputOption& output : outputs) {
        if (output.path->empty()) {
            continue;
        }
        if (lowercase_extension(*output.path) != output.extension) {
            error = std::string(output.name) + " needs a file name ending in " + output.extension +
                    ": '" + *output.path + "'";
            return false;
        }
        std::error_code ec;
        // weakly_canonical resolves links in the part of the path that exists and keeps the rest,
        // so it works for images not yet written. A view.png that links to view.exr resolves to
        // the same path as view.exr itself.
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(*output.path, ec);
        for (const auto& [other, other_name] : seen) {
            if (!ec && resolved == other) {
                error = std::string(output.name) + " and " + other_name + " name the same file '" +
                        *output.path + "'";
                return false;
            }
        }
        // Stored even when it could not be resolved, because an empty `seen` below means that no
        // output was asked for.
        seen.emplace_back(resolved, output.name);
    }
    if (seen.empty()) {
        error = "nothing to write: give --out-pfm, --out-png, --out-exr or several";
        return false;
    }
    return true;
}

// Nine significant digits tell any two different floats apart: 0.1f prints as 0.100000001. The
// longest finite form, such as -1.17549435e-38, has 15 characters and fits the buffer.
std::string format_float(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// Uses commas without blanks, because parse_vec3 refuses a number with a blank before it: (0, 1,
// 2.5) gives "0,1,2.5".
std::string format_vec3(const glm::vec3& v) {
    return format_float(v.x) + "," + format_float(v.y) + "," + format_float(v.z);
}

}  // namespace

bool parse_render_options(int argc, char** argv, RenderOptions& options, std::string& error) {
    // `positional` is left empty, so a bare file name is refused as an unknown option. On failure
    // `options` may already hold values read before the bad argument.
    CommandLine line;
    // The setters capture `options` by reference and last only as long as this call. Depth takes a
    // range setter because 0 is a valid depth, while the count setters start at 1. An option given
    // twice keeps the later value.
    line.valued = {
        {"--frames", count_setter(options.frames, kMaxFrames)},
        {"--width", count_setter(options.width, kMaxSize)},
        {"--height", count_setter(options.height, kMaxSize)},
        {"--max-depth", range_setter(options.max_depth, 0, kMaxDepth)},
        {"--spp", count_setter(options.samples_per_pixel, kMaxSamples)},
        {"--until-error",
         [&](const std::string& v) { return parse_error_target(v, options.until_error); }},
        {"--camera-pos", [&](const std::string& v) { return parse_vec3(v, options.camera_pos); }},
        {"--camera-target",
         [&](const std::string& v) { return parse_vec3(v, options.camera_target); }},
        {"--fov", [&](const std::string& v) { return parse_fov(v, options.fov); }},
        {"--out-pfm", text_setter(options.out_pfm)},
        {"--out-png", text_setter(options.out_png)},
        {"--out-exr", text_setter(options.out_exr)},
        {"--exr-type", [&](const std::string& v) { return parse_exr_pixel(v, options.exr_pixel); }},
        {"--scene", text_setter(options.scene_file)},
        {"--env", text_setter(options.environment)},
    };
    line.flags = {
        {"--denoise", [&] { options.denoise = true; }},
        {"--jitter", [&] { options.jitter = true; }},
    };
    if (!parse_command_line(argc, argv, line, options.help, error)) {
        return false;
    }
    // Help is tested first, so "--help" alone succeeds although it names no output.
    return options.help || check_outputs(options, error);
}

// Returns an empty string for a usable view, otherwise the message to show.
std::string camera_view_error(const glm::vec3& position, const glm::vec3& target) {
    const glm::vec3 view = target - position;
    const float length = glm::length(view);
    // Written as a negated test so that a NaN length is refused as well. Points about 1e20 apart
    // are refused too: the squares in the length overflow a float to infinity.
    if (!(length > 0.0f) || !std::isfinite(length)) {
        return "the camera position and target must be two different points";
    }
    // The camera's up is +Y: a view along it leaves the sideways axis undefined.
    if (std::abs(view.y) / length > 0.9999f) {
        // The ratio is the cosine of the angle between the view and the vertical, so the limit
        // refuses views within about 0.8 degrees of it. From (0, 0, 0) to (0, 5, 0.05) it is about
        // 0.99995 and refused; to (0, 5, 0.1) it is about 0.9998 and accepted.
        return "the camera cannot look straight up or down";
    }
    return "";
}

// Writes the spellings parse_render_options reads, so the text can be pasted onto a command line
// to get the view back, for example "--camera-pos 0,1,3 --camera-target 0,1,0 --fov 45".
std::string format_camera_options(const glm::vec3& position, const glm::vec3& target,
                                  float fov_degrees) {
    return "--camera-pos " + format_vec3(position) + " --camera-target " + format_vec3(target) +
           " --fov " + format_float(fov_degrees);
}

// Kept by hand beside the option table: an option added or renamed in parse_render_options has to
// be changed here and in render_help too.
std::string render_usage_line(const std::string& program) {
    return "usage: " + program +
           " [--frames N] [--width W] [--height H] [--max-depth D] [--spp S] [--denoise] [--jitter]"
           " [--until-error E] [--camera-pos X,Y,Z] [--camera-target X,Y,Z] [--fov DEG]"
           " [--out-pfm FILE] [--out-png FILE] [--out-exr FILE] [--exr-type half|float]"
           " [--scene FILE] [--env COLOR|FILE.hdr|none] [--help]";
}

// The ranges and defaults in this text are literals, so a change to kMaxDepth, for instance, does
// not reach the "0 to 64" printed here.
std::string render_help(const std::string& program) {
    return render_usage_line(program) +
           "\n\n"
           "Renders the demo's own scene headless (no window is shown) by accumulating\n"
           "path-traced frames into an offscreen texture, then writes the result. Run it\n"
           "in the demo's run directory: it reads shaders/ (and the demo's assets) from\n"
           "the working directory, as the demo does. The same options always give the\n"
           "same image.\n\n"
           "  --frames N       frames to accumulate (default 256); with --until-error the\n"
           "                   most frames to render\n"
           "  --width W        image width in pixels (default 800)\n"
           "  --height H       image height in pixels (default 800)\n"
           "  --max-depth D    bounces after the primary hit, 0 to 64 (default 4, as the\n"
           "                   demos); 0 is the emission seen plus the direct light\n"
           "  --spp S          samples per pixel per frame (default 1, as the demos)\n"
           "  --denoise        run the denoise pass over the final image\n"
           "  --jitter         move each frame's primary hits within the pixel, so the\n"
           "                   image converges to pixel averages (antialiased edges)\n"
           "                   instead of the demos' pixel centres\n"
           "  --until-error E  stop once the estimated relative error of the mean falls\n"
           "                   below E (0 < E < 1). The estimate compares the image at n\n"
           "                   frames with the one at n/2 frames, for n = 8, 16, 32, ...:\n"
           "                   their difference has the spread of the error of the mean\n"
           "                   at n frames. It is printed with the progress.\n"
           "  --camera-pos X,Y,Z     camera position (default: the demo's camera)\n"
           "  --camera-target X,Y,Z  point the camera looks at (default: the demo's)\n"
           "  --fov DEG        vertical field of view in degrees, 0 < DEG < 180\n"
           "                   (default: the demo's). slv_view's C key prints these\n"
           "                   three for the view on screen. The aspect ratio is always\n"
           "                   width / height.\n"
           "  --out-pfm FILE   write the linear RGB image as PFM (little-endian floats)\n"
           "  --out-png FILE   write the display image as PNG, through the same screen\n"
           "                   blit (and so the same tone mapping) the demo window shows\n"
           "  --out-exr FILE   write the linear RGB image as OpenEXR\n"
           "  --exr-type T     sample type of the EXR image: half (default) or float\n"
           "  --scene FILE     render a glTF 2.0 (.gltf, .glb) or OBJ (.obj) file instead\n"
           "                   of the demo's room, with the file's camera (or one that\n"
           "                   frames it); a file without lights is lit by a white sky\n"
           "  --env LIGHT      the light of rays that leave the scene: a radiance R,G,B\n"
           "                   (one number for grey), an equirectangular .hdr image, or\n"
           "                   none (black)\n"
           "  --help           show this text\n\n"
           "At least one output is needed; each file name must end in its format's\n"
           "extension (.pfm, .png, .exr) and no two outputs may name the same file.\n"
           "Images are written to a temporary file next to the target and renamed into\n"
           "place, so a target is either the complete new image or left as it was.\n"
           "Ctrl-C (SIGINT) or SIGTERM ends the frame in flight, writes what has\n"
           "accumulated and exits with status 130; a second Ctrl-C quits at once.\n"
           "Exit status: 0 done, 1 rendering failed, 2 bad command line or output path,\n"
           "3 --until-error not reached within --frames (the images are written),\n"
           "130 interrupted.\n";
}
