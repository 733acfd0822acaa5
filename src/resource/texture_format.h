#pragma once

#include <cstdint>

namespace slv {

// Storage format of a texture. Values above Depth24Stencil8 are treated as RGBA8.
enum class TextureFormat : uint32_t {
    R8 = 0,
    RG8 = 1,
    RGB8 = 2,
    RGBA8 = 3,
    R16F = 4,
    RG16F = 5,
    RGB16F = 6,
    RGBA16F = 7,
    R32F = 8,
    RG32F = 9,
    RGB32F = 10,
    RGBA32F = 11,
    Depth24Stencil8 = 12,
};

// Filtering, used for minification and magnification. Values above
// LinearMipmapLinear are treated as Linear.
enum class TextureFilter : uint32_t {
    Nearest = 0,
    Linear = 1,
    NearestMipmapNearest = 2,
    LinearMipmapNearest = 3,
    NearestMipmapLinear = 4,
    LinearMipmapLinear = 5,
};

// Wrapping. Values above ClampToBorder are treated as Repeat.
enum class TextureWrap : uint32_t {
    Repeat = 0,
    MirroredRepeat = 1,
    ClampToEdge = 2,
    ClampToBorder = 3,
};

// The three GL enums a texture format is allocated and uploaded with.
struct GlTextureFormat {
    uint32_t internal_format;
    uint32_t pixel_format;
    uint32_t pixel_type;
};

// The engine's one table of texture formats: what a format is in OpenGL, how
// many components its pixel format has, and whether the resource registry's
// create_texture allocates it as it is (the registry has no half-float
// formats and no RGB32F; those fall back to RGBA8 there, like any unknown
// value does everywhere).
struct TextureFormatInfo {
    GlTextureFormat gl;
    uint32_t channels;
    bool in_registry;
};

TextureFormatInfo texture_format_info(TextureFormat format);
// The texture class's mapping: every format as it is.
GlTextureFormat gl_texture_format(TextureFormat format);
// The registry's mapping (see in_registry).
GlTextureFormat registry_gl_texture_format(TextureFormat format);
// Pixel format and component count a level is read back with as unsigned
// bytes: 8-bit formats with their own components, every other one as RGBA.
struct ByteReadFormat {
    uint32_t pixel_format;
    uint32_t channels;
};
ByteReadFormat byte_read_format(TextureFormat format);

uint32_t gl_texture_filter(TextureFilter filter);
// The registry's magnification filter for a filter value: magnification
// knows only nearest and linear, so the mipmap variants choose by their
// first word.
uint32_t registry_gl_mag_filter(TextureFilter filter);
uint32_t gl_texture_wrap(TextureWrap wrap);

}  // namespace slv
