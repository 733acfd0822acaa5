/*
 * Gathers the distinct textures the scene's materials use in each slot and has each slot's set
 * made into one 2D array texture. build compares every gathered set with the one noted at the last
 * build and passes only the slots that differ to build_slot_, which also records the layer order
 * in layer_map_. bind puts the arrays and one shared sampler on consecutive units from kFirstUnit,
 * and unbind_samplers takes the sampler off again after the dispatch. dirty_ forces every slot to
 * be built the first time and after release.
 */
#include "core/material_texture_arrays.h"

#include <string>
#include <utility>

#include "core/fnv1a.h"
#include "resource/resource_manager.h"
#include "resource/sampler.h"
#include "resource/texture.h"
#include "scene/scene.h"
#include "util/gl.h"
#include "util/logger.h"

namespace slv {
namespace {

TextureSlot slot_at(uint32_t slot) { return static_cast<TextureSlot>(slot); }

// The distinct usable textures of one slot over all materials, in order of
// first appearance. A texture without a GL object does not count.
std::vector<std::shared_ptr<Texture>> gather_texture_set(const Scene& scene, uint32_t slot) {
    std::vector<std::shared_ptr<Texture>> set;
    for (const auto& material : scene.get_materials()) {
        if (!material) {
            continue;
        }
        auto texture = material->get_texture(slot_at(slot));
        if (!texture || texture->get_id() == 0) {
            continue;
        }
        // Compared by pointer, so a texture shared by materials takes one place: materials using
        // A, B and A give the set A, B.
        bool known = false;
        for (const auto& entry : set) {
            known = known || entry == texture;
        }
        if (!known) {
            set.push_back(std::move(texture));
        }
    }
    return set;
}

// FNV-1a over the textures' addresses, 8 little-endian bytes each; 0 for an
// empty set.
uint32_t hash_texture_set(const std::vector<std::shared_ptr<Texture>>& set) {
    if (set.empty()) {
        return 0;
    }
    uint32_t hash = kFnv1aOffsetBasis;
    for (const auto& texture : set) {
        const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(texture.get()));
        unsigned char bytes[8];
        // Shifting instead of copying memory fixes the byte order on every host: address 0x1234
        // gives 0x34, 0x12 and six zeros.
        for (int i = 0; i < 8; ++i) {
            bytes[i] = static_cast<unsigned char>(address >> (8 * i));
        }
        // The running hash seeds the next step, so the order of the textures counts as well as
        // their identity.
        hash = fnv1a(bytes, sizeof(bytes), hash);
    }
    return hash;
}

// Weak references let a texture die with its last user although its slot still remembers it.
std::vector<std::weak_ptr<Texture>> weak_copy(const std::vector<std::shared_ptr<Texture>>& set) {
    return std::vector<std::weak_ptr<Texture>>(set.begin(), set.end());
}

// Looks at the pointer alone, so a texture without a GL object counts here although
// gather_texture_set skips it.
bool holds_any_texture(const Material& material) {
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        if (material.get_texture(slot_at(slot))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool MaterialTextureArrays::scene_has_textures(const Scene& scene) {
    for (const auto& material : scene.get_materials()) {
        if (material && holds_any_texture(*material)) {
            return true;
        }
    }
    return false;
}

void MaterialTextureArrays::unbind_samplers() {
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        Sampler::unbind(kFirstUnit + slot);
    }
}

uint32_t MaterialTextureArrays::get_array(TextureSlot slot) const {
    const auto index = static_cast<uint32_t>(slot);
    return index < kTextureSlotCount ? arrays_[index].get() : 0;
}

uint32_t MaterialTextureArrays::get_layer_count(TextureSlot slot) const {
    const auto index = static_cast<uint32_t>(slot);
    return index < kTextureSlotCount ? layer_counts_[index] : 0;
}

bool MaterialTextureArrays::holds_sets() const {
    for (const auto& set : slot_sets_) {
        if (!set.empty()) {
            return true;
        }
    }
    return false;
}

void MaterialTextureArrays::build(const Scene& scene) {
    std::array<TextureSet, kTextureSlotCount> sets;
    std::array<uint32_t, kTextureSlotCount> hashes{};
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        // The gathered sets own their textures, which therefore stay alive until every slot has
        // been built.
        sets[slot] = gather_texture_set(scene, slot);
        hashes[slot] = hash_texture_set(sets[slot]);
    }
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        if (dirty_ || slot_set_changed_(slot, sets[slot], hashes[slot])) {
            build_slot_(slot, sets[slot], hashes[slot]);
        }
    }
    dirty_ = false;
}

// The hash is the quick test; the weak references catch a new texture that
// took over the address of a freed one.
bool MaterialTextureArrays::slot_set_changed_(uint32_t slot, const TextureSet& set,
                                              uint32_t hash) const {
    if (hash != slot_hashes_[slot]) {
        return true;
    }
    const auto& built = slot_sets_[slot];
    // Different sets can share a hash; equal sizes also keep built[i] in range below.
    if (built.size() != set.size()) {
        return true;
    }
    for (size_t i = 0; i < set.size(); ++i) {
        // An expired reference locks to null, which never equals a gathered texture because those
        // are non-null.
        if (built[i].lock() != set[i]) {
            return true;
        }
    }
    return false;
}

void MaterialTextureArrays::build_slot_(uint32_t slot, const TextureSet& set, uint32_t hash) {
    // The slot is first put in its empty state, so both an empty set and a failed creation leave
    // no array, no layers and no map entries.
    arrays_[slot].reset();
    slot_hashes_[slot] = hash;
    // Remembers the whole set, including textures left out below: slot_set_changed_ compares with
    // the gathered set, and a shorter record would make the slot rebuild every time.
    slot_sets_[slot] = weak_copy(set);
    layer_counts_[slot] = 0;
    layer_map_.set_layers(slot, {});
    if (set.empty()) {
        return;
    }

    // Every layer of an array has the size of the first texture. A texture of
    // another size cannot be copied into it; it is left out (its materials
    // read as untextured in this slot) rather than copied out of bounds.
    TextureSet layers;
    for (const auto& texture : set) {
        // The first texture matches itself, so layers is never empty here. Sizes 512x512, 256x256,
        // 512x512 keep the first and third, and the third moves up to index 1.
        if (texture->get_width() == set.front()->get_width() &&
            texture->get_height() == set.front()->get_height()) {
            layers.push_back(texture);
        } else {
            SLV_WARN("Texture of " + std::to_string(texture->get_width()) + "x" +
                     std::to_string(texture->get_height()) + " left out of texture array " +
                     std::to_string(slot) + ", whose layers are " +
                     std::to_string(set.front()->get_width()) + "x" +
                     std::to_string(set.front()->get_height()));
        }
    }

    TextureArrayDescription description{};
    description.width = 1;
    description.height = 1;
    description.format = TextureFormat::RGBA8;
    description.filter = TextureFilter::Linear;
    description.wrap = TextureWrap::Repeat;
    description.textures = layers;
    arrays_[slot] = TextureHandle(ResourceManager::instance().create_texture_array(description));
    if (arrays_[slot]) {
        layer_counts_[slot] = static_cast<uint32_t>(layers.size());
        layer_map_.set_layers(slot, weak_copy(layers));
    }
}

void MaterialTextureArrays::bind() {
    // Made on the first bind and again after release(), since it needs a GL context.
    if (!sampler_) {
        Sampler trilinear;
        trilinear.create(TextureFilter::LinearMipmapLinear, TextureFilter::Linear,
                         TextureWrap::Repeat);
        sampler_ = SamplerHandle(ResourceManager::instance().adopt_sampler(std::move(trilinear)));
    }
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        glActiveTexture(GL_TEXTURE0 + kFirstUnit + slot);
        // Binding 0 for an empty slot also clears an array left on that unit by an earlier frame.
        glBindTexture(GL_TEXTURE_2D_ARRAY, arrays_[slot].get());
        // A sampler object overrides the filtering and wrap parameters of whatever texture is
        // bound to its unit.
        glBindSampler(kFirstUnit + slot, sampler_.get());
    }
    // The active unit is global GL state: a later bind that does not choose its unit would
    // otherwise replace the last slot's array.
    glActiveTexture(GL_TEXTURE0);
}

// What the GPU held is gone with its objects: the next build must build every
// array again, whatever the hashes say.
void MaterialTextureArrays::release() {
    sampler_.reset();
    for (auto& array : arrays_) {
        array.reset();
    }
    layer_counts_.fill(0);
    slot_hashes_.fill(0);
    for (auto& set : slot_sets_) {
        set.clear();
    }
    layer_map_.clear();
    dirty_ = true;
}

}  // namespace slv
