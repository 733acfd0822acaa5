#pragma once

// Small glTF files made by the tests: a quad scene written through the
// test-side writer, edited as a parser model, plus PNG images next to it.

#include <stb_image_write.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/pbr_render_harness.h"
#include "io/gltf_scene_writer.h"
#include "resource/resource_gl_test.h"

namespace slv::test {

// One test's folder (a TempDir) whose file names may hold subfolders,
// which are made when a name is asked for.
class ScratchFolder {
  public:
    explicit ScratchFolder(const std::string& name) : folder_("slv-io-" + name) {}

    std::string file(const std::string& relative) const {
        const auto full = folder_.path() / relative;
        std::filesystem::create_directories(full.parent_path());
        return full.string();
    }

  private:
    TempDir folder_;
};

// Writes `rgba` (width * height * 4 bytes, top row first) as a PNG.
inline bool write_png(const std::string& path, int width, int height,
                      const std::vector<uint8_t>& rgba) {
    return stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4) != 0;
}

// A 6 x 6 quad in the plane y = 0 facing +Y, texture coordinates 0 to 1
// across it, with one plain material (white, diffuse) and gleamroom's kind
// of camera looking down at it. Returned as an editable parser model.
inline tinygltf::Model quad_model() {
    Scene scene;
    scene.add_material(make_material(MaterialType::Diffuse, glm::vec3(1.0f)));
    scene.add_mesh(make_quad({-3, 0, -3}, {-3, 0, 3}, {3, 0, 3}, {3, 0, -3}, {0, 1, 0}, 0));
    scene.set_camera(make_camera({0.0f, 2.5f, 3.0f}, {0.0f, 0.0f, 0.0f}, 60.0f));
    PerspectiveSettings camera;
    camera.fov_degrees = 60.0;
    return GltfSceneWriter(scene, camera).model();
}

inline bool write_model(const tinygltf::Model& model, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    tinygltf::TinyGLTF writer;
    return writer.WriteGltfSceneToStream(&model, out, true, false) && out.good();
}

// Adds an image file reference, a texture of it and a sampler; returns the
// texture index.
inline int add_texture(tinygltf::Model& model, const std::string& uri, int wrap_s = 10497,
                       int wrap_t = 10497, int min_filter = -1) {
    tinygltf::Image image;
    image.uri = uri;
    model.images.push_back(image);
    tinygltf::Sampler sampler;
    sampler.wrapS = wrap_s;
    sampler.wrapT = wrap_t;
    sampler.minFilter = min_filter;
    model.samplers.push_back(sampler);
    tinygltf::Texture texture;
    texture.source = static_cast<int>(model.images.size()) - 1;
    texture.sampler = static_cast<int>(model.samplers.size()) - 1;
    model.textures.push_back(texture);
    return static_cast<int>(model.textures.size()) - 1;
}

inline tinygltf::Value object(tinygltf::Value::Object members) {
    return tinygltf::Value(std::move(members));
}

inline tinygltf::Value numbers(std::vector<double> values) {
    tinygltf::Value::Array array;
    for (const double v : values) {
        array.emplace_back(v);
    }
    return tinygltf::Value(std::move(array));
}

}  // namespace slv::test
