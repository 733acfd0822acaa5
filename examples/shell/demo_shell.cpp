/*
 * Carries a demo's window from creation through the frame loop to teardown, around global window,
 * renderer, scene and camera pointers. The order is fixed: init_window, then the program's scene,
 * then the renderer, and only then render_loop, which uses them without null checks. cleanup can
 * follow any of these stages, since it tests what exists.
 */
#include "shell/demo_shell.h"

#include "util/gl.h"

#include <new>

#include "util/gl_context.h"

#include "core/renderer.h"
#include "scene/camera.h"
#include "scene/scene.h"
#include "util/logger.h"

GLFWwindow* g_window = nullptr;
std::unique_ptr<slv::Renderer> g_renderer;
std::unique_ptr<slv::Scene> g_scene;
std::shared_ptr<slv::Camera> g_camera;

namespace {

// The renderer's configuration repeats this 800 for both sides and the camera uses an aspect of 1,
// so the three must change together.
constexpr int kWindowSize = 800;
constexpr double kTitleInterval = 1.0;  // seconds between frame-rate titles

}  // namespace

void glfw_error_callback(int error, const char* description) {
    SLV_ERROR("GLFW Error " + std::to_string(error) + ": " + (description ? description : ""));
}

bool init_window() {
    // Set before glfwInit, which GLFW allows, so that errors during initialization are reported
    // too.
    glfwSetErrorCallback(glfw_error_callback);
    slv::keep_gl_driver_loaded();
    if (glfwInit() != GLFW_TRUE) {
        SLV_ERROR("Failed to initialize GLFW");
        return false;
    }
    SLV_INFO("GLFW initialized successfully");

    // Hints apply to windows created later and glfwInit resets them, so they belong between the
    // two calls.
    slv::hint_gl43_core_context();
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_SAMPLES, 0);

    g_window =
        glfwCreateWindow(kWindowSize, kWindowSize, kDemoTexts.window_title, nullptr, nullptr);
    if (g_window == nullptr) {
        SLV_ERROR("Failed to create GLFW window");
        // With g_window null, cleanup will skip glfwTerminate, so it has to happen here.
        glfwTerminate();
        return false;
    }
    // Both the swap interval and the GL function loading below need a current context.
    glfwMakeContextCurrent(g_window);
    glfwSwapInterval(1);

    if (gladLoadGL(glfwGetProcAddress) == 0) {
        // The window stays open; cleanup destroys it.
        SLV_ERROR("Failed to initialize GLAD");
        return false;
    }
    return true;
}

std::string describe_exception(const std::exception& error) {
    // The cast also matches types derived from bad_alloc, such as std::bad_array_new_length.
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        return "Out of memory";
    }
    return std::string("Unexpected error: ") + error.what();
}

std::string frame_rate_title(const char* prefix, int frames, double elapsed_seconds,
                             float frame_time_ms) {
    // The elapsed time must be above zero; render_loop passes at least kTitleInterval. 61 frames
    // in 1.02 seconds give 59.8, shown as 59.
    const int fps = static_cast<int>(static_cast<double>(frames) / elapsed_seconds);
    const int frame_ms = static_cast<int>(frame_time_ms);
    return std::string(prefix) + std::to_string(fps) + " | Frame: " + std::to_string(frame_ms) +
           "ms";
}

void render_loop() {
    SLV_INFO("Entering render loop...");
    double last_title_time = glfwGetTime();
    // Start the input clock now so the first frame's step is near zero.
    g_lastFrame = static_cast<float>(glfwGetTime());
    int frame_count = 0;

    while (!glfwWindowShouldClose(g_window)) {
        // Input comes before rendering, so a camera move shows in the same frame.
        process_input();
        ++frame_count;
        const slv::RenderStats stats = g_renderer->render(*g_scene, 0);

        glfwSwapBuffers(g_window);
        glfwPollEvents();

        const double now = glfwGetTime();
        if (now - last_title_time >= kTitleInterval) {
            // Dividing by the time really elapsed keeps the rate right when a frame overshoots the
            // interval. The milliseconds describe the latest frame only, not an average.
            const std::string title = frame_rate_title(kDemoTexts.title_prefix, frame_count,
                                                       now - last_title_time, stats.total_time_ms);
            glfwSetWindowTitle(g_window, title.c_str());
            last_title_time = now;
            frame_count = 0;
        }
        if (glfwGetKey(g_window, GLFW_KEY_ESCAPE) == GLFW_PRESS) {
            // This only sets the flag; the loop ends at its next condition check, and main then
            // runs cleanup.
            glfwSetWindowShouldClose(g_window, GLFW_TRUE);
        }
    }
    SLV_INFO("Exiting render loop");
}

void cleanup() {
    SLV_INFO("Cleaning up...");
    // The renderer and then the scene release their GL objects while the
    // context still exists.
    if (g_renderer) {
        // This also runs for a renderer whose initialize failed, since main calls cleanup in that
        // case too.
        g_renderer->shutdown();
        g_renderer.reset();
    }
    g_scene.reset();
    if (g_window != nullptr) {
        glfwDestroyWindow(g_window);
        g_window = nullptr;  // a second cleanup (after an exception) finds nothing
        glfwTerminate();
    }
    SLV_INFO("Cleanup complete");
}
