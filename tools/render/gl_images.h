#pragma once

// Reading images back from the current GL context, for the render tools and
// the viewer. Rows come in OpenGL order, row 0 at the bottom.

#include "util/gl.h"

#include <cstdint>
#include <vector>

// Level 0 of an RGBA32F texture as RGBA floats.
inline std::vector<float> read_texture_rgba32f(uint32_t texture, uint32_t width, uint32_t height) {
    std::vector<float> pixels(static_cast<size_t>(width) * height * 4);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

// The bound read framebuffer's pixels from (0, 0) as RGBA bytes.
inline std::vector<uint8_t> read_framebuffer_rgba8(uint32_t width, uint32_t height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                 GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return pixels;
}
