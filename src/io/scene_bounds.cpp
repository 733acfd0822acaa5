#include "io/scene_bounds.h"

#include <algorithm>
#include <cmath>

#include "scene/camera.h"
#include "scene/scene.h"

namespace slv {

namespace {

constexpr float kFramingFovDegrees = 45.0f;
// A little room around the scene, so its outline does not touch the edge.
constexpr float kFramingMargin = 1.1f;
// A scene of a single point or a flat one still needs a box to frame.
constexpr float kMinRadius = 1e-3f;

}  // namespace

SceneBounds world_bounds(const Scene& scene) {
    SceneBounds bounds;
    for (const auto& mesh : scene.get_meshes()) {
        if (!mesh) {
            continue;
        }
        const glm::mat4& transform = mesh->get_transform();
        const auto& vertices = mesh->get_vertices();
        for (const uint32_t index : mesh->get_indices()) {
            if (index < vertices.size()) {
                bounds.add(glm::vec3(transform * glm::vec4(vertices[index].position, 1.0f)));
            }
        }
    }
    return bounds;
}

std::shared_ptr<Camera> framing_camera(const SceneBounds& bounds, float aspect) {
    const glm::vec3 centre = bounds.empty() ? glm::vec3(0.0f) : bounds.centre();
    const glm::vec3 half = bounds.empty()
                               ? glm::vec3(1.0f)
                               : glm::max((bounds.max - bounds.min) * 0.5f, glm::vec3(kMinRadius));
    const float tan_y = std::tan(glm::radians(kFramingFovDegrees) * 0.5f);
    const float tan_x = tan_y * aspect;
    // Seen from centre + (0, 0, d), the front face of the box is at depth
    // d - half.z, and its edges must fit the field of view there.
    const float distance = half.z + std::max(half.x / tan_x, half.y / tan_y) * kFramingMargin;
    auto camera = std::make_shared<Camera>();
    camera->set_position(centre + glm::vec3(0.0f, 0.0f, distance));
    camera->set_target(centre);
    camera->set_up(glm::vec3(0.0f, 1.0f, 0.0f));
    camera->set_perspective(kFramingFovDegrees, aspect, (distance - half.z) * 0.5f,
                            (distance + half.z) * 1.5f);
    return camera;
}

float far_plane_beyond(const SceneBounds& bounds, const glm::vec3& eye, float near) {
    if (bounds.empty()) {
        return near * 1e4f;
    }
    const float reach = glm::length(bounds.centre() - eye) + bounds.radius();
    // Twice the reach keeps the depth range honest if the camera moves a
    // little; at least a little past the near plane.
    return std::max(reach * 2.0f, near * 2.0f);
}

}  // namespace slv
