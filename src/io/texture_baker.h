#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "resource/texture.h"

namespace slv {

struct DecodedImage;

// How the texels of a decoded image become those of an engine texture. The
// engine's maps replace a material value where file formats multiply a
// factor into them, and read single values from the red channel, so the
// factors are baked into the texels and channels are split out here.
struct TexelRecipe {
    enum class Kind {
        Colour,   // RGB through one lookup table per channel
        Channel,  // one source channel through lut[0], into a one-channel map
        Normal,   // tangent-space normals with their x and y scaled
    };
    Kind kind = Kind::Colour;
    uint32_t channel = 0;  // Channel: 0 red, 1 green, 2 blue
    std::array<std::array<uint8_t, 256>, 3> lut{};
    float normal_scale = 1.0f;
    std::string key;  // tells recipes apart in the cache

    // sRGB colour times a linear factor per channel (re-encoded as sRGB).
    static TexelRecipe srgb_colour(const glm::vec3& factor);
    // One channel times a factor (linear data: metallic, roughness).
    static TexelRecipe scaled_channel(uint32_t channel, float factor);
    // One channel as ambient occlusion of the given strength: 1 + s (x - 1).
    static TexelRecipe occlusion(uint32_t channel, float strength);
    // Normals with x and y scaled by `scale`, then renormalised.
    static TexelRecipe normal(float scale);
};

// Sampling state of a texture (raster pass; the ray tracer's texture arrays
// sample with their own).
struct SamplerState {
    TextureWrap wrap_s = TextureWrap::Repeat;
    TextureWrap wrap_t = TextureWrap::Repeat;
    TextureFilter min_filter = TextureFilter::LinearMipmapLinear;
    TextureFilter mag_filter = TextureFilter::Linear;

    bool needs_mipmaps() const;
    std::string key() const;
};

// Makes engine textures from decoded images, each (image, recipe, sampler)
// once: materials that ask for the same map share one texture object, which
// the ray tracer then packs into one texture array layer. Needs a current GL
// context.
class TextureBaker {
  public:
    // `source` identifies the image (the same name for the same pixels).
    std::shared_ptr<Texture> bake(const std::string& source, const DecodedImage& image,
                                  const TexelRecipe& recipe, const SamplerState& sampler);

  private:
    std::map<std::string, std::shared_ptr<Texture>> textures_;
};

}  // namespace slv
