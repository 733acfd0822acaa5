#pragma once

#include <cstdint>

#include <glm/glm.hpp>

namespace slv {

// Look-at camera with a perspective or orthographic projection. The view and
// projection matrices are cached and rebuilt by the first getter after a change.
class Camera {
  public:
    Camera();

    void set_perspective(float fov_degrees, float aspect, float near, float far);
    void set_orthographic(float left, float right, float bottom, float top, float near, float far);
    // Change one parameter of the perspective projection, keeping the others.
    void set_fov(float fov_degrees);
    void set_aspect(float aspect);
    void set_position(const glm::vec3& position);
    void set_target(const glm::vec3& target);
    void set_up(const glm::vec3& up);

    glm::mat4 get_view_matrix() const;
    glm::mat4 get_projection_matrix() const;
    glm::mat4 get_view_projection_matrix() const;

    glm::vec3 get_forward() const;
    glm::vec3 get_right() const;
    glm::vec3 get_up() const;

    const glm::vec3& get_position() const { return position_; }
    const glm::vec3& get_target() const { return target_; }
    // The vertical field of view exactly as it was given, in degrees.
    float get_fov_degrees() const { return fov_degrees_; }
    float get_aspect() const { return aspect_; }
    float get_near() const { return near_; }
    float get_far() const { return far_; }

  private:
    void refresh_view_() const;
    void refresh_projection_() const;

    glm::vec3 position_{0.0f, 0.0f, 5.0f};
    glm::vec3 target_{0.0f, 0.0f, 0.0f};
    glm::vec3 up_{0.0f, 1.0f, 0.0f};
    int32_t projection_type_ = 0;
    float fov_;                  // radians
    float fov_degrees_ = 45.0f;  // as given, so it can be handed on unrounded
    float aspect_ = 16.0f / 9.0f;
    float left_ = -1.0f;
    float right_ = 1.0f;
    float bottom_ = -1.0f;
    float top_ = 1.0f;
    float near_ = 0.1f;
    float far_ = 100.0f;
    // Degenerate input (eye on the target, up along the view, near == far)
    // keeps the last valid matrix; before any valid one that is the identity.
    mutable glm::mat4 view_matrix_{1.0f};
    mutable glm::mat4 projection_matrix_{1.0f};
    mutable bool view_dirty_ = true;
    mutable bool projection_dirty_ = true;
};

}  // namespace slv
