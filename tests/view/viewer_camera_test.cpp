// The viewer's fly camera: it starts at the scene's exact view, flies and
// turns as the demos' camera does, and frames a scene's bounds.
#include "viewer_camera.h"

#include <gtest/gtest.h>

#include <memory>

#include "scene/camera.h"
#include "scene/scene.h"
#include "shell/demo_shell.h"

namespace {

slv::Camera demo_camera() {
    slv::Camera camera;
    camera.set_position({0.0f, 0.0f, 4.5f});
    camera.set_target({0.0f, 0.0f, 0.0f});
    camera.set_perspective(45.0f, 1.0f, 0.1f, 100.0f);
    return camera;
}

// Within `tolerance` of each other, as points.
::testing::AssertionResult near(const glm::vec3& a, const glm::vec3& b, float tolerance) {
    const float distance = glm::distance(a, b);
    if (distance <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "(" << a.x << ", " << a.y << ", " << a.z << ") is " << distance << " from (" << b.x
           << ", " << b.y << ", " << b.z << ")";
}

TEST(ViewerCamera, StartsAtTheScenesViewExactly) {
    slv::Camera scene_camera = demo_camera();
    scene_camera.set_target({0.3f, -0.2f, 1.0f});
    const glm::mat4 view = scene_camera.get_view_matrix();
    ViewerCamera camera(scene_camera, 2.5f, 0.1f);
    EXPECT_EQ(camera.position(), scene_camera.get_position());
    EXPECT_EQ(camera.target(), scene_camera.get_target());
    camera.apply_to(scene_camera);
    EXPECT_EQ(scene_camera.get_view_matrix(), view);
    // R after a move gives the very same view back.
    camera.move({0.1, 0.2, 0.3});
    camera.turn(15.0, -4.0);
    camera.reset();
    EXPECT_EQ(camera.position(), glm::vec3(0.0f, 0.0f, 4.5f));
    EXPECT_EQ(camera.target(), glm::vec3(0.3f, -0.2f, 1.0f));
}

// The same seconds of W and D (and the same cursor motion) take the viewer
// where the demos' process_input takes its camera.
TEST(ViewerCamera, FliesAndTurnsAsTheDemosDo) {
    g_cameraPos = glm::vec3(0.0f, 0.0f, 4.5f);
    g_yaw = -90.0f;
    g_pitch = 0.0f;
    g_firstMouse = true;
    g_lastFrame = 0.0f;
    g_camera.reset();
    ViewerCamera camera(demo_camera(), g_moveSpeed, g_mouseSensitivity);

    FlyCameraInput press;
    press.now = 0.0f;
    press.left_button = true;
    press.cursor_x = 400.0;
    press.cursor_y = 400.0;
    apply_fly_camera_input(press);  // the first drag sample turns nothing
    FlyCameraInput drag = press;
    drag.now = 0.125f;
    drag.cursor_x = 460.0;  // right and up: yaw +6, pitch +2 degrees
    drag.cursor_y = 380.0;
    drag.forward = true;
    drag.right = true;
    apply_fly_camera_input(drag);

    camera.turn(60.0, -20.0);
    camera.move({0.125, 0.0, 0.125});
    EXPECT_TRUE(near(camera.position(), g_cameraPos, 1e-6f));
    EXPECT_TRUE(near(camera.target() - camera.position(), fly_camera_front(g_yaw, g_pitch), 1e-6f));
}

TEST(ViewerCamera, UpIsTheWorldsAndPitchStopsShortOfThePoles) {
    ViewerCamera camera(demo_camera(), 2.0f, 0.1f);
    camera.turn(0.0, -100000.0);  // cursor far up: look up as far as allowed
    const glm::vec3 front = camera.target() - camera.position();
    EXPECT_NEAR(glm::degrees(std::asin(front.y)), 89.0f, 1e-3f);
    camera.move({0.0, 0.5, 0.0});  // E for half a second
    EXPECT_TRUE(near(camera.position(), glm::vec3(0.0f, 1.0f, 4.5f), 1e-6f));
}

TEST(ViewerCamera, SpeedStepsAndStaysFiniteAndPositive) {
    ViewerCamera camera(demo_camera(), 2.0f, 0.1f);
    camera.change_speed(1.0);
    EXPECT_FLOAT_EQ(camera.speed(), 2.5f);
    camera.change_speed(-2.0);
    EXPECT_FLOAT_EQ(camera.speed(), 1.6f);
    camera.change_speed(-1e6);
    EXPECT_GT(camera.speed(), 0.0f);
    camera.change_speed(1e6);
    EXPECT_TRUE(std::isfinite(camera.speed()));
}

std::shared_ptr<slv::Mesh> triangle(const glm::vec3& a, const glm::vec3& b, const glm::vec3& c) {
    auto mesh = std::make_shared<slv::Mesh>();
    std::vector<slv::Vertex> vertices(3);
    vertices[0].position = a;
    vertices[1].position = b;
    vertices[2].position = c;
    mesh->set_vertices(vertices);
    mesh->set_indices({0, 1, 2});
    return mesh;
}

TEST(ViewerCamera, SceneBoundsFollowTheMeshTransforms) {
    slv::Scene scene;
    EXPECT_TRUE(scene_bounds(scene).empty());
    scene.add_mesh(triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    auto moved = triangle({0, 0, 0}, {1, 0, 0}, {0, 0, 1});
    moved->set_position({-3.0f, 2.0f, 5.0f});
    scene.add_mesh(moved);
    const SceneBounds bounds = scene_bounds(scene);
    ASSERT_FALSE(bounds.empty());
    EXPECT_EQ(bounds.min, glm::vec3(-3.0f, 0.0f, 0.0f));
    EXPECT_EQ(bounds.max, glm::vec3(1.0f, 2.0f, 6.0f));
}

// After F every corner of the bounds lies inside the picture, for tall and
// wide windows alike, and the camera still looks the way it did.
TEST(ViewerCamera, FramingFitsTheBoundsIntoTheView) {
    const SceneBounds room{glm::vec3(-2.0f), glm::vec3(2.0f)};
    for (const float aspect : {1.0f, 0.4f, 2.5f}) {
        SCOPED_TRACE(aspect);
        slv::Camera scene_camera = demo_camera();
        ViewerCamera camera(scene_camera, 2.5f, 0.1f);
        camera.turn(200.0, 50.0);
        const glm::vec3 front = camera.target() - camera.position();
        const float reach = camera.frame(room, 45.0f, aspect);
        EXPECT_TRUE(near(camera.target() - camera.position(), front, 1e-6f));
        scene_camera.set_perspective(45.0f, aspect, 0.1f, 1000.0f);
        camera.apply_to(scene_camera);
        const glm::mat4 view_projection = scene_camera.get_view_projection_matrix();
        float widest = 0.0f;
        for (int corner = 0; corner < 8; ++corner) {
            const glm::vec3 p((corner & 1) ? 2.0f : -2.0f, (corner & 2) ? 2.0f : -2.0f,
                              (corner & 4) ? 2.0f : -2.0f);
            const glm::vec4 clip = view_projection * glm::vec4(p, 1.0f);
            ASSERT_GT(clip.w, 0.0f);
            widest = std::max({widest, std::abs(clip.x / clip.w), std::abs(clip.y / clip.w)});
            EXPECT_LT(glm::distance(camera.position(), p), reach + 1e-4f);
        }
        EXPECT_LT(widest, 1.0f);
        EXPECT_GT(widest, 0.5f) << "framed, not lost in the distance";
    }
    ViewerCamera camera(demo_camera(), 2.5f, 0.1f);
    EXPECT_EQ(camera.frame(SceneBounds{}, 45.0f, 1.0f), 0.0f);
    EXPECT_EQ(camera.position(), glm::vec3(0.0f, 0.0f, 4.5f)) << "nothing to frame";
}

}  // namespace
