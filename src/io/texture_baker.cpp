#include "io/texture_baker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "io/image_decoder.h"

namespace slv {

namespace {

uint8_t to_byte(float unit) {
    return static_cast<uint8_t>(std::lround(std::clamp(unit, 0.0f, 1.0f) * 255.0f));
}

float srgb_to_linear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float linear_to_srgb(float c) {
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

template <typename F>
std::array<uint8_t, 256> make_lut(F&& function) {
    std::array<uint8_t, 256> lut{};
    for (int i = 0; i < 256; ++i) {
        lut[static_cast<size_t>(i)] = to_byte(function(static_cast<float>(i) / 255.0f));
    }
    return lut;
}

std::string number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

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
        if (scale == 1.0f) {
            std::copy(in, in + 3, &out[i * 3]);
            continue;
        }
        glm::vec3 n = glm::vec3(in[0], in[1], in[2]) / 255.0f * 2.0f - 1.0f;
        n.x *= scale;
        n.y *= scale;
        const float length = std::sqrt(glm::dot(n, n));
        n = length > 0.0f ? n / length : glm::vec3(0.0f, 0.0f, 1.0f);
        for (int c = 0; c < 3; ++c) {
            out[i * 3 + static_cast<size_t>(c)] = to_byte(n[c] * 0.5f + 0.5f);
        }
    }
    return out;
}

}  // namespace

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

TexelRecipe TexelRecipe::scaled_channel(uint32_t channel, float factor) {
    TexelRecipe recipe;
    recipe.kind = Kind::Channel;
    recipe.channel = channel;
    recipe.lut[0] = make_lut([factor](float x) { return x * factor; });
    recipe.key = "channel" + std::to_string(channel) + "*" + number(factor);
    return recipe;
}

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

bool SamplerState::needs_mipmaps() const {
    return min_filter != TextureFilter::Nearest && min_filter != TextureFilter::Linear;
}

std::string SamplerState::key() const {
    return std::to_string(static_cast<uint32_t>(wrap_s)) + "," +
           std::to_string(static_cast<uint32_t>(wrap_t)) + "," +
           std::to_string(static_cast<uint32_t>(min_filter)) + "," +
           std::to_string(static_cast<uint32_t>(mag_filter));
}

std::shared_ptr<Texture> TextureBaker::bake(const std::string& source, const DecodedImage& image,
                                            const TexelRecipe& recipe,
                                            const SamplerState& sampler) {
    const std::string key = source + "|" + recipe.key + "|" + sampler.key();
    const auto found = textures_.find(key);
    if (found != textures_.end()) {
        return found->second;
    }
    std::vector<uint8_t> texels;
    TextureFormat format = TextureFormat::RGB8;
    switch (recipe.kind) {
        case TexelRecipe::Kind::Colour:
            texels = colour_texels(image, recipe);
            break;
        case TexelRecipe::Kind::Channel:
            texels = channel_texels(image, recipe);
            format = TextureFormat::R8;
            break;
        case TexelRecipe::Kind::Normal:
            texels = normal_texels(image, recipe.normal_scale);
            break;
    }
    auto texture = std::make_shared<Texture>();
    texture->create(image.width, image.height, format);
    texture->upload(texels.data(), image.width, image.height, format);
    texture->set_wrap(sampler.wrap_s, sampler.wrap_t);
    texture->set_filter(sampler.min_filter, sampler.mag_filter);
    if (sampler.needs_mipmaps()) {
        texture->generate_mipmaps();
    }
    textures_.emplace(key, texture);
    return texture;
}

}  // namespace slv
