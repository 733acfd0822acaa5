/*
 * Keeps the scene's shared objects in lists whose positions are the indices handed back to
 * callers; clear() empties them, and numbering starts again at 0.
 */
#include "scene/scene.h"

#include <utility>

#include "util/logger.h"

namespace slv {

namespace {

template <typename T>
uint32_t append(std::vector<std::shared_ptr<T>>& list, std::shared_ptr<T> element) {
    // The position is read after the push: the first element makes the size 1 and returns 0.
    list.push_back(std::move(element));
    return static_cast<uint32_t>(list.size() - 1);
}

}  // namespace

Scene::Scene() : camera_(std::make_shared<Camera>()) {}

// Meshes go first; an uploaded one that only the scene still held deletes its GL objects here, so
// the context must be current.
Scene::~Scene() {
    clear();
    camera_.reset();
}

uint32_t Scene::add_mesh(std::shared_ptr<Mesh> mesh) { return append(meshes_, std::move(mesh)); }

uint32_t Scene::add_material(std::shared_ptr<Material> material) {
    return append(materials_, std::move(material));
}

uint32_t Scene::add_light(std::shared_ptr<Light> light) {
    return append(lights_, std::move(light));
}

void Scene::set_camera(std::shared_ptr<Camera> camera) {
    // The passes read the camera every frame; a scene is never without one.
    if (!camera) {
        SLV_ERROR("Cannot set scene camera: camera is empty");
        return;
    }
    camera_ = std::move(camera);
}

void Scene::clear() {
    meshes_.clear();
    materials_.clear();
    lights_.clear();
}

void Scene::update(float /*delta_time*/) {}

}  // namespace slv
