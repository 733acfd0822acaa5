#include "core/scene_data_sync.h"

#include <utility>

#include "core/fnv1a.h"
#include "core/texture_layer_map.h"
#include "resource/resource_manager.h"
#include "scene/scene.h"
#include "util/gl.h"

namespace slv {
namespace {

std::vector<GPUMaterial> pack_materials(const Scene& scene, const TextureLayerMap& layers) {
    std::vector<GPUMaterial> records;
    records.reserve(scene.get_materials().size());
    for (const auto& material : scene.get_materials()) {
        // An empty entry keeps its index with a default surface, so the
        // triangles' material indices still address the right records.
        const Material& packed = material ? *material : Material{};
        records.push_back(pack_gpu_material(packed, layers.layers_of(packed)));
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

BufferDescription scene_buffer(const void* data, size_t bytes) {
    BufferDescription description{};
    description.type = BufferType::Storage;
    description.usage = BufferUsage::Dynamic;
    description.size = bytes;
    description.data = data;
    return description;
}

// Replaces the contents of a scene-data buffer through the registry, whose
// record of the buffer stays true: the same size is rewritten in place, any
// other size (an emptied list: 0) makes a new buffer.
void write_scene_buffer(BufferHandle& buffer, const void* data, size_t bytes) {
    ResourceManager::instance().write_buffer(buffer, scene_buffer(data, bytes));
}

// Brings one scene-data buffer up to date and binds it, also when the list is
// empty (the shader then reads no records). Returns true when the records
// changed, an emptied list included. The hash decides quickly; equal hashes
// are confirmed against the bytes of the last upload, so a collision cannot
// hide a change.
template <typename Record>
bool sync_records(BufferHandle& buffer, TextureHandle& texels, GLuint binding,
                  std::vector<Record> records, uint32_t& hash, std::vector<Record>& uploaded) {
    const uint32_t new_hash =
        records.empty() ? 0 : fnv1a(records.data(), records.size() * sizeof(Record));
    const bool changed = new_hash != hash || !same_bytes(records, uploaded);
    if (changed) {
        hash = new_hash;
        uploaded = std::move(records);
        write_scene_buffer(buffer, uploaded.data(), uploaded.size() * sizeof(Record));
        texels.reset();
        if (buffer && !uploaded.empty()) {
            texels = TextureHandle(ResourceManager::instance().create_buffer_texture(buffer.get()));
        }
    }
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer.get());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return changed;
}

}  // namespace

bool SceneDataSync::create() {
    auto& resources = ResourceManager::instance();
    // One byte: the first sync gives each buffer its real size.
    material_buffer_ = BufferHandle(resources.create_buffer(scene_buffer(nullptr, 1)));
    light_buffer_ = BufferHandle(resources.create_buffer(scene_buffer(nullptr, 1)));
    return is_created();
}

SceneDataSync::Changes SceneDataSync::sync(const Scene& scene, const TextureLayerMap& layers) {
    Changes changes;
    changes.materials =
        sync_records(material_buffer_, material_texels_, kMaterialBinding,
                     pack_materials(scene, layers), material_hash_, uploaded_materials_);
    changes.lights = sync_records(light_buffer_, light_texels_, kLightBinding, pack_lights(scene),
                                  light_hash_, uploaded_lights_);
    return changes;
}

void SceneDataSync::bind_texels() const {
    auto& resources = ResourceManager::instance();
    resources.bind_buffer_texture(material_texels_.get(), kMaterialTexelUnit);
    resources.bind_buffer_texture(light_texels_.get(), kLightTexelUnit);
}

void SceneDataSync::unbind_texels() {
    auto& resources = ResourceManager::instance();
    resources.bind_buffer_texture(0, kMaterialTexelUnit);
    resources.bind_buffer_texture(0, kLightTexelUnit);
}

// What the GPU held is gone with its buffers: the next sync after create()
// uploads everything, whatever the hashes say.
void SceneDataSync::release() {
    material_texels_.reset();
    light_texels_.reset();
    material_buffer_.reset();
    light_buffer_.reset();
    material_hash_ = 0;
    light_hash_ = 0;
    uploaded_materials_.clear();
    uploaded_lights_.clear();
}

}  // namespace slv
