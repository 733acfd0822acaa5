#include "core/raytracer.h"

#include <string>

#include "core/fnv1a.h"
#include "resource/resource_manager.h"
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
        for (int i = 0; i < 8; ++i) {
            bytes[i] = static_cast<unsigned char>(address >> (8 * i));
        }
        hash = fnv1a(bytes, sizeof(bytes), hash);
    }
    return hash;
}

std::vector<std::weak_ptr<Texture>> weak_copy(const std::vector<std::shared_ptr<Texture>>& set) {
    return std::vector<std::weak_ptr<Texture>>(set.begin(), set.end());
}

}  // namespace

uint32_t RayTracer::get_texture_array(TextureSlot slot) const {
    const auto index = static_cast<uint32_t>(slot);
    return index < kTextureSlotCount ? texture_arrays_[index] : 0;
}

uint32_t RayTracer::get_texture_layer_count(TextureSlot slot) const {
    const auto index = static_cast<uint32_t>(slot);
    return index < kTextureSlotCount ? texture_layer_counts_[index] : 0;
}

bool RayTracer::holds_texture_sets_() const {
    for (const auto& set : texture_slot_sets_) {
        if (!set.empty()) {
            return true;
        }
    }
    return false;
}

void RayTracer::build_texture_arrays_(const Scene& scene) {
    std::array<TextureSet, kTextureSlotCount> sets;
    std::array<uint32_t, kTextureSlotCount> hashes{};
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        sets[slot] = gather_texture_set(scene, slot);
        hashes[slot] = hash_texture_set(sets[slot]);
    }
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        if (texture_arrays_dirty_ || slot_set_changed_(slot, sets[slot], hashes[slot])) {
            build_texture_slot_(slot, sets[slot], hashes[slot]);
        }
    }
    texture_arrays_dirty_ = false;
    assign_texture_layers_(scene);
}

// The hash is the quick test; the weak references catch a new texture that
// took over the address of a freed one.
bool RayTracer::slot_set_changed_(uint32_t slot, const TextureSet& set, uint32_t hash) const {
    if (hash != texture_slot_hashes_[slot]) {
        return true;
    }
    const auto& built = texture_slot_sets_[slot];
    if (built.size() != set.size()) {
        return true;
    }
    for (size_t i = 0; i < set.size(); ++i) {
        if (built[i].lock() != set[i]) {
            return true;
        }
    }
    return false;
}

void RayTracer::build_texture_slot_(uint32_t slot, const TextureSet& set, uint32_t hash) {
    auto& resources = ResourceManager::instance();
    if (texture_arrays_[slot] != 0) {
        resources.destroy_texture_array(texture_arrays_[slot]);
        texture_arrays_[slot] = 0;
    }
    texture_slot_hashes_[slot] = hash;
    texture_slot_sets_[slot] = weak_copy(set);
    texture_layer_counts_[slot] = 0;
    texture_array_layers_[slot].clear();
    if (set.empty()) {
        return;
    }

    // Every layer of an array has the size of the first texture. A texture of
    // another size cannot be copied into it; it is left out (its materials
    // read as untextured in this slot) rather than copied out of bounds.
    TextureSet layers;
    for (const auto& texture : set) {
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
    texture_arrays_[slot] = resources.create_texture_array(description);
    if (texture_arrays_[slot] != 0) {
        texture_layer_counts_[slot] = static_cast<uint32_t>(layers.size());
        texture_array_layers_[slot] = weak_copy(layers);
    }
}

// Every material gets, per slot, the 1-based layer of its texture in that
// slot's array, or 0 when it holds none there (also when it dropped one).
void RayTracer::assign_texture_layers_(const Scene& scene) const {
    for (const auto& material : scene.get_materials()) {
        if (!material) {
            continue;
        }
        for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
            const auto texture = material->get_texture(slot_at(slot));
            int32_t layer = 0;
            const auto& layers = texture_array_layers_[slot];
            for (size_t i = 0; texture && i < layers.size() && layer == 0; ++i) {
                if (layers[i].lock() == texture) {
                    layer = static_cast<int32_t>(i) + 1;
                }
            }
            material->set_texture_layer(slot_at(slot), layer);
        }
    }
}

void RayTracer::bind_texture_arrays_() {
    if (!texture_array_sampler_.is_valid()) {
        texture_array_sampler_.create(TextureFilter::LinearMipmapLinear, TextureFilter::Linear,
                                      TextureWrap::Repeat);
    }
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        glActiveTexture(GL_TEXTURE0 + kFirstTextureArrayUnit + slot);
        glBindTexture(GL_TEXTURE_2D_ARRAY, texture_arrays_[slot]);
        texture_array_sampler_.bind(kFirstTextureArrayUnit + slot);
    }
    glActiveTexture(GL_TEXTURE0);
}

void RayTracer::destroy_texture_arrays_() {
    texture_array_sampler_.release();
    auto& resources = ResourceManager::instance();
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        if (texture_arrays_[slot] != 0) {
            resources.destroy_texture_array(texture_arrays_[slot]);
            texture_arrays_[slot] = 0;
        }
        texture_layer_counts_[slot] = 0;
    }
}

}  // namespace slv
