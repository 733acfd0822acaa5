// Fuzzes SceneImporter::import_file with arbitrary file contents: mutated
// glTF (JSON and binary) and OBJ files, the container told by the first
// bytes (the glb magic, a JSON object, anything else is OBJ). The importer
// must refuse the file or give a scene the engine can trust: whole triangles
// over existing vertices at finite positions, material indices inside the
// list, finite normals and camera matrices. No crash, hang, GL error or
// leak, and every registry entry it made is gone with the scene.
#include <cmath>
#include <cstdio>
#include <string>

#include <glm/glm.hpp>

#include "fuzz_input.h"
#include "fuzz_support.h"
#include "io/scene_importer.h"
#include "resource/resource_manager.h"
#include "scene/camera.h"
#include "scene/mesh.h"
#include "scene/scene.h"

namespace {

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

const char* extension_for(const uint8_t* data, size_t size) {
    if (size >= 4 && data[0] == 'g' && data[1] == 'l' && data[2] == 'T' && data[3] == 'F') {
        return ".glb";
    }
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '{') {
            return ".gltf";
        }
        if (data[i] != ' ' && data[i] != '\n' && data[i] != '\r' && data[i] != '\t') {
            break;
        }
    }
    return ".obj";
}

bool finite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool finite(const glm::mat4& m) {
    for (int c = 0; c < 4; ++c) {
        if (!finite(glm::vec3(m[c])) || !std::isfinite(m[c][3])) {
            return false;
        }
    }
    return true;
}

void check_scene(const slv::Scene& scene) {
    for (const auto& mesh : scene.get_meshes()) {
        SLV_FUZZ_CHECK(mesh != nullptr);
        const auto& vertices = mesh->get_vertices();
        const auto& indices = mesh->get_indices();
        SLV_FUZZ_CHECK(!indices.empty() && indices.size() % 3 == 0);
        for (const uint32_t index : indices) {
            SLV_FUZZ_CHECK(index < vertices.size());
            SLV_FUZZ_CHECK(finite(vertices[index].position));
        }
        for (const auto& vertex : vertices) {
            SLV_FUZZ_CHECK(finite(vertex.normal));
        }
        SLV_FUZZ_CHECK(mesh->get_material() < scene.get_materials().size());
        SLV_FUZZ_CHECK(finite(mesh->get_transform()));
        SLV_FUZZ_CHECK(mesh->is_uploaded());
    }
    SLV_FUZZ_CHECK(finite(scene.get_camera()->get_view_matrix()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    slv::fuzz::quiet_log();
    slv::fuzz::init_gl_or_die();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = slv::fuzz::scratch_directory() + "/scene" + extension_for(data, size);
    SLV_FUZZ_CHECK(write_file(path, data, size));
    const auto& registry = slv::ResourceManager::instance();
    const size_t textures = registry.texture_count();
    const size_t buffers = registry.buffer_count();
    {
        const auto scene = slv::SceneImporter::import_file(path);
        if (scene) {
            SLV_FUZZ_CHECK(!scene->get_meshes().empty());
            check_scene(*scene);
        }
    }
    SLV_FUZZ_CHECK(registry.texture_count() == textures && registry.buffer_count() == buffers);
    std::remove(path.c_str());
    return 0;
}
