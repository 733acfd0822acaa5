// The metal-sphere scene as gleamroom builds it (the revision-2 shell library
// carries gleamroom's setup_cornell_box).
#include <memory>

#include <glm/glm.hpp>

#include "scene/camera.h"
#include "scene/scene.h"
#include "shell/demo_shell.h"
#include "support/gl_test_environment.h"
#include "support/log_capture.h"

namespace {

using slv::MaterialType;

// Runs setup_cornell_box and checks the g_scene and g_camera globals it fills. One test goes
// through the built scene in detail: list sizes, material types, which mesh uses which material,
// the sphere and the camera matrices. The other calls the setup twice and checks that the first
// scene is really gone. The fixture supplies the GL environment, which the setup needs because it
// uploads the meshes.
class GleamroomSceneTest : public slv::test::GlTest {
  protected:
    void TearDown() override {
        g_scene.reset();  // meshes release their GL objects while the context exists
        g_camera.reset();
        GlTest::TearDown();
    }
};

TEST_F(GleamroomSceneTest, BuildsTheRoomWithTheSphereCameraAndLight) {
    slv::test::LogCapture log;
    setup_cornell_box();
    EXPECT_TRUE(log.contains("Cornell Box with Metal Sphere scene created"));

    ASSERT_TRUE(g_scene);
    const auto& meshes = g_scene->get_meshes();
    const auto& materials = g_scene->get_materials();
    // Both sizes are asserted because the loops below run to the list size while indexing fixed
    // tables of 6 and 8 entries.
    ASSERT_EQ(meshes.size(), 8u);
    ASSERT_EQ(materials.size(), 6u);
    EXPECT_EQ(g_scene->get_lights().size(), 1u);
    EXPECT_EQ(g_scene->get_camera(), g_camera);

    const MaterialType kinds[] = {MaterialType::Diffuse, MaterialType::Diffuse,
                                  MaterialType::Diffuse, MaterialType::Emissive,
                                  MaterialType::Metal,   MaterialType::Emissive};
    for (size_t i = 0; i < materials.size(); ++i) {
        EXPECT_EQ(materials[i]->get_type(), kinds[i]) << "material " << i;
    }
    EXPECT_FLOAT_EQ(materials[4]->get_roughness(), 0.05f);
    EXPECT_FLOAT_EQ(materials[4]->get_metallic(), 1.0f);
    EXPECT_EQ(materials[3]->get_emission(), glm::vec3(15.0f));

    // Mesh 7, the sphere, uses the metal at position 4; the emissive material at position 5 is
    // listed but used by no mesh.
    const uint32_t mesh_materials[] = {0, 0, 0, 1, 2, 3, 0, 4};
    for (size_t i = 0; i < meshes.size(); ++i) {
        EXPECT_EQ(meshes[i]->get_material(), mesh_materials[i]) << "mesh " << i;
        EXPECT_NE(meshes[i]->get_vao(), 0u) << "mesh " << i << " was not uploaded";
    }

    const auto& sphere = meshes[7];
    // The counts fit a grid of 32 by 16 cells: 33 * 17 = 561 vertices, and 32 * 16 * 6 = 3072
    // indices for two triangles per cell.
    EXPECT_EQ(sphere->get_vertices().size(), 561u);
    EXPECT_EQ(sphere->get_indices().size(), 3072u);
    // glm matrices are stored by column, so [3] is the translation.
    EXPECT_EQ(sphere->get_transform()[3], glm::vec4(0.55f, -1.5f, 0.35f, 1.0f));

    // View space looks down -Z, so a camera 4.5 units away and aimed at the world origin sees it
    // at (0, 0, -4.5).
    const glm::vec4 origin = g_camera->get_view_matrix() * glm::vec4(0, 0, 0, 1);
    EXPECT_NEAR(origin.x, 0.0f, 1e-6f);
    EXPECT_NEAR(origin.y, 0.0f, 1e-6f);
    EXPECT_NEAR(origin.z, -4.5f, 1e-6f);
    // 45 degrees vertical, aspect 1: m[1][1] = 1 / tan(22.5 degrees).
    EXPECT_NEAR(g_camera->get_projection_matrix()[1][1], 2.4142137f, 1e-5f);
}

TEST_F(GleamroomSceneTest, SecondCallReplacesSceneAndCamera) {
    setup_cornell_box();
    // Weak, so that the test itself does not keep the mesh alive.
    const std::weak_ptr<slv::Mesh> old_mesh = g_scene->get_meshes()[0];
    const slv::Scene* old_scene = g_scene.get();
    // Holding the old camera keeps its address in use, so the new camera cannot be given the same
    // one.
    const std::shared_ptr<slv::Camera> old_camera = g_camera;

    setup_cornell_box();
    EXPECT_NE(g_scene.get(), old_scene);
    EXPECT_NE(g_camera, old_camera);
    EXPECT_TRUE(old_mesh.expired()) << "the old scene was not destroyed";
    EXPECT_EQ(g_scene->get_meshes().size(), 8u);
}

}  // namespace
