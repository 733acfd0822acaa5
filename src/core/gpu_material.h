#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <glm/glm.hpp>

#include "scene/material.h"

namespace slv {

// One material as the ray-tracing shader reads it from storage buffer 0: five
// 16-byte std430 rows, each vec3 sharing its row with the scalar after it.
// Padding fields are always zero; records are zero-filled before packing.
struct GPUMaterial {
    glm::vec3 albedo{0.0f};
    float pad0 = 0.0f;
    glm::vec3 emission{0.0f};
    float metallic = 0.0f;
    float roughness = 0.0f;
    int32_t type = 0;  // MaterialType value
    float ior = 0.0f;
    float constant_one = 0.0f;  // always 1.0 in a packed record
    float pad1 = 0.0f;
    // Per TextureSlot, in slot order: 1-based layer in that slot's texture
    // array, 0 when the material has no texture there.
    int32_t texture_layers[kTextureSlotCount] = {};
    int32_t pad2 = 0;
};

static_assert(std::is_standard_layout_v<GPUMaterial>, "GPUMaterial is shared with GLSL");
static_assert(sizeof(GPUMaterial) == 80, "GPUMaterial must be 80 bytes");
static_assert(offsetof(GPUMaterial, albedo) == 0);
static_assert(offsetof(GPUMaterial, pad0) == 12);
static_assert(offsetof(GPUMaterial, emission) == 16);
static_assert(offsetof(GPUMaterial, metallic) == 28);
static_assert(offsetof(GPUMaterial, roughness) == 32);
static_assert(offsetof(GPUMaterial, type) == 36);
static_assert(offsetof(GPUMaterial, ior) == 40);
static_assert(offsetof(GPUMaterial, constant_one) == 44);
static_assert(offsetof(GPUMaterial, pad1) == 48);
static_assert(offsetof(GPUMaterial, texture_layers) == 52);
static_assert(offsetof(GPUMaterial, pad2) == 76);

// The packed form of `material` with the given texture layer values, one per
// TextureSlot in slot order (the ray tracer's come from its texture arrays,
// TextureLayerMap).
inline GPUMaterial pack_gpu_material(const Material& material,
                                     const std::array<int32_t, kTextureSlotCount>& layers) {
    GPUMaterial record{};
    record.albedo = material.get_albedo();
    record.emission = material.get_emission();
    record.metallic = material.get_metallic();
    record.roughness = material.get_roughness();
    record.type = static_cast<int32_t>(material.get_type());
    record.ior = material.get_ior();
    record.constant_one = 1.0f;
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        record.texture_layers[slot] = layers[slot];
    }
    return record;
}

// The packed form of `material` with the layer values the material itself
// carries (set_texture_layer).
inline GPUMaterial pack_gpu_material(const Material& material) {
    std::array<int32_t, kTextureSlotCount> layers{};
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        layers[slot] = material.get_texture_layer(static_cast<TextureSlot>(slot));
    }
    return pack_gpu_material(material, layers);
}

}  // namespace slv
