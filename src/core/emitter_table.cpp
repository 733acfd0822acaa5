/*
 * Builds a table for picking emissive triangles in proportion to their power, and keeps a GPU copy
 * of it. build() fills the slots on the CPU, upload() sends them, and bind() and set_uniforms()
 * hand them to a shader. upload() must run between build() and set_uniforms(), because the emitter
 * count comes from the uploaded slots while the inverse power comes from the last build.
 */
#include "core/emitter_table.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/glm.hpp>

#include "core/bvh/bvh.h"
#include "core/fnv1a.h"
#include "core/luminance.h"
#include "resource/resource_manager.h"
#include "resource/shader.h"
#include "scene/material.h"
#include "util/gl.h"
#include "util/logger.h"

namespace slv {
namespace {

// The shader forms 1 / total power in single precision; beyond this total it
// would no longer be a normal float.
constexpr double kMaxTotalPower = 1e37;

// Area in double: a scene's power is summed over many triangles.
double triangle_area(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2) {
    // Widened before subtracting, so the edges are not rounded to float. Edges (2,0,0) and (0,3,0)
    // give a cross product of length 6 and an area of 3.
    const glm::dvec3 e1 = glm::dvec3(p1) - glm::dvec3(p0);
    const glm::dvec3 e2 = glm::dvec3(p2) - glm::dvec3(p0);
    return 0.5 * glm::length(glm::cross(e1, e2));
}

}  // namespace

bool EmitterTable::is_emitter(const GPUMaterial& material) {
    // A NaN fails both comparisons below and infinity fails the upper one, so neither counts as an
    // emitter.
    const float emission = luminance(material.emission);
    return material.type == static_cast<int32_t>(MaterialType::Emissive) && emission > 0.0f &&
           emission <= std::numeric_limits<float>::max();
}

void EmitterTable::build(const BVH& bvh, const std::vector<GPUMaterial>& materials) {
    clear();
    const auto& triangles = bvh.get_triangles();
    const auto& leaf_order = bvh.get_triangle_indices();
    std::vector<uint32_t> emitters;
    std::vector<double> powers;
    // The index stored is the position in leaf order, not the one in get_triangles().
    for (size_t record = 0; record < leaf_order.size(); ++record) {
        const Triangle& triangle = triangles[leaf_order[record]];
        // A negative material index falls back to material 0.
        const auto material = static_cast<size_t>(std::max(triangle.material_index, 0));
        if (material >= materials.size() || !is_emitter(materials[material])) {
            continue;
        }
        const double power = triangle_area(triangle.pos0, triangle.pos1, triangle.pos2) *
                             luminance(materials[material].emission);
        // Drops degenerate triangles, whose area is 0.
        if (power > 0.0 && std::isfinite(power)) {
            emitters.push_back(static_cast<uint32_t>(record));
            powers.push_back(power);
        }
    }
    warnings_.next_round();
    // On failure the table stays as clear() left it: no slots and an inverse power of 0.
    if (!alias_.build(powers)) {
        return;
    }
    if (alias_.get_total() > kMaxTotalPower) {
        if (warnings_.first_report("power")) {
            SLV_WARN(
                "Emitters too bright to sample (total power above 1e37): they are found "
                "by scattering only");
        }
        alias_.clear();
        return;
    }
    inverse_power_ = static_cast<float>(1.0 / alias_.get_total());
    slots_.resize(emitters.size());
    const auto& alias_slots = alias_.get_slots();
    for (size_t i = 0; i < emitters.size(); ++i) {
        slots_[i].triangle = emitters[i];
        slots_[i].threshold = static_cast<float>(alias_slots[i].threshold);
        // The alias is an index into `emitters` and is resolved to a triangle here. With emitters
        // {4, 9} and alias 1 in slot 0, that slot holds triangle 4 and alias triangle 9.
        slots_[i].alias_triangle = emitters[alias_slots[i].alias];
    }
}

// Leaves the GPU copy alone; the next upload() sees the difference and drops it.
void EmitterTable::clear() {
    slots_.clear();
    alias_.clear();
    inverse_power_ = 0.0f;
}

void EmitterTable::upload() {
    // Equal slots need no transfer even if the total power changed, since that travels as a
    // uniform.
    if (same_bytes(slots_, uploaded_)) {
        return;
    }
    uploaded_ = slots_;
    // The texture is a view of the buffer, so it goes before the buffer is rewritten and is made
    // anew afterwards.
    texels_.reset();
    if (uploaded_.empty()) {
        buffer_.reset();
        return;
    }
    BufferDescription desc{};
    desc.type = BufferType::Storage;
    desc.usage = BufferUsage::Static;
    desc.size = uploaded_.size() * sizeof(GPUEmitter);
    desc.data = uploaded_.data();
    auto& resources = ResourceManager::instance();
    resources.write_buffer(buffer_, desc);
    if (buffer_) {
        texels_ = TextureHandle(resources.create_buffer_texture(buffer_.get()));
    }
    // With only one of the two objects the table is unusable; release() also empties uploaded_, so
    // shaders are told of 0 emitters.
    if (!buffer_ || !texels_) {
        release();
    }
}

void EmitterTable::bind(uint32_t binding, uint32_t texel_unit) const {
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer_.get());
    // Clears only the general binding point that glBindBufferBase also sets; the indexed one
    // stays.
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    ResourceManager::instance().bind_buffer_texture(texels_.get(), texel_unit);
}

void EmitterTable::unbind_texels(uint32_t texel_unit) {
    ResourceManager::instance().bind_buffer_texture(0, texel_unit);
}

void EmitterTable::set_uniforms(const Shader& shader, bool enabled) const {
    shader.set_uint("u_emitter_count", enabled ? static_cast<uint32_t>(uploaded_.size()) : 0u);
    shader.set_float("u_emitter_inv_power", enabled ? inverse_power_ : 0.0f);
}

void EmitterTable::release() {
    clear();
    uploaded_.clear();
    texels_.reset();
    buffer_.reset();
}

}  // namespace slv
