// Headless render tool: builds the demo's scene with the demo's own setup code
// (linked from the same shell library as the program), accumulates N
// path-traced frames into an offscreen RGBA32F texture and writes the result
// as PFM (linear) and PNG (through the screen blit, i.e. the window's tone
// mapping). Built once per demo, next to the demo in its run directory.
#include "util/gl.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/denoiser.h"
#include "core/renderer.h"
#include "core/screen_blit.h"
#include "core/shader_manager.h"
#include "image_files.h"
#include "render_options.h"
#include "resource/texture.h"
#include "scene/scene.h"
#include "shell/demo_shell.h"
#include "util/gl_context.h"
#include "util/logger.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Under --until-error the first estimate compares frames 4 and 8: fewer
// frames give too noisy an estimate to stop on.
constexpr uint32_t kFirstErrorCheck = 8;

std::vector<float> read_rgba32f(uint32_t texture, uint32_t width, uint32_t height) {
    std::vector<float> pixels(static_cast<size_t>(width) * height * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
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
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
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
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                     GL_UNSIGNED_BYTE, pixels.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
    } else {
        std::fprintf(stderr, "the display framebuffer is incomplete\n");
        pixels.clear();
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
        if (terminal_) {
            std::fprintf(stderr, "\n");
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

// Renders frames into `target` until the frame count or the error target is
// reached. Returns the number of frames rendered.
uint32_t accumulate(slv::Renderer& renderer, const RenderOptions& options, uint32_t target) {
    Progress progress(options.frames);
    std::vector<float> checkpoint;
    double error = 0.0;
    double expected = options.frames;
    uint32_t next_check = kFirstErrorCheck / 2;

    for (uint32_t frame = 1; frame <= options.frames; ++frame) {
        renderer.render(*g_scene, target);
        glFinish();  // the progress and time estimate measure finished GPU work

        bool done = frame == options.frames;
        if (options.until_error > 0.0 && frame == next_check) {
            std::vector<float> image = read_rgba32f(target, options.width, options.height);
            if (!checkpoint.empty()) {
                error = relative_difference(image, checkpoint);
                // The error of the mean falls as 1/sqrt(frames).
                const double ratio = error / options.until_error;
                expected = std::min<double>(options.frames, frame * ratio * ratio);
                done = done || error < options.until_error;
            }
            checkpoint = std::move(image);
            next_check = frame * 2;
        }
        progress.report(frame, expected, error, done);
        if (done) {
            progress.finish(frame);
            return frame;
        }
    }
    progress.finish(options.frames);
    return options.frames;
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
    // The denoiser runs once over the converged image instead (see below).
    config.enable_denoiser = false;
    return config;
}

// Renders and writes the images; the GL context is current.
int render_and_write(const RenderOptions& options) {
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (options.width > static_cast<uint32_t>(max_size) ||
        options.height > static_cast<uint32_t>(max_size)) {
        std::fprintf(stderr, "the image may be at most %d pixels wide and high here\n", max_size);
        return kExitUsage;
    }
    setup_cornell_box();
    g_renderer = std::make_unique<slv::Renderer>(tool_config(options));
    if (!g_renderer->initialize()) {
        std::fprintf(stderr,
                     "the renderer did not start (is shaders/ in the working directory?)\n");
        return kExitFailure;
    }
    slv::Texture target;
    target.create(options.width, options.height, slv::TextureFormat::RGBA32F);

    const uint32_t frames = accumulate(*g_renderer, options, target.get_id());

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

    int status = 0;
    if (!options.out_pfm.empty()) {
        const auto linear = read_rgba32f(final_texture, options.width, options.height);
        if (!write_pfm(options.out_pfm, options.width, options.height, linear)) {
            status = kExitFailure;
        } else {
            std::printf("wrote %s (%u frames)\n", options.out_pfm.c_str(), frames);
        }
    }
    if (!options.out_png.empty()) {
        const auto display =
            display_image(*g_renderer, final_texture, options.width, options.height);
        if (display.empty() ||
            !write_png(options.out_png, options.width, options.height, display)) {
            status = kExitFailure;
        } else {
            std::printf("wrote %s (%u frames)\n", options.out_png.c_str(), frames);
        }
    }
    denoiser.release();
    target.release();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 0 ? argv[0] : "render";
    RenderOptions options;
    std::string error;
    if (!parse_render_options(argc, argv, options, error)) {
        std::fprintf(stderr, "%s: %s\n%s\n", program.c_str(), error.c_str(),
                     render_usage_line(program).c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::printf("%s", render_help(program).c_str());
        return 0;
    }
    for (const std::string* path : {&options.out_pfm, &options.out_png}) {
        if (!path->empty() && !output_path_writable(*path)) {
            std::fprintf(stderr, "%s: cannot write '%s'\n%s\n", program.c_str(), path->c_str(),
                         render_usage_line(program).c_str());
            return kExitUsage;
        }
    }

    int status = kExitFailure;
    {
        Window window;
        if (open_hidden_context(window)) {
            // Loaders report their own out-of-memory; what still escapes
            // (reading back the image, building the BVH) ends the run here.
            try {
                status = render_and_write(options);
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
