#include "core/raytracer.h"

#include <string>

#include <glm/glm.hpp>

#include "core/bvh/bvh.h"
#include "core/fnv1a.h"
#include "core/gbuffer.h"
#include "core/image_store_barriers.h"
#include "resource/resource_manager.h"
#include "resource/shader.h"
#include "resource/texture.h"
#include "scene/camera.h"
#include "scene/scene.h"
#include "util/gl.h"
#include "util/logger.h"
#include "util/revision.h"

namespace slv {
namespace {

// Storage-buffer binding points of the ray-tracing program.
constexpr GLuint kMaterialBinding = 0;
constexpr GLuint kLightBinding = 1;
constexpr GLuint kBvhNodeBinding = 2;
constexpr GLuint kBvhTriangleBinding = 3;
constexpr GLuint kBvhAttributeBinding = 4;  // current engine only

constexpr GLuint kOutputImageUnit = 3;
constexpr GLuint kAccumulationImageUnit = 4;

// A G-buffer attachment the program reads as an image.
struct GBufferImage {
    int attachment;
    GLuint unit;
    GLenum format;
};

// In binding order. Attachment 4 holds 32-bit texels the program reads as
// unsigned integers; attachment 2 is raster-only and not bound. The earlier
// engine keeps attachments 5 and 6 on units 7 and 8.
constexpr GBufferImage kGBufferImages[] = {
    {0, 0, GL_RGBA32F},
    {1, 1, GL_RG32F},
    {3, 5, GL_RGBA32F},
    {4, 6, GL_R32UI},
    {5, kEarlierRevision ? 7u : 2u, GL_RGBA32F},
    {6, kEarlierRevision ? 8u : 7u, GL_RGBA32F},
};
constexpr GLint kImageUnitsNeeded = kEarlierRevision ? 9 : 8;

// The earlier engine uploads its BVH into two buffers, the current one into
// three. A template keeps the call of the other revision's signature out of
// the build.
template <typename Hierarchy>
bool upload_hierarchy(Hierarchy& bvh, Buffer& nodes, Buffer& triangles, Buffer& attributes) {
    if constexpr (kEarlierRevision) {
        (void)attributes;
        return bvh.upload_to_gpu(nodes, triangles);
    } else {
        return bvh.upload_to_gpu(nodes, triangles, attributes);
    }
}

TextureSlot slot_at(uint32_t slot) { return static_cast<TextureSlot>(slot); }

bool holds_any_texture(const Material& material) {
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        if (material.get_texture(slot_at(slot))) {
            return true;
        }
    }
    return false;
}

bool scene_has_textures(const Scene& scene) {
    for (const auto& material : scene.get_materials()) {
        if (material && holds_any_texture(*material)) {
            return true;
        }
    }
    return false;
}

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

std::vector<GPUMaterial> pack_materials(const Scene& scene) {
    std::vector<GPUMaterial> records;
    records.reserve(scene.get_materials().size());
    for (const auto& material : scene.get_materials()) {
        // An empty entry keeps its index with a default surface, so the
        // triangles' material indices still address the right records.
        records.push_back(pack_gpu_material(material ? *material : Material{}));
    }
    return records;
}

std::vector<GPULight> pack_lights(const Scene& scene) {
    std::vector<GPULight> records;
    records.reserve(scene.get_lights().size());
    for (const auto& light : scene.get_lights()) {
        // An empty entry packs as an all-zero light, which emits nothing.
        records.push_back(light ? pack_gpu_light(*light) : GPULight{});
    }
    return records;
}

// Replaces the contents of a scene-data buffer through the registry, whose
// record of the buffer stays true: the same size is rewritten in place, any
// other size (an emptied list: 0) makes a new buffer.
void write_scene_buffer(uint32_t& buffer, const void* data, size_t bytes) {
    auto& resources = ResourceManager::instance();
    const ResourceManager::BufferResource* record = resources.find_buffer(buffer);
    if (record != nullptr && record->size == bytes) {
        if (bytes > 0) {
            resources.update_buffer(buffer, 0, bytes, data);
        }
        return;
    }
    resources.destroy_buffer(buffer);
    BufferDescription description{};
    description.type = BufferType::Storage;
    description.usage = BufferUsage::Dynamic;
    description.size = bytes;
    description.data = data;
    buffer = resources.create_buffer(description);
}

// Brings one scene-data buffer up to date and binds it, also when the list is
// empty (the shader then reads no records). Returns true when the records
// changed, an emptied list included. The hash decides quickly; equal hashes
// are confirmed against the bytes of the last upload, so a collision cannot
// hide a change.
template <typename Record>
bool sync_records(uint32_t& buffer, GLuint binding, std::vector<Record> records, uint32_t& hash,
                  std::vector<Record>& uploaded) {
    const uint32_t new_hash =
        records.empty() ? 0 : fnv1a(records.data(), records.size() * sizeof(Record));
    const bool changed = new_hash != hash || !same_bytes(records, uploaded);
    if (changed) {
        hash = new_hash;
        uploaded = std::move(records);
        write_scene_buffer(buffer, uploaded.data(), uploaded.size() * sizeof(Record));
    }
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return changed;
}

uint32_t create_scene_buffer() {
    BufferDescription description{};
    description.type = BufferType::Storage;
    description.usage = BufferUsage::Dynamic;
    description.size = 1;  // the first upload gives it its real size
    description.data = nullptr;
    return ResourceManager::instance().create_buffer(description);
}

// The arrays' units read with the arrays' own parameters again after the
// dispatch.
void unbind_texture_array_samplers() {
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        Sampler::unbind(RayTracer::kFirstTextureArrayUnit + slot);
    }
}

uint32_t work_groups(uint32_t pixels) {
    return (pixels + RayTracer::kWorkGroupSize - 1) / RayTracer::kWorkGroupSize;
}

}  // namespace

RayTracer::RayTracer(uint32_t width, uint32_t height, const RayTracerConfig& config)
    : width_(width), height_(height), config_(config) {}

RayTracer::~RayTracer() { release(); }

bool RayTracer::initialize(const std::shared_ptr<Shader>& shader) {
    if (initialized_) {
        SLV_WARN("RayTracer already initialized");
        return true;
    }
    GLint image_units = 0;
    glGetIntegerv(GL_MAX_IMAGE_UNITS, &image_units);
    if (image_units < kImageUnitsNeeded) {
        SLV_ERROR("Ray tracing needs " + std::to_string(kImageUnitsNeeded) +
                  " image units, this OpenGL offers " + std::to_string(image_units));
        return false;
    }
    shader_ = shader;
    auto& resources = ResourceManager::instance();
    accumulation_texture_ = resources.create_texture(width_, height_, TextureFormat::RGBA32F);
    material_buffer_ = create_scene_buffer();
    light_buffer_ = create_scene_buffer();
    texture_arrays_.fill(0);
    texture_layer_counts_.fill(0);
    if (config_.use_bvh) {
        bvh_ = std::make_unique<BVH>();
    }
    initialized_ = true;
    SLV_INFO("RayTracer initialized successfully");
    return true;
}

void RayTracer::release() {
    if (!initialized_) {
        return;
    }
    auto& resources = ResourceManager::instance();
    if (accumulation_texture_ != 0) {
        resources.destroy_texture(accumulation_texture_);
        accumulation_texture_ = 0;
    }
    destroy_texture_arrays_();
    if (material_buffer_ != 0) {
        resources.destroy_buffer(material_buffer_);
        material_buffer_ = 0;
    }
    if (light_buffer_ != 0) {
        resources.destroy_buffer(light_buffer_);
        light_buffer_ = 0;
    }
    release_bvh_buffers_();
    bvh_.reset();
    bvh_ready_ = false;
    emitter_table_.release();
    environment_map_.release();
    forget_uploaded_state_();
    initialized_ = false;
    SLV_INFO("RayTracer released");
}

// What the GPU held is gone with its objects: the next initialisation must
// upload scene data and build every texture array again, whatever the hashes
// say.
void RayTracer::forget_uploaded_state_() {
    material_hash_ = 0;
    light_hash_ = 0;
    uploaded_materials_.clear();
    uploaded_lights_.clear();
    emitter_table_stale_ = true;
    texture_slot_hashes_.fill(0);
    for (auto& set : texture_slot_sets_) {
        set.clear();
    }
    for (auto& layers : texture_array_layers_) {
        layers.clear();
    }
    texture_arrays_dirty_ = true;
}

bool RayTracer::rebuild_bvh(const Scene& scene) {
    if (!config_.use_bvh) {
        SLV_WARN("BVH is disabled in configuration");
        return false;
    }
    if (!initialized_) {
        SLV_ERROR("RayTracer not initialized");
        return false;
    }
    if (!bvh_) {
        bvh_ = std::make_unique<BVH>();
    }
    // trace retries a failed build every frame: its lines are logged when the
    // failure appears, and again after a build that worked.
    if (build_log_.first_report("building")) {
        SLV_INFO("Building BVH for ray tracing...");
    }
    // A failed rebuild unbinds the hierarchy: the old buffers no longer match
    // the node count the shader would be told.
    bvh_ready_ = false;
    if (!bvh_->build(scene.get_meshes())) {
        if (build_log_.first_report("build failed")) {
            SLV_ERROR("Failed to build BVH");
        }
        return false;
    }
    // A deeper tree would overflow the traversal stack, which silently loses
    // subtrees: a scene traced without its BVH is plainly wrong instead.
    if (bvh_->get_depth() > kTraversalStackSize + 1) {
        const std::string refusal = "BVH of " + std::to_string(bvh_->get_depth()) +
                                    " levels is deeper than the traversal walks (" +
                                    std::to_string(kTraversalStackSize + 1) +
                                    "); tracing without it";
        if (build_log_.first_report(refusal)) {
            SLV_ERROR(refusal);
        }
        return false;
    }
    if (!upload_bvh_()) {
        if (build_log_.first_report("upload failed")) {
            SLV_ERROR("Failed to upload BVH to GPU");
        }
        return false;
    }
    bvh_ready_ = true;
    frame_count_ = 0;
    build_log_.reset();
    SLV_INFO("BVH built and uploaded successfully");
    return true;
}

bool RayTracer::upload_bvh_() {
    emitter_table_stale_ = true;  // it indexes the uploaded triangle records
    // The traversal reads nodes and triangles through texel views of their
    // buffers, made anew with the buffers.
    return upload_hierarchy(*bvh_, bvh_node_buffer_, bvh_triangle_buffer_, bvh_attribute_buffer_) &&
           bvh_node_texels_.create(bvh_node_buffer_) &&
           bvh_triangle_texels_.create(bvh_triangle_buffer_);
}

void RayTracer::release_bvh_buffers_() {
    bvh_node_texels_.release();
    bvh_triangle_texels_.release();
    bvh_node_buffer_.release();
    bvh_triangle_buffer_.release();
    bvh_attribute_buffer_.release();
}

void RayTracer::resize(uint32_t width, uint32_t height) {
    if (width == width_ && height == height_) {
        return;
    }
    width_ = width;
    height_ = height;
    if (!initialized_) {
        return;
    }
    auto& resources = ResourceManager::instance();
    if (accumulation_texture_ != 0) {
        resources.destroy_texture(accumulation_texture_);
    }
    accumulation_texture_ = resources.create_texture(width_, height_, TextureFormat::RGBA32F);
    frame_count_ = 0;
}

void RayTracer::reset_accumulation() { frame_count_ = 0; }

void RayTracer::set_config(const RayTracerConfig& config) {
    const bool bvh_switched = config.use_bvh != config_.use_bvh;
    config_ = config;
    frame_count_ = 0;
    if (!bvh_switched) {
        return;
    }
    if (config_.use_bvh) {
        if (!bvh_) {
            bvh_ = std::make_unique<BVH>();
        }
    } else {
        // No BVH exists while it is switched off, on the GPU either.
        bvh_.reset();
        release_bvh_buffers_();
    }
    bvh_ready_ = false;
}

uint32_t RayTracer::get_texture_array(TextureSlot slot) const {
    const auto index = static_cast<uint32_t>(slot);
    return index < kTextureSlotCount ? texture_arrays_[index] : 0;
}

uint32_t RayTracer::get_texture_layer_count(TextureSlot slot) const {
    const auto index = static_cast<uint32_t>(slot);
    return index < kTextureSlotCount ? texture_layer_counts_[index] : 0;
}

void RayTracer::trace(const Scene& scene, const GBuffer& gbuffer, uint32_t output_texture) {
    if (!initialized_) {
        SLV_ERROR("RayTracer not initialized");
        return;
    }
    if (!shader_ || shader_->get_program() == 0) {
        SLV_ERROR("Ray tracing compute shader not loaded");
        return;
    }
    if (!scene.get_camera()) {
        SLV_ERROR("Cannot trace a scene without a camera");
        return;
    }
    if (output_texture == 0) {
        SLV_ERROR("Cannot trace without an output texture");
        return;
    }
    build_log_.next_round();
    if (config_.use_bvh && !bvh_ready_) {
        rebuild_bvh(scene);  // a failure is retried next frame
    }

    const bool textures_on = scene_has_textures(scene);
    // Also run once the last texture is gone, so the arrays are freed and no
    // material keeps a stale layer value.
    if (textures_on || holds_texture_sets_()) {
        build_texture_arrays_(scene);
    }
    if (textures_on) {
        bind_texture_arrays_();
    }
    upload_scene_data_(scene);

    shader_->use();
    bind_gbuffer_(gbuffer);
    glBindImageTexture(kOutputImageUnit, output_texture, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA32F);
    glBindImageTexture(kAccumulationImageUnit, accumulation_texture_, 0, GL_FALSE, 0, GL_READ_WRITE,
                       GL_RGBA32F);
    const bool bvh_on = config_.use_bvh && bvh_ready_;
    if (bvh_on) {
        bind_bvh_();
    }
    set_uniforms_(scene, bvh_on, textures_on);

    glDispatchCompute(work_groups(width_), work_groups(height_), 1);
    glMemoryBarrier(kImageStoreBarriers);
    if (bvh_on) {
        BufferTexture::unbind(kBvhNodeTexelUnit);
        BufferTexture::unbind(kBvhTriangleTexelUnit);
    }
    if (textures_on) {
        unbind_texture_array_samplers();
    }
    if (config_.enable_accumulation) {
        ++frame_count_;
    }
}

void RayTracer::set_uniforms_(const Scene& scene, bool bvh_on, bool textures_on) const {
    shader_->set_bool("u_use_bvh", bvh_on);
    if (bvh_on) {
        shader_->set_uint("u_bvh_node_count", static_cast<uint32_t>(bvh_->get_nodes().size()));
    }
    shader_->set_uint("u_frame_count", frame_count_);
    shader_->set_uint("u_samples_per_pixel", config_.samples_per_pixel);
    shader_->set_uint("u_max_depth", config_.max_depth);
    shader_->set_uint("u_light_count", static_cast<uint32_t>(scene.get_lights().size()));
    shader_->set_bool("u_enable_accumulation", config_.enable_accumulation);
    shader_->set_bool("u_enable_textures", textures_on);
    const glm::mat4 view_projection = scene.get_camera()->get_view_projection_matrix();
    shader_->set_mat4("u_inv_view_projection", glm::inverse(view_projection));
    // Emitter slots index the triangle records, which exist only with the BVH.
    emitter_table_.set_uniforms(*shader_, bvh_on);
    environment_map_.set_uniforms(*shader_);
}

void RayTracer::bind_bvh_() const {
    bvh_node_buffer_.bind_base(kBvhNodeBinding);
    bvh_triangle_buffer_.bind_base(kBvhTriangleBinding);
    if constexpr (!kEarlierRevision) {
        bvh_attribute_buffer_.bind_base(kBvhAttributeBinding);
    }
    // bind_base also sets the generic binding; leave that one clear.
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    bvh_node_texels_.bind(kBvhNodeTexelUnit);
    bvh_triangle_texels_.bind(kBvhTriangleTexelUnit);
}

void RayTracer::bind_gbuffer_(const GBuffer& gbuffer) const {
    for (const GBufferImage& image : kGBufferImages) {
        glBindImageTexture(image.unit, gbuffer.get_texture(image.attachment), 0, GL_FALSE, 0,
                           GL_READ_ONLY, image.format);
    }
}

void RayTracer::upload_scene_data_(const Scene& scene) {
    if (material_buffer_ == 0 || light_buffer_ == 0) {
        return;  // creation failed at initialisation; nothing to write into
    }
    const bool materials_changed =
        sync_records(material_buffer_, kMaterialBinding, pack_materials(scene), material_hash_,
                     uploaded_materials_);
    const bool lights_changed = sync_records(light_buffer_, kLightBinding, pack_lights(scene),
                                             light_hash_, uploaded_lights_);
    if (materials_changed && uploaded_materials_.empty()) {
        SLV_WARN("The scene has no materials left: every surface shades as a default material");
    }
    if (lights_changed && uploaded_lights_.empty()) {
        SLV_INFO("The scene has no lights left: only emitters and the environment light it");
    }
    if (materials_changed || lights_changed) {
        frame_count_ = 0;
    }
    // The emitter table reads the material records as uploaded.
    emitter_table_stale_ = emitter_table_stale_ || materials_changed;
    sync_sampled_lights_(scene);
}

// Emitters and the environment, brought up to date and bound along with the
// records they are read with.
void RayTracer::sync_sampled_lights_(const Scene& scene) {
    if (emitter_table_stale_) {
        if (config_.use_bvh && bvh_ready_) {
            emitter_table_.build(*bvh_, uploaded_materials_);
        } else {
            emitter_table_.clear();
        }
        emitter_table_.upload();
        emitter_table_stale_ = false;
    }
    emitter_table_.bind(kEmitterTableBinding);
    if (environment_map_.sync(scene.get_environment_light().get())) {
        frame_count_ = 0;
    }
    environment_map_.bind(kEnvironmentImageUnit, kEnvironmentTableBinding);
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
