#pragma once

#include <glm/glm.hpp>

namespace slv {
class Camera;
class Scene;
}  // namespace slv

// Axis-aligned box around a scene's triangles; empty when min > max.
struct SceneBounds {
    glm::vec3 min{1.0f};
    glm::vec3 max{-1.0f};
    bool empty() const { return min.x > max.x; }
};

// The bounds of every mesh's vertices, moved by the mesh's transform.
SceneBounds scene_bounds(const slv::Scene& scene);

// The viewer's fly camera: a position, a heading and an elevation in the
// demo shell's convention (yaw -90 and pitch 0 look down -Z), with the same
// view direction and pitch limit as the demos, and a speed. It starts at the
// view of a scene camera and writes itself into one.
class ViewerCamera {
  public:
    ViewerCamera(const slv::Camera& start, float speed, float degrees_per_screen_unit);

    // Moves along the camera's right, the world's up and the view direction,
    // by speed times the seconds given per axis (see MotionKeys::advance).
    void move(const glm::dvec3& seconds);
    // Turns by a cursor motion in screen units (y grows downwards).
    void turn(double dx, double dy);
    // Speed times 1.25 per notch (negative notches slow down).
    void change_speed(double notches);
    // Back to the start view.
    void reset();
    // Keeps the view direction and backs off along it until the bounds'
    // sphere fits into the field of view. Returns the distance from the new
    // position to the far side of the sphere (what the far plane must reach).
    float frame(const SceneBounds& bounds, float fov_degrees, float aspect);

    // Position and target into `camera`.
    void apply_to(slv::Camera& camera) const;

    glm::vec3 position() const { return position_; }
    // The start target itself until the camera moves or turns, so that an
    // untouched camera gives exactly the scene's own view.
    glm::vec3 target() const;
    float speed() const { return speed_; }

  private:
    glm::vec3 position_;
    float yaw_ = -90.0f;
    float pitch_ = 0.0f;
    float speed_;
    float sensitivity_;
    bool at_start_ = true;

    glm::vec3 start_position_;
    glm::vec3 start_target_;
    float start_yaw_ = -90.0f;
    float start_pitch_ = 0.0f;
};
