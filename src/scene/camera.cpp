/*
 * Turns eye, target, up and lens settings into view and projection matrices on demand. Setters
 * only store values and raise a dirty flag, so several changes in a row cost one rebuild. The
 * matrix getters run the matching refresh first, which replaces the cached matrix only if the new
 * one is finite. The direction getters bypass that cache and work from the stored vectors.
 */
#include "scene/camera.h"

#include <cmath>

#include "util/logger.h"
#include "util/math_utils.h"

namespace slv {

namespace {

constexpr float kPi = 3.14159265358979323846f;

bool is_finite(const glm::mat4& m) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            if (!std::isfinite(m[c][r])) {
                return false;
            }
        }
    }
    return true;
}

// Maps the box to the -1 to 1 clip cube, looking down -Z. With n = 1 and f = 3, m[2][2] is -1 and
// m[3][2] is -2, so z = -1 lands on -1 and z = -3 on 1. Indices are column first, so m[3] is the
// translation. Equal bounds divide by zero, which refresh_projection_ catches.
glm::mat4 orthographic(float l, float r, float b, float t, float n, float f) {
    glm::mat4 m(0.0f);
    m[0][0] = 2.0f / (r - l);
    m[1][1] = 2.0f / (t - b);
    m[2][2] = -2.0f / (f - n);
    m[3][0] = -(r + l) / (r - l);
    m[3][1] = -(t + b) / (t - b);
    m[3][2] = -(f + n) / (f - n);
    m[3][3] = 1.0f;
    return m;
}

}  // namespace

// Must agree with the 45 degree default of fov_degrees_, as the two fields hold the same angle.
Camera::Camera() : fov_(kPi / 4.0f) {}

void Camera::set_perspective(float fov_degrees, float aspect, float near, float far) {
    fov_ = fov_degrees * kPi / 180.0f;
    fov_degrees_ = fov_degrees;
    aspect_ = aspect;
    near_ = near;
    far_ = far;
    projection_type_ = 0;
    projection_dirty_ = true;
}

// Near and far are shared with the perspective projection, so each of the two setters overwrites
// the other's values.
void Camera::set_orthographic(float left, float right, float bottom, float top, float near,
                              float far) {
    left_ = left;
    right_ = right;
    bottom_ = bottom;
    top_ = top;
    near_ = near;
    far_ = far;
    projection_type_ = 1;
    projection_dirty_ = true;
}

// Leaves the projection type alone: on an orthographic camera the angle is stored but has no
// effect until set_perspective, which replaces it.
void Camera::set_fov(float fov_degrees) {
    fov_ = fov_degrees * kPi / 180.0f;
    fov_degrees_ = fov_degrees;
    projection_dirty_ = true;
}

void Camera::set_aspect(float aspect) {
    aspect_ = aspect;
    projection_dirty_ = true;
}

void Camera::set_position(const glm::vec3& position) {
    position_ = position;
    view_dirty_ = true;
}

void Camera::set_target(const glm::vec3& target) {
    target_ = target;
    view_dirty_ = true;
}

void Camera::set_up(const glm::vec3& up) {
    up_ = up;
    view_dirty_ = true;
}

void Camera::refresh_view_() const {
    if (!view_dirty_) {
        return;
    }
    // Cleared before the check, so a degenerate view warns once per change and not on every getter
    // call.
    view_dirty_ = false;
    const glm::mat4 view = MathUtils::look_at(position_, target_, up_);
    if (!is_finite(view)) {
        SLV_WARN(
            "Degenerate camera view (position on target or up along the view); keeping the "
            "previous view matrix");
        return;
    }
    view_matrix_ = view;
}

void Camera::refresh_projection_() const {
    if (!projection_dirty_) {
        return;
    }
    projection_dirty_ = false;
    const glm::mat4 projection = projection_type_ == 0
                                     ? MathUtils::perspective(fov_, aspect_, near_, far_)
                                     : orthographic(left_, right_, bottom_, top_, near_, far_);
    if (!is_finite(projection)) {
        SLV_WARN("Degenerate camera projection; keeping the previous projection matrix");
        return;
    }
    projection_matrix_ = projection;
}

glm::mat4 Camera::get_view_matrix() const {
    refresh_view_();
    return view_matrix_;
}

glm::mat4 Camera::get_projection_matrix() const {
    refresh_projection_();
    return projection_matrix_;
}

glm::mat4 Camera::get_view_projection_matrix() const {
    refresh_view_();
    // The view is applied first to a column vector. The left operand refreshes itself; the view is
    // read straight from the cache and needs the call above.
    return get_projection_matrix() * view_matrix_;
}

glm::vec3 Camera::get_forward() const { return MathUtils::normalize(target_ - position_); }

glm::vec3 Camera::get_right() const {
    return MathUtils::normalize(MathUtils::cross(get_forward(), up_));
}

// Right and forward are perpendicular unit vectors, so the cross product needs no normalizing.
// With the defaults, forward (0, 0, -1) and right (1, 0, 0) give (0, 1, 0).
glm::vec3 Camera::get_up() const { return MathUtils::cross(get_right(), get_forward()); }

}  // namespace slv
