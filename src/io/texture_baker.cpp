/*
 * Turns decoded RGBA images into GL textures in two phases. A TexelRecipe is prepared first,
 * holding byte lookup tables or a normal scale plus a text key. request() then hands out an empty
 * shared texture per distinct key and queues the work, so materials can hold the texture before it
 * has pixels. bake_all() needs the whole queue before it starts, because the size of each slot's
 * maps depends on all requests for that slot. It then converts, resamples and uploads them one by
 * one. The queue keeps only pointers to the images, so they must outlive the bake.
 */
#include "io/texture_baker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "io/image_decoder.h"
#include "io/import_report.h"

namespace slv {

namespace {

// Clamping comes first because factors above one and interpolation can leave the unit range, and
// the cast would wrap. Halves round up: 0.5 gives 127.5 and so 128.
uint8_t to_byte(float unit) {
    return static_cast<uint8_t>(std::lround(std::clamp(unit, 0.0f, 1.0f) * 255.0f));
}

float srgb_to_linear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float linear_to_srgb(float c) {
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// Tabulates a function of a unit value for all 256 byte inputs, so costly curves such as pow run
// 256 times per table and not once per texel. The identity function gives back each index
// unchanged.
template <typename F>
std::array<uint8_t, 256> make_lut(F&& function) {
    std::array<uint8_t, 256> lut{};
    for (int i = 0; i < 256; ++i) {
        lut[static_cast<size_t>(i)] = to_byte(function(static_cast<float>(i) / 255.0f));
    }
    return lut;
}

// Nine significant digits are enough to tell any two different floats apart, so recipes with
// nearly equal factors still get different cache keys. For example, 0.1f becomes 0.100000001.
std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// Reads four bytes per texel and writes three: alpha is dropped, and each colour channel goes
// through its own table.
std::vector<uint8_t> colour_texels(const DecodedImage& image, const TexelRecipe& recipe) {
    const size_t texels = static_cast<size_t>(image.width) * image.height;
    std::vector<uint8_t> out(texels * 3);
    for (size_t i = 0; i < texels; ++i) {
        for (size_t c = 0; c < 3; ++c) {
            out[i * 3 + c] = recipe.lut[c][image.rgba[i * 4 + c]];
        }
    }
    return out;
}

// The channel is a byte offset within the RGBA texel, so it must stay below 4. Green of texel 2 is
// read from byte 2 * 4 + 1 = 9.
std::vector<uint8_t> channel_texels(const DecodedImage& image, const TexelRecipe& recipe) {
    const size_t texels = static_cast<size_t>(image.width) * image.height;
    std::vector<uint8_t> out(texels);
    for (size_t i = 0; i < texels; ++i) {
        out[i] = recipe.lut[0][image.rgba[i * 4 + recipe.channel]];
    }
    return out;
}

std::vector<uint8_t> normal_texels(const DecodedImage& image, float scale) {
    const size_t texels = static_cast<size_t>(image.width) * image.height;
    std::vector<uint8_t> out(texels * 3);
    for (size_t i = 0; i < texels; ++i) {
        const uint8_t* in = &image.rgba[i * 4];
        // At scale one the bytes are copied as they are, since decoding and renormalising them
        // could shift values by rounding.
        if (scale == 1.0f) {
            std::copy(in, in + 3, &out[i * 3]);
            continue;
        }
        // Bytes 0 to 255 map to -1 to 1. Scaling only x and y changes the tilt, and the division
        // by the length restores a unit vector: (0.6, 0, 0.8) at scale 0.5 becomes (0.3, 0, 0.8),
        // then about (0.35, 0, 0.94).
        glm::vec3 n = glm::vec3(in[0], in[1], in[2]) / 255.0f * 2.0f - 1.0f;
        n.x *= scale;
        n.y *= scale;
        const float length = std::sqrt(glm::dot(n, n));
        // A zero vector has no direction to normalise, so it becomes the unperturbed normal along
        // z.
        n = length > 0.0f ? n / length : glm::vec3(0.0f, 0.0f, 1.0f);
        for (int c = 0; c < 3; ++c) {
            out[i * 3 + static_cast<size_t>(c)] = to_byte(n[c] * 0.5f + 0.5f);
        }
    }
    return out;
}

// Texels of `channels` bytes each, resampled from (width, height) to the
// target size: halved by 2 x 2 averages while more than twice too large,
// then bilinear between texel centres (clamped at the edges).
std::vector<uint8_t> resample(std::vector<uint8_t> texels, uint32_t channels, uint32_t width,
                              uint32_t height, uint32_t target_width, uint32_t target_height) {
    // Each pass halves only the axes that are still at least twice too large. From 2048 x 512 to
    // 512 x 512, the width goes to 1024 and then 512 while the height stays, and no bilinear step
    // follows. Bilinear sampling alone reads at most four source texels, so a strong reduction
    // would skip most of the image.
    while (width >= 2 * target_width || height >= 2 * target_height) {
        const uint32_t half_width = width >= 2 * target_width ? width / 2 : width;
        const uint32_t half_height = height >= 2 * target_height ? height / 2 : height;
        // The step is 1 along an axis that is not halved in this pass, so the block averaged below
        // shrinks to a row or a column of texels.
        const uint32_t step_x = width / half_width;
        const uint32_t step_y = height / half_height;
        std::vector<uint8_t> half(static_cast<size_t>(half_width) * half_height * channels);
        for (uint32_t y = 0; y < half_height; ++y) {
            for (uint32_t x = 0; x < half_width; ++x) {
                for (uint32_t c = 0; c < channels; ++c) {
                    uint32_t sum = 0;
                    for (uint32_t dy = 0; dy < step_y; ++dy) {
                        for (uint32_t dx = 0; dx < step_x; ++dx) {
                            sum += texels[((static_cast<size_t>(y) * step_y + dy) * width +
                                           x * step_x + dx) *
                                              channels +
                                          c];
                        }
                    }
                    // Adding half the block's texel count before dividing rounds to the nearest
                    // value: a sum of 10 over 4 texels gives (10 + 2) / 4 = 3, where plain
                    // division would give 2.
                    half[(static_cast<size_t>(y) * half_width + x) * channels + c] =
                        static_cast<uint8_t>((sum + step_x * step_y / 2) / (step_x * step_y));
                }
            }
        }
        // The sizes must change together with the texels, because the next pass and fetch compute
        // row offsets from them.
        texels = std::move(half);
        width = half_width;
        height = half_height;
    }
    if (width == target_width && height == target_height) {
        return texels;
    }
    std::vector<uint8_t> out(static_cast<size_t>(target_width) * target_height * channels);
    // Coordinates are signed because the sample left of or above the first texel has index -1.
    // Clamping repeats the edge texel, whatever the sampler's wrap mode is.
    const auto fetch = [&](int x, int y, uint32_t c) {
        x = std::clamp(x, 0, static_cast<int>(width) - 1);
        y = std::clamp(y, 0, static_cast<int>(height) - 1);
        return static_cast<float>(
            texels[(static_cast<size_t>(y) * width + static_cast<size_t>(x)) * channels + c]);
    };
    for (uint32_t y = 0; y < target_height; ++y) {
        // The half offsets line up texel centres instead of corners. Going from 2 rows to 4, row 0
        // maps to 0.5 * 2 / 4 - 0.5 = -0.25. floor then gives y0 = -1 and fy = 0.75, where a plain
        // cast would give row 0 and a negative weight.
        const float sy = (static_cast<float>(y) + 0.5f) * height / target_height - 0.5f;
        const int y0 = static_cast<int>(std::floor(sy));
        const float fy = sy - static_cast<float>(y0);
        for (uint32_t x = 0; x < target_width; ++x) {
            const float sx = (static_cast<float>(x) + 0.5f) * width / target_width - 0.5f;
            const int x0 = static_cast<int>(std::floor(sx));
            const float fx = sx - static_cast<float>(x0);
            for (uint32_t c = 0; c < channels; ++c) {
                const float top = fetch(x0, y0, c) * (1.0f - fx) + fetch(x0 + 1, y0, c) * fx;
                const float bottom =
                    fetch(x0, y0 + 1, c) * (1.0f - fx) + fetch(x0 + 1, y0 + 1, c) * fx;
                // The blend is in byte units, while to_byte expects a unit value.
                out[(static_cast<size_t>(y) * target_width + x) * channels + c] =
                    to_byte((top * (1.0f - fy) + bottom * fy) / 255.0f);
            }
        }
    }
    return out;
}

// Names for the warning in bake_all(), where they are also part of the warning's kind, so each
// slot is reported as a problem of its own.
const char* slot_name(TextureSlot slot) {
    switch (slot) {
        case TextureSlot::Albedo:
            return "albedo";
        case TextureSlot::Normal:
            return "normal";
        case TextureSlot::Metallic:
            return "metallic";
        case TextureSlot::Roughness:
            return "roughness";
        case TextureSlot::AO:
            return "occlusion";
        case TextureSlot::Emission:
            return "emission";
    }
    return "unknown";
}

}  // namespace

// The factor is linear, so each byte is decoded, multiplied and encoded again. With a factor of
// 0.5, byte 255 becomes about 188, not 128. Results above one are clamped by to_byte.
TexelRecipe TexelRecipe::srgb_colour(const glm::vec3& factor) {
    TexelRecipe recipe;
    recipe.kind = Kind::Colour;
    for (int c = 0; c < 3; ++c) {
        const float f = factor[c];
        // A factor of one leaves the texels exactly as the file has them.
        recipe.lut[static_cast<size_t>(c)] =
            f == 1.0f ? make_lut([](float x) { return x; })
                      : make_lut([f](float x) { return linear_to_srgb(srgb_to_linear(x) * f); });
    }
    recipe.key = "srgb*" + number(factor.x) + "," + number(factor.y) + "," + number(factor.z);
    return recipe;
}

// Only lut[0] is filled, as channel_texels() reads no other table. No sRGB conversion takes place:
// byte 200 with a factor of 0.5 gives 100.
TexelRecipe TexelRecipe::scaled_channel(uint32_t channel, float factor) {
    TexelRecipe recipe;
    recipe.kind = Kind::Channel;
    recipe.channel = channel;
    recipe.lut[0] = make_lut([factor](float x) { return x * factor; });
    recipe.key = "channel" + std::to_string(channel) + "*" + number(factor);
    return recipe;
}

// Strength blends between no occlusion and the stored value. At strength 0 every entry is 255, at
// 1 the table is the identity, and at 0.5 a black texel becomes 128.
TexelRecipe TexelRecipe::occlusion(uint32_t channel, float strength) {
    TexelRecipe recipe;
    recipe.kind = Kind::Channel;
    recipe.channel = channel;
    recipe.lut[0] = make_lut([strength](float x) { return 1.0f + strength * (x - 1.0f); });
    recipe.key = "occlusion" + std::to_string(channel) + "*" + number(strength);
    return recipe;
}

TexelRecipe TexelRecipe::normal(float scale) {
    TexelRecipe recipe;
    recipe.kind = Kind::Normal;
    recipe.normal_scale = scale;
    recipe.key = "normal*" + number(scale);
    return recipe;
}

// The filters other than these two read mip levels, which bake_all() must then generate.
bool SamplerState::needs_mipmaps() const {
    return min_filter != TextureFilter::Nearest && min_filter != TextureFilter::Linear;
}

// Wrap and filter modes are set on the texture object itself, so uses that differ in them cannot
// share one, and the cache key has to include them.
std::string SamplerState::key() const {
    return std::to_string(static_cast<uint32_t>(wrap_s)) + "," +
           std::to_string(static_cast<uint32_t>(wrap_t)) + "," +
           std::to_string(static_cast<uint32_t>(min_filter)) + "," +
           std::to_string(static_cast<uint32_t>(mag_filter));
}

std::shared_ptr<Texture> TextureBaker::request(const std::string& source, const DecodedImage& image,
                                               const TexelRecipe& recipe,
                                               const SamplerState& sampler, TextureSlot slot) {
    // The slot is part of the key because the same image may need a different size in another
    // slot.
    const std::string key = source + "|" + recipe.key + "|" + sampler.key() + "|" +
                            std::to_string(static_cast<uint32_t>(slot));
    const auto found = by_key_.find(key);
    if (found != by_key_.end()) {
        return found->second;
    }
    auto texture = std::make_shared<Texture>();
    by_key_.emplace(key, texture);
    // Queued only when the key is new, so a shared map is baked once. The recipe and sampler are
    // copied, but the image is kept by address.
    requests_.push_back(Request{texture, &image, recipe, sampler, slot});
    return texture;
}

void TextureBaker::bake_all(ImportReport& report) {
    std::array<glm::uvec2, kTextureSlotCount> sizes{};
    std::array<bool, kTextureSlotCount> mixed{};
    for (const Request& request : requests_) {
        const auto slot = static_cast<size_t>(request.slot);
        const glm::uvec2 own(request.image->width, request.image->height);
        // A size of zero means that the slot has had no request yet. The maximum is taken per
        // axis, so 1024 x 512 and 512 x 1024 are mixed and give 1024 x 1024.
        mixed[slot] = mixed[slot] || (sizes[slot] != glm::uvec2(0) && sizes[slot] != own);
        sizes[slot] = glm::max(sizes[slot], own);
    }
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        if (mixed[slot]) {
            // The cap applies only to mixed slots; maps that all share one size keep it, even
            // above kMaxMapSide. It comes before the warning so that the message states the final
            // size.
            sizes[slot] = glm::min(sizes[slot], glm::uvec2(kMaxMapSide));
            report.warn(std::string("map-sizes:") + slot_name(static_cast<TextureSlot>(slot)),
                        std::string("the ") + slot_name(static_cast<TextureSlot>(slot)) +
                            " maps come in several sizes; all are resampled to " +
                            std::to_string(sizes[slot].x) + "x" + std::to_string(sizes[slot].y) +
                            " (the path tracer keeps a slot's maps in one texture array)");
        }
    }
    for (Request& request : requests_) {
        const DecodedImage& image = *request.image;
        std::vector<uint8_t> texels;
        TextureFormat format = TextureFormat::RGB8;
        switch (request.recipe.kind) {
            case TexelRecipe::Kind::Colour:
                texels = colour_texels(image, request.recipe);
                break;
            case TexelRecipe::Kind::Channel:
                texels = channel_texels(image, request.recipe);
                format = TextureFormat::R8;
                break;
            case TexelRecipe::Kind::Normal:
                texels = normal_texels(image, request.recipe.normal_scale);
                break;
        }
        const glm::uvec2 size = sizes[static_cast<size_t>(request.slot)];
        // The channel count must match what the recipe's kind produced: one byte per texel for R8,
        // three for RGB8.
        texels = resample(std::move(texels), format == TextureFormat::R8 ? 1 : 3, image.width,
                          image.height, size.x, size.y);
        Texture& texture = *request.texture;
        texture.create(size.x, size.y, format);
        texture.upload(texels.data(), size.x, size.y, format);
        texture.set_wrap(request.sampler.wrap_s, request.sampler.wrap_t);
        texture.set_filter(request.sampler.min_filter, request.sampler.mag_filter);
        // Mip levels are derived from the base level, so this has to follow the upload.
        if (request.sampler.needs_mipmaps()) {
            texture.generate_mipmaps();
        }
    }
    // Drops the image pointers, after which the images may go. The cache stays, so a later request
    // with a known key gets the finished texture and queues nothing.
    requests_.clear();
}

}  // namespace slv
