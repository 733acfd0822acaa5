#pragma once

#include <cstddef>
#include <cstdint>

#include "resource/buffer.h"

namespace slv {

// Owns one GL buffer texture: a view of a buffer's storage as an array of
// RGBA32UI texels (16-byte rows, read whole with texelFetch on a
// usamplerBuffer). The view shares the buffer's storage, so nothing is
// copied; it is made anew whenever the buffer is (re)created. Shaders read a
// row through it far faster than through a storage buffer on a CPU driver,
// which fetches a storage buffer word by word. Move-only; a moved-from view
// is empty, and an empty view makes no GL call.
class BufferTexture {
  public:
    // Bytes of one texel.
    static constexpr size_t kTexelBytes = 16;

    BufferTexture() = default;
    BufferTexture(BufferTexture&& other) noexcept;
    BufferTexture& operator=(BufferTexture&& other) noexcept;
    BufferTexture(const BufferTexture&) = delete;
    BufferTexture& operator=(const BufferTexture&) = delete;
    ~BufferTexture();

    // (Re)creates the view of the whole of `buffer`; false, with one error
    // line, when the buffer is empty, is not a whole number of texels or
    // holds more texels than the driver's buffer textures can
    // (max_texels()).
    bool create(const Buffer& buffer);
    // Binds the view to texture unit `unit`; the active texture unit is left
    // at unit 0.
    void bind(uint32_t unit) const;
    // Binds no buffer texture to `unit`.
    static void unbind(uint32_t unit);
    void release();

    // Texels one buffer texture can hold here (GL_MAX_TEXTURE_BUFFER_SIZE).
    static size_t max_texels();

    uint32_t get_id() const { return id_; }
    bool is_valid() const { return id_ != 0; }

  private:
    uint32_t id_ = 0;
};

}  // namespace slv
