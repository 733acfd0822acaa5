#pragma once

#include <cstdint>

namespace slv {

class Texture;
struct TextureArrayDescription;

// Copies a list of 2D textures into the layers of one new RGBA8 2D array
// texture, for the resource registry's create_texture_array (which records
// the result). Each source's level 0 is read back as bytes, its channels
// expanded to RGBA (one channel v: v, v, v, 255; two channels r, g: r, g, r,
// 255) and, when its size differs from the array's, resampled to it.
class TextureArrayBuilder {
  public:
    struct Array {
        uint32_t id = 0;  // 0 when nothing was built
        uint32_t width = 0;
        uint32_t height = 0;
    };

    // The array takes the size of the first listed texture that has a GL
    // object; without one, nothing is built (one warning). An entry without a
    // GL object leaves its layer undefined.
    static Array build(const TextureArrayDescription& desc);

  private:
    // Copies level 0 of `source` into `layer` of the array bound to
    // GL_TEXTURE_2D_ARRAY, as RGBA8 of the array's size.
    static bool upload_layer_(const Texture& source, uint32_t layer, uint32_t width,
                              uint32_t height);
};

}  // namespace slv
