/*
 * Translates the engine's texture format, filter and wrap enums into OpenGL constants. One switch
 * holds the facts about each format, and the other format functions derive their answers from its
 * rows, so the allocation, registry and read-back mappings cannot drift apart. Nothing here keeps
 * state or calls OpenGL. The switches have no default label: a value cast from an unlisted integer
 * falls through to the return after the switch.
 */
#include "resource/texture_format.h"

#include "util/gl.h"

namespace slv {

namespace {

constexpr GlTextureFormat kRgba8 = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};

}  // namespace

// A format added to the enum needs a row here, or it silently becomes RGBA8. The channel count
// must match the components of the pixel format, because byte_read_format passes both on as one
// layout.
TextureFormatInfo texture_format_info(TextureFormat format) {
    switch (format) {
        case TextureFormat::R8:
            return {{GL_R8, GL_RED, GL_UNSIGNED_BYTE}, 1, true};
        case TextureFormat::RG8:
            return {{GL_RG8, GL_RG, GL_UNSIGNED_BYTE}, 2, true};
        case TextureFormat::RGB8:
            return {{GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE}, 3, true};
        case TextureFormat::RGBA8:
            return {kRgba8, 4, true};
        case TextureFormat::R16F:
            return {{GL_R16F, GL_RED, GL_FLOAT}, 1, false};
        case TextureFormat::RG16F:
            return {{GL_RG16F, GL_RG, GL_FLOAT}, 2, false};
        case TextureFormat::RGB16F:
            return {{GL_RGB16F, GL_RGB, GL_FLOAT}, 3, false};
        case TextureFormat::RGBA16F:
            return {{GL_RGBA16F, GL_RGBA, GL_FLOAT}, 4, false};
        case TextureFormat::R32F:
            return {{GL_R32F, GL_RED, GL_FLOAT}, 1, true};
        case TextureFormat::RG32F:
            return {{GL_RG32F, GL_RG, GL_FLOAT}, 2, true};
        case TextureFormat::RGB32F:
            return {{GL_RGB32F, GL_RGB, GL_FLOAT}, 3, false};
        case TextureFormat::RGBA32F:
            return {{GL_RGBA32F, GL_RGBA, GL_FLOAT}, 4, true};
        // Depth and stencil count as two components although each texel packs them into one 32-bit
        // value.
        case TextureFormat::Depth24Stencil8:
            return {{GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8}, 2, true};
    }
    return {kRgba8, 4, true};
}

GlTextureFormat gl_texture_format(TextureFormat format) { return texture_format_info(format).gl; }

// The whole triple is swapped, pixel type included: RG16F yields RGBA8 with unsigned bytes, so
// data uploaded with the result must have that layout.
GlTextureFormat registry_gl_texture_format(TextureFormat format) {
    const TextureFormatInfo info = texture_format_info(format);
    return info.in_registry ? info.gl : kRgba8;
}

// The texture array builder sizes its read-back buffer as texels times channels: a 10x10 RG8 level
// takes 200 bytes, an R16F one, read as RGBA, 400. Depth24Stencil8 also gets RGBA here, which
// glGetTexImage cannot deliver for a depth texture; the builder turns that format away before
// asking.
ByteReadFormat byte_read_format(TextureFormat format) {
    const TextureFormatInfo info = texture_format_info(format);
    if (info.gl.pixel_type == GL_UNSIGNED_BYTE) {
        return {info.gl.pixel_format, info.channels};
    }
    return {GL_RGBA, 4};
}

uint32_t gl_texture_filter(TextureFilter filter) {
    switch (filter) {
        case TextureFilter::Nearest:
            return GL_NEAREST;
        case TextureFilter::Linear:
            return GL_LINEAR;
        case TextureFilter::NearestMipmapNearest:
            return GL_NEAREST_MIPMAP_NEAREST;
        case TextureFilter::LinearMipmapNearest:
            return GL_LINEAR_MIPMAP_NEAREST;
        case TextureFilter::NearestMipmapLinear:
            return GL_NEAREST_MIPMAP_LINEAR;
        case TextureFilter::LinearMipmapLinear:
            return GL_LINEAR_MIPMAP_LINEAR;
    }
    return GL_LINEAR;
}

// OpenGL rejects a mipmap filter for magnification with GL_INVALID_ENUM. LinearMipmapNearest
// therefore gives GL_LINEAR, as does an unlisted value.
uint32_t registry_gl_mag_filter(TextureFilter filter) {
    switch (filter) {
        case TextureFilter::Nearest:
        case TextureFilter::NearestMipmapNearest:
        case TextureFilter::NearestMipmapLinear:
            return GL_NEAREST;
        case TextureFilter::Linear:
        case TextureFilter::LinearMipmapNearest:
        case TextureFilter::LinearMipmapLinear:
            break;
    }
    return GL_LINEAR;
}

uint32_t gl_texture_wrap(TextureWrap wrap) {
    switch (wrap) {
        case TextureWrap::Repeat:
            return GL_REPEAT;
        case TextureWrap::MirroredRepeat:
            return GL_MIRRORED_REPEAT;
        case TextureWrap::ClampToEdge:
            return GL_CLAMP_TO_EDGE;
        case TextureWrap::ClampToBorder:
            return GL_CLAMP_TO_BORDER;
    }
    return GL_REPEAT;
}

}  // namespace slv
