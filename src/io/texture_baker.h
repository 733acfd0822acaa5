#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "resource/texture.h"
#include "scene/material.h"

namespace slv {

class ImportReport;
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

// The largest side a map is resampled to when the maps of its slot differ
// in size: every layer of the slot's texture array has that size, and a
// scene's maps number in the dozens.
inline constexpr uint32_t kMaxMapSide = 2048;

// Makes engine textures from decoded images, each (image, recipe, sampler,
// slot) once: materials that ask for the same map share one texture object,
// which the path tracer then packs into one texture array layer.
//
// The path tracer keeps all maps of a slot in one texture array, whose
// layers share one size, and leaves out a map of another size; so where the
// maps of a slot differ in size they are all resampled to the largest among
// them (at most kMaxMapSide a side).
class TextureBaker {
  public:
    // The texture of one map for `slot`: an empty texture object that
    // bake_all() fills. `source` names the image (the same name for the same
    // pixels); `image` must live until bake_all().
    std::shared_ptr<Texture> request(const std::string& source, const DecodedImage& image,
                                     const TexelRecipe& recipe, const SamplerState& sampler,
                                     TextureSlot slot);
    // Makes every requested texture. Needs a current GL context.
    void bake_all(ImportReport& report);

  private:
    struct Request {
        std::shared_ptr<Texture> texture;
        const DecodedImage* image;
        TexelRecipe recipe;
        SamplerState sampler;
        TextureSlot slot;
    };

    std::map<std::string, std::shared_ptr<Texture>> by_key_;
    std::vector<Request> requests_;
};

}  // namespace slv
