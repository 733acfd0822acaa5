/*
 * Turns a texture into the layer number a material record stores for it. set_layers() replaces one
 * slot's list, and layers_of() asks layer_of() once per slot.
 */
#include "core/texture_layer_map.h"

#include <utility>

namespace slv {

void TextureLayerMap::set_layers(uint32_t slot, std::vector<std::weak_ptr<Texture>> layers) {
    if (slot < kTextureSlotCount) {
        layers_[slot] = std::move(layers);
    }
}

void TextureLayerMap::clear() {
    for (auto& layers : layers_) {
        layers.clear();
    }
}

int32_t TextureLayerMap::layer_of(TextureSlot slot, const std::shared_ptr<Texture>& texture) const {
    const auto index = static_cast<uint32_t>(slot);
    if (!texture || index >= kTextureSlotCount) {
        return 0;
    }
    const auto& layers = layers_[index];
    for (size_t i = 0; i < layers.size(); ++i) {
        // An expired entry locks to null, which cannot equal the non-null texture here. A texture
        // listed twice gets its first layer; one found at index 2 gives 3.
        if (layers[i].lock() == texture) {
            return static_cast<int32_t>(i) + 1;
        }
    }
    return 0;
}

std::array<int32_t, kTextureSlotCount> TextureLayerMap::layers_of(const Material& material) const {
    std::array<int32_t, kTextureSlotCount> values{};
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        const auto texture_slot = static_cast<TextureSlot>(slot);
        values[slot] = layer_of(texture_slot, material.get_texture(texture_slot));
    }
    return values;
}

}  // namespace slv
