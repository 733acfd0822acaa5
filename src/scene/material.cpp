/*
 * Stores a material's surface factors and, for each texture slot, a texture and a layer number.
 * Access by slot goes through one range check, since the slot's number is used directly as an
 * array index. Setters log an invalid slot and change nothing, while getters return a neutral
 * value without logging.
 */
#include "scene/material.h"

#include <algorithm>
#include <string>
#include <utility>

#include "util/logger.h"

namespace slv {

namespace {

// The slot arrays have six entries; a value cast from an arbitrary integer
// must not index past them.
bool is_valid_slot(TextureSlot slot) { return static_cast<uint32_t>(slot) < kTextureSlotCount; }

std::string invalid_slot_message(TextureSlot slot) {
    return "Invalid texture slot " + std::to_string(static_cast<uint32_t>(slot));
}

}  // namespace

// Out-of-range input is pulled to the nearest bound without a message: 1.5 is stored as 1, -0.2 as
// 0.
void Material::set_metallic(float metallic) { metallic_ = std::clamp(metallic, 0.0f, 1.0f); }

void Material::set_roughness(float roughness) { roughness_ = std::clamp(roughness, 0.0f, 1.0f); }

// The material shares ownership of the texture until the slot is overwritten. A null pointer
// empties the slot; the slot's layer number stays as it was.
void Material::set_texture(TextureSlot slot, std::shared_ptr<Texture> texture) {
    if (!is_valid_slot(slot)) {
        SLV_ERROR(invalid_slot_message(slot));
        return;
    }
    textures_[static_cast<uint32_t>(slot)] = std::move(texture);
}

void Material::set_albedo_texture(std::shared_ptr<Texture> texture) {
    set_texture(TextureSlot::Albedo, std::move(texture));
}

void Material::set_normal_texture(std::shared_ptr<Texture> texture) {
    set_texture(TextureSlot::Normal, std::move(texture));
}

void Material::set_metallic_texture(std::shared_ptr<Texture> texture) {
    set_texture(TextureSlot::Metallic, std::move(texture));
}

void Material::set_roughness_texture(std::shared_ptr<Texture> texture) {
    set_texture(TextureSlot::Roughness, std::move(texture));
}

void Material::set_ao_texture(std::shared_ptr<Texture> texture) {
    set_texture(TextureSlot::AO, std::move(texture));
}

void Material::set_emission_texture(std::shared_ptr<Texture> texture) {
    set_texture(TextureSlot::Emission, std::move(texture));
}

// The layer is stored as given, negative values included, and is not compared with the slot's
// texture.
void Material::set_texture_layer(TextureSlot slot, int32_t layer) {
    if (!is_valid_slot(slot)) {
        SLV_ERROR(invalid_slot_message(slot));
        return;
    }
    texture_layers_[static_cast<uint32_t>(slot)] = layer;
}

// A null result can mean an empty slot or an invalid one.
std::shared_ptr<Texture> Material::get_texture(TextureSlot slot) const {
    return is_valid_slot(slot) ? textures_[static_cast<uint32_t>(slot)] : nullptr;
}

// Zero is also a layer a caller may have set, so it does not reveal an invalid slot.
int32_t Material::get_texture_layer(TextureSlot slot) const {
    return is_valid_slot(slot) ? texture_layers_[static_cast<uint32_t>(slot)] : 0;
}

}  // namespace slv
