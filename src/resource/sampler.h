#pragma once

#include <cstdint>

#include "resource/texture.h"

namespace slv {

// Owns one GL sampler object: filtering and wrapping that override a
// texture's own parameters on the units it is bound to, so one texture can be
// read differently by different passes without changing it. Move-only; a
// moved-from sampler is empty, and an empty sampler makes no GL call.
class Sampler {
  public:
    Sampler() = default;
    Sampler(Sampler&& other) noexcept;
    Sampler& operator=(Sampler&& other) noexcept;
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;
    ~Sampler();

    // (Re)creates the sampler with the given filters, and wrapping on both
    // texture axes (S and T). A magnification filter that selects mip levels
    // is not allowed by OpenGL and is taken as Linear. Always true.
    bool create(TextureFilter min, TextureFilter mag, TextureWrap wrap);
    // Binds the sampler to texture unit `unit` (as glBindSampler does, the
    // active unit is not involved).
    void bind(uint32_t unit) const;
    // Binds sampler 0 to `unit`: the texture there reads with its own
    // parameters again.
    static void unbind(uint32_t unit);
    void release();
    // Gives up ownership without deleting the object (for the resource
    // registry's adopt_sampler); the sampler is empty afterwards.
    uint32_t release_ownership();

    uint32_t get_id() const { return id_; }
    bool is_valid() const { return id_ != 0; }

  private:
    uint32_t id_ = 0;
};

}  // namespace slv
