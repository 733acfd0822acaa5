#pragma once

#include <glad/gl.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <glm/glm.hpp>

namespace slv::test {

// Every read-back first issues the memory barrier its kind of read needs, so
// a test may read what its own compute programs stored (the engine's passes
// issue theirs after their dispatches).

// Reads level `level` of a 2D texture (or of every layer of a 2D array when
// target is GL_TEXTURE_2D_ARRAY) back in the given pixel format and type, with
// pack alignment 1. Bindings and pack alignment are restored.
std::vector<uint8_t> read_texture_bytes(GLuint texture, GLenum format, GLenum type,
                                        GLenum target = GL_TEXTURE_2D, GLint level = 0);

// Convenience forms: RGBA float and RGBA8 texels, row 0 = bottom row (GL order).
std::vector<glm::vec4> read_texture_rgba32f(GLuint texture, GLenum target = GL_TEXTURE_2D,
                                            GLint level = 0);
std::vector<glm::u8vec4> read_texture_rgba8(GLuint texture, GLenum target = GL_TEXTURE_2D,
                                            GLint level = 0);

// One integer parameter of a texture object (glGetTexParameteriv).
GLint texture_parameter(GLuint texture, GLenum parameter, GLenum target = GL_TEXTURE_2D);

// Size of level `level` of a texture: (width, height, depth or layers).
glm::ivec3 texture_size(GLuint texture, GLenum target = GL_TEXTURE_2D, GLint level = 0);

// The object bound to texture unit `unit` for a per-unit binding query
// (GL_TEXTURE_BINDING_2D, GL_TEXTURE_BINDING_2D_ARRAY, GL_SAMPLER_BINDING);
// the active unit is restored.
GLint binding_on_unit(GLuint unit, GLenum binding);

// Reads `size` bytes from `offset` of a buffer object.
std::vector<uint8_t> read_buffer_bytes(GLuint buffer, size_t offset, size_t size);

template <typename T>
std::vector<T> read_buffer(GLuint buffer, size_t count, size_t offset = 0) {
    const auto bytes = read_buffer_bytes(buffer, offset, count * sizeof(T));
    std::vector<T> values(count);
    if (!bytes.empty()) {
        std::memcpy(values.data(), bytes.data(), bytes.size());
    }
    return values;
}

// Reads the RGBA8 pixels of the bound read framebuffer (bottom row first).
std::vector<glm::u8vec4> read_framebuffer_rgba8(int width, int height);

}  // namespace slv::test
