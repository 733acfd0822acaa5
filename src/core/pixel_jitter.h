#pragma once

#include <cstdint>

#include <glm/glm.hpp>

namespace slv {

// Sub-pixel jitter of the primary hits, for antialiasing: frame n moves the
// whole raster by an offset within the pixel, so the accumulated image
// averages each pixel over its area instead of sampling its centre. The
// offsets follow the R2 sequence (Roberts 2018), which covers the pixel
// evenly at every frame count. Without jitter (the default) the G-buffer
// samples every pixel at its centre.
class PixelJitter {
  public:
    // The offset of frame n in pixels, each component in [-0.5, 0.5).
    static glm::vec2 offset(uint32_t frame);
    // `projection` with its image shifted by `offset` pixels of an image of
    // width x height: what the G-buffer draws with and the tracers unproject
    // with, so that all see the same rays.
    static glm::mat4 shift(const glm::mat4& projection, const glm::vec2& offset, uint32_t width,
                           uint32_t height);
};

}  // namespace slv
