/*
 * Makes a map-free copy of a material once and hands out its scene index from then on.
 */
#include "io/material_without_maps.h"

#include <memory>

#include "scene/material.h"
#include "scene/scene.h"

namespace slv {

uint32_t index_without_maps(const Material& material, int32_t& copy_index, Scene& scene) {
    // Keep one copy_index per material: once it is set, `material` is no longer looked at.
    if (copy_index < 0) {
        auto copy = std::make_shared<Material>(material);
        for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
            copy->set_texture(static_cast<TextureSlot>(slot), nullptr);
        }
        copy_index = static_cast<int32_t>(scene.add_material(copy));
    }
    return static_cast<uint32_t>(copy_index);
}

}  // namespace slv
