#include "core/screen_blit.h"

#include <array>

#include "resource/buffer.h"
#include "resource/resource_manager.h"
#include "resource/shader.h"
#include "util/gl.h"
#include "util/logger.h"

namespace slv {

namespace {

// Two counter-clockwise triangles over clip space: x, y, u, v per vertex.
// Texture coordinate (0, 0) is the lower-left corner, so texture row 0 is
// shown at the bottom.
constexpr std::array<float, 24> kQuadVertices = {
    -1.0f, -1.0f, 0.0f, 0.0f,  //
    1.0f,  -1.0f, 1.0f, 0.0f,  //
    1.0f,  1.0f,  1.0f, 1.0f,  //
    -1.0f, -1.0f, 0.0f, 0.0f,  //
    1.0f,  1.0f,  1.0f, 1.0f,  //
    -1.0f, 1.0f,  0.0f, 1.0f,  //
};
constexpr GLsizei kQuadVertexCount = 6;
constexpr GLsizei kQuadStride = 4 * sizeof(float);
static_assert(sizeof(kQuadVertices) == 96, "the quad is six vertices of 16 bytes");

}  // namespace

ScreenBlit::~ScreenBlit() { release(); }

bool ScreenBlit::initialize(const std::shared_ptr<Shader>& shader) {
    if (initialized_) {
        SLV_WARN("ScreenBlit already initialized");
        return true;
    }
    shader_ = shader;
    create_quad_();
    initialized_ = true;
    SLV_INFO("ScreenBlit initialized successfully");
    return true;
}

void ScreenBlit::create_quad_() {
    auto& resources = ResourceManager::instance();
    vao_ = VertexArrayHandle(resources.create_vertex_array());
    glBindVertexArray(vao_.get());

    BufferDescription desc{};
    desc.type = BufferType::Vertex;
    desc.usage = BufferUsage::Static;
    desc.size = sizeof(kQuadVertices);
    desc.data = kQuadVertices.data();
    vbo_ = BufferHandle(resources.create_buffer(desc));

    glBindBuffer(GL_ARRAY_BUFFER, vbo_.get());
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, kQuadStride, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, kQuadStride,
                          reinterpret_cast<const void*>(2 * sizeof(float)));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void ScreenBlit::blit(uint32_t texture, int x, int y, uint32_t width, uint32_t height) {
    if (!initialized_) {
        SLV_ERROR("ScreenBlit not initialized");
        return;
    }
    // Drawing without the blit program would run whatever program is current
    // (the G-buffer's, in a frame) over the window, so nothing is drawn.
    if (!shader_ || !shader_->is_valid()) {
        SLV_ERROR("Screen blit shader not loaded");
        return;
    }
    glViewport(x, y, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    glDisable(GL_DEPTH_TEST);
    shader_->use();
    shader_->set_int("u_texture", 0);
    shader_->set_float("u_exposure", exposure_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindVertexArray(vao_.get());
    glDrawArrays(GL_TRIANGLES, 0, kQuadVertexCount);
    glBindVertexArray(0);
    // The frame's other passes expect depth testing on, so it is left enabled
    // whatever the caller had.
    glEnable(GL_DEPTH_TEST);
}

void ScreenBlit::blit_fullscreen(uint32_t texture) {
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    blit(texture, viewport[0], viewport[1], static_cast<uint32_t>(viewport[2]),
         static_cast<uint32_t>(viewport[3]));
}

void ScreenBlit::release() {
    if (!initialized_) {
        return;
    }
    shader_.reset();
    vao_.reset();
    vbo_.reset();
    initialized_ = false;
}

}  // namespace slv
