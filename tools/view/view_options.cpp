/*
 * Turns the viewer's command line into a ViewOptions and builds the usage and help texts. Parsing
 * fills a CommandLine with one callback per option plus one for the scene argument, and
 * parse_command_line then runs over argv with it, the callbacks writing into the caller's struct.
 * The help text starts with the usage line and ends with the control table, which Viewer::run also
 * logs at startup.
 */
#include "view_options.h"

#include <algorithm>
#include <iterator>

#include "command_line.h"

namespace {

// The largest texture size OpenGL 4.3 guarantees; windows are smaller.
constexpr unsigned long kMaxWindowSide = 16384;
// Keep in step with run_key_command_ in the viewer, which maps keys 1 to 9 straight to a depth,
// and with the range in the help text.
constexpr unsigned long kMaxDepth = 9;  // what the digit keys reach
constexpr unsigned long kMaxSamples = 1u << 24;
// The divisor applies to each direction, so 64 means 1/4096 of the pixels.
constexpr unsigned long kMaxPreviewDivisor = 64;

}  // namespace

// Descriptive text only: the bindings themselves are in the Viewer's key, character and mouse
// handlers, so a changed key has to be edited in both places.
const ViewControl kViewControls[] = {
    {"W A S D", "fly forward, left, back and right"},
    {"Q / E", "fly down / up"},
    {"drag (left or right button)", "turn"},
    {"scroll, + / -", "fly faster / slower"},
    {"R", "back to the start view"},
    {"F", "frame the whole scene"},
    {"P", "pause or resume tracing"},
    {"N", "denoiser on or off"},
    {"[ / ]", "exposure down / up by half a stop"},
    {"1 - 9", "maximum path depth"},
    {"F12", "save the image: PNG as shown, PFM and EXR of the linear accumulation"},
    {"C", "print the camera as render-tool options"},
    {"ESC", "quit"},
};
// The header declares the array without a size, so other files can't measure it and need this
// count.
const size_t kViewControlCount = std::size(kViewControls);

bool parse_view_options(int argc, char** argv, ViewOptions& options, std::string& error) {
    CommandLine line;
    // The callbacks hold references to options and to locals of this function, so line must not
    // outlive the call. A field whose option is not given keeps the value the caller passed in.
    line.valued = {
        {"--width", count_setter(options.width, kMaxWindowSide)},
        {"--height", count_setter(options.height, kMaxWindowSide)},
        {"--max-depth", count_setter(options.max_depth, kMaxDepth)},
        {"--spp-limit", count_setter(options.spp_limit, kMaxSamples)},
        {"--preview", count_setter(options.preview_divisor, kMaxPreviewDivisor)},
        {"--camera-pos", [&](const std::string& v) { return parse_vec3(v, options.camera_pos); }},
        {"--camera-target",
         [&](const std::string& v) { return parse_vec3(v, options.camera_target); }},
        {"--fov", [&](const std::string& v) { return parse_fov(v, options.fov); }},
        {"--shot-dir", text_setter(options.shot_dir)},
    };
    // A separate flag, because options.scene may hold a value before parsing. With "a.obj b.obj"
    // the first call stores a.obj and the second returns false, leaving it in place.
    bool has_scene = false;
    line.positional = [&](const std::string& scene) {
        if (has_scene) {
            return false;  // one scene at a time
        }
        options.scene = scene;
        has_scene = true;
        return true;
    };
    return parse_command_line(argc, argv, line, options.help, error);
}

std::string view_usage_line(const std::string& program) {
    return "usage: " + program +
           " [SCENE] [--width W] [--height H] [--max-depth D] [--spp-limit N] [--preview K]"
           " [--camera-pos X,Y,Z] [--camera-target X,Y,Z] [--fov DEG] [--shot-dir DIR]"
           " [--help]";
}

std::string view_help(const std::string& program) {
    // Defaults and ranges are typed out here, so a change to ViewOptions or to the limits above
    // needs the same change in this text.
    std::string text =
        view_usage_line(program) +
        "\n\n"
        "Shows a scene in a window and lets you fly through it. While the camera\n"
        "moves, frames are traced at a reduced resolution so the view follows the\n"
        "keys at any speed of the GPU; once it rests, samples accumulate at full\n"
        "resolution. The title shows the samples so far, samples per second, the\n"
        "frame time and the frame rate.\n\n"
        "  SCENE            gleamroom (default) or brickroom, the demos' rooms, or a\n"
        "                   glTF 2.0 (.gltf, .glb) or OBJ scene file\n"
        "  --width W        window width (default 800); the window can be resized\n"
        "  --height H       window height (default 800)\n"
        "  --max-depth D    maximum path depth, 1 to 9 (default 4, as the demos)\n"
        "  --spp-limit N    stop tracing at N samples per pixel and idle\n"
        "  --preview K      trace moving frames at 1/K of the size in each direction\n"
        "                   (1: always full size; default: chosen from the size)\n"
        "  --camera-pos X,Y,Z     start position (default: the scene's camera)\n"
        "  --camera-target X,Y,Z  point the start view looks at\n"
        "  --fov DEG        vertical field of view in degrees, 0 < DEG < 180\n"
        "                   (the three take what C prints, as the render tool does)\n"
        "  --shot-dir DIR   folder for F12's images (default: the working directory)\n"
        "  --help           show this text\n\n"
        "Controls:\n";
    for (size_t i = 0; i < kViewControlCount; ++i) {
        std::string keys = kViewControls[i].keys;
        // Pads to 30 columns so the actions line up: the 27-character drag entry gets 3 spaces.
        // The max keeps resize from cutting off a longer label.
        keys.resize(std::max<size_t>(keys.size(), 30), ' ');
        text += "  " + keys + " " + kViewControls[i].action + "\n";
    }
    text +=
        "\nTo render a view headless, press C and give the printed options to the\n"
        "scene's render tool (gleamroom_render or brickroom_render in the demo's run\n"
        "directory), which also writes PFM, PNG and EXR files.\n";
    return text;
}
