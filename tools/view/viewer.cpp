// The viewer's one class (viewer.h): window, callbacks, frame loop, key
// commands, camera printing and screenshots. Over 400 lines because they are
// short methods of one object, which splitting would only spread over files.
#include "viewer.h"

#include "util/gl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "aim_camera.h"
#include "core/raytracer.h"
#include "core/renderer.h"
#include "gl_images.h"
#include "image_files.h"
#include "render_options.h"
#include "scene/camera.h"
#include "scene/scene.h"
#include "shell/demo_shell.h"
#include "util/gl_context.h"
#include "util/logger.h"

namespace {

// Preview frames trace about this many pixels, whatever the window size.
// Measured on the 15-core llvmpipe machine the project tests on, shared with
// other builds (load average 11 to 18): gleamroom in an 800 x 800 window,
// W held at a crawl so the view stays the room, frames a second read from
// the title 1.5 s and 3 s into the hold, over two rounds:
//   traced pixels   200 x 200   160 x 160   133 x 133   100 x 100
//   frames/s        11.7-12.3   10.9-22.4   9.5-27.7    41-44
// against 0.4-1.1 at full size. 160 x 160 keeps about 10 frames a second
// under the heaviest load seen, and looks less blocky than the smaller ones.
constexpr double kPreviewPixels = 160.0 * 160.0;

// Exposure steps of half a stop, from 1/256 to 256 times the radiance.
constexpr int kMaxHalfStops = 16;
constexpr double kTitleInterval = 0.25;  // seconds between title updates

std::string last_glfw_error;

void remember_glfw_error(int, const char* description) {
    last_glfw_error = description != nullptr ? description : "";
}

// Rounded up, so the preview never traces more than the budget.
uint32_t preview_divisor_for(int width, int height) {
    const double pixels = static_cast<double>(width) * height;
    return std::max(1u, static_cast<uint32_t>(std::ceil(std::sqrt(pixels / kPreviewPixels))));
}

Viewer* viewer_of(GLFWwindow* window) {
    return static_cast<Viewer*>(glfwGetWindowUserPointer(window));
}

}  // namespace

// The GLFW callbacks hand every event to the viewer whose window it is.
struct ViewerCallbacks {
    static void key(GLFWwindow* w, int key, int, int action, int) {
        viewer_of(w)->on_key_(key, action);
    }
    static void character(GLFWwindow* w, unsigned int codepoint) {
        viewer_of(w)->on_char_(codepoint);
    }
    static void mouse_button(GLFWwindow* w, int button, int action, int) {
        viewer_of(w)->on_mouse_button_(button, action);
    }
    static void cursor(GLFWwindow* w, double x, double y) { viewer_of(w)->on_cursor_(x, y); }
    static void scroll(GLFWwindow* w, double, double dy) { viewer_of(w)->change_speed_(dy); }
    static void refresh(GLFWwindow* w) { viewer_of(w)->present_requested_ = true; }
};

Viewer::Viewer(const ViewOptions& options, ViewerScene scene)
    : options_(options), scene_info_(std::move(scene)) {}

Viewer::~Viewer() { close_(); }

int Viewer::run() {
    if (!open_window_()) {
        close_();
        return 1;
    }
    scene_ = scene_info_.build();
    if (!scene_ || !scene_->get_camera()) {
        close_();
        return 1;
    }
    aim_camera(*scene_->get_camera(), options_.camera_pos, options_.camera_target, options_.fov);
    if (!start_renderer_()) {
        SLV_ERROR("Failed to initialize renderer");
        close_();
        return 1;
    }
    install_callbacks_();
    SLV_INFO("Controls:");
    for (size_t i = 0; i < kViewControlCount; ++i) {
        SLV_INFO(std::string("  ") + kViewControls[i].keys + " - " + kViewControls[i].action);
    }
    loop_();
    close_();
    return 0;
}

bool Viewer::open_window_() {
    glfwSetErrorCallback(remember_glfw_error);
    slv::keep_gl_driver_loaded();
    if (glfwInit() != GLFW_TRUE) {
        // One line, in the terms of someone without a display: what failed
        // and how to render without a window.
        std::fprintf(stderr,
                     "slv_view: no display to open a window on (%s); render the scene "
                     "headless instead: cd %s && xvfb-run -a ./%s --help\n",
                     last_glfw_error.c_str(), scene_info_.render_tool_dir.c_str(),
                     scene_info_.render_tool.c_str());
        return false;
    }
    glfw_started_ = true;
    glfwSetErrorCallback(glfw_error_callback);
    slv::hint_gl43_core_context();
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);  // the size is in logical units
    glfwWindowHint(GLFW_SAMPLES, 0);
    const std::string title = "slv_view - " + scene_info_.name;
    window_ = glfwCreateWindow(static_cast<int>(options_.width), static_cast<int>(options_.height),
                               title.c_str(), nullptr, nullptr);
    if (window_ == nullptr) {
        SLV_ERROR("Failed to create GLFW window");
        return false;
    }
    glfwMakeContextCurrent(window_);
    glfwSwapInterval(1);
    if (gladLoadGL(glfwGetProcAddress) == 0) {
        SLV_ERROR("Failed to initialize GLAD");
        return false;
    }
    glfwGetFramebufferSize(window_, &framebuffer_width_, &framebuffer_height_);
    return true;
}

void Viewer::install_callbacks_() {
    glfwSetWindowUserPointer(window_, this);
    glfwSetKeyCallback(window_, ViewerCallbacks::key);
    glfwSetCharCallback(window_, ViewerCallbacks::character);
    glfwSetMouseButtonCallback(window_, ViewerCallbacks::mouse_button);
    glfwSetCursorPosCallback(window_, ViewerCallbacks::cursor);
    glfwSetScrollCallback(window_, ViewerCallbacks::scroll);
    glfwSetWindowRefreshCallback(window_, ViewerCallbacks::refresh);
}

bool Viewer::start_renderer_() {
    slv::RendererConfig config;
    config.width = static_cast<uint32_t>(std::max(framebuffer_width_, 1));
    config.height = static_cast<uint32_t>(std::max(framebuffer_height_, 1));
    config.samples_per_pixel = 1;
    config.max_depth = options_.max_depth;
    config.enable_accumulation = true;
    config.use_bvh = true;
    config.enable_denoiser = false;
    renderer_ = std::make_unique<slv::Renderer>(config);
    if (!renderer_->initialize()) {
        return false;
    }
    slv::Camera& camera = *scene_->get_camera();
    // The demos' speed and turning rate, so the viewer flies as they do.
    camera_.emplace(camera, g_moveSpeed, g_mouseSensitivity);
    camera.set_aspect(static_cast<float>(config.width) / static_cast<float>(config.height));
    preview_divisor_ = options_.preview_divisor != 0
                           ? options_.preview_divisor
                           : preview_divisor_for(framebuffer_width_, framebuffer_height_);
    return true;
}

void Viewer::close_() {
    // Renderer, then scene, while the context still exists.
    if (renderer_) {
        renderer_->shutdown();
        renderer_.reset();
    }
    scene_.reset();
    if (window_ != nullptr) {
        glfwDestroyWindow(window_);
        window_ = nullptr;
    }
    if (glfw_started_) {
        glfwTerminate();
        glfw_started_ = false;
    }
}

void Viewer::loop_() {
    while (!glfwWindowShouldClose(window_)) {
        if (may_wait_()) {
            glfwWaitEvents();  // nothing to trace: the process sleeps until an event
        } else {
            glfwPollEvents();
        }
        apply_resize_();
        if (framebuffer_width_ <= 0 || framebuffer_height_ <= 0) {
            continue;  // minimised
        }
        apply_motion_(glfwGetTime());
        if (camera_print_requested_) {
            camera_print_requested_ = false;
            print_camera_();
        }
        if (moving_() || tracing_()) {
            render_frame_();
        } else {
            idle_();
        }
    }
}

bool Viewer::may_wait_() const {
    if (framebuffer_width_ <= 0 || framebuffer_height_ <= 0) {
        return true;
    }
    return !moving_() && !tracing_() && !camera_moved_ && !present_requested_ &&
           !screenshot_requested_;
}

void Viewer::apply_resize_() {
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    if (width == framebuffer_width_ && height == framebuffer_height_) {
        return;
    }
    framebuffer_width_ = width;
    framebuffer_height_ = height;
    if (width <= 0 || height <= 0) {
        return;
    }
    // The renderer shows its image over the viewport, which OpenGL set to the
    // window's first size only.
    glViewport(0, 0, width, height);
    renderer_->resize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    scene_->get_camera()->set_aspect(static_cast<float>(width) / static_cast<float>(height));
    renderer_->notify_camera_changed();
    paused_ = false;  // the accumulated image went with the old size
    limit_reported_ = false;
    if (options_.preview_divisor == 0) {
        preview_divisor_ = preview_divisor_for(width, height);
    }
}

void Viewer::apply_motion_(double now) {
    const glm::dvec3 held = motion_keys_.advance(now);
    if (held != glm::dvec3(0.0)) {
        camera_->move(held);
        camera_moved_ = true;
    }
    if (camera_moved_) {
        camera_moved_ = false;
        camera_->apply_to(*scene_->get_camera());
        renderer_->notify_camera_changed();
        paused_ = false;  // a new view is worth tracing
        limit_reported_ = false;
    }
    renderer_->set_preview_divisor(moving_() ? preview_divisor_ : 1);
}

void Viewer::render_frame_() {
    const bool preview = renderer_->get_preview_divisor() > 1;
    const double start = glfwGetTime();
    renderer_->render(*scene_, 0);
    last_frame_preview_ = preview;
    if (screenshot_requested_ && !preview) {
        take_screenshot_();
    }
    glfwSwapBuffers(window_);
    const double end = glfwGetTime();
    frame_rate_.add(end, end - start, preview);
    if (!tracing_() && !limit_reported_ && options_.spp_limit != 0) {
        limit_reported_ = true;
        SLV_INFO("Reached " + std::to_string(samples_()) + " samples; tracing stops");
        update_title_(true);
        return;
    }
    update_title_(false);
}

// Nothing to trace: repaint or save the image shown when asked to, and
// otherwise let the loop wait for events.
void Viewer::idle_() {
    if (screenshot_requested_ && !last_frame_preview_) {
        take_screenshot_();  // repaints the back buffer first
        glfwSwapBuffers(window_);
    } else if (present_requested_) {
        renderer_->present();
        glfwSwapBuffers(window_);
    }
    present_requested_ = false;
}

bool Viewer::moving_() const { return motion_keys_.any_down() || drag_buttons_ != 0; }

bool Viewer::tracing_() const {
    return !paused_ && (options_.spp_limit == 0 || samples_() < options_.spp_limit);
}

uint32_t Viewer::samples_() const {
    return renderer_->get_ray_tracer()->get_frame_count() *
           renderer_->get_config().samples_per_pixel;
}

void Viewer::on_key_(int key, int action) {
    if (action == GLFW_REPEAT) {
        return;
    }
    static const struct {
        int key;
        MotionKeys::Key motion;
    } kMotion[] = {
        {GLFW_KEY_W, MotionKeys::Forward}, {GLFW_KEY_S, MotionKeys::Back},
        {GLFW_KEY_A, MotionKeys::Left},    {GLFW_KEY_D, MotionKeys::Right},
        {GLFW_KEY_Q, MotionKeys::Down},    {GLFW_KEY_E, MotionKeys::Up},
    };
    for (const auto& m : kMotion) {
        if (m.key == key) {
            if (action == GLFW_PRESS) {
                motion_keys_.press(m.motion);
            } else {
                motion_keys_.release(m.motion);
            }
            return;
        }
    }
    if (action == GLFW_PRESS) {
        run_key_command_(key);
    }
}

void Viewer::run_key_command_(int key) {
    if (key >= GLFW_KEY_1 && key <= GLFW_KEY_9) {
        set_max_depth_(static_cast<uint32_t>(key - GLFW_KEY_0));
        return;
    }
    switch (key) {
        case GLFW_KEY_ESCAPE:
            glfwSetWindowShouldClose(window_, GLFW_TRUE);
            break;
        case GLFW_KEY_P:
            toggle_pause_();
            break;
        case GLFW_KEY_N:
            toggle_denoiser_();
            break;
        case GLFW_KEY_R:
            camera_->reset();
            camera_moved_ = true;
            break;
        case GLFW_KEY_F:
            frame_scene_();
            break;
        case GLFW_KEY_C:
            camera_print_requested_ = true;  // after this turn's motion is applied
            break;
        case GLFW_KEY_F12:
            screenshot_requested_ = true;
            break;
        default:
            break;
    }
}

// Symbols come as characters, so they follow the keyboard layout.
void Viewer::on_char_(unsigned int codepoint) {
    switch (codepoint) {
        case '+':
        case '=':
            change_speed_(1.0);
            break;
        case '-':
            change_speed_(-1.0);
            break;
        case '[':
            change_exposure_(-1);
            break;
        case ']':
            change_exposure_(1);
            break;
        default:
            break;
    }
}

void Viewer::on_mouse_button_(int button, int action) {
    if (button != GLFW_MOUSE_BUTTON_LEFT && button != GLFW_MOUSE_BUTTON_RIGHT) {
        return;
    }
    const int bit = 1 << button;
    if (action == GLFW_PRESS) {
        if (drag_buttons_ == 0) {
            glfwGetCursorPos(window_, &cursor_x_, &cursor_y_);  // a drag starts without a jump
        }
        drag_buttons_ |= bit;
    } else {
        drag_buttons_ &= ~bit;
    }
}

void Viewer::on_cursor_(double x, double y) {
    if (drag_buttons_ != 0) {
        camera_->turn(x - cursor_x_, y - cursor_y_);
        camera_moved_ = camera_moved_ || x != cursor_x_ || y != cursor_y_;
    }
    cursor_x_ = x;
    cursor_y_ = y;
}

void Viewer::change_speed_(double notches) {
    camera_->change_speed(notches);
    update_title_(true);
}

void Viewer::toggle_pause_() {
    paused_ = !paused_;
    SLV_INFO(paused_ ? "Paused" : "Resumed");
    update_title_(true);
}

void Viewer::toggle_denoiser_() {
    const bool enabled = !renderer_->get_config().enable_denoiser;
    renderer_->set_denoiser_enabled(enabled);
    present_requested_ = true;  // an idle viewer shows the change at once
    SLV_INFO(enabled ? "Denoiser on" : "Denoiser off");
    update_title_(true);
}

void Viewer::change_exposure_(int half_stops) {
    const double stops = std::log2(static_cast<double>(renderer_->get_exposure()));
    const int current = static_cast<int>(std::lround(stops * 2.0));
    const int next = std::clamp(current + half_stops, -kMaxHalfStops, kMaxHalfStops);
    renderer_->set_exposure(static_cast<float>(std::exp2(next / 2.0)));
    present_requested_ = true;
    update_title_(true);
}

void Viewer::set_max_depth_(uint32_t depth) {
    slv::RendererConfig config = renderer_->get_config();
    if (config.max_depth == depth) {
        return;
    }
    config.max_depth = depth;
    renderer_->set_config(config);  // restarts the accumulation
    limit_reported_ = false;
    SLV_INFO("Maximum path depth " + std::to_string(depth));
    update_title_(true);
}

void Viewer::frame_scene_() {
    slv::Camera& camera = *scene_->get_camera();
    const float reach =
        camera_->frame(scene_bounds(*scene_), camera.get_fov_degrees(), camera.get_aspect());
    // A far plane short of the scene would clip away what F was for.
    if (reach > camera.get_far()) {
        camera.set_perspective(camera.get_fov_degrees(), camera.get_aspect(), camera.get_near(),
                               reach * 1.01f);
    }
    camera_moved_ = true;
}

// The same view as render-tool options, so it renders headless.
void Viewer::print_camera_() const {
    const slv::Camera& camera = *scene_->get_camera();
    std::printf(
        "%s --width %d --height %d --max-depth %u %s\n", scene_info_.render_tool.c_str(),
        framebuffer_width_, framebuffer_height_, renderer_->get_config().max_depth,
        format_camera_options(camera_->position(), camera_->target(), camera.get_fov_degrees())
            .c_str());
    std::fflush(stdout);
}

// "<scene>-<samples>spp" in the screenshot folder, with "-2", "-3", ... when
// an image of that name exists already.
std::string Viewer::free_screenshot_base_() const {
    const std::string stem = scene_info_.name + "-" + std::to_string(samples_()) + "spp";
    const std::filesystem::path dir(options_.shot_dir);
    for (int n = 1;; ++n) {
        const std::string name = n == 1 ? stem : stem + "-" + std::to_string(n);
        const std::string base = (dir / name).string();
        std::error_code ec;
        if (!std::filesystem::exists(base + ".png", ec) &&
            !std::filesystem::exists(base + ".pfm", ec) &&
            !std::filesystem::exists(base + ".exr", ec)) {
            return base;
        }
    }
}

// The window's pixels as PNG (exposure, tone curve and denoiser as shown),
// the linear accumulation as PFM and half-float EXR. A failure costs only
// the screenshot.
void Viewer::take_screenshot_() {
    screenshot_requested_ = false;
    const std::string base = free_screenshot_base_();
    if (!output_path_writable(base + ".png")) {
        SLV_ERROR("Cannot save a screenshot in '" + options_.shot_dir +
                  "': the folder is missing or not writable");
        return;
    }
    try {
        renderer_->present();
        const auto width = static_cast<uint32_t>(framebuffer_width_);
        const auto height = static_cast<uint32_t>(framebuffer_height_);
        const auto display = read_framebuffer_rgba8(width, height);
        const auto linear = read_texture_rgba32f(renderer_->get_output_texture(), width, height);
        const bool written = write_png(base + ".png", width, height, display) &&
                             write_pfm(base + ".pfm", width, height, linear) &&
                             write_exr(base + ".exr", width, height, linear, ExrPixel::Half);
        if (written) {
            SLV_INFO("Saved " + base + ".png, .pfm and .exr (" + std::to_string(samples_()) +
                     " samples)");
        } else {
            SLV_ERROR("Screenshot " + base + " not saved completely");
        }
    } catch (const std::bad_alloc&) {
        SLV_ERROR("Out of memory for a screenshot of " + std::to_string(framebuffer_width_) + "x" +
                  std::to_string(framebuffer_height_));
    }
}

void Viewer::update_title_(bool force) {
    const double now = glfwGetTime();
    if (!force && now - last_title_time_ < kTitleInterval) {
        return;
    }
    last_title_time_ = now;
    glfwSetWindowTitle(window_, title_().c_str());
}

std::string Viewer::title_() const {
    const double fps = frame_rate_.frames_per_second();
    const double samples_per_second =
        frame_rate_.preview() ? 0.0 : fps * renderer_->get_config().samples_per_pixel;
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, " | %u spp | %.1f spp/s | %.0f ms | %.1f FPS",
                  samples_(), samples_per_second, frame_rate_.last_frame_ms(), fps);
    std::string title = "slv_view - " + scene_info_.name + numbers;
    if (last_frame_preview_ && frame_rate_.preview()) {
        title += " | preview 1/" + std::to_string(renderer_->get_preview_divisor());
    }
    if (paused_) {
        title += " | paused";
    } else if (!tracing_()) {
        title += " | done";
    }
    if (renderer_->get_config().enable_denoiser) {
        title += " | denoised";
    }
    if (const float exposure = renderer_->get_exposure(); exposure != 1.0f) {
        char text[48];
        std::snprintf(text, sizeof text, " | exposure %+.1f EV", std::log2(exposure));
        title += text;
    }
    if (renderer_->get_config().max_depth != options_.max_depth) {
        title += " | depth " + std::to_string(renderer_->get_config().max_depth);
    }
    if (camera_->speed() != g_moveSpeed) {
        char text[48];
        std::snprintf(text, sizeof text, " | speed %.3g", static_cast<double>(camera_->speed()));
        title += text;
    }
    return title;
}
