#pragma once

#include <limits>
#include <memory>

#include <glm/glm.hpp>

namespace slv {

class Camera;
class Scene;

// An axis-aligned box around world-space points.
struct SceneBounds {
    glm::vec3 min{std::numeric_limits<float>::max()};
    glm::vec3 max{std::numeric_limits<float>::lowest()};

    bool empty() const { return min.x > max.x; }
    void add(const glm::vec3& point) {
        min = glm::min(min, point);
        max = glm::max(max, point);
    }
    glm::vec3 centre() const { return (min + max) * 0.5f; }
    // Half the diagonal: the radius of a sphere around the box.
    float radius() const { return glm::length(max - min) * 0.5f; }
};

// The world-space bounds of every vertex a triangle of the scene's meshes
// uses, each through its mesh's transform.
SceneBounds world_bounds(const Scene& scene);

// A perspective camera (45 degrees vertically) that looks down -Z at the
// centre of `bounds` from where the box fits the view with a little margin,
// with near and far planes close around the box.
std::shared_ptr<Camera> framing_camera(const SceneBounds& bounds, float aspect);

// A far plane beyond everything in `bounds` as seen from `eye`, for a camera
// whose file asks for an infinite one.
float far_plane_beyond(const SceneBounds& bounds, const glm::vec3& eye, float near);

}  // namespace slv
