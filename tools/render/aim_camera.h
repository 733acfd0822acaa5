#pragma once

#include <optional>

#include <glm/glm.hpp>

#include "scene/camera.h"

// Moves a scene's camera to the view given on a command line (--camera-pos,
// --camera-target, --fov); what is not given stays as the scene set it.
inline void aim_camera(slv::Camera& camera, const std::optional<glm::vec3>& position,
                       const std::optional<glm::vec3>& target,
                       const std::optional<float>& fov_degrees) {
    if (position) {
        camera.set_position(*position);
    }
    if (target) {
        camera.set_target(*target);
    }
    if (fov_degrees) {
        camera.set_fov(*fov_degrees);
    }
}
