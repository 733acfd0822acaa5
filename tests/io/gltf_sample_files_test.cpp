// The importer on real glTF 2.0 files: Debian's assimp-testmodels, which
// ship the glTF sample models in every container form, the glTF asset
// generator's primitive modes, a camera file and a 2-cylinder engine.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "io/import_test_support.h"
#include "scene/camera.h"

namespace slv {
namespace {

class GltfSampleFilesTest : public test::GlTest {};

// The textured box as a .gltf with a separate .bin and PNG, as a .glb and
// with everything embedded in data URIs: one and the same scene.
TEST_F(GltfSampleFilesTest, EveryContainerFormOfTheTexturedBoxGivesTheSameScene) {
    const auto separate =
        test::import_logged(test::model_path("glTF2/BoxTextured-glTF/BoxTextured.gltf"));
    ASSERT_TRUE(separate.scene);
    EXPECT_EQ(test::triangle_count(*separate.scene), 12u);
    for (const char* other : {"glTF2/BoxTextured-glTF-Binary/BoxTextured.glb",
                              "glTF2/BoxTextured-glTF-Embedded/BoxTextured.gltf"}) {
        SCOPED_TRACE(other);
        const auto imported = test::import_logged(test::model_path(other));
        ASSERT_TRUE(imported.scene);
        EXPECT_TRUE(imported.errors.empty());
        test::expect_same_scene(*separate.scene, *imported.scene);
    }

    // The albedo map holds the PNG's texels as the file stores them (top row
    // first; the box's texture coordinates address them that way).
    const auto texture = separate.scene->get_materials()[0]->get_texture(TextureSlot::Albedo);
    ASSERT_TRUE(texture);
    int width = 0, height = 0, channels = 0;
    stbi_set_flip_vertically_on_load(0);
    stbi_uc* png = stbi_load(test::model_path("glTF2/BoxTextured-glTF/CesiumLogoFlat.png").c_str(),
                             &width, &height, &channels, 3);
    ASSERT_NE(png, nullptr);
    const std::vector<uint8_t> expected(png, png + width * height * 3);
    stbi_image_free(png);
    EXPECT_EQ(texture->get_width(), static_cast<uint32_t>(width));
    EXPECT_EQ(texture->get_height(), static_cast<uint32_t>(height));
    EXPECT_EQ(test::texels(*texture), expected);
}

// Triangles, strips and fans, indexed and not, become two triangles each,
// all facing +Z as the generator's quads do (a strip converted with the
// wrong corner order flips every second triangle). Points and lines are
// left out, which leaves those files with nothing to render.
TEST_F(GltfSampleFilesTest, PrimitiveModesGiveTheExpectedTriangles) {
    struct Case {
        const char* number;
        const char* mode;
        size_t triangles;  // 0: the file has nothing to render
    };
    const Case cases[] = {
        {"00", "points", 0},
        {"01", "lines", 0},
        {"02", "line loop", 0},
        {"03", "line strip", 0},
        {"04", "strip", 2},
        {"05", "fan", 2},
        {"06", "triangles", 2},
        {"07", "indexed points", 0},
        {"08", "indexed lines", 0},
        {"09", "indexed loop", 0},
        {"10", "indexed line strip", 0},
        {"11", "indexed strip", 2},
        {"12", "indexed fan", 2},
        {"13", "uint indices", 2},
        {"14", "ubyte indices", 2},
        {"15", "ushort indices", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.number) + " " + c.mode);
        const std::string file =
            "glTF2/glTF-Asset-Generator/Mesh_PrimitiveMode/Mesh_PrimitiveMode_" +
            std::string(c.number) + ".gltf";
        const auto imported = test::import_logged(test::model_path(file));
        if (c.triangles == 0) {
            EXPECT_FALSE(imported.scene);
            ASSERT_EQ(imported.errors.size(), 1u);
            EXPECT_NE(imported.errors[0].find("only triangles are rendered"), std::string::npos)
                << imported.errors[0];
            EXPECT_EQ(imported.warnings.size(), 1u) << "points and lines: one warning";
            continue;
        }
        ASSERT_TRUE(imported.scene);
        EXPECT_TRUE(imported.warnings.empty());
        ASSERT_EQ(test::triangle_count(*imported.scene), c.triangles);
        for (const Vertex& v : imported.scene->get_meshes()[0]->get_vertices()) {
            EXPECT_EQ(v.normal, glm::vec3(0.0f, 0.0f, 1.0f));
        }
    }
}

// The camera file places a perspective camera (yfov 0.7, aspect 1, near
// 0.01, far 100) at (0.5, 0.5, 3) looking down -Z; an orthographic one
// follows, and the first camera wins.
TEST_F(GltfSampleFilesTest, TheCameraFileGivesTheExpectedMatrices) {
    const auto imported = test::import_logged(test::model_path("glTF2/cameras/Cameras.gltf"));
    ASSERT_TRUE(imported.scene);
    const Camera& camera = *imported.scene->get_camera();
    const glm::mat4 view = glm::lookAt(glm::vec3(0.5f, 0.5f, 3.0f), glm::vec3(0.5f, 0.5f, 2.0f),
                                       glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::mat4 projection = glm::perspective(0.7f, 1.0f, 0.01f, 100.0f);
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            EXPECT_EQ(camera.get_view_matrix()[c][r], view[c][r]) << c << "," << r;
            // The field of view goes through degrees and back: a rounding
            // of single precision at most.
            EXPECT_NEAR(camera.get_projection_matrix()[c][r], projection[c][r],
                        1e-6f * std::fabs(projection[c][r]) + 1e-7f)
                << c << "," << r;
        }
    }
}

// The 2-cylinder engine: 34 materials, a camera and 115 placed primitives,
// all of which the engine can show.
TEST_F(GltfSampleFilesTest, TheEngineModelImportsWholeWithItsCamera) {
    const auto imported = test::import_logged(
        test::model_path("glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb"));
    ASSERT_TRUE(imported.scene);
    EXPECT_TRUE(imported.warnings.empty());
    EXPECT_TRUE(imported.errors.empty());
    EXPECT_EQ(imported.scene->get_materials().size(), 34u);
    EXPECT_EQ(imported.scene->get_meshes().size(), 115u);
    for (const auto& mesh : imported.scene->get_meshes()) {
        EXPECT_TRUE(mesh->is_uploaded());
    }
    // Its own camera, not the framing one, which would look down -Z.
    const glm::vec3 forward = imported.scene->get_camera()->get_forward();
    EXPECT_GT(glm::length(glm::vec2(forward.x, forward.y)), 0.1f);
    EXPECT_FALSE(imported.scene->get_environment_light() == nullptr);
}

}  // namespace
}  // namespace slv
