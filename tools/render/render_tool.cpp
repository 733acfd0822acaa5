// Headless render tool: builds the demo's scene with the demo's own setup code
// (linked from the same shell library as the program), accumulates N
// path-traced frames into an offscreen RGBA32F texture and writes the result
// as PFM and OpenEXR (linear) and PNG (through the screen blit, i.e. the
// window's tone mapping). Built once per demo, next to the demo in its run
// directory. Over 400 lines because it is the whole program (options, frame
// loop, signal handling, writers), in short functions.
#include "util/gl.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "aim_camera.h"
#include "command_line.h"
#include "core/denoiser.h"
#include "core/renderer.h"
#include "core/screen_blit.h"
#include "core/shader_manager.h"
#include "gl_images.h"
#include "image_files.h"
#include "io/environment_choice.h"
#include "io/scene_importer.h"
#include "render_options.h"
#include "resource/texture.h"
#include "scene/camera.h"
#include "scene/scene.h"
#include "shell/demo_shell.h"
#include "util/gl_context.h"
#include "util/logger.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitErrorNotReached = 3;
constexpr int kExitInterrupted = 130;  // what a shell reports for a Ctrl-C
// Under --until-error the first estimate compares frames 4 and 8: fewer
// frames give too noisy an estimate to stop on.
constexpr uint32_t kFirstErrorCheck = 8;

// Set by SIGINT or SIGTERM; the frame loop finishes the frame in flight and
// stops. The handler resets itself, so a second Ctrl-C ends the process.
volatile std::sig_atomic_t stop_requested = 0;

extern "C" void request_stop(int) { stop_requested = 1; }

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Relative RMS difference of the RGB channels of two images.
double relative_difference(const std::vector<float>& now, const std::vector<float>& before) {
    double diff = 0.0;
    double norm = 0.0;
    for (size_t i = 0; i < now.size(); ++i) {
        if (i % 4 == 3) {
            continue;  // alpha
        }
        const double d = static_cast<double>(now[i]) - static_cast<double>(before[i]);
        diff += d * d;
        norm += static_cast<double>(now[i]) * static_cast<double>(now[i]);
    }
    return norm > 0.0 ? std::sqrt(diff / norm) : 0.0;
}

// Draws `texture` with the engine's screen blit into an RGBA8 framebuffer of
// the image size and reads it back: the same picture the window would show.
std::vector<uint8_t> display_image(const slv::Renderer& renderer, uint32_t texture, uint32_t width,
                                   uint32_t height) {
    std::vector<uint8_t> pixels;
    slv::ScreenBlit blit;
    blit.initialize(renderer.get_shader_manager()->get_screen_blit_shader());

    GLuint color = 0;
    GLuint framebuffer = 0;
    glGenTextures(1, &color);
    glBindTexture(GL_TEXTURE_2D, color);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        blit.blit(texture, 0, 0, width, height);
        pixels = read_framebuffer_rgba8(width, height);
    } else {
        std::fprintf(stderr, "the display framebuffer is incomplete\n");
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &color);
    blit.release();
    return pixels;
}

std::string format_seconds(double seconds) {
    char text[32];
    if (seconds < 120.0) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else {
        std::snprintf(text, sizeof text, "%d min %02d s", static_cast<int>(seconds) / 60,
                      static_cast<int>(seconds) % 60);
    }
    return text;
}

// Progress on standard error: one line a second at most (redrawn in place on a
// terminal), and always the last frame.
class Progress {
  public:
    explicit Progress(uint32_t total) : total_(total), start_(Clock::now()) {}

    double elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    // `frames_expected` is the estimated number of frames the run needs.
    void report(uint32_t done, double frames_expected, double error, bool force) {
        const double now = elapsed();
        if (!force && now - last_report_ < 1.0) {
            return;
        }
        last_report_ = now;
        const double per_frame = now / done;
        const double left = per_frame * std::max(0.0, frames_expected - done);
        std::string line = "frame " + std::to_string(done) + "/" + std::to_string(total_) + ", " +
                           format_seconds(now) + " elapsed, about " + format_seconds(left) +
                           " left";
        if (error > 0.0) {
            char text[48];
            std::snprintf(text, sizeof text, ", relative error %.4f", error);
            line += text;
        }
        std::fprintf(stderr, terminal_ ? "\r%s\033[K" : "%s\n", line.c_str());
        std::fflush(stderr);
    }

    // Ends the progress line and states the speed, for benchmarking.
    void finish(uint32_t frames) const {
        if (terminal_ && last_report_ >= 0.0) {
            std::fprintf(stderr, "\n");
        }
        if (frames == 0) {
            return;
        }
        const double seconds = elapsed();
        std::printf("rendered %u frames in %.2f s (%.1f ms a frame)\n", frames, seconds,
                    seconds * 1000.0 / frames);
    }

  private:
    using Clock = std::chrono::steady_clock;
    uint32_t total_;
    Clock::time_point start_;
    double last_report_ = -1.0;
    bool terminal_ = isatty(fileno(stderr)) != 0;
};

struct Accumulation {
    uint32_t frames = 0;
    bool estimated = false;  // an error estimate exists
    double error = 0.0;      // the last estimate
    bool interrupted = false;
};

// Renders frames into `target` until the frame count or the error target is
// reached, or a stop is requested (checked before each frame, so the frame
// in flight always completes).
Accumulation accumulate(slv::Renderer& renderer, const RenderOptions& options, uint32_t target) {
    Progress progress(options.frames);
    Accumulation result;
    std::vector<float> checkpoint;
    double expected = options.frames;
    uint32_t next_check = kFirstErrorCheck / 2;

    for (uint32_t frame = 1; frame <= options.frames; ++frame) {
        if (stop_requested != 0) {
            result.interrupted = true;
            break;
        }
        renderer.render(*g_scene, target);
        glFinish();  // the progress and time estimate measure finished GPU work
        result.frames = frame;

        bool done = frame == options.frames;
        if (options.until_error > 0.0 && frame == next_check) {
            std::vector<float> image = read_texture_rgba32f(target, options.width, options.height);
            if (!checkpoint.empty()) {
                result.error = relative_difference(image, checkpoint);
                result.estimated = true;
                // The error of the mean falls as 1/sqrt(frames).
                const double ratio = result.error / options.until_error;
                expected = std::min<double>(options.frames, frame * ratio * ratio);
                done = done || result.error < options.until_error;
            }
            checkpoint = std::move(image);
            next_check = frame * 2;
        }
        progress.report(frame, expected, result.error, done || stop_requested != 0);
        if (done) {
            break;
        }
    }
    progress.finish(result.frames);
    return result;
}

struct Window {
    GLFWwindow* handle = nullptr;
    ~Window() {
        if (handle != nullptr) {
            glfwDestroyWindow(handle);
        }
        glfwTerminate();
    }
};

bool open_hidden_context(Window& window) {
    glfwSetErrorCallback(glfw_error_callback);
    slv::keep_gl_driver_loaded();
    if (glfwInit() != GLFW_TRUE) {
        std::fprintf(stderr, "cannot start GLFW (is DISPLAY set? run under Xvfb if headless)\n");
        return false;
    }
    slv::hint_gl43_core_context();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    window.handle = glfwCreateWindow(64, 64, kDemoTexts.window_title, nullptr, nullptr);
    if (window.handle == nullptr) {
        std::fprintf(stderr, "cannot create an OpenGL 4.3 context\n");
        return false;
    }
    glfwMakeContextCurrent(window.handle);
    if (gladLoadGL(glfwGetProcAddress) == 0) {
        std::fprintf(stderr, "cannot load the OpenGL entry points\n");
        return false;
    }
    return true;
}

slv::RendererConfig tool_config(const RenderOptions& options) {
    slv::RendererConfig config;
    config.width = options.width;
    config.height = options.height;
    config.samples_per_pixel = options.samples_per_pixel;
    config.max_depth = options.max_depth;
    config.enable_accumulation = true;
    config.use_bvh = true;
    config.enable_jitter = options.jitter;
    // The denoiser runs once over the converged image instead (see below).
    config.enable_denoiser = false;
    return config;
}

// The demo's camera, moved where the options say, with square pixels
// whatever the image size.
void place_camera(const RenderOptions& options) {
    aim_camera(*g_camera, options.camera_pos, options.camera_target, options.fov);
    g_camera->set_aspect(static_cast<float>(options.width) / static_cast<float>(options.height));
}

// The engine never queries GL errors; the tool does, right after creating its
// textures, so that a size the driver cannot hold is reported as such rather
// than as a renderer that did not start. Drains the error flags (at most a
// few: a lost context reports its error forever).
bool driver_ran_out_of_memory() {
    bool out_of_memory = false;
    for (int i = 0; i < 16; ++i) {
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR) {
            break;
        }
        out_of_memory = out_of_memory || error == GL_OUT_OF_MEMORY;
    }
    return out_of_memory;
}

void report_out_of_memory(const RenderOptions& options) {
    std::fprintf(stderr, "out of memory: the GL driver cannot hold the textures of a %ux%u image\n",
                 options.width, options.height);
}

// One line saying why the renderer did not start.
void report_failed_start(const RenderOptions& options) {
    if (driver_ran_out_of_memory()) {
        report_out_of_memory(options);
    } else if (!std::filesystem::is_directory("shaders")) {
        std::fprintf(stderr,
                     "the renderer did not start: no shaders/ folder here (run the tool in the "
                     "demo's run directory)\n");
    } else {
        std::fprintf(stderr, "the renderer did not start (see the log above)\n");
    }
}

// Writes every image asked for; false if any failed.
bool write_images(const RenderOptions& options, uint32_t texture, uint32_t frames) {
    bool ok = true;
    auto report = [&](const std::string& path, bool written) {
        if (written) {
            std::printf("wrote %s (%u frames)\n", path.c_str(), frames);
        }
        ok = ok && written;
    };
    if (!options.out_pfm.empty() || !options.out_exr.empty()) {
        const auto linear = read_texture_rgba32f(texture, options.width, options.height);
        if (!options.out_pfm.empty()) {
            report(options.out_pfm,
                   write_pfm(options.out_pfm, options.width, options.height, linear));
        }
        if (!options.out_exr.empty()) {
            report(options.out_exr, write_exr(options.out_exr, options.width, options.height,
                                              linear, options.exr_pixel));
        }
    }
    if (!options.out_png.empty()) {
        const auto display = display_image(*g_renderer, texture, options.width, options.height);
        report(options.out_png, !display.empty() && write_png(options.out_png, options.width,
                                                              options.height, display));
    }
    return ok;
}

// The exit status after the images are written: interrupted and error target
// missed are told apart for scripts.
int finish_status(const RenderOptions& options, const Accumulation& run) {
    if (run.interrupted) {
        std::fprintf(stderr, "interrupted after %u frames\n", run.frames);
        return kExitInterrupted;
    }
    if (options.until_error > 0.0 && !(run.estimated && run.error < options.until_error)) {
        if (run.estimated) {
            std::fprintf(stderr,
                         "relative error %.4f still above %g after %u frames (raise --frames)\n",
                         run.error, options.until_error, run.frames);
        } else {
            std::fprintf(stderr, "no error estimate within %u frames (it needs %u)\n", run.frames,
                         kFirstErrorCheck);
        }
        return kExitErrorNotReached;
    }
    return 0;
}

// The scene to render: the demo's own room, or the file of --scene (with
// the image's aspect for a camera the file leaves open); then the sky of
// --env. False (reason logged) when the file or the sky image cannot be had.
bool set_up_scene(const RenderOptions& options, const slv::EnvironmentChoice& environment) {
    if (options.scene_file.empty()) {
        setup_cornell_box();
    } else {
        slv::ImportOptions import;
        import.aspect = static_cast<float>(options.width) / static_cast<float>(options.height);
        g_scene = slv::SceneImporter::import_file(options.scene_file, import);
        if (!g_scene) {
            return false;
        }
        g_camera = g_scene->get_camera();
    }
    return environment.apply(*g_scene);
}

// Renders and writes the images; the GL context is current.
int render_and_write(const RenderOptions& options, const slv::EnvironmentChoice& environment) {
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (options.width > static_cast<uint32_t>(max_size) ||
        options.height > static_cast<uint32_t>(max_size)) {
        std::fprintf(stderr, "the image may be at most %d pixels wide and high here\n", max_size);
        return kExitUsage;
    }
    if (!set_up_scene(options, environment)) {
        return kExitFailure;
    }
    // A file's camera is known only now: camera options that move it are
    // checked against it here (against the demo's before the window opens).
    const bool moved = options.camera_pos || options.camera_target;
    const std::string view_error =
        moved ? camera_view_error(options.camera_pos.value_or(g_camera->get_position()),
                                  options.camera_target.value_or(g_camera->get_target()))
              : std::string();
    if (!view_error.empty()) {
        std::fprintf(stderr, "%s\n", view_error.c_str());
        return kExitUsage;
    }
    place_camera(options);
    g_renderer = std::make_unique<slv::Renderer>(tool_config(options));
    if (!g_renderer->initialize()) {
        report_failed_start(options);
        return kExitFailure;
    }
    slv::Texture target;
    target.create(options.width, options.height, slv::TextureFormat::RGBA32F);
    if (driver_ran_out_of_memory()) {
        report_out_of_memory(options);
        return kExitFailure;
    }

    const Accumulation run = accumulate(*g_renderer, options, target.get_id());
    if (run.frames == 0) {
        std::fprintf(stderr, "interrupted before the first frame; nothing written\n");
        return kExitInterrupted;
    }

    // A temporal filter run once, without history, is a spatial filter of the
    // converged image.
    uint32_t final_texture = target.get_id();
    slv::Denoiser denoiser(options.width, options.height);
    if (options.denoise) {
        if (!denoiser.initialize(g_renderer->get_shader_manager()->get_denoise_shader())) {
            return kExitFailure;
        }
        final_texture = denoiser.denoise(target.get_id(), 1, 0.0f);
    }

    const bool written = write_images(options, final_texture, run.frames);
    denoiser.release();
    target.release();
    return written ? finish_status(options, run) : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 0 ? argv[0] : "render";
    RenderOptions options;
    std::string error;
    if (!parse_render_options(argc, argv, options, error)) {
        print_usage_error(program, error, render_usage_line(program));
        return kExitUsage;
    }
    if (options.help) {
        std::printf("%s", render_help(program).c_str());
        return 0;
    }
    for (const std::string* path : {&options.out_pfm, &options.out_png, &options.out_exr}) {
        if (!path->empty() && !output_path_writable(*path)) {
            print_usage_error(program, "cannot write '" + *path + "'", render_usage_line(program));
            return kExitUsage;
        }
    }
    const std::string view_error = camera_view_error(
        options.camera_pos.value_or(g_cameraPos), options.camera_target.value_or(g_cameraTarget));
    if (options.scene_file.empty() && !view_error.empty()) {
        print_usage_error(program, view_error, render_usage_line(program));
        return kExitUsage;
    }
    slv::EnvironmentChoice environment;
    if (!options.environment.empty() &&
        !slv::EnvironmentChoice::parse(options.environment, environment, error)) {
        print_usage_error(program, "--env: " + error, render_usage_line(program));
        return kExitUsage;
    }
    install_stop_handlers();

    int status = kExitFailure;
    {
        Window window;
        if (open_hidden_context(window)) {
            // Loaders report their own out-of-memory; what still escapes
            // (reading back the image, building the BVH) ends the run here.
            try {
                status = render_and_write(options, environment);
            } catch (const std::bad_alloc&) {
                std::fprintf(stderr, "out of memory while rendering a %ux%u image\n", options.width,
                             options.height);
            } catch (const std::exception& failure) {
                std::fprintf(stderr, "unexpected error: %s\n", failure.what());
            }
        }
        // Renderer, then scene, while the context still exists.
        if (g_renderer) {
            g_renderer->shutdown();
            g_renderer.reset();
        }
        g_scene.reset();
    }
    slv::Logger::shutdown();
    return status;
}
