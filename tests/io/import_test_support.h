#pragma once

// Shared by the importer's tests: paths of Debian's assimp test models, an
// import with its log lines, and checks that a scene is what another one is.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/scene_importer.h"
#include "resource/resource_manager.h"
#include "resource/texture.h"
#include "scene/material.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "support/gl_readback.h"
#include "support/gl_test_environment.h"
#include "support/log_capture.h"

namespace slv::test {

inline std::string model_path(const std::string& relative) {
    return std::string(SLV_TEST_MODELS) + "/" + relative;
}

// An import and the error and warning lines it logged.
struct LoggedImport {
    std::unique_ptr<Scene> scene;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;

    bool warned(const std::string& needle) const {
        for (const auto& line : warnings) {
            if (line.find(needle) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

inline LoggedImport import_logged(const std::string& path,
                                  const ImportOptions& options = ImportOptions()) {
    LoggedImport result;
    LogCapture capture;
    result.scene = SceneImporter::import_file(path, options);
    for (const auto& line : capture.lines()) {
        if (line.find("[error]") != std::string::npos) {
            result.errors.push_back(line);
        } else if (line.find("[warning]") != std::string::npos) {
            result.warnings.push_back(line);
        }
    }
    return result;
}

inline size_t triangle_count(const Scene& scene) {
    size_t triangles = 0;
    for (const auto& mesh : scene.get_meshes()) {
        triangles += mesh->get_indices().size() / 3;
    }
    return triangles;
}

// GL objects and registry entries, to prove that an import leaves nothing
// behind once its scene is gone.
struct GlFootprint {
    LiveGlObjects objects;
    size_t registry_textures = 0;
    size_t registry_buffers = 0;

    static GlFootprint now() {
        GlFootprint f;
        f.objects = count_live_gl_objects();
        f.registry_textures = ResourceManager::instance().texture_count();
        f.registry_buffers = ResourceManager::instance().buffer_count();
        return f;
    }
    bool operator==(const GlFootprint& o) const {
        return objects.total() == o.objects.total() && registry_textures == o.registry_textures &&
               registry_buffers == o.registry_buffers;
    }
};

// The texels of a texture as the GL holds them, in its own format.
inline std::vector<uint8_t> texels(const Texture& texture) {
    const GLenum format = texture.get_format() == TextureFormat::R8 ? GL_RED : GL_RGB;
    return read_texture_bytes(texture.get_id(), format, GL_UNSIGNED_BYTE);
}

// The two scenes hold the same meshes (vertices, indices, transform,
// material), materials (values and texture texels) in the same order.
inline void expect_same_scene(const Scene& a, const Scene& b) {
    ASSERT_EQ(a.get_meshes().size(), b.get_meshes().size());
    for (size_t i = 0; i < a.get_meshes().size(); ++i) {
        SCOPED_TRACE("mesh " + std::to_string(i));
        const Mesh& x = *a.get_meshes()[i];
        const Mesh& y = *b.get_meshes()[i];
        ASSERT_EQ(x.get_vertices().size(), y.get_vertices().size());
        EXPECT_EQ(0, std::memcmp(x.get_vertices().data(), y.get_vertices().data(),
                                 x.get_vertices().size() * sizeof(Vertex)));
        EXPECT_EQ(x.get_indices(), y.get_indices());
        EXPECT_EQ(x.get_transform(), y.get_transform());
        EXPECT_EQ(x.get_material(), y.get_material());
    }
    ASSERT_EQ(a.get_materials().size(), b.get_materials().size());
    for (size_t i = 0; i < a.get_materials().size(); ++i) {
        SCOPED_TRACE("material " + std::to_string(i));
        const Material& x = *a.get_materials()[i];
        const Material& y = *b.get_materials()[i];
        EXPECT_EQ(x.get_type(), y.get_type());
        EXPECT_EQ(x.get_albedo(), y.get_albedo());
        EXPECT_EQ(x.get_emission(), y.get_emission());
        EXPECT_EQ(x.get_metallic(), y.get_metallic());
        EXPECT_EQ(x.get_roughness(), y.get_roughness());
        EXPECT_EQ(x.get_ior(), y.get_ior());
        for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
            const auto tx = x.get_texture(static_cast<TextureSlot>(slot));
            const auto ty = y.get_texture(static_cast<TextureSlot>(slot));
            ASSERT_EQ(tx == nullptr, ty == nullptr) << "slot " << slot;
            if (tx) {
                EXPECT_EQ(tx->get_width(), ty->get_width());
                EXPECT_EQ(tx->get_height(), ty->get_height());
                EXPECT_EQ(tx->get_format(), ty->get_format());
                EXPECT_EQ(texels(*tx), texels(*ty)) << "slot " << slot;
            }
        }
    }
}

}  // namespace slv::test
