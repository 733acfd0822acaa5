#include "bvh_texel_views.h"

#include <glad/gl.h>

#include "core/raytracer.h"

namespace slv::bench {
namespace {

constexpr GLuint kStorageBindings[2] = {2, 3};  // nodes, triangles
constexpr GLuint kUnits[2] = {RayTracer::kBvhNodeTexelUnit, RayTracer::kBvhTriangleTexelUnit};

}  // namespace

BvhTexelViews::BvhTexelViews() {
    for (int i = 0; i < 2; ++i) {
        GLint buffer = 0;
        glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, kStorageBindings[i], &buffer);
        if (buffer == 0) {
            continue;
        }
        glGenTextures(1, &views_[i]);
        glActiveTexture(GL_TEXTURE0 + kUnits[i]);
        glBindTexture(GL_TEXTURE_BUFFER, views_[i]);
        glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32UI, static_cast<GLuint>(buffer));
    }
    glActiveTexture(GL_TEXTURE0);
}

BvhTexelViews::~BvhTexelViews() {
    for (int i = 0; i < 2; ++i) {
        if (views_[i] != 0) {
            glActiveTexture(GL_TEXTURE0 + kUnits[i]);
            glBindTexture(GL_TEXTURE_BUFFER, 0);
            glDeleteTextures(1, &views_[i]);
        }
    }
    glActiveTexture(GL_TEXTURE0);
}

}  // namespace slv::bench
