// Scene lists: positions returned by the add functions, clear, and shared
// ownership of everything listed.
#include "scene/scene.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/log_capture.h"

namespace slv {
namespace {

// Exercises Scene through its public functions alone, with a fresh Scene in each test, so nothing
// carries over between tests. Positions are checked as return values and then by reading the lists
// back. Ownership is watched from outside with weak_ptr and use_count, so an extra shared_ptr kept
// inside the scene would make a test fail. The camera is handled apart from the lists: clear
// leaves it alone, and only set_camera or the scene's destruction lets it go.
TEST(Scene, NewSceneHasACameraAndEmptyLists) {
    Scene scene;
    // ASSERT rather than EXPECT, because the next line dereferences the camera.
    ASSERT_NE(scene.get_camera(), nullptr);
    EXPECT_EQ(scene.get_camera()->get_position(), Camera().get_position());
    EXPECT_TRUE(scene.get_meshes().empty());
    EXPECT_TRUE(scene.get_materials().empty());
    EXPECT_TRUE(scene.get_lights().empty());
}

TEST(Scene, EachListCountsItsOwnPositions) {
    Scene scene;
    auto first_material = std::make_shared<Material>();
    auto second_material = std::make_shared<Material>();
    // The adds are interleaved on purpose: with one counter shared by all lists, the first mesh
    // would get 1 instead of 0.
    EXPECT_EQ(scene.add_material(first_material), 0u);
    EXPECT_EQ(scene.add_mesh(std::make_shared<Mesh>()), 0u);
    EXPECT_EQ(scene.add_material(second_material), 1u);
    EXPECT_EQ(scene.add_light(std::make_shared<Light>()), 0u);
    EXPECT_EQ(scene.add_mesh(std::make_shared<Mesh>()), 1u);
    EXPECT_EQ(scene.add_mesh(nullptr), 2u);             // stored as given
    EXPECT_EQ(scene.add_material(first_material), 2u);  // duplicates are kept

    // Stops the test here if the size is wrong, since the indexing below would run past the end.
    ASSERT_EQ(scene.get_materials().size(), 3u);
    EXPECT_EQ(scene.get_materials()[0], first_material);
    EXPECT_EQ(scene.get_materials()[1], second_material);
    EXPECT_EQ(scene.get_materials()[2], first_material);
    ASSERT_EQ(scene.get_meshes().size(), 3u);
    EXPECT_EQ(scene.get_meshes()[2], nullptr);
    EXPECT_EQ(scene.get_lights().size(), 1u);
}

TEST(Scene, ClearEmptiesTheListsAndKeepsTheCamera) {
    Scene scene;
    // This copy keeps the camera object alive, so the later comparison cannot be fooled by a new
    // camera created at the same address.
    const auto camera = scene.get_camera();
    scene.add_mesh(std::make_shared<Mesh>());
    scene.add_mesh(std::make_shared<Mesh>());
    scene.add_material(std::make_shared<Material>());
    scene.add_light(std::make_shared<Light>());
    scene.update(0.016f);
    EXPECT_EQ(scene.get_meshes().size(), 2u);  // update changes nothing

    scene.clear();
    EXPECT_TRUE(scene.get_meshes().empty());
    EXPECT_TRUE(scene.get_materials().empty());
    EXPECT_TRUE(scene.get_lights().empty());
    EXPECT_EQ(scene.get_camera(), camera);
    // Positions start again at 0, so a position returned before clear must not be used afterwards.
    EXPECT_EQ(scene.add_mesh(std::make_shared<Mesh>()), 0u);
    EXPECT_EQ(scene.add_material(std::make_shared<Material>()), 0u);
    EXPECT_EQ(scene.add_light(std::make_shared<Light>()), 0u);
}

// An object stays alive while any scene (or the demo code) still holds it.
TEST(Scene, SharedObjectsLiveUntilTheLastHolderLetsGo) {
    std::weak_ptr<Mesh> mesh_watch;
    std::weak_ptr<Material> material_watch;
    std::weak_ptr<Light> light_watch;
    std::weak_ptr<Camera> camera_watch;
    auto first = std::make_unique<Scene>();
    auto second = std::make_unique<Scene>();
    {
        // These locals end with the block; from then on the two scenes are the sole owners.
        auto mesh = std::make_shared<Mesh>();
        auto material = std::make_shared<Material>();
        auto light = std::make_shared<Light>();
        auto camera = std::make_shared<Camera>();
        mesh_watch = mesh;
        material_watch = material;
        light_watch = light;
        camera_watch = camera;
        first->add_mesh(mesh);
        first->add_mesh(mesh);  // twice in one scene
        second->add_mesh(mesh);
        first->add_material(material);
        second->add_material(material);
        first->add_light(light);
        second->add_light(light);
        first->set_camera(camera);
        second->set_camera(camera);
    }
    // Must drop both entries of the mesh that was added twice; the second scene still holds one,
    // so nothing expires yet.
    first->clear();
    EXPECT_FALSE(mesh_watch.expired());
    EXPECT_FALSE(material_watch.expired());
    EXPECT_FALSE(light_watch.expired());
    // The first scene still held the camera after clear; destroying it leaves the second scene as
    // the last holder.
    first.reset();
    EXPECT_FALSE(camera_watch.expired());
    EXPECT_FALSE(mesh_watch.expired());
    second.reset();
    EXPECT_TRUE(mesh_watch.expired());
    EXPECT_TRUE(material_watch.expired());
    EXPECT_TRUE(light_watch.expired());
    EXPECT_TRUE(camera_watch.expired());
}

TEST(Scene, SetCameraReplacesAndReleasesThePreviousOne) {
    Scene scene;
    // A shared_ptr here would itself keep the old camera alive and expired() could not become
    // true.
    std::weak_ptr<Camera> old_camera = scene.get_camera();
    auto camera = std::make_shared<Camera>();
    scene.set_camera(camera);
    EXPECT_EQ(scene.get_camera(), camera);
    EXPECT_TRUE(old_camera.expired());

    scene.set_camera(camera);  // the camera already set
    EXPECT_EQ(scene.get_camera(), camera);
    // One count for the local variable and one for the scene; a reference leaked by setting the
    // same camera twice would give 3.
    EXPECT_EQ(camera.use_count(), 2);
}

// The passes read the camera every frame, so an empty one is refused.
TEST(Scene, EmptyCameraIsRefused) {
    Scene scene;
    const auto camera = scene.get_camera();
    test::LogCapture log;
    scene.set_camera(nullptr);
    EXPECT_EQ(log.count("Cannot set scene camera: camera is empty"), 1);
    EXPECT_EQ(scene.get_camera(), camera);
}

}  // namespace
}  // namespace slv
