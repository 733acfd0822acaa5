#pragma once

// The shell both demo programs share: entry, window, frame loop, fly-camera
// input and teardown. It is written once; a program adds only its texts
// (kDemoTexts) and its scene (setup_cornell_box), both defined in the
// program's own source file (examples/gleamroom.cpp, examples/brickroom.cpp).

#include <exception>
#include <memory>
#include <string>

#include <glm/glm.hpp>

struct GLFWwindow;

namespace slv {
class Camera;
class Renderer;
class Scene;
}  // namespace slv

// The texts that differ between the two programs.
struct DemoTexts {
    const char* window_title;   // title at window creation
    const char* banner;         // second line of the start banner
    const char* setup_message;  // logged before setup_cornell_box
    const char* final_message;  // last line before the logger shuts down
    const char* title_prefix;   // frame-rate title, followed by "<fps> | Frame: <ms>ms"
};
extern const DemoTexts kDemoTexts;

// Window and engine state, owned for the life of the process. g_window keeps
// its stale value after the window is destroyed.
extern GLFWwindow* g_window;
extern std::unique_ptr<slv::Renderer> g_renderer;
extern std::unique_ptr<slv::Scene> g_scene;
extern std::shared_ptr<slv::Camera> g_camera;

// Fly-camera state (see process_input).
extern glm::vec3 g_cameraPos;
extern glm::vec3 g_cameraTarget;
extern glm::vec3 g_cameraUp;
extern glm::vec3 g_worldUp;
extern float g_yaw;               // degrees; -90 looks down -Z
extern float g_pitch;             // degrees, kept within [-89, 89]
extern float g_moveSpeed;         // world units per second
extern float g_mouseSensitivity;  // degrees per screen unit of cursor motion
extern bool g_firstMouse;         // the next cursor sample starts a drag
extern double g_lastX;
extern double g_lastY;
extern float g_lastFrame;  // glfwGetTime() of the previous process_input

bool init_window();
void glfw_error_callback(int error, const char* description);
void render_loop();
void cleanup();
void process_input();
// Defined by each program: builds g_scene and g_camera.
void setup_cornell_box();

// One frame's polled input, so the camera arithmetic can be exercised without
// a window.
struct FlyCameraInput {
    float now = 0.0f;  // seconds
    bool left_button = false;
    double cursor_x = 0.0;
    double cursor_y = 0.0;
    bool forward = false;  // W
    bool back = false;     // S
    bool left = false;     // A
    bool right = false;    // D
};

// One line for an exception that reached a program's main: "Out of memory"
// for bad_alloc (whose own text is the type name), else "Unexpected error: "
// and its text.
std::string describe_exception(const std::exception& error);

// The fly camera's view direction for a heading and an elevation in degrees
// (yaw -90, pitch 0 looks down -Z), and the elevation limit that keeps it
// from flipping over the poles (pitch within [-89, 89]).
glm::vec3 fly_camera_front(float yaw_degrees, float pitch_degrees);
float clamp_fly_camera_pitch(float pitch_degrees);

// Applies one frame of input to the fly-camera globals and, when anything
// moved or turned, to g_camera. Returns whether it did; the caller then tells
// the renderer.
bool apply_fly_camera_input(const FlyCameraInput& input);

// "<prefix><fps> | Frame: <ms>ms", both numbers truncated toward zero.
std::string frame_rate_title(const char* prefix, int frames, double elapsed_seconds,
                             float frame_time_ms);
