// What the scene importer adds to what a file says: a camera that frames a
// scene without one, a white sky for a scene without light, the environment
// a user names, and meshes on the GPU (or not, when asked).
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <fstream>
#include <string>
#include <vector>

#include "io/environment_choice.h"
#include "io/gltf_test_files.h"
#include "io/import_test_support.h"
#include "scene/camera.h"
#include "scene/environment_light.h"

namespace slv {
namespace {

class SceneImporterTest : public test::GlTest {};

// A box from (10, 20, 30) to (12, 24, 36), as an OBJ file.
std::string write_box(const test::ScratchFolder& folder) {
    const std::string path = folder.file("box.obj");
    std::ofstream out(path);
    for (int i = 0; i < 8; ++i) {
        out << "v " << (i & 1 ? 12 : 10) << " " << (i & 2 ? 24 : 20) << " " << (i & 4 ? 36 : 30)
            << "\n";
    }
    out << "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
    return path;
}

// The framing camera looks down -Z at the centre of the bounds from where
// the whole box is in view and fills a good part of it, for wide and tall
// images alike.
TEST_F(SceneImporterTest, AFileWithoutCameraIsFramedWhole) {
    test::ScratchFolder folder("framing");
    const std::string path = write_box(folder);
    for (const float aspect : {1.0f, 2.0f, 0.5f}) {
        SCOPED_TRACE("aspect " + std::to_string(aspect));
        ImportOptions options;
        options.aspect = aspect;
        const auto imported = test::import_logged(path, options);
        ASSERT_TRUE(imported.scene);
        const Camera& camera = *imported.scene->get_camera();
        EXPECT_EQ(camera.get_target(), glm::vec3(11.0f, 22.0f, 33.0f));
        EXPECT_EQ(camera.get_forward(), glm::vec3(0.0f, 0.0f, -1.0f));
        const glm::mat4 projection = camera.get_projection_matrix();
        EXPECT_FLOAT_EQ(projection[1][1] / projection[0][0], aspect);
        float widest = 0.0f;
        for (int i = 0; i < 8; ++i) {
            const glm::vec4 corner(i & 1 ? 12 : 10, i & 2 ? 24 : 20, i & 4 ? 36 : 30, 1);
            const glm::vec4 clip = camera.get_view_projection_matrix() * corner;
            const glm::vec3 ndc = glm::vec3(clip) / clip.w;
            EXPECT_LT(std::abs(ndc.x), 1.0f);
            EXPECT_LT(std::abs(ndc.y), 1.0f);
            EXPECT_GT(ndc.z, -1.0f) << "in front of the near plane";
            EXPECT_LT(ndc.z, 1.0f) << "before the far plane";
            widest = std::max({widest, std::abs(ndc.x), std::abs(ndc.y)});
        }
        EXPECT_GT(widest, 0.5f) << "the box is lost in the view";
    }
}

TEST_F(SceneImporterTest, AFileWithoutLightGetsAWhiteSkyAndTheUserTheLast) {
    test::ScratchFolder folder("sky");
    const auto imported = test::import_logged(write_box(folder));
    ASSERT_TRUE(imported.scene);
    Scene& scene = *imported.scene;
    ASSERT_TRUE(scene.get_environment_light());
    EXPECT_EQ(scene.get_environment_light()->get_radiance(), glm::vec3(1.0f));
    EXPECT_FALSE(scene.get_environment_light()->has_image());

    // A 2 x 1 Radiance image as the environment.
    const std::string hdr = folder.file("sky.hdr");
    const std::vector<float> pixels = {1.0f, 2.0f, 3.0f, 0.5f, 0.25f, 0.125f};
    ASSERT_NE(stbi_write_hdr(hdr.c_str(), 2, 1, 3, pixels.data()), 0);

    struct Case {
        std::string text;
        bool present;
        glm::vec3 radiance;
        bool image;
    };
    const Case cases[] = {
        {"none", false, {}, false},
        {"0.5", true, glm::vec3(0.5f), false},
        {"1,0.5,0.25", true, glm::vec3(1.0f, 0.5f, 0.25f), false},
        {hdr, true, glm::vec3(1.0f), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EnvironmentChoice choice;
        std::string error;
        ASSERT_TRUE(EnvironmentChoice::parse(c.text, choice, error)) << error;
        ASSERT_TRUE(choice.apply(scene));
        const auto& light = scene.get_environment_light();
        ASSERT_EQ(light != nullptr, c.present);
        if (light) {
            EXPECT_EQ(light->get_radiance(), c.radiance);
            EXPECT_EQ(light->has_image(), c.image);
        }
    }
    // An image that is not there: one error line, and the sky stays.
    EnvironmentChoice missing;
    std::string error;
    ASSERT_TRUE(EnvironmentChoice::parse(folder.file("none.hdr"), missing, error));
    test::LogCapture log;
    EXPECT_FALSE(missing.apply(scene));
    EXPECT_EQ(log.count("[error]"), 1);
    EXPECT_TRUE(log.contains(folder.file("none.hdr")));
    EXPECT_TRUE(scene.get_environment_light());
}

TEST_F(SceneImporterTest, EnvironmentTextsThatNameNoLightAreRefused) {
    for (const char* text : {"", "1,2", "-1", "nan", "inf", "1,2,3,4", "white", "0.5x", "1,,2"}) {
        SCOPED_TRACE(text);
        EnvironmentChoice choice;
        std::string error;
        EXPECT_FALSE(EnvironmentChoice::parse(text, choice, error));
        EXPECT_NE(error.find(std::string("'") + text + "'"), std::string::npos) << error;
        EXPECT_EQ(choice.kind, EnvironmentChoice::Kind::Keep);
    }
}

TEST_F(SceneImporterTest, MeshesAreUploadedUnlessTheCallerSaysOtherwise) {
    test::ScratchFolder folder("upload");
    const std::string path = write_box(folder);
    for (const bool upload : {true, false}) {
        ImportOptions options;
        options.upload_meshes = upload;
        const auto imported = test::import_logged(path, options);
        ASSERT_TRUE(imported.scene);
        for (const auto& mesh : imported.scene->get_meshes()) {
            EXPECT_EQ(mesh->is_uploaded(), upload);
        }
    }
}

}  // namespace
}  // namespace slv
