// The mapping proved by a round trip: the gleamroom scene written out as
// glTF (by the parser's own writer, through the inverse of the importer's
// mapping) and imported again is the same scene to the BVH byte and to the
// rendered pixel, in both containers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/bvh/bvh.h"
#include "core/pbr_render_harness.h"
#include "io/gltf_scene_writer.h"
#include "io/import_test_support.h"
#include "resource/buffer.h"
#include "shell/demo_shell.h"

namespace slv {
namespace {

// Builds the scene once, takes its BVH bytes and rendered image as references, then writes and
// re-imports it as .gltf and as .glb and compares each copy against them. The same two helpers,
// bvh_bytes and render, serve the original and the copies, so a difference comes from the scene
// data and not from the way it was measured. The scene lives in the global g_scene, which the
// fixture clears, together with g_camera, before the base class tears down.
class GltfRoundTripTest : public test::GlTest {
  protected:
    void TearDown() override {
        g_scene.reset();
        g_camera.reset();
        test::GlTest::TearDown();
    }
};

// The three GPU records of the scene's BVH, byte for byte.
std::vector<std::vector<uint8_t>> bvh_bytes(const Scene& scene) {
    // The BVH is built afresh on every call, so equal bytes need equal meshes in equal order. The
    // checks are EXPECT, not ASSERT, because gtest's ASSERT macros cannot be used in a function
    // that returns a value.
    BVH bvh;
    EXPECT_TRUE(bvh.build(scene.get_meshes()));
    Buffer nodes, triangles, attributes;
    EXPECT_TRUE(bvh.upload_to_gpu(nodes, triangles, attributes));
    std::vector<std::vector<uint8_t>> bytes;
    for (const Buffer* buffer : {&nodes, &triangles, &attributes}) {
        bytes.push_back(test::read_buffer_bytes(buffer->get_id(), 0, buffer->get_size()));
    }
    return bytes;
}

// Both sides of the comparison pass through here with the same size, configuration and frame
// count, and each call starts a new renderer, so no accumulated state carries over from one image
// to the next.
std::vector<glm::vec4> render(const Scene& scene) {
    constexpr int kSize = 64;
    Renderer renderer(test::test_config(kSize, 4));
    EXPECT_TRUE(renderer.initialize());
    test::TargetTexture target(kSize, kSize);
    auto image = test::render_frames(renderer, scene, target, 4);
    renderer.shutdown();
    return image;
}

TEST_F(GltfRoundTripTest, GleamroomWrittenAsGltfImportsAsTheSameScene) {
    setup_cornell_box();
    const Scene& original = *g_scene;
    // gleamroom's camera: 45 degrees, aspect 1, near 0.1, far 100.
    const test::GltfSceneWriter writer(original, test::PerspectiveSettings{});
    const auto expected_bvh = bvh_bytes(original);
    const auto expected_image = render(original);
    // Two black images would also be equal, so the pixel comparison proves something only if the
    // reference holds some light.
    double brightness = 0.0;
    for (const glm::vec4& pixel : expected_image) {
        brightness += pixel.x + pixel.y + pixel.z;
    }
    ASSERT_GT(brightness, 0.0) << "the reference image is black";

    // The writer is built once and only read here, so both containers come from the same model.
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "glb" : "gltf");
        const std::string path =
            ::testing::TempDir() + (binary ? "gleamroom.glb" : "gleamroom.gltf");
        ASSERT_TRUE(writer.write(path, binary));
        const auto imported = test::import_logged(path);
        // Removed before the result is checked, so a failed import leaves no file behind.
        std::remove(path.c_str());
        ASSERT_TRUE(imported.scene);
        EXPECT_TRUE(imported.warnings.empty());
        const Scene& copy = *imported.scene;

        // Fatal checks, because the loop below indexes both material lists with the original's
        // count.
        ASSERT_EQ(copy.get_meshes().size(), original.get_meshes().size());
        ASSERT_EQ(copy.get_materials().size(), original.get_materials().size());
        for (size_t i = 0; i < original.get_materials().size(); ++i) {
            const Material& a = *original.get_materials()[i];
            const Material& b = *copy.get_materials()[i];
            EXPECT_EQ(a.get_type(), b.get_type()) << "material " << i;
            EXPECT_EQ(a.get_emission(), b.get_emission()) << "material " << i;
            EXPECT_EQ(a.get_roughness(), b.get_roughness()) << "material " << i;
            EXPECT_EQ(a.get_metallic(), b.get_metallic()) << "material " << i;
            if (a.get_type() != MaterialType::Emissive) {  // an emitter's albedo is unused
                EXPECT_EQ(a.get_albedo(), b.get_albedo()) << "material " << i;
            }
        }
        ASSERT_EQ(copy.get_lights().size(), 1u);
        const Light& light = *copy.get_lights()[0];
        const Light& reference = *original.get_lights()[0];
        EXPECT_EQ(light.get_type(), reference.get_type());
        EXPECT_EQ(light.get_position(), reference.get_position());
        EXPECT_EQ(light.get_intensity(), reference.get_intensity());
        EXPECT_EQ(light.get_color(), reference.get_color());
        EXPECT_EQ(light.get_range(), reference.get_range());
        EXPECT_EQ(copy.get_camera()->get_view_matrix(), original.get_camera()->get_view_matrix());
        EXPECT_EQ(copy.get_camera()->get_projection_matrix(),
                  original.get_camera()->get_projection_matrix());
        EXPECT_EQ(copy.get_environment_light(), nullptr) << "the room brings its own light";

        EXPECT_EQ(bvh_bytes(copy), expected_bvh);
        const auto image = render(copy);
        // Must hold before the memcmp, which reads image.size() pixels from both arrays.
        ASSERT_EQ(image.size(), expected_image.size());
        // Compares bits rather than values: 0.0 and -0.0 would count as different.
        EXPECT_EQ(
            0, std::memcmp(image.data(), expected_image.data(), image.size() * sizeof(glm::vec4)))
            << "the rendered image differs";
    }
}

}  // namespace
}  // namespace slv
