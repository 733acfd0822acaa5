/*
 * Turns mouse and keyboard state into camera motion. process_input samples GLFW,
 * apply_fly_camera_input updates the globals and g_camera, and the renderer is notified only when
 * something changed. Heading and elevation are the lasting view state: the direction is rebuilt
 * from them every frame, and steps are scaled by elapsed time so that speed does not depend on the
 * frame rate.
 */
#include "shell/demo_shell.h"

#include "util/gl.h"

#include <GLFW/glfw3.h>

#include <cmath>

#include "core/renderer.h"
#include "scene/camera.h"
#include "scene/scene.h"

// Position and target must agree with the starting angles: yaw -90 and pitch 0 also look down -Z
// from here. Otherwise the view would jump at the first input, when the target is rebuilt from the
// angles.
glm::vec3 g_cameraPos(0.0f, 0.0f, 4.5f);
glm::vec3 g_cameraTarget(0.0f, 0.0f, 0.0f);
glm::vec3 g_cameraUp(0.0f, 1.0f, 0.0f);
glm::vec3 g_worldUp(0.0f, 1.0f, 0.0f);
float g_yaw = -90.0f;
float g_pitch = 0.0f;
float g_moveSpeed = 2.5f;
float g_mouseSensitivity = 0.1f;
bool g_firstMouse = true;
// These values are never used as a drag origin, because g_firstMouse starts true and the first
// press overwrites them.
double g_lastX = 400.0;
double g_lastY = 400.0;
float g_lastFrame = 0.0f;

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
// At 90 degrees the view would be parallel to g_worldUp, and their cross product, needed for the
// right vector, would have no direction.
constexpr float kPitchLimit = 89.0f;

// Turns the view by the cursor motion since the previous sample of the drag.
bool apply_mouse_look(const FlyCameraInput& input) {
    if (!input.left_button) {
        g_firstMouse = true;  // the next press starts a fresh drag without a jump
        return false;
    }
    if (g_firstMouse) {
        // Starting from the current cursor makes both offsets zero, so the press itself turns
        // nothing.
        g_lastX = input.cursor_x;
        g_lastY = input.cursor_y;
        g_firstMouse = false;
    }
    const float x_offset = static_cast<float>(input.cursor_x - g_lastX);
    const float y_offset = static_cast<float>(g_lastY - input.cursor_y);  // screen y grows down
    g_lastX = input.cursor_x;
    g_lastY = input.cursor_y;
    if (x_offset == 0.0f && y_offset == 0.0f) {
        return false;
    }
    // Dragging 50 right and 30 up turns yaw from -90 to -85 and pitch from 0 to 3. Yaw is not
    // wrapped, as sine and cosine repeat anyway. Motion beyond the pitch limit is dropped, so
    // dragging back responds at once.
    g_yaw += x_offset * g_mouseSensitivity;
    g_pitch = clamp_fly_camera_pitch(g_pitch + y_offset * g_mouseSensitivity);
    return true;
}

}  // namespace

float clamp_fly_camera_pitch(float pitch) {
    if (pitch > kPitchLimit) {
        return kPitchLimit;
    }
    if (pitch < -kPitchLimit) {
        return -kPitchLimit;
    }
    return pitch;
}

glm::vec3 fly_camera_front(float yaw_degrees, float pitch_degrees) {
    const double yaw = static_cast<double>(yaw_degrees * kDegreesToRadians);
    const double pitch = static_cast<double>(pitch_degrees * kDegreesToRadians);
    // Yaw turns around the Y axis and cos(pitch) shrinks the horizontal part as the view tilts.
    // Yaw 0 looks along +X, yaw 90 along +Z.
    const glm::vec3 front(static_cast<float>(std::cos(yaw) * std::cos(pitch)),
                          static_cast<float>(std::sin(pitch)),
                          static_cast<float>(std::sin(yaw) * std::cos(pitch)));
    return glm::normalize(front);
}

bool apply_fly_camera_input(const FlyCameraInput& input) {
    const float delta = input.now - g_lastFrame;
    // Updated even on idle frames, so time without input does not build up into one large step. A
    // frame of 0.016 seconds moves 0.04 units at the default speed.
    g_lastFrame = input.now;
    const float velocity = g_moveSpeed * delta;

    // Must run before the direction is computed, so that movement follows this frame's turn.
    bool changed = apply_mouse_look(input);

    const glm::vec3 front = fly_camera_front(g_yaw, g_pitch);
    const glm::vec3 right = glm::normalize(glm::cross(front, g_worldUp));
    // Flying, not walking: W and S follow the full view direction. Opposite
    // keys cancel out but still count as a change.
    glm::vec3 position = g_cameraPos;
    if (input.forward) {
        position += front * velocity;
        changed = true;
    }
    if (input.back) {
        position -= front * velocity;
        changed = true;
    }
    if (input.left) {
        position -= right * velocity;
        changed = true;
    }
    if (input.right) {
        position += right * velocity;
        changed = true;
    }
    if (!changed) {
        return false;
    }
    g_cameraPos = position;
    // Without a camera the globals still change, which lets the arithmetic run on its own. The
    // target is one unit ahead, since front has length 1.
    if (g_camera) {
        g_camera->set_position(position);
        g_camera->set_target(position + front);
    }
    return true;
}

void process_input() {
    FlyCameraInput input;
    input.now = static_cast<float>(glfwGetTime());
    input.left_button = glfwGetMouseButton(g_window, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS;
    // The cursor matters only during a drag; apply_mouse_look ignores it while the button is up.
    if (input.left_button) {
        glfwGetCursorPos(g_window, &input.cursor_x, &input.cursor_y);
    }
    input.forward = glfwGetKey(g_window, GLFW_KEY_W) == GLFW_PRESS;
    input.back = glfwGetKey(g_window, GLFW_KEY_S) == GLFW_PRESS;
    input.left = glfwGetKey(g_window, GLFW_KEY_A) == GLFW_PRESS;
    input.right = glfwGetKey(g_window, GLFW_KEY_D) == GLFW_PRESS;

    // A renderer that never came up has no ray tracer to restart.
    if (apply_fly_camera_input(input) && g_renderer && g_renderer->is_initialized() && g_scene) {
        // The input is applied first in the condition, so the camera moves even when there is no
        // renderer to notify.
        g_renderer->notify_scene_changed(*g_scene);
    }
}
