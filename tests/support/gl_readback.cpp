/*
 * Copies texture, buffer and framebuffer contents out of GL into vectors that a test can compare.
 * The texture readers funnel into read_texture_bytes, which takes the level's extent from
 * texture_size, sizes a vector to fit and has GL fill it; the RGBA forms then repack those bytes
 * as texels. Bindings are borrowed: a helper that binds an object first saves the name bound there
 * and binds it again before returning. A GL context must be current.
 */
#include "support/gl_readback.h"

#include "util/pixel_store_alignment.h"

namespace slv::test {

namespace {

// Callers must pass GL_TEXTURE_2D or GL_TEXTURE_2D_ARRAY. Another target falls through to the 2D
// query, so the wrong binding would be saved and put back.
GLenum binding_query(GLenum target) {
    return target == GL_TEXTURE_2D_ARRAY ? GL_TEXTURE_BINDING_2D_ARRAY : GL_TEXTURE_BINDING_2D;
}

// Formats not listed count as four components, which fits GL_RGBA.
size_t components(GLenum format) {
    switch (format) {
        case GL_RED:
        case GL_RED_INTEGER:
        case GL_DEPTH_COMPONENT:
            return 1;
        case GL_RG:
        case GL_RG_INTEGER:
            return 2;
        case GL_RGB:
        case GL_RGB_INTEGER:
            return 3;
        default:
            return 4;
    }
}

// Types not listed count as four bytes, which fits GL_FLOAT, GL_INT and GL_UNSIGNED_INT.
size_t component_size(GLenum type) {
    switch (type) {
        case GL_UNSIGNED_BYTE:
        case GL_BYTE:
            return 1;
        case GL_UNSIGNED_SHORT:
        case GL_SHORT:
        case GL_HALF_FLOAT:
            return 2;
        default:
            return 4;
    }
}

}  // namespace

GLint texture_parameter(GLuint texture, GLenum parameter, GLenum target) {
    GLint previous = 0;
    glGetIntegerv(binding_query(target), &previous);
    glBindTexture(target, texture);
    // GL leaves the output alone when a query raises an error, so a failed query returns -1.
    GLint value = -1;
    glGetTexParameteriv(target, parameter, &value);
    glBindTexture(target, static_cast<GLuint>(previous));
    return value;
}

glm::ivec3 texture_size(GLuint texture, GLenum target, GLint level) {
    GLint previous = 0;
    glGetIntegerv(binding_query(target), &previous);
    glBindTexture(target, texture);
    // The depth stays 1 for a plain 2D texture, so width * height * depth is right for both
    // targets.
    glm::ivec3 size(0, 0, 1);
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &size.x);
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &size.y);
    if (target == GL_TEXTURE_2D_ARRAY) {
        glGetTexLevelParameteriv(target, level, GL_TEXTURE_DEPTH, &size.z);
    }
    glBindTexture(target, static_cast<GLuint>(previous));
    return size;
}

std::vector<uint8_t> read_texture_bytes(GLuint texture, GLenum format, GLenum type, GLenum target,
                                        GLint level) {
    const glm::ivec3 size = texture_size(texture, target, level);
    // Tightly packed size: a 4x2 level with 3 layers read as GL_RGBA and GL_FLOAT takes 4 * 2 * 3
    // * 4 * 4 = 384 bytes. The cast makes the whole product size_t.
    std::vector<uint8_t> bytes(static_cast<size_t>(size.x) * size.y * size.z * components(format) *
                               component_size(type));
    if (bytes.empty()) {
        return bytes;
    }
    GLint previous = 0;
    glGetIntegerv(binding_query(target), &previous);
    // The vector has no room for row padding. Under GL's default alignment of 4, two rows of 3
    // bytes would need 4 + 3 = 7 bytes and overrun the 6 allocated.
    const PixelStoreAlignment alignment(GL_PACK_ALIGNMENT);
    glBindTexture(target, texture);
    glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
    glGetTexImage(target, level, format, type, bytes.data());
    glBindTexture(target, static_cast<GLuint>(previous));
    return bytes;
}

std::vector<glm::vec4> read_texture_rgba32f(GLuint texture, GLenum target, GLint level) {
    const auto bytes = read_texture_bytes(texture, GL_RGBA, GL_FLOAT, target, level);
    std::vector<glm::vec4> texels(bytes.size() / sizeof(glm::vec4));
    std::memcpy(texels.data(), bytes.data(), texels.size() * sizeof(glm::vec4));
    return texels;
}

std::vector<glm::u8vec4> read_texture_rgba8(GLuint texture, GLenum target, GLint level) {
    const auto bytes = read_texture_bytes(texture, GL_RGBA, GL_UNSIGNED_BYTE, target, level);
    std::vector<glm::u8vec4> texels(bytes.size() / sizeof(glm::u8vec4));
    std::memcpy(texels.data(), bytes.data(), texels.size() * sizeof(glm::u8vec4));
    return texels;
}

GLint binding_on_unit(GLuint unit, GLenum binding) {
    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    // A per-unit binding query answers for the active unit, so the unit has to be switched before
    // asking.
    glActiveTexture(GL_TEXTURE0 + unit);
    GLint name = 0;
    glGetIntegerv(binding, &name);
    glActiveTexture(static_cast<GLenum>(active));
    return name;
}

std::vector<uint8_t> read_buffer_bytes(GLuint buffer, size_t offset, size_t size) {
    std::vector<uint8_t> bytes(size);
    if (size == 0) {
        return bytes;
    }
    GLint previous = 0;
    // Draws and pixel transfers take nothing from this target, so borrowing it leaves their
    // buffers alone.
    glGetIntegerv(GL_COPY_READ_BUFFER_BINDING, &previous);
    glBindBuffer(GL_COPY_READ_BUFFER, buffer);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glGetBufferSubData(GL_COPY_READ_BUFFER, static_cast<GLintptr>(offset),
                       static_cast<GLsizeiptr>(size), bytes.data());
    glBindBuffer(GL_COPY_READ_BUFFER, static_cast<GLuint>(previous));
    return bytes;
}

std::vector<glm::u8vec4> read_framebuffer_rgba8(int width, int height) {
    std::vector<glm::u8vec4> pixels(static_cast<size_t>(width) * height);
    const PixelStoreAlignment alignment(GL_PACK_ALIGNMENT);
    glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

}  // namespace slv::test
