/*
 * Looks up which buffer each storage binding holds at the moment, makes a buffer texture over it
 * and binds that to the paired texture unit; destruction clears the same units. The table and the
 * handle array share their index, which ties binding, unit and view together.
 */
#include "record_texel_views.h"

#include <glad/gl.h>

#include "core/raytracer.h"
#include "core/scene_data_sync.h"
#include "resource/resource_manager.h"

namespace slv::bench {
namespace {

struct View {
    GLuint storage_binding;
    uint32_t unit;
};

constexpr View kViewsOf[] = {
    {2, RayTracer::kBvhNodeTexelUnit},
    {3, RayTracer::kBvhTriangleTexelUnit},
    {4, RayTracer::kBvhAttributeTexelUnit},
    {SceneDataSync::kMaterialBinding, SceneDataSync::kMaterialTexelUnit},
    {SceneDataSync::kLightBinding, SceneDataSync::kLightTexelUnit},
    {RayTracer::kEmitterTableBinding, RayTracer::kEmitterTexelUnit},
};

// Queries through the copy-read target, so the storage bindings being inspected stay as they are.
GLint64 buffer_bytes(GLuint buffer) {
    GLint64 bytes = 0;
    glBindBuffer(GL_COPY_READ_BUFFER, buffer);
    glGetBufferParameteri64v(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &bytes);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return bytes;
}

}  // namespace

RecordTexelViews::RecordTexelViews() {
    // The table's length is deduced but the member array's is fixed, so a row added without
    // raising kViews stops the build.
    static_assert(sizeof(kViewsOf) / sizeof(kViewsOf[0]) == kViews);
    auto& resources = ResourceManager::instance();
    for (int i = 0; i < kViews; ++i) {
        GLint buffer = 0;
        glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, kViewsOf[i].storage_binding, &buffer);
        // A skipped entry keeps an empty handle, which tells the destructor to leave that unit
        // alone.
        if (buffer == 0 || buffer_bytes(static_cast<GLuint>(buffer)) < 16) {
            continue;
        }
        views_[i] = TextureHandle(resources.create_buffer_texture(static_cast<uint32_t>(buffer)));
        resources.bind_buffer_texture(views_[i].get(), kViewsOf[i].unit);
    }
}

RecordTexelViews::~RecordTexelViews() {
    auto& resources = ResourceManager::instance();
    for (int i = 0; i < kViews; ++i) {
        if (views_[i]) {
            resources.bind_buffer_texture(0, kViewsOf[i].unit);
        }
    }
}

}  // namespace slv::bench
