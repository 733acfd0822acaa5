#include "resource/texture_array_builder.h"

#include <algorithm>

#include "resource/resource_manager.h"
#include "resource/texture.h"
#include "util/gl.h"
#include "util/logger.h"
#include "util/pixel_store_alignment.h"

namespace slv {

namespace {

// One channel v becomes (v, v, v, 255); two channels (r, g) become (r, g, r, 255).
std::vector<uint8_t> expand_to_rgba(const std::vector<uint8_t>& texels, uint32_t channels,
                                    size_t texel_count) {
    std::vector<uint8_t> rgba(texel_count * 4, 255);
    for (size_t i = 0; i < texel_count; ++i) {
        const uint8_t* in = &texels[i * channels];
        uint8_t* out = &rgba[i * 4];
        switch (channels) {
            case 1:
                out[0] = out[1] = out[2] = in[0];
                break;
            case 2:
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[0];
                break;
            default:
                std::copy(in, in + channels, out);
                break;
        }
    }
    return rgba;
}

// Nearest-texel resample of an RGBA8 image, for array layers whose source has
// another size than the array.
std::vector<uint8_t> resample_rgba(const std::vector<uint8_t>& rgba, uint32_t width,
                                   uint32_t height, uint32_t new_width, uint32_t new_height) {
    std::vector<uint8_t> out(size_t{new_width} * new_height * 4);
    for (uint32_t y = 0; y < new_height; ++y) {
        const size_t source_y = size_t{y} * height / new_height;
        for (uint32_t x = 0; x < new_width; ++x) {
            const size_t source_x = size_t{x} * width / new_width;
            const uint8_t* in = &rgba[(source_y * width + source_x) * 4];
            std::copy(in, in + 4, &out[(size_t{y} * new_width + x) * 4]);
        }
    }
    return out;
}

}  // namespace

TextureArrayBuilder::Array TextureArrayBuilder::build(const TextureArrayDescription& desc) {
    // The array takes the size of its first texture; an entry without a GL
    // object has no size, so the first one that has one counts.
    const auto first =
        std::find_if(desc.textures.begin(), desc.textures.end(),
                     [](const auto& texture) { return texture && texture->is_valid(); });
    if (first == desc.textures.end()) {
        SLV_WARN("Texture array has no texture with a GL object");
        return {};
    }
    const TextureExtent size = query_texture_extent((*first)->get_id());
    const uint32_t width = size.width;
    const uint32_t height = size.height;
    const auto layers = static_cast<uint32_t>(desc.textures.size());

    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D_ARRAY, id);
    glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), static_cast<GLsizei>(layers), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    for (uint32_t layer = 0; layer < layers; ++layer) {
        const Texture* source = desc.textures[layer].get();
        if (source == nullptr || !source->is_valid()) {
            continue;  // the layer keeps undefined contents
        }
        upload_layer_(*source, layer, width, height);
    }
    const GLint filter = desc.filter == TextureFilter::Nearest ? GL_NEAREST : GL_LINEAR;
    const GLint wrap = desc.wrap == TextureWrap::ClampToEdge ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, wrap);
    glGenerateMipmap(GL_TEXTURE_2D_ARRAY);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);

    return {id, width, height};
}

// Copies level 0 of `source` into `layer` of the array bound to
// GL_TEXTURE_2D_ARRAY, as RGBA8 of the array's size.
bool TextureArrayBuilder::upload_layer_(const Texture& source, uint32_t layer, uint32_t width,
                                        uint32_t height) {
    if (source.get_format() == TextureFormat::Depth24Stencil8) {
        SLV_WARN("Texture array layer " + std::to_string(layer) +
                 " skipped: a depth-stencil texture has no colour to copy");
        return false;
    }
    // The read-back buffer is sized from what OpenGL holds, not from the
    // wrapper's record, so that nothing can be written past it.
    const TextureExtent source_size = query_texture_extent(source.get_id());
    const ByteReadFormat read = byte_read_format(source.get_format());
    const size_t texel_count = size_t{source_size.width} * source_size.height;
    std::vector<uint8_t> texels(texel_count * read.channels, 0);
    {
        const PixelStoreAlignment alignment(GL_PACK_ALIGNMENT);
        glBindTexture(GL_TEXTURE_2D, source.get_id());
        glGetTexImage(GL_TEXTURE_2D, 0, read.pixel_format, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    std::vector<uint8_t> rgba = expand_to_rgba(texels, read.channels, texel_count);
    if (source_size.width != width || source_size.height != height) {
        if (texel_count == 0) {
            SLV_WARN("Texture array layer " + std::to_string(layer) + " skipped: it is empty");
            return false;
        }
        SLV_WARN("Texture array layer " + std::to_string(layer) + " resampled from " +
                 std::to_string(source_size.width) + "x" + std::to_string(source_size.height) +
                 " to " + std::to_string(width) + "x" + std::to_string(height));
        rgba = resample_rgba(rgba, source_size.width, source_size.height, width, height);
    }
    // RGBA8 rows are always a multiple of four bytes: the default unpack
    // alignment is right here.
    glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, static_cast<GLint>(layer),
                    static_cast<GLsizei>(width), static_cast<GLsizei>(height), 1, GL_RGBA,
                    GL_UNSIGNED_BYTE, rgba.data());
    return true;
}

}  // namespace slv
