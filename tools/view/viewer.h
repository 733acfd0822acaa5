#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frame_rate.h"
#include "motion_keys.h"
#include "view_options.h"
#include "viewer_camera.h"

struct GLFWwindow;

namespace slv {
class Renderer;
class Scene;
}  // namespace slv

// What the viewer shows, and which render tool renders the same scene.
struct ViewerScene {
    std::string name;             // in the title and the screenshot names
    std::string render_tool;      // the program C's options are for
    std::string render_tool_dir;  // the run directory it works in
    // Builds the scene once the GL context exists (meshes upload at once);
    // an empty pointer when it cannot, after saying why.
    std::function<std::unique_ptr<slv::Scene>()> build;
};

// The interactive viewer: a resizable window, a fly camera driven by key
// events, a reduced-resolution preview while the camera moves and full-size
// accumulation while it rests, and an idle process once there is nothing to
// trace (paused, or the sample limit reached).
class Viewer {
  public:
    Viewer(const ViewOptions& options, ViewerScene scene);
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // Opens the window, builds the scene and runs until the window closes.
    // Returns the exit status: 0, or 1 when the window, the scene or the
    // renderer could not be made (one line says which).
    int run();

  private:
    friend struct ViewerCallbacks;

    bool open_window_();
    bool start_renderer_();
    void install_callbacks_();
    void close_();

    // One turn of the loop: events, size, motion, then a frame or idling.
    void loop_();
    bool may_wait_() const;
    void apply_resize_();
    void apply_motion_(double now);
    void render_frame_();
    void idle_();

    // Input, from the GLFW callbacks.
    void on_key_(int key, int action);
    void on_char_(unsigned int codepoint);
    void on_mouse_button_(int button, int action);
    void on_cursor_(double x, double y);
    void run_key_command_(int key);

    // Commands.
    void change_speed_(double notches);
    void toggle_pause_();
    void toggle_denoiser_();
    void change_exposure_(int half_stops);
    void set_max_depth_(uint32_t depth);
    void frame_scene_();
    void print_camera_() const;
    void take_screenshot_();
    std::string free_screenshot_base_() const;

    bool moving_() const;   // a movement key or a drag button is down
    bool tracing_() const;  // full-size samples are still wanted
    uint32_t samples_() const;
    void update_title_(bool force);
    std::string title_() const;

    ViewOptions options_;
    ViewerScene scene_info_;
    bool glfw_started_ = false;
    GLFWwindow* window_ = nullptr;
    std::unique_ptr<slv::Scene> scene_;
    std::unique_ptr<slv::Renderer> renderer_;
    std::optional<ViewerCamera> camera_;

    int framebuffer_width_ = 0;
    int framebuffer_height_ = 0;
    uint32_t preview_divisor_ = 1;

    MotionKeys motion_keys_;
    int drag_buttons_ = 0;  // bit per button held
    double cursor_x_ = 0.0;
    double cursor_y_ = 0.0;
    bool camera_moved_ = false;

    bool paused_ = false;
    bool limit_reported_ = false;
    bool screenshot_requested_ = false;
    bool camera_print_requested_ = false;
    bool present_requested_ = false;
    bool last_frame_preview_ = true;  // no full-size frame yet

    FrameRate frame_rate_;
    double last_title_time_ = -1.0;
};
