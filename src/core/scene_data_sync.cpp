#include "core/raytracer.h"

#include <string>

#include "core/bvh/bvh.h"
#include "core/fnv1a.h"
#include "resource/resource_manager.h"
#include "scene/scene.h"
#include "util/gl.h"
#include "util/logger.h"

namespace slv {
namespace {

// Storage-buffer binding points of the ray-tracing program.
constexpr GLuint kMaterialBinding = 0;
constexpr GLuint kLightBinding = 1;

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

}  // namespace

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

}  // namespace slv
