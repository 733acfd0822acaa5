/*
 * Wraps the buffers found at two storage bindings in buffer textures on construction and clears
 * their texture units on destruction, so an instance has to stay alive across the dispatches that
 * sample through it.
 */
#include "bvh_texel_views.h"

#include <glad/gl.h>

#include "core/raytracer.h"
#include "resource/resource_manager.h"

namespace slv::bench {

namespace {
constexpr GLuint kStorageBindings[2] = {2, 3};  // nodes, triangles
constexpr uint32_t kUnits[2] = {RayTracer::kBvhNodeTexelUnit, RayTracer::kBvhTriangleTexelUnit};
}  // namespace

BvhTexelViews::BvhTexelViews() {
    auto& resources = ResourceManager::instance();
    for (int i = 0; i < 2; ++i) {
        GLint buffer = 0;
        glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, kStorageBindings[i], &buffer);
        if (buffer == 0) {
            continue;
        }
        views_[i] = TextureHandle(resources.create_buffer_texture(static_cast<uint32_t>(buffer)));
        resources.bind_buffer_texture(views_[i].get(), kUnits[i]);
    }
}

BvhTexelViews::~BvhTexelViews() {
    auto& resources = ResourceManager::instance();
    // Only units filled by the constructor are cleared. The handles in views_ are destroyed after
    // this body, so each texture is unbound before its handle goes.
    for (int i = 0; i < 2; ++i) {
        if (views_[i]) {
            resources.bind_buffer_texture(0, kUnits[i]);
        }
    }
}

}  // namespace slv::bench
