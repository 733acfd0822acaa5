// The textured scene as brickroom builds it (the revision-1 shell library
// carries brickroom's setup_cornell_box), with and without its images.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "resource/texture.h"
#include "scene/camera.h"
#include "scene/scene.h"
#include "shell/demo_shell.h"
#include "support/gl_test_environment.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;
using slv::TextureSlot;

// The source tree's examples/ folder, found from this file's own path.
fs::path source_examples() {
    // Strips the file name, then shell, then tests, which leaves the root of the source tree.
    return fs::path(__FILE__).parent_path().parent_path().parent_path() / "examples";
}

// Runs the scene setup with the working directory set to a fresh folder that
// holds examples/assets/brickroom only if `with_images`.
class BrickroomSceneTest : public slv::test::GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        previous_ = fs::current_path();
        // The process id keeps test processes running in parallel out of each other's folder;
        // remove_all then clears anything left under the same name.
        folder_ = fs::temp_directory_path() / ("slv-brickroom-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        // The globals outlive a test, so they are emptied here, before the base class tears down
        // what GlTest set up.
        g_scene.reset();
        g_camera.reset();
        // Leaves the folder before deleting it, so the process is not left with a working
        // directory that no longer exists.
        fs::current_path(previous_);
        fs::remove_all(folder_);
        GlTest::TearDown();
    }
    void build(bool with_images) {
        if (with_images) {
            fs::create_directories(folder_ / "examples/assets");
            // Without copy options, fs::copy takes the files directly in the folder and skips
            // subfolders. It creates the last directory itself, so only the parents are made
            // above.
            fs::copy(source_examples() / "assets/brickroom", folder_ / "examples/assets/brickroom");
        }
        // Comes after the copy because a relative __FILE__ would no longer resolve from the new
        // folder, and before the setup because the images are looked up relative to the working
        // directory.
        fs::current_path(folder_);
        setup_cornell_box();
    }

    fs::path previous_;
    fs::path folder_;
};

// Gives the index of the first line containing the text, or -1 if there is none, so callers can
// compare indices to check the order of messages.
int line_of(const std::vector<std::string>& lines, const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void expect_room(const slv::Scene& scene) {
    ASSERT_EQ(scene.get_meshes().size(), 8u);
    ASSERT_EQ(scene.get_materials().size(), 8u);
    EXPECT_EQ(scene.get_lights().size(), 1u);
    // Entry i is the material position expected for mesh i. Mesh 7 uses material 5, the one that
    // carries the brick maps; materials 6 and 7 are in the list but no mesh refers to them.
    const uint32_t mesh_materials[] = {0, 0, 4, 1, 2, 3, 0, 5};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(scene.get_meshes()[i]->get_material(), mesh_materials[i]) << "mesh " << i;
    }
    EXPECT_EQ(scene.get_materials()[4]->get_type(), slv::MaterialType::Metal);
    EXPECT_EQ(scene.get_materials()[6]->get_type(), slv::MaterialType::Dielectric);
}

TEST_F(BrickroomSceneTest, LoadsTheFourMapsBeforeTheSceneIsCreated) {
    slv::test::LogCapture log;
    build(true);
    const auto lines = log.lines();
    const int albedo = line_of(lines, "Loaded albedo texture");
    const int normal = line_of(lines, "Loaded normal texture");
    const int roughness = line_of(lines, "Loaded roughness texture");
    const int ao = line_of(lines, "Loaded AO texture");
    const int created = line_of(lines, "Cornell Box scene created");
    // Anchors the chain below: a missing albedo line gives -1, which would still pass as less than
    // the next index. With albedo at 0 or more, each later index must be positive and therefore
    // found.
    EXPECT_GE(albedo, 0);
    EXPECT_LT(albedo, normal);
    EXPECT_LT(normal, roughness);
    EXPECT_LT(roughness, ao);
    EXPECT_LT(ao, created);

    expect_room(*g_scene);
    const auto& brick = g_scene->get_materials()[5];
    for (TextureSlot slot :
         {TextureSlot::Albedo, TextureSlot::Normal, TextureSlot::Roughness, TextureSlot::AO}) {
        const auto texture = brick->get_texture(slot);
        // The texture is dereferenced next, so an empty slot has to end the test.
        ASSERT_TRUE(texture) << "slot " << static_cast<int>(slot);
        EXPECT_EQ(texture->get_width(), 1024u);
        EXPECT_EQ(texture->get_height(), 1024u);
    }
    EXPECT_FALSE(brick->get_texture(TextureSlot::Metallic));
    EXPECT_FALSE(brick->get_texture(TextureSlot::Emission));
    // Three-channel JPEGs load as RGB8.
    EXPECT_EQ(brick->get_texture(TextureSlot::Albedo)->get_format(), slv::TextureFormat::RGB8);
}

TEST_F(BrickroomSceneTest, WithoutImagesWarnsFourTimesAndStillBuildsTheRoom) {
    slv::test::LogCapture log;
    build(false);
    for (const char* map : {"albedo", "normal", "roughness", "AO"}) {
        EXPECT_EQ(log.count(std::string("Failed to load ") + map + " texture"), 1) << map;
    }
    // The failure messages say "load", not "Loaded", so they do not count here.
    EXPECT_EQ(log.count("Loaded "), 0);
    EXPECT_TRUE(log.contains("Cornell Box scene created"));
    expect_room(*g_scene);
    for (uint32_t slot = 0; slot < slv::kTextureSlotCount; ++slot) {
        EXPECT_FALSE(g_scene->get_materials()[5]->get_texture(static_cast<TextureSlot>(slot)));
    }
}

TEST_F(BrickroomSceneTest, CameraHasANinetyDegreeView) {
    build(false);
    EXPECT_EQ(g_scene->get_camera(), g_camera);
    const glm::mat4 projection = g_camera->get_projection_matrix();
    // A perspective matrix has 1 / tan(fov / 2) in [1][1], which is 1 / tan(45 degrees) = 1 here.
    // [0][0] is that value divided by the aspect ratio, so it is also 1 only for a square view.
    EXPECT_NEAR(projection[0][0], 1.0f, 1e-6f);
    EXPECT_NEAR(projection[1][1], 1.0f, 1e-6f);
}

}  // namespace
