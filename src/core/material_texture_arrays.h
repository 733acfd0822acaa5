#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/texture_layer_map.h"
#include "resource/gpu_handle.h"
#include "scene/material.h"

namespace slv {

class Scene;
class Texture;

// The ray tracer's material textures: a compute shader cannot take an
// open-ended set of textures, so the textures of every material are gathered
// per TextureSlot into one 2D array texture, bound to texture unit
// kFirstUnit + slot. A slot's array is rebuilt only when the set of texture
// objects in that slot changed (by identity: new pixels in a texture already
// in the set are not picked up); which layer holds which texture is what the
// record packing reads (get_layer_map).
class MaterialTextureArrays {
  public:
    static constexpr uint32_t kFirstUnit = 10;

    // True when any material of `scene` holds a texture pointer in any slot.
    static bool scene_has_textures(const Scene& scene);
    // Binds sampler 0 to the arrays' units again: they read with the arrays'
    // own parameters after the dispatch.
    static void unbind_samplers();

    // Brings every slot's array up to date with the scene; the first call
    // after construction or release() builds every slot.
    void build(const Scene& scene);
    // Binds the six arrays (0 for a slot without one) and the trilinear
    // sampler to their units; the active unit is 0 afterwards.
    void bind();
    // Whether any slot's set was non-empty at the last build (so a scene
    // whose last texture went away still gets one build that frees it all).
    bool holds_sets() const;
    // Frees the arrays and the sampler and forgets every set.
    void release();

    uint32_t get_array(TextureSlot slot) const;
    uint32_t get_layer_count(TextureSlot slot) const;
    const TextureLayerMap& get_layer_map() const { return layer_map_; }

  private:
    // One slot's texture set: the distinct usable textures of that slot over
    // all materials, in order of first appearance.
    using TextureSet = std::vector<std::shared_ptr<Texture>>;

    bool slot_set_changed_(uint32_t slot, const TextureSet& set, uint32_t hash) const;
    void build_slot_(uint32_t slot, const TextureSet& set, uint32_t hash);

    std::array<TextureHandle, kTextureSlotCount> arrays_{};
    std::array<uint32_t, kTextureSlotCount> layer_counts_{};
    std::array<uint32_t, kTextureSlotCount> slot_hashes_{};
    // What each slot's array was built from (set order), held weakly: a freed
    // texture whose address is reused by a new one reads as expired, so the
    // address-based hash cannot hide the change.
    std::array<std::vector<std::weak_ptr<Texture>>, kTextureSlotCount> slot_sets_{};
    // The textures behind each array's layers (the set less any texture whose
    // size does not match the first one).
    TextureLayerMap layer_map_;
    bool dirty_ = true;
    // Trilinear filtering for the arrays, bound to their units for the
    // dispatch only: the tracer picks mip levels with textureLod, and the
    // arrays' own minification filter (set by the registry) reads level 0.
    SamplerHandle sampler_;
};

}  // namespace slv
