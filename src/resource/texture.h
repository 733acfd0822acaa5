#pragma once

#include <cstdint>
#include <string>

#include "resource/texture_format.h"

namespace slv {

// Width and height of level 0 of the 2D texture named `texture`, as OpenGL
// holds them (0 x 0 for a texture without storage). Binds 0 to GL_TEXTURE_2D
// afterwards.
struct TextureExtent {
    uint32_t width = 0;
    uint32_t height = 0;
};
TextureExtent query_texture_extent(uint32_t texture);

// Owns one GL 2D texture with the size and format it was allocated with.
// Move-only; a moved-from texture is empty. Operations that bind the texture
// to work on it bind 0 to GL_TEXTURE_2D afterwards.
class Texture {
  public:
    Texture() = default;
    Texture(Texture&& other) noexcept;
    Texture& operator=(Texture&& other) noexcept;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    ~Texture();

    // Allocates level 0 with undefined contents, linear filtering and repeat wrapping.
    bool create(uint32_t width, uint32_t height, TextureFormat format);
    // Writes a full level-0 image of tightly packed rows; recreates the texture
    // first when the size or format differs.
    bool upload(const void* data, uint32_t width, uint32_t height, TextureFormat format);
    void set_filter(TextureFilter min, TextureFilter mag);
    void set_wrap(TextureWrap s, TextureWrap t);
    void generate_mipmaps();
    // Replaces the contents with the decoded image, bottom row first. On failure
    // the texture is left as it was.
    bool load_from_file(const std::string& path, bool generate_mipmaps);
    // Makes `unit` active and binds the texture there; the unit stays active.
    void bind(uint32_t unit) const;
    // Binds 0 to GL_TEXTURE_2D of the unit the last bind used (of the active
    // unit when the texture was never bound); the active unit is kept.
    void unbind() const;
    void release();

    // Gives up ownership: returns the GL name and leaves this texture empty
    // without deleting the object, which now belongs to the caller.
    uint32_t release_ownership();

    uint32_t get_id() const { return id_; }
    uint32_t get_width() const { return width_; }
    uint32_t get_height() const { return height_; }
    TextureFormat get_format() const { return format_; }
    bool has_mipmaps() const { return has_mipmaps_; }
    bool is_valid() const { return id_ != 0; }

  private:
    void delete_object_();
    void clear_();

    uint32_t id_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    TextureFormat format_ = TextureFormat::RGBA8;
    bool has_mipmaps_ = false;
    // The unit of the last bind, for unbind; binding is not a change of the
    // texture, hence mutable.
    static constexpr uint32_t kNoUnit = UINT32_MAX;
    mutable uint32_t bound_unit_ = kNoUnit;
};

}  // namespace slv
