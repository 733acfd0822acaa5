/*
 * Exposes a buffer's storage to shaders as a one-dimensional array of texels. create() checks the
 * buffer's size before it makes any GL object, and bind() and unbind() attach or clear the view on
 * a texture unit. The view holds only its own texture name, not the buffer, so the two have
 * separate lifetimes.
 */
#include "resource/buffer_texture.h"

#include <string>

#include "util/gl.h"
#include "util/logger.h"

namespace slv {

BufferTexture::BufferTexture(BufferTexture&& other) noexcept : id_(other.id_) { other.id_ = 0; }

BufferTexture& BufferTexture::operator=(BufferTexture&& other) noexcept {
    if (&other != this) {
        release();
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

BufferTexture::~BufferTexture() { release(); }

bool BufferTexture::create(const Buffer& buffer) {
    // The old view goes first, so a failed create() leaves this object empty and not showing an
    // earlier buffer.
    release();
    const size_t size = buffer.get_size();
    // 48 bytes make three texels; 40 bytes are refused because 8 would be left over.
    if (!buffer.is_valid() || size == 0 || size % kTexelBytes != 0) {
        SLV_ERROR("Cannot view a buffer of " + std::to_string(size) + " bytes as 16-byte texels");
        return false;
    }
    if (size / kTexelBytes > max_texels()) {
        SLV_ERROR("A buffer of " + std::to_string(size / kTexelBytes) +
                  " texels is more than a buffer texture holds here (" +
                  std::to_string(max_texels()) + ")");
        return false;
    }
    glGenTextures(1, &id_);
    glBindTexture(GL_TEXTURE_BUFFER, id_);
    glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32UI, buffer.get_id());
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    return true;
}

void BufferTexture::bind(uint32_t unit) const {
    if (id_ == 0) {
        SLV_WARN("Attempting to bind invalid buffer texture");
        return;
    }
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_BUFFER, id_);
    glActiveTexture(GL_TEXTURE0);
}

void BufferTexture::unbind(uint32_t unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
}

void BufferTexture::release() {
    if (id_ != 0) {
        glDeleteTextures(1, &id_);
        id_ = 0;
    }
}

size_t BufferTexture::max_texels() {
    GLint texels = 0;
    glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &texels);
    // A failed query leaves the value at 0, and create() then refuses every buffer.
    return texels > 0 ? static_cast<size_t>(texels) : 0;
}

}  // namespace slv
