#pragma once

// Building blocks the two demo scenes share: both are the same Cornell box of
// side 4 around the origin, open towards +Z where the camera stands, with the
// same tall box, camera placement and point light.

#include <cstdint>
#include <memory>

#include <glm/glm.hpp>

#include "scene/material.h"

namespace slv {
class Mesh;
}

// A material with the given fields; the others keep their initial values.
std::shared_ptr<slv::Material> make_material(const glm::vec3& albedo, const glm::vec3& emission,
                                             float metallic, float roughness,
                                             slv::MaterialType type);

// Uploads the mesh and adds it to g_scene. A failed upload is logged by the
// mesh and the mesh is added all the same.
void add_uploaded_mesh(const std::shared_ptr<slv::Mesh>& mesh);

// Material indices of the room's surfaces.
struct CornellMaterials {
    uint32_t white;        // floor, ceiling and the tall box
    uint32_t red;          // left wall
    uint32_t green;        // right wall
    uint32_t light_panel;  // emissive ceiling panel
    uint32_t back_wall;
};

// Adds the white, red, green and light-panel materials to g_scene in this
// order (indices 0 to 3 of both demos); the back wall starts out white.
CornellMaterials add_cornell_materials();

// Adds, in this order, floor, ceiling, back wall, left wall, right wall, the
// light panel and the tall box to g_scene.
void add_cornell_room(const CornellMaterials& materials);

// Creates g_camera from the fly-camera state and gives it to g_scene.
void create_demo_camera(float fov_degrees);

// The point light under the ceiling panel.
void add_demo_light();
