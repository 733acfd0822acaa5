#pragma once

// Where rays start: every shadow and bounce ray leaves its surface from a
// point just off it, and only hits in front of that point count. Two scenes
// where getting this wrong shows: a concave corner, whose edge points lie on
// both walls (a ray from one may find the other at distance 0), and a thin
// wall with the light on one side only. Both at every placement of the
// analytic tests (millimetres to kilometres, far from the origin). Included by
// the current- and the earlier-revision test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "pbr_render_harness.h"
#include "support/gl_test_environment.h"

namespace slv {
namespace {

using test::TargetTexture;

constexpr double kPi = 3.14159265358979323846;

class PbrRayOriginTest : public test::GlTest {};

// Radiance of a Lambertian point p of normal n and albedo rho under a point
// light of radiant intensity I at l.
double lambert_under_point_light(const glm::dvec3& p, const glm::dvec3& n, double rho, double I,
                                 const glm::dvec3& l) {
    const glm::dvec3 to_light = l - p;
    const double d = glm::length(to_light);
    return rho / kPi * I * std::max(glm::dot(to_light, n), 0.0) / (d * d * d);
}

// A left wall (x = -1) and a floor (y = -1) meeting in a concave edge along
// z, seen from a camera on the room's axis: the edge projects onto the
// image's diagonal, so the centres of the diagonal pixels lie exactly on it,
// as on the corner edges of the demo rooms. A point light lights both walls.
// Direct light only (depth 0), which is exact after one frame: every pixel
// holds the irradiance formula of the wall it sees, and a pixel on the edge
// that of either wall; none is black.
TEST_F(PbrRayOriginTest, ConcaveEdgePixelsGetTheDirectLightOfTheWallsBesideThem) {
    constexpr int kSize = 32;
    const double rho = 0.5;
    const glm::dvec3 light(0.3, 0.4, -0.5);
    const double intensity = 2.0;
    // The walls reach far enough back that every diagonal pixel sees the edge.
    const float back = -60.0f, front = 2.0f;
    for (const test::Placement& placement : test::placements()) {
        SCOPED_TRACE(placement.name);
        const glm::mat4& world = placement.world;
        Scene scene;
        const uint32_t wall =
            scene.add_material(test::make_material(MaterialType::Diffuse, glm::vec3(float(rho))));
        scene.add_mesh(test::make_quad({-1, -1, front}, {-1, 2, front}, {-1, 2, back},
                                       {-1, -1, back}, {1, 0, 0}, wall, world));
        scene.add_mesh(test::make_quad({-1, -1, back}, {2, -1, back}, {2, -1, front},
                                       {-1, -1, front}, {0, 1, 0}, wall, world));
        scene.add_light(
            test::make_point_light(glm::vec3(world * glm::vec4(glm::vec3(light), 1.0f)),
                                   float(intensity) * placement.scale * placement.scale));
        scene.set_camera(test::make_camera({0.0f, 0.0f, 3.0f}, {0.0f, 0.0f, -1.0f}, 60.0f, world));

        Renderer renderer(test::test_config(kSize, 0));
        ASSERT_TRUE(renderer.initialize());
        TargetTexture target(kSize, kSize);
        const auto image = test::render_frames(renderer, scene, target, 1);

        int edge_pixels = 0, wall_pixels = 0;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const auto ray = test::pixel_ray(*scene.get_camera(), x, y, kSize, world);
                const glm::dvec3 o(ray.origin), d(ray.direction);
                const double t_wall = d.x < 0.0 ? (-1.0 - o.x) / d.x : 1e30;
                const double t_floor = d.y < 0.0 ? (-1.0 - o.y) / d.y : 1e30;
                const double t = std::min(t_wall, t_floor);
                const glm::dvec3 p = o + t * d;
                if (t > 1e29 || p.x > 1.9 || p.y > 1.9 || p.z < back + 1.0 || p.z > front - 0.1) {
                    continue;
                }
                const double on_wall =
                    lambert_under_point_light(p, {1, 0, 0}, rho, intensity, light);
                const double on_floor =
                    lambert_under_point_light(p, {0, 1, 0}, rho, intensity, light);
                const double actual = image[y * kSize + x].x;
                // Rounding of the raster position and of the irradiance, as
                // in the analytic plane test.
                auto matches = [&](double expected) {
                    return std::abs(actual - expected) <= 1e-3 * expected + 1e-7;
                };
                if (std::abs(t_wall - t_floor) <= 1e-5 * t) {
                    // The pixel centre lies on the edge: either wall's
                    // triangle may be the one rasterised there.
                    EXPECT_TRUE(matches(on_wall) || matches(on_floor))
                        << "edge pixel (" << x << ", " << y << "): " << actual << ", expected "
                        << on_wall << " (wall) or " << on_floor << " (floor)";
                    ++edge_pixels;
                } else {
                    const double expected = t_wall < t_floor ? on_wall : on_floor;
                    EXPECT_TRUE(matches(expected)) << "pixel (" << x << ", " << y << "): " << actual
                                                   << ", expected " << expected;
                    ++wall_pixels;
                }
            }
        }
        EXPECT_GE(edge_pixels, kSize / 2 - 1);
        EXPECT_GT(wall_pixels, kSize * kSize / 3);
    }
}

// A closed box split in two by a thin wall (two faces a thousandth of the
// room apart, sealed against floor, ceiling and walls): a point light (one
// close to the wall) and an emitting panel light one half, the camera looks
// at the other, onto the foot of the wall and the concave edges it makes
// there. No path may get through or under the wall, so every pixel stays
// exactly black at any depth.
TEST_F(PbrRayOriginTest, NoLightGetsThroughAThinWall) {
    constexpr int kSize = 32;
    const float thickness = 0.004f;  // of a room of side 4
    for (const test::Placement& placement : test::placements()) {
        SCOPED_TRACE(placement.name);
        const glm::mat4& world = placement.world;
        const float power_scale = placement.scale * placement.scale;
        Scene scene;
        const uint32_t white =
            scene.add_material(test::make_material(MaterialType::Diffuse, glm::vec3(0.8f)));
        const uint32_t panel = scene.add_material(
            test::make_material(MaterialType::Emissive, glm::vec3(1.0f), glm::vec3(50.0f)));
        test::add_inward_box(scene, glm::vec3(-2.0f), glm::vec3(2.0f), white, world);
        // The wall's lit face looks towards -x, its dark face towards +x.
        scene.add_mesh(test::make_quad({0, -2, -2}, {0, -2, 2}, {0, 2, 2}, {0, 2, -2}, {-1, 0, 0},
                                       white, world));
        scene.add_mesh(test::make_quad({thickness, -2, -2}, {thickness, 2, -2}, {thickness, 2, 2},
                                       {thickness, -2, 2}, {1, 0, 0}, white, world));
        scene.add_mesh(test::make_quad({-1.5f, 1.99f, -0.5f}, {-0.5f, 1.99f, -0.5f},
                                       {-0.5f, 1.99f, 0.5f}, {-1.5f, 1.99f, 0.5f}, {0, -1, 0},
                                       panel, world));
        for (const glm::vec3 position :
             {glm::vec3(-1.0f, 0.5f, 0.3f), glm::vec3(-0.01f, -1.99f, 0.0f)}) {
            scene.add_light(test::make_point_light(glm::vec3(world * glm::vec4(position, 1.0f)),
                                                   20.0f * power_scale));
        }
        scene.set_camera(test::make_camera({1.6f, 0.5f, 1.6f}, {0.0f, -1.5f, -0.5f}, 70.0f, world));

        for (uint32_t depth : {0u, 3u}) {
            SCOPED_TRACE("depth " + std::to_string(depth));
            Renderer renderer(test::test_config(kSize, depth));
            ASSERT_TRUE(renderer.initialize());
            TargetTexture target(kSize, kSize);
            const auto image = test::render_frames(renderer, scene, target, 4);
            int dark = 0;
            for (size_t i = 0; i < image.size(); ++i) {
                EXPECT_EQ(glm::vec3(image[i]), glm::vec3(0.0f)) << "pixel " << i;
                dark += glm::vec3(image[i]) == glm::vec3(0.0f) ? 1 : 0;
            }
            ASSERT_EQ(dark, kSize * kSize)
                << "light leaked into " << kSize * kSize - dark << " pixels";
        }
    }
}

}  // namespace
}  // namespace slv
