// The fly camera's arithmetic, fed with synthetic input (no window needed).
#include <gtest/gtest.h>

#include <memory>

#include "scene/camera.h"
#include "shell/demo_shell.h"

namespace {

// Feeds apply_fly_camera_input with hand-made input and checks its return value, the g_ globals
// and the camera it updates. Those globals carry state from one call to the next, so SetUp puts
// them all back to a known start before each test. Inputs hold absolute times and cursor
// positions; the step comes from the difference to the previous call, so the order of calls within
// a test matters. The last test covers the window title text and needs none of this state.
class FlyCameraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_cameraPos = glm::vec3(0.0f, 0.0f, 4.5f);
        g_yaw = -90.0f;
        g_pitch = 0.0f;
        g_firstMouse = true;
        g_lastX = 400.0;
        g_lastY = 400.0;
        // The clock starts at 10, so an input at 10.5 means a step of half a second.
        g_lastFrame = 10.0f;
        g_camera = std::make_shared<slv::Camera>();
        g_camera->set_position(g_cameraPos);
        g_camera->set_target(glm::vec3(0.0f));
    }
    void TearDown() override { g_camera.reset(); }

    static FlyCameraInput at(float now) {
        FlyCameraInput input;
        input.now = now;
        return input;
    }
    // Cursor y grows downwards: a smaller y than in the previous sample raises the pitch.
    static FlyCameraInput drag_at(float now, double x, double y) {
        FlyCameraInput input = at(now);
        input.left_button = true;
        input.cursor_x = x;
        input.cursor_y = y;
        return input;
    }
};

// Compares each component separately; a tolerance of 0 demands exact equality.
void expect_vec3_near(const glm::vec3& actual, const glm::vec3& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST_F(FlyCameraTest, NoInputChangesNothing) {
    EXPECT_FALSE(apply_fly_camera_input(at(10.5f)));
    expect_vec3_near(g_cameraPos, glm::vec3(0.0f, 0.0f, 4.5f), 0.0f);
    expect_vec3_near(g_camera->get_target(), glm::vec3(0.0f), 0.0f);
    // The time is recorded even when nothing moves; otherwise the idle time would be added to the
    // next step.
    EXPECT_FLOAT_EQ(g_lastFrame, 10.5f);
}

TEST_F(FlyCameraTest, KeysMoveAtSpeedTimesDeltaAlongViewAndRight) {
    struct Case {
        const char* name;
        bool w, s, a, d;
        glm::vec3 expected;
    };
    // Half a second at 2.5 units per second, looking down -Z (right is +X).
    const Case cases[] = {
        {"W", true, false, false, false, {0.0f, 0.0f, 3.25f}},
        {"S", false, true, false, false, {0.0f, 0.0f, 5.75f}},
        {"A", false, false, true, false, {-1.25f, 0.0f, 4.5f}},
        {"D", false, false, false, true, {1.25f, 0.0f, 4.5f}},
        {"W and S cancel", true, true, false, false, {0.0f, 0.0f, 4.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Called again by hand because the cases share one test. Without it, S would start from
        // W's end at z = 3.25, and with g_lastFrame already at 10.5 its step would be zero.
        SetUp();
        FlyCameraInput input = at(10.5f);
        input.forward = c.w;
        input.back = c.s;
        input.left = c.a;
        input.right = c.d;
        // Every held key is a change, even when opposite keys cancel out.
        EXPECT_TRUE(apply_fly_camera_input(input));
        expect_vec3_near(g_cameraPos, c.expected, 1e-5f);
        expect_vec3_near(g_camera->get_position(), c.expected, 1e-5f);
        // The target is kept one unit ahead of the position along the view direction, so it has to
        // move with the camera.
        expect_vec3_near(g_camera->get_target(), c.expected + glm::vec3(0.0f, 0.0f, -1.0f), 1e-5f);
    }
}

TEST_F(FlyCameraTest, LongPauseGivesOneLongStep) {
    FlyCameraInput input = at(14.0f);  // four seconds since the last frame
    input.forward = true;
    EXPECT_TRUE(apply_fly_camera_input(input));
    // 4 s times 2.5 units per second is 10 units, and 4.5 - 10 = -5.5: the step is not capped.
    expect_vec3_near(g_cameraPos, glm::vec3(0.0f, 0.0f, -5.5f), 1e-4f);
}

TEST_F(FlyCameraTest, FirstSampleOfADragDoesNotTurn) {
    // The cursor moved far while the button was up: the press only records it.
    EXPECT_FALSE(apply_fly_camera_input(drag_at(10.1f, 700.0, 100.0)));
    // Measured from the stored 400, 400, this sample would have turned the view by 30 degrees on
    // both axes.
    EXPECT_FLOAT_EQ(g_yaw, -90.0f);
    EXPECT_FLOAT_EQ(g_pitch, 0.0f);
    EXPECT_FALSE(g_firstMouse);
    // Holding still turns nothing either.
    EXPECT_FALSE(apply_fly_camera_input(drag_at(10.2f, 700.0, 100.0)));
    // Then 50 units right and 20 up turn by 5 and 2 degrees.
    EXPECT_TRUE(apply_fly_camera_input(drag_at(10.3f, 750.0, 80.0)));
    EXPECT_FLOAT_EQ(g_yaw, -85.0f);
    EXPECT_FLOAT_EQ(g_pitch, 2.0f);
    // Turning moves the target only; the position must stay exactly as it was.
    expect_vec3_near(g_camera->get_position(), glm::vec3(0.0f, 0.0f, 4.5f), 0.0f);
    const glm::vec3 forward = g_camera->get_target() - g_camera->get_position();
    EXPECT_GT(forward.x, 0.0f);  // turned right
    EXPECT_GT(forward.y, 0.0f);  // and up
}

TEST_F(FlyCameraTest, ReleasingTheButtonStartsAFreshDrag) {
    apply_fly_camera_input(drag_at(10.1f, 400.0, 400.0));
    apply_fly_camera_input(at(10.2f));
    EXPECT_TRUE(g_firstMouse);
    // The jump from 400 to 10 would be a turn of -39 degrees if the release had not set
    // g_firstMouse again.
    EXPECT_FALSE(apply_fly_camera_input(drag_at(10.3f, 10.0, 10.0)));
    EXPECT_FLOAT_EQ(g_yaw, -90.0f);
}

TEST_F(FlyCameraTest, PitchStopsAtEightyNineWhileYawFollows) {
    apply_fly_camera_input(drag_at(10.1f, 400.0, 400.0));
    // 5400 units up at 0.1 degree per unit asks for 540 degrees, and the pitch is held at 89.
    EXPECT_TRUE(apply_fly_camera_input(drag_at(10.2f, 400.0, -5000.0)));
    EXPECT_FLOAT_EQ(g_pitch, 89.0f);
    EXPECT_TRUE(apply_fly_camera_input(drag_at(10.3f, 500.0, -6000.0)));
    EXPECT_FLOAT_EQ(g_pitch, 89.0f);
    // 100 units to the right add 10 degrees, so yaw goes from -90 to -80 although the pitch is at
    // its limit.
    EXPECT_FLOAT_EQ(g_yaw, -80.0f);
    EXPECT_TRUE(apply_fly_camera_input(drag_at(10.4f, 500.0, 20000.0)));
    // 26000 units down reach the lower limit in one call, which mirrors the upper one.
    EXPECT_FLOAT_EQ(g_pitch, -89.0f);
}

TEST(FrameRateTitle, TruncatesFramesPerSecondAndFrameTime) {
    EXPECT_EQ(frame_rate_title("P | FPS: ", 60, 1.0, 4.7f), "P | FPS: 60 | Frame: 4ms");
    // 3 frames in 1.6 s are 1.875 per second; rounding would show 2, and 1428 for the frame time.
    EXPECT_EQ(frame_rate_title("P | FPS: ", 3, 1.6, 1427.9f), "P | FPS: 1 | Frame: 1427ms");
    // A renderer that returned zeroed statistics shows a frame time of 0.
    EXPECT_EQ(frame_rate_title("P | FPS: ", 1, 2.5, 0.0f), "P | FPS: 0 | Frame: 0ms");
}

}  // namespace
