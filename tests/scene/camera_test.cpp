/*
 * Checks the camera's matrices against glm's lookAt, perspective and ortho, which serve as the
 * reference. Each test builds its own Camera, drives it through setters and reads the result back
 * through getters. The getters matter as much as the setters: a read is what yields the warning
 * for unusable input, and an earlier valid read is what such input falls back to. Comparisons with
 * glm allow a tolerance, while comparisons between two camera results are exact. A last test
 * covers two small helpers from MathUtils.
 */
#include "scene/camera.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "support/log_capture.h"
#include "util/math_utils.h"

namespace slv {
namespace {

// glm indexes a matrix by column first, so a failure reported as element [3][0] means the x
// translation, not the bottom left entry.
void expect_near(const glm::mat4& a, const glm::mat4& b, float tolerance = 1e-5f) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            EXPECT_NEAR(a[c][r], b[c][r], tolerance) << "element [" << c << "][" << r << "]";
        }
    }
}

void expect_near(const glm::vec3& a, const glm::vec3& b, float tolerance = 1e-6f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(Camera, NewCameraMatchesGlm) {
    Camera camera;
    const glm::mat4 view = camera.get_view_matrix();
    expect_near(view, glm::lookAt(glm::vec3(0, 0, 5), glm::vec3(0), glm::vec3(0, 1, 0)));
    // The last column of a view matrix is the eye position carried into view space. An eye at (0,
    // 0, 5) looking down -Z needs no rotation, so the column is just the negated position.
    EXPECT_EQ(view[3], glm::vec4(0, 0, -5, 1));
    expect_near(camera.get_projection_matrix(),
                glm::perspective(glm::radians(45.0f), 16.0f / 9.0f, 0.1f, 100.0f));
}

TEST(Camera, MatricesMatchGlmForSeveralCameras) {
    struct Case {
        glm::vec3 position, target, up;
        float fov, aspect, near, far;
    };
    const Case cases[] = {
        {{0, 0, 4.5f}, {0, 0, 0}, {0, 1, 0}, 45, 1, 0.1f, 100},
        {{3, 2, -1}, {-1, 0.5f, 2}, {0, 1, 0}, 60, 4.0f / 3.0f, 0.5f, 50},
        {{-2, 7, 1}, {0, 0, 0}, {0, 0, 1}, 90, 1, 0.01f, 1000},
        {{1, 1, 1}, {2, 3, 4}, {0.3f, 1, -0.2f}, 30, 2.5f, 1, 10},
    };
    for (const auto& c : cases) {
        Camera camera;
        camera.set_position(c.position);
        camera.set_target(c.target);
        camera.set_up(c.up);
        camera.set_perspective(c.fov, c.aspect, c.near, c.far);
        const glm::mat4 view = glm::lookAt(c.position, c.target, c.up);
        const glm::mat4 projection = glm::perspective(glm::radians(c.fov), c.aspect, c.near, c.far);
        expect_near(camera.get_view_matrix(), view);
        expect_near(camera.get_projection_matrix(), projection, 1e-4f);
        // The product adds rounding from its multiplications and sums to that of both factors,
        // hence the wider tolerance.
        expect_near(camera.get_view_projection_matrix(), projection * view, 1e-4f);
    }
}

// A viewer changes the aspect on a resize and a tool the field of view: each
// must give the projection set_perspective gives with all four values, and
// exactly the same matrix, so that a view handed on renders identically.
TEST(Camera, SetFovAndSetAspectKeepTheOtherParameters) {
    Camera changed;
    changed.set_perspective(45, 1, 0.5f, 50);
    changed.set_aspect(1.6f);
    changed.set_fov(32.5f);
    Camera direct;
    direct.set_perspective(32.5f, 1.6f, 0.5f, 50);
    EXPECT_EQ(changed.get_projection_matrix(), direct.get_projection_matrix());
    expect_near(changed.get_projection_matrix(),
                glm::perspective(glm::radians(32.5f), 1.6f, 0.5f, 50.0f), 1e-5f);
    EXPECT_EQ(changed.get_fov_degrees(), 32.5f) << "the degrees as given, not recomputed";
    EXPECT_EQ(changed.get_aspect(), 1.6f);
    EXPECT_EQ(changed.get_near(), 0.5f);
    EXPECT_EQ(changed.get_far(), 50.0f);
}

TEST(Camera, PerspectiveAndOrthographicSwitch) {
    Camera camera;
    camera.set_perspective(90, 1, 0.1f, 100);
    glm::mat4 p = camera.get_projection_matrix();
    // With 90 degrees the scale is 1 / tan(45 degrees) = 1, and aspect 1 leaves the x scale equal
    // to the y scale.
    EXPECT_NEAR(p[0][0], 1.0f, 1e-6f);
    EXPECT_NEAR(p[1][1], 1.0f, 1e-6f);
    // This element copies -z into w for the perspective divide. It is 0 in an orthographic matrix,
    // so it tells the two kinds apart.
    EXPECT_EQ(p[2][3], -1.0f);

    camera.set_orthographic(-2, 2, -1, 1, 0.1f, 100);
    p = camera.get_projection_matrix();
    expect_near(p, glm::ortho(-2.0f, 2.0f, -1.0f, 1.0f, 0.1f, 100.0f));
    // The scales are 2 / (right - left) = 2 / 4 and 2 / (top - bottom) = 2 / 2.
    EXPECT_EQ(p[0][0], 0.5f);
    EXPECT_EQ(p[1][1], 1.0f);
    EXPECT_EQ(p[3][3], 1.0f);

    camera.set_perspective(90, 1, 0.1f, 100);
    EXPECT_EQ(camera.get_projection_matrix()[2][3], -1.0f);
}

TEST(Camera, CachesFollowTheSetters) {
    Camera camera;
    // The combined matrix has to be read before the camera moves; otherwise a stale product could
    // not show up in the last check.
    const glm::mat4 first = camera.get_view_projection_matrix();
    EXPECT_EQ(camera.get_view_projection_matrix(), first);
    camera.set_position({1, 2, 3});
    const glm::mat4 moved = camera.get_view_matrix();
    expect_near(moved, glm::lookAt(glm::vec3(1, 2, 3), glm::vec3(0), glm::vec3(0, 1, 0)));
    EXPECT_EQ(camera.get_view_matrix(), moved);
    expect_near(camera.get_view_projection_matrix(), camera.get_projection_matrix() * moved);
}

TEST(Camera, DirectionGetters) {
    Camera camera;
    // From (0, 0, 5) to the origin the view runs along -Z, and forward x up, (0, 0, -1) x (0, 1,
    // 0), gives +X.
    expect_near(camera.get_forward(), {0, 0, -1});
    expect_near(camera.get_right(), {1, 0, 0});
    expect_near(camera.get_up(), {0, 1, 0});
}

TEST(Camera, DegenerateInputKeepsTheLastValidMatrixAndWarns) {
    Camera camera;
    const glm::mat4 view = camera.get_view_matrix();
    const glm::mat4 projection = camera.get_projection_matrix();

    struct Case {
        const char* name;
        void (*apply)(Camera&);
    };
    // Both cases start from the initial eye at (0, 0, 5). The first leaves a view direction of
    // length zero, the second an up vector parallel to it, whose cross product vanishes.
    const Case view_cases[] = {
        {"position on target",
         [](Camera& c) {
             c.set_target({0, 0, 5});
         }},
        {"up along view",
         [](Camera& c) {
             c.set_up({0, 0, 1});
         }},
    };
    for (const auto& c : view_cases) {
        Camera degenerate;
        // This read gives the camera a valid matrix to fall back to; without it the result would
        // be the identity, as for never_valid below.
        degenerate.get_view_matrix();
        c.apply(degenerate);
        // The capture starts after the setter has run, so the one warning counted comes from the
        // getter.
        test::LogCapture capture;
        EXPECT_EQ(degenerate.get_view_matrix(), view) << c.name;
        EXPECT_EQ(capture.count("Degenerate camera view"), 1) << c.name;
    }

    // Equal near and far planes leave a depth range of zero, by which the projection would divide.
    camera.set_perspective(45, 16.0f / 9.0f, 1, 1);
    test::LogCapture capture;
    EXPECT_EQ(camera.get_projection_matrix(), projection);
    EXPECT_EQ(capture.count("Degenerate camera projection"), 1);

    // No valid view was ever read from this camera, so there is none to keep and the identity
    // comes back.
    Camera never_valid;
    never_valid.set_target({0, 0, 5});
    EXPECT_EQ(never_valid.get_view_matrix(), glm::mat4(1.0f));
}

TEST(MathUtils, ReflectAndValuePtr) {
    // v - 2 * dot(v, n) * n with a dot product of -1 gives (1, -1, 0) + (0, 2, 0).
    EXPECT_EQ(MathUtils::reflect({1, -1, 0}, {0, 1, 0}), glm::vec3(1, 1, 0));
    glm::mat4 m(0.0f);
    // Storage is column by column, so column 3, row 0 is float 3 * 4 + 0 = 12.
    m[3][0] = 7;
    EXPECT_EQ(MathUtils::value_ptr(m)[12], 7.0f);
}

}  // namespace
}  // namespace slv
