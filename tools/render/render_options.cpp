#include "render_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

namespace {

// The largest texture size OpenGL 4.3 guarantees for the RGBA32F target;
// the driver's own limit is checked once a context exists.
constexpr unsigned long kMaxSize = 16384;
constexpr unsigned long kMaxFrames = 1u << 24;
constexpr unsigned long kMaxDepth = 64;
constexpr unsigned long kMaxSamples = 1024;

bool parse_count(const std::string& text, unsigned long max, uint32_t& out) {
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false;  // also refuses signs and leading blanks
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value == 0 || value > max) {
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

bool parse_error_target(const std::string& text, double& out) {
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(value) || value <= 0.0 ||
        value >= 1.0) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace

bool parse_render_options(int argc, char** argv, RenderOptions& options, std::string& error) {
    using Setter = std::function<bool(const std::string&)>;
    auto count = [](uint32_t& field, unsigned long max) {
        return [&field, max](const std::string& v) { return parse_count(v, max, field); };
    };
    const std::map<std::string, Setter> valued = {
        {"--frames", count(options.frames, kMaxFrames)},
        {"--width", count(options.width, kMaxSize)},
        {"--height", count(options.height, kMaxSize)},
        {"--max-depth", count(options.max_depth, kMaxDepth)},
        {"--spp", count(options.samples_per_pixel, kMaxSamples)},
        {"--until-error",
         [&](const std::string& v) { return parse_error_target(v, options.until_error); }},
        {"--out-pfm",
         [&](const std::string& v) {
             options.out_pfm = v;
             return !v.empty();
         }},
        {"--out-png",
         [&](const std::string& v) {
             options.out_png = v;
             return !v.empty();
         }},
        {"--scene",
         [&](const std::string& v) {
             options.scene_file = v;
             return !v.empty();
         }},
        {"--env",
         [&](const std::string& v) {
             std::string ignored;
             return slv::EnvironmentChoice::parse(v, options.environment, ignored);
         }},
    };

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return true;
        }
        if (arg == "--denoise") {
            options.denoise = true;
            continue;
        }
        std::string value;
        bool has_value = false;
        if (const size_t eq = arg.find('='); eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        const auto option = valued.find(arg);
        if (option == valued.end()) {
            error = "unknown option '" + arg + "'";
            return false;
        }
        if (!has_value) {
            if (i + 1 >= argc) {
                error = "option '" + arg + "' needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (!option->second(value)) {
            error = "bad value '" + value + "' for " + arg;
            return false;
        }
    }
    if (options.out_pfm.empty() && options.out_png.empty()) {
        error = "nothing to write: give --out-pfm, --out-png or both";
        return false;
    }
    return true;
}

std::string render_usage_line(const std::string& program) {
    return "usage: " + program +
           " [--frames N] [--width W] [--height H] [--max-depth D] [--spp S] [--denoise]"
           " [--until-error E] [--out-pfm FILE] [--out-png FILE] [--scene FILE]"
           " [--env COLOR|FILE.hdr|none] [--help]";
}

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
           "  --max-depth D    maximum path depth (default 4, as the demos)\n"
           "  --spp S          samples per pixel per frame (default 1, as the demos)\n"
           "  --denoise        run the denoise pass over the final image\n"
           "  --until-error E  stop once the estimated relative error of the mean falls\n"
           "                   below E (0 < E < 1). The estimate compares the image at n\n"
           "                   frames with the one at n/2 frames, for n = 8, 16, 32, ...:\n"
           "                   their difference has the spread of the error of the mean\n"
           "                   at n frames. It is printed with the progress.\n"
           "  --out-pfm FILE   write the linear RGB image as PFM (little-endian floats)\n"
           "  --out-png FILE   write the display image as PNG, through the same screen\n"
           "                   blit (and so the same tone mapping) the demo window shows\n"
           "  --scene FILE     render a glTF 2.0 (.gltf, .glb) or OBJ (.obj) file instead\n"
           "                   of the demo's room, with the file's camera (or one that\n"
           "                   frames it); a file without lights is lit by a white sky\n"
           "  --env LIGHT      the light of rays that leave the scene: a radiance R,G,B\n"
           "                   (one number for grey), an equirectangular .hdr image, or\n"
           "                   none (black)\n"
           "  --help           show this text\n\n"
           "At least one of --out-pfm and --out-png is needed. Images are written to a\n"
           "temporary file next to the target and renamed into place, so a target is\n"
           "either the complete new image or left as it was.\n"
           "Exit status: 0 done, 1 rendering failed, 2 bad command line or output path.\n";
}
