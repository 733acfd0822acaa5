/*
 * Walks a scene's vertices into a box in world space, and keeps a fly camera whose position, yaw
 * and pitch can be driven by input or set to fit such a box. A flag shared by the methods records
 * whether the view is still the starting one: while it holds, the target is the stored start
 * target, and after a move, turn or framing it is derived from the angles. Applying the camera
 * copies the resulting position and target into a scene camera, so changes show there only after
 * that call.
 */
#include "viewer_camera.h"

#include <algorithm>
#include <cmath>

#include "scene/camera.h"
#include "scene/scene.h"
#include "shell/demo_shell.h"

namespace {

constexpr double kRadiansToDegrees = 57.29577951308232;
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr float kSpeedStep = 1.25f;
// Keeps a scroll wheel from running the speed to zero or to infinity.
constexpr float kMinSpeed = 1e-4f;
constexpr float kMaxSpeed = 1e5f;

const glm::vec3 kWorldUp(0.0f, 1.0f, 0.0f);

}  // namespace

SceneBounds scene_bounds(const slv::Scene& scene) {
    SceneBounds bounds;
    for (const auto& mesh : scene.get_meshes()) {
        if (!mesh) {
            continue;
        }
        const glm::mat4& transform = mesh->get_transform();
        for (const slv::Vertex& vertex : mesh->get_vertices()) {
            const glm::vec3 p = glm::vec3(transform * glm::vec4(vertex.position, 1.0f));
            bounds.min = bounds.empty() ? p : glm::min(bounds.min, p);
            bounds.max = bounds.empty() ? p : glm::max(bounds.max, p);
        }
    }
    return bounds;
}

ViewerCamera::ViewerCamera(const slv::Camera& start, float speed, float degrees_per_screen_unit)
    : position_(start.get_position()),
      speed_(speed),
      sensitivity_(degrees_per_screen_unit),
      start_position_(start.get_position()),
      start_target_(start.get_target()) {
    const glm::vec3 view = start_target_ - start_position_;
    const float length = glm::length(view);
    // Coinciding or non-finite points give no direction, so the default yaw of -90 and pitch of 0
    // stay. Otherwise a view along -Z gives atan2(-1, 0), which is also -90.
    if (length > 0.0f && std::isfinite(length)) {
        const glm::dvec3 d = glm::dvec3(view / length);
        yaw_ = static_cast<float>(std::atan2(d.z, d.x) * kRadiansToDegrees);
        pitch_ = clamp_fly_camera_pitch(static_cast<float>(std::asin(d.y) * kRadiansToDegrees));
    }
    start_yaw_ = yaw_;
    start_pitch_ = pitch_;
}

glm::vec3 ViewerCamera::target() const {
    return at_start_ ? start_target_ : position_ + fly_camera_front(yaw_, pitch_);
}

void ViewerCamera::move(const glm::dvec3& seconds) {
    if (seconds == glm::dvec3(0.0)) {
        return;
    }
    const glm::vec3 front = fly_camera_front(yaw_, pitch_);
    // Needs front not parallel to the world's up, or the cross product is zero and normalize
    // yields NaN; the pitch clamp matters here.
    const glm::vec3 right = glm::normalize(glm::cross(front, kWorldUp));
    const glm::vec3 step = right * static_cast<float>(seconds.x) +
                           kWorldUp * static_cast<float>(seconds.y) +
                           front * static_cast<float>(seconds.z);
    position_ += step * speed_;
    at_start_ = false;
}

void ViewerCamera::turn(double dx, double dy) {
    if (dx == 0.0 && dy == 0.0) {
        return;
    }
    yaw_ += static_cast<float>(dx) * sensitivity_;
    // Subtracted because dy grows downwards: at sensitivity 0.1, a dy of 50 lowers the pitch by 5
    // degrees.
    pitch_ = clamp_fly_camera_pitch(pitch_ - static_cast<float>(dy) * sensitivity_);
    at_start_ = false;
}

void ViewerCamera::change_speed(double notches) {
    const float factor = static_cast<float>(std::pow(kSpeedStep, notches));
    // An overflowing power leaves the speed unchanged; two notches give a factor of 1.5625.
    if (std::isfinite(factor)) {
        speed_ = std::clamp(speed_ * factor, kMinSpeed, kMaxSpeed);
    }
}

// Speed is kept as it is.
void ViewerCamera::reset() {
    position_ = start_position_;
    yaw_ = start_yaw_;
    pitch_ = start_pitch_;
    at_start_ = true;
}

float ViewerCamera::frame(const SceneBounds& bounds, float fov_degrees, float aspect) {
    if (bounds.empty()) {
        return 0.0f;
    }
    const glm::vec3 centre = 0.5f * (bounds.min + bounds.max);
    const float radius = 0.5f * glm::length(bounds.max - bounds.min);
    // The narrower of the vertical and the horizontal field decides.
    const double half_vertical = 0.5 * fov_degrees * kDegreesToRadians;
    const double half_horizontal = std::atan(std::tan(half_vertical) * aspect);
    const double half = std::min(half_vertical, half_horizontal);
    // Sine, not tangent, because the edge of the view must touch the sphere: a 60 degree field at
    // aspect 1 gives half = 30 and a distance of twice the radius, so the return value is three
    // radii.
    const float distance = static_cast<float>(radius / std::sin(half));
    position_ = centre - fly_camera_front(yaw_, pitch_) * distance;
    at_start_ = false;
    return distance + radius;
}

void ViewerCamera::apply_to(slv::Camera& camera) const {
    camera.set_position(position_);
    camera.set_target(target());
}
