#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "scene/camera.h"
#include "scene/environment_light.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/mesh.h"

namespace slv {

// What the renderer draws: one camera and three ordered lists. The order is
// data: a mesh names its material by position in the material list, and the
// ray tracer packs materials and lights and builds the BVH in list order.
// The scene shares everything it lists and checks nothing (duplicates and
// empty pointers are kept as given). It tracks no changes: whoever changes
// the scene tells the renderer (Renderer::notify_scene_changed).
class Scene {
  public:
    Scene();
    ~Scene();

    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Each returns the position of the new element in its list.
    uint32_t add_mesh(std::shared_ptr<Mesh> mesh);
    uint32_t add_material(std::shared_ptr<Material> material);
    uint32_t add_light(std::shared_ptr<Light> light);
    // Replaces the camera; an empty pointer is refused (error logged) so the
    // scene always has one.
    void set_camera(std::shared_ptr<Camera> camera);
    // The light of rays that leave the scene; an empty pointer (the default)
    // leaves the background black. clear() keeps it, like the camera.
    void set_environment_light(std::shared_ptr<EnvironmentLight> light) {
        environment_light_ = std::move(light);
    }

    // Empties the mesh, material and light lists in this order; the camera
    // stays.
    void clear();
    // Hook for per-frame animation; the scene has none.
    void update(float delta_time);

    const std::shared_ptr<Camera>& get_camera() const { return camera_; }
    const std::vector<std::shared_ptr<Mesh>>& get_meshes() const { return meshes_; }
    const std::vector<std::shared_ptr<Material>>& get_materials() const { return materials_; }
    const std::vector<std::shared_ptr<Light>>& get_lights() const { return lights_; }
    const std::shared_ptr<EnvironmentLight>& get_environment_light() const {
        return environment_light_;
    }

  private:
    std::shared_ptr<Camera> camera_;
    std::vector<std::shared_ptr<Mesh>> meshes_;
    std::vector<std::shared_ptr<Material>> materials_;
    std::vector<std::shared_ptr<Light>> lights_;
    std::shared_ptr<EnvironmentLight> environment_light_;
};

}  // namespace slv
