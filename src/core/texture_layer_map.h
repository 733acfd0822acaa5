#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "scene/material.h"

namespace slv {

class Texture;

// Which layer of its slot's texture array holds each texture: the answer the
// material texture arrays give the record packing, so that the layer values
// flow from the arrays into the GPU records and never back into the scene.
// A material's layer value in a slot is the 1-based layer of the texture it
// holds there, 0 when it holds none or one that no layer copies.
//
// The textures are held weakly: a texture freed while its layer is listed
// reads as expired, so a new texture that takes over its address is not
// mistaken for it.
class TextureLayerMap {
  public:
    // The textures behind the layers of `slot`'s array, in layer order.
    void set_layers(uint32_t slot, std::vector<std::weak_ptr<Texture>> layers);
    void clear();

    int32_t layer_of(TextureSlot slot, const std::shared_ptr<Texture>& texture) const;
    // Every slot's layer value for `material`, in slot order.
    std::array<int32_t, kTextureSlotCount> layers_of(const Material& material) const;

  private:
    std::array<std::vector<std::weak_ptr<Texture>>, kTextureSlotCount> layers_{};
};

}  // namespace slv
