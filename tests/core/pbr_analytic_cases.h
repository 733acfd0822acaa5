#pragma once

// Analytic image tests of the path tracer, rendered through the real
// renderer into a target texture and read back as linear radiance. Included
// by the current- and the earlier-revision test, which differ only in the
// engine and shader tree they run on. Over 400 lines: each scene with its
// analytic answer and the reason for its tolerance, one list for both
// revisions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <glm/glm.hpp>

#include "pbr_render_harness.h"
#include "resource/texture.h"
#include "support/gl_test_environment.h"

namespace slv {
namespace {

using test::TargetTexture;

constexpr float kPi = 3.14159265358979f;

class PbrAnalyticTest : public test::GlTest {
  protected:
    // A renderer of size x size with the given depth, initialised.
    std::unique_ptr<Renderer> make_renderer(uint32_t size, uint32_t max_depth,
                                            uint32_t samples = 1) {
        auto renderer = std::make_unique<Renderer>(test::test_config(size, max_depth, samples));
        EXPECT_TRUE(renderer->initialize());
        return renderer;
    }
};

void expect_relative(const glm::vec3& actual, const glm::vec3& expected, float tolerance, int x,
                     int y) {
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(actual[c], expected[c], tolerance * std::abs(expected[c]) + 1e-7f)
            << "pixel (" << x << ", " << y << ") channel " << c;
    }
}

// Where the ray hits the plane {p : p[axis] = value}; false when it does not.
bool hit_plane(const test::PixelRay& ray, int axis, float value, glm::vec3& point) {
    if (ray.direction[axis] == 0.0f) return false;
    const float t = (value - ray.origin[axis]) / ray.direction[axis];
    point = ray.origin + t * ray.direction;
    return t > 0.0f;
}

// Direct light is noise-free: a Lambertian plane under a point light equals
// albedo / pi * I * cos(theta) / d^2 at every pixel, already after one frame,
// and is exactly black where a blocker shadows the light.
TEST_F(PbrAnalyticTest, LambertianPlaneUnderPointLightMatchesTheIrradianceFormula) {
    constexpr int kSize = 32;
    const glm::vec3 light_position(0.4f, 1.2f, -0.3f);
    const glm::vec3 radiant_intensity = 3.0f * glm::vec3(1.0f, 0.6f, 0.3f);
    const float albedo = 0.5f;
    // The blocker is a black square at height 0.6, above a part of the plane.
    const glm::vec2 blocker_lo(-0.5f, -0.5f), blocker_hi(0.2f, 0.3f);
    const float blocker_height = 0.6f;

    for (const test::Placement& placement : test::placements()) {
        SCOPED_TRACE(placement.name);
        const glm::mat4& world = placement.world;
        Scene scene;
        const uint32_t plane_material =
            scene.add_material(test::make_material(MaterialType::Diffuse, glm::vec3(albedo)));
        const uint32_t black =
            scene.add_material(test::make_material(MaterialType::Diffuse, {0, 0, 0}));
        scene.add_mesh(test::make_quad({-3, 0, -3}, {-3, 0, 3}, {3, 0, 3}, {3, 0, -3}, {0, 1, 0},
                                       plane_material, world));
        scene.add_mesh(test::make_quad({blocker_lo.x, blocker_height, blocker_lo.y},
                                       {blocker_lo.x, blocker_height, blocker_hi.y},
                                       {blocker_hi.x, blocker_height, blocker_hi.y},
                                       {blocker_hi.x, blocker_height, blocker_lo.y}, {0, 1, 0},
                                       black, world));
        scene.add_light(test::make_point_light(glm::vec3(world * glm::vec4(light_position, 1.0f)),
                                               3.0f * placement.scale * placement.scale,
                                               {1.0f, 0.6f, 0.3f}));
        scene.set_camera(test::make_camera({0.0f, 2.5f, 3.0f}, {0.0f, 0.0f, 0.0f}, 60.0f, world));

        auto renderer = make_renderer(kSize, 0);
        TargetTexture target(kSize, kSize);
        const auto image = test::render_frames(*renderer, scene, target, 1);

        auto inside_blocker = [&](const glm::vec3& p, float margin) {
            return p.x > blocker_lo.x - margin && p.x < blocker_hi.x + margin &&
                   p.z > blocker_lo.y - margin && p.z < blocker_hi.y + margin;
        };
        int lit = 0, shadowed = 0;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const auto ray = test::pixel_ray(*scene.get_camera(), x, y, kSize, world);
                glm::vec3 p, on_blocker;
                if (hit_plane(ray, 1, blocker_height, on_blocker) &&
                    inside_blocker(on_blocker, 0.05f)) {
                    continue;  // the camera sees the blocker (or its edge) here
                }
                const glm::vec3 actual = glm::vec3(image[y * kSize + x]);
                if (!hit_plane(ray, 1, 0.0f, p) || std::abs(p.x) > 2.9f || std::abs(p.z) > 2.9f) {
                    continue;
                }
                const glm::vec3 to_light = light_position - p;
                // Where the segment to the light crosses the blocker's height.
                const glm::vec3 crossing = p + to_light * (blocker_height / to_light.y);
                if (inside_blocker(crossing, -0.02f)) {
                    EXPECT_EQ(actual, glm::vec3(0.0f))
                        << "shadowed pixel (" << x << ", " << y << ")";
                    ++shadowed;
                } else if (!inside_blocker(crossing, 0.02f)) {
                    const float d2 = glm::dot(to_light, to_light);
                    const float cos_theta = to_light.y / std::sqrt(d2);
                    expect_relative(actual, albedo / kPi * radiant_intensity * cos_theta / d2,
                                    1e-3f, x, y);
                    ++lit;
                }
            }
        }
        EXPECT_GT(lit, kSize * kSize / 3);
        EXPECT_GT(shadowed, 4);
    }
}

// Reads the plane y = 0 of a 32 x 32 image: calls check(pixel, surface
// point) for every pixel that sees the plane well inside its edges.
template <typename Check>
void for_plane_pixels(const std::vector<glm::vec4>& image, const Camera& camera, int size,
                      Check check) {
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            glm::vec3 p;
            if (hit_plane(test::pixel_ray(camera, x, y, size), 1, 0.0f, p) &&
                std::abs(p.x) < 2.9f && std::abs(p.z) < 2.9f) {
                check(glm::vec3(image[y * size + x]), p, x, y);
            }
        }
    }
}

// A directional light delivers its intensity as irradiance at normal
// incidence; a spot light is a point light inside its inner cone and dark
// outside its outer cone.
TEST_F(PbrAnalyticTest, DirectionalAndSpotLightsFollowTheirDefinitions) {
    constexpr int kSize = 32;
    const float albedo = 0.5f;
    const glm::vec3 spot_position(0.0f, 2.0f, 0.0f);
    for (LightType type : {LightType::Directional, LightType::Spot}) {
        Scene scene;
        const uint32_t material =
            scene.add_material(test::make_material(MaterialType::Diffuse, glm::vec3(albedo)));
        scene.add_mesh(
            test::make_quad({-3, 0, -3}, {-3, 0, 3}, {3, 0, 3}, {3, 0, -3}, {0, 1, 0}, material));
        auto light = test::make_point_light(spot_position, 2.0f);
        light->set_type(type);
        light->set_direction({0.3f, -1.0f, 0.2f});
        light->set_spot_angles(20.0f, 30.0f);
        scene.add_light(light);
        scene.set_camera(test::make_camera({0.0f, 2.5f, 3.0f}, {0.0f, 0.0f, 0.0f}));

        auto renderer = make_renderer(kSize, 0);
        TargetTexture target(kSize, kSize);
        const auto image = test::render_frames(*renderer, scene, target, 1);
        const glm::vec3 axis = light->get_direction();
        int inside = 0, outside = 0;
        for_plane_pixels(
            image, *scene.get_camera(), kSize,
            [&](const glm::vec3& actual, const glm::vec3& p, int x, int y) {
                if (type == LightType::Directional) {
                    expect_relative(actual, glm::vec3(albedo / kPi * 2.0f * -axis.y), 1e-3f, x, y);
                    return;
                }
                const glm::vec3 to_light = spot_position - p;
                const float d2 = glm::dot(to_light, to_light);
                const float cos_axis = glm::dot(-to_light, axis) / std::sqrt(d2);
                if (cos_axis > std::cos(glm::radians(19.0f))) {
                    expect_relative(
                        actual, glm::vec3(albedo / kPi * 2.0f * to_light.y / std::sqrt(d2) / d2),
                        1e-3f, x, y);
                    ++inside;
                } else if (cos_axis < std::cos(glm::radians(31.0f))) {
                    EXPECT_EQ(actual, glm::vec3(0.0f)) << "pixel (" << x << ", " << y << ")";
                    ++outside;
                }
            });
        if (type == LightType::Spot) {
            EXPECT_GT(inside, 10);
            EXPECT_GT(outside, 10);
        }
    }
}

// Material maps, sampled from the texture arrays: a constant sRGB albedo map
// replaces the base colour (decoded to linear) and a constant tangent-space
// normal map (+Y up, bitangent = normal x tangent) tilts the shading normal.
TEST_F(PbrAnalyticTest, AlbedoAndNormalMapsShadeThePlane) {
    constexpr int kSize = 32;
    const glm::u8vec4 albedo_texel(188, 120, 60, 255);
    const glm::u8vec4 normal_texel(191, 100, 230, 255);
    auto constant_texture = [](const glm::u8vec4& texel) {
        auto texture = std::make_shared<Texture>();
        std::vector<glm::u8vec4> pixels(16, texel);
        EXPECT_TRUE(texture->create(4, 4, TextureFormat::RGBA8));
        EXPECT_TRUE(texture->upload(pixels.data(), 4, 4, TextureFormat::RGBA8));
        return texture;
    };
    Scene scene;
    auto material = test::make_material(MaterialType::Diffuse, glm::vec3(1.0f, 0.0f, 1.0f));
    material->set_albedo_texture(constant_texture(albedo_texel));
    material->set_normal_texture(constant_texture(normal_texel));
    const uint32_t index = scene.add_material(material);
    // The quad's tangent runs along +Z (its first edge) and its normal is +Y,
    // so the bitangent is +X.
    scene.add_mesh(
        test::make_quad({-3, 0, -3}, {-3, 0, 3}, {3, 0, 3}, {3, 0, -3}, {0, 1, 0}, index));
    const glm::vec3 light_position(0.4f, 1.2f, -0.3f);
    scene.add_light(test::make_point_light(light_position, 3.0f));
    scene.set_camera(test::make_camera({0.0f, 2.5f, 3.0f}, {0.0f, 0.0f, 0.0f}));

    auto renderer = make_renderer(kSize, 0);
    TargetTexture target(kSize, kSize);
    const auto image = test::render_frames(*renderer, scene, target, 1);

    auto decode = [](float encoded) {
        return encoded <= 0.04045f ? encoded / 12.92f : std::pow((encoded + 0.055f) / 1.055f, 2.4f);
    };
    const glm::vec3 albedo(decode(albedo_texel.r / 255.0f), decode(albedo_texel.g / 255.0f),
                           decode(albedo_texel.b / 255.0f));
    const glm::vec3 n_tangent = glm::vec3(normal_texel) / 255.0f * 2.0f - 1.0f;
    const glm::vec3 normal =
        glm::normalize(n_tangent.x * glm::vec3(0, 0, 1) + n_tangent.y * glm::vec3(1, 0, 0) +
                       n_tangent.z * glm::vec3(0, 1, 0));
    int checked = 0;
    for_plane_pixels(image, *scene.get_camera(), kSize,
                     [&](const glm::vec3& actual, const glm::vec3& p, int x, int y) {
                         const glm::vec3 to_light = light_position - p;
                         const float d2 = glm::dot(to_light, to_light);
                         const float cos_theta =
                             std::max(glm::dot(normal, to_light) / std::sqrt(d2), 0.0f);
                         expect_relative(actual, albedo / kPi * 3.0f * cos_theta / d2, 2e-3f, x, y);
                         ++checked;
                     });
    EXPECT_GT(checked, kSize * kSize / 3);
}

// Without a BVH nothing can be traced: the primary hit still gets its direct
// light, unshadowed, and no bounce adds anything.
TEST_F(PbrAnalyticTest, WithoutBvhPrimaryHitsGetUnshadowedDirectLightOnly) {
    constexpr int kSize = 32;
    const glm::vec3 light_position(0.4f, 1.2f, -0.3f);
    Scene scene;
    const uint32_t plane =
        scene.add_material(test::make_material(MaterialType::Diffuse, glm::vec3(0.5f)));
    scene.add_mesh(
        test::make_quad({-3, 0, -3}, {-3, 0, 3}, {3, 0, 3}, {3, 0, -3}, {0, 1, 0}, plane));
    // A blocker far above the camera's view, between the light and the plane.
    scene.add_mesh(test::make_quad({-9, 1.0f, -9}, {-9, 1.0f, 9}, {9, 1.0f, 9}, {9, 1.0f, -9},
                                   {0, -1, 0}, plane));
    scene.add_light(test::make_point_light(light_position, 3.0f));
    scene.set_camera(test::make_camera({0.0f, 0.5f, 3.0f}, {0.0f, 0.0f, 0.0f}));

    RendererConfig config = test::test_config(kSize, 3);
    config.use_bvh = false;
    Renderer renderer(config);
    ASSERT_TRUE(renderer.initialize());
    TargetTexture target(kSize, kSize);
    const auto image = test::render_frames(renderer, scene, target, 2);
    int checked = 0;
    for_plane_pixels(image, *scene.get_camera(), kSize,
                     [&](const glm::vec3& actual, const glm::vec3& p, int x, int y) {
                         glm::vec3 on_blocker;
                         const auto ray = test::pixel_ray(*scene.get_camera(), x, y, kSize);
                         if (hit_plane(ray, 1, 1.0f, on_blocker)) {
                             return;  // the camera sees the blocker here
                         }
                         const glm::vec3 to_light = light_position - p;
                         const float d2 = glm::dot(to_light, to_light);
                         expect_relative(
                             actual, glm::vec3(0.5f / kPi * 3.0f * to_light.y / std::sqrt(d2) / d2),
                             1e-3f, x, y);
                         ++checked;
                     });
    EXPECT_GT(checked, 50);
}

// The camera ray's own emitter hit: the front side shows its emission
// exactly, whatever the kind and whether bounces follow; the back side of an
// emitter is dark.
TEST_F(PbrAnalyticTest, EmitterSeenDirectlyShowsItsEmissionFromTheFrontOnly) {
    constexpr int kSize = 32;
    struct Panel {
        float x0, x1;
        MaterialType type;
        glm::vec3 emission;
        float normal_z;  // +1 faces the camera
        glm::vec3 expected;
    };
    const Panel panels[] = {
        {-1.5f, -0.6f, MaterialType::Emissive, {3.0f, 2.0f, 0.5f}, 1.0f, {3.0f, 2.0f, 0.5f}},
        {-0.4f, 0.4f, MaterialType::Diffuse, {0.25f, 0.5f, 1.0f}, 1.0f, {0.25f, 0.5f, 1.0f}},
        {0.6f, 1.5f, MaterialType::Emissive, {4.0f, 4.0f, 4.0f}, -1.0f, {0.0f, 0.0f, 0.0f}},
    };
    Scene scene;
    for (const Panel& panel : panels) {
        const uint32_t material =
            scene.add_material(test::make_material(panel.type, glm::vec3(0.8f), panel.emission));
        scene.add_mesh(test::make_quad({panel.x0, -0.5f, 0.0f}, {panel.x1, -0.5f, 0.0f},
                                       {panel.x1, 0.5f, 0.0f}, {panel.x0, 0.5f, 0.0f},
                                       {0.0f, 0.0f, panel.normal_z}, material));
    }
    scene.set_camera(test::make_camera({0.0f, 0.0f, 3.0f}, {0.0f, 0.0f, 0.0f}));

    auto renderer = make_renderer(kSize, 2);
    TargetTexture target(kSize, kSize);
    const auto image = test::render_frames(*renderer, scene, target, 3);
    int checked[3] = {0, 0, 0};
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            glm::vec3 p;
            const glm::vec3 actual = glm::vec3(image[y * kSize + x]);
            ASSERT_TRUE(hit_plane(test::pixel_ray(*scene.get_camera(), x, y, kSize), 2, 0.0f, p));
            bool on_panel = false;
            for (int i = 0; i < 3; ++i) {
                const Panel& panel = panels[i];
                if (p.x > panel.x0 - 0.05f && p.x < panel.x1 + 0.05f && std::abs(p.y) < 0.55f) {
                    on_panel = true;
                }
                if (p.x > panel.x0 + 0.05f && p.x < panel.x1 - 0.05f && std::abs(p.y) < 0.45f) {
                    expect_relative(actual, panel.expected, 1e-6f, x, y);
                    ++checked[i];
                }
            }
            if (!on_panel) {
                EXPECT_EQ(actual, glm::vec3(0.0f)) << "background pixel (" << x << ", " << y << ")";
            }
        }
    }
    for (int count : checked) EXPECT_GT(count, 10);
}

// A perfect mirror (roughness 0) of F0 = 1 shows the emitter behind the
// camera unchanged; a tinted one shows it times Schlick's Fresnel term.
TEST_F(PbrAnalyticTest, PerfectMirrorShowsTheEmitterTimesSchlickFresnel) {
    constexpr int kSize = 24;
    const glm::vec3 emission(2.0f, 1.0f, 0.5f);
    for (const glm::vec3 f0 : {glm::vec3(1.0f), glm::vec3(0.9f, 0.5f, 0.2f)}) {
        Scene scene;
        const uint32_t mirror =
            scene.add_material(test::make_material(MaterialType::Metal, f0, {}, 0.0f, 1.0f));
        const uint32_t emitter =
            scene.add_material(test::make_material(MaterialType::Emissive, glm::vec3(1), emission));
        scene.add_mesh(
            test::make_quad({-3, -3, 0}, {3, -3, 0}, {3, 3, 0}, {-3, 3, 0}, {0, 0, 1}, mirror));
        scene.add_mesh(test::make_quad({-20, -20, 5}, {-20, 20, 5}, {20, 20, 5}, {20, -20, 5},
                                       {0, 0, -1}, emitter));
        scene.set_camera(test::make_camera({0.3f, 0.2f, 3.0f}, {0.0f, 0.0f, 0.0f}));

        auto renderer = make_renderer(kSize, 1);
        TargetTexture target(kSize, kSize);
        const auto image = test::render_frames(*renderer, scene, target, 2);
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const auto ray = test::pixel_ray(*scene.get_camera(), x, y, kSize);
                const float cos_theta = -ray.direction.z;
                const glm::vec3 fresnel = f0 + (1.0f - f0) * std::pow(1.0f - cos_theta, 5.0f);
                expect_relative(glm::vec3(image[y * kSize + x]), fresnel * emission, 1e-4f, x, y);
            }
        }
    }
}

// Inside a closed box whose diffuse walls (albedo rho) all emit E, every
// direction sees E, so a path that gathers light at its primary hit and at d
// bounces after it gathers E (1 + rho + ... + rho^(d+1)): every pixel equals
// E (1 - rho^(d+2)) / (1 - rho), without noise. This pins down what the
// depth counts for light found by scattering. The second camera sits on the
// box's axis, so the room's edges run through pixel centres, whose paths
// start on two walls at once. At depth 64 the paths that go on past the
// eighth bounce do so by Russian roulette, which must not change the mean.
TEST_F(PbrAnalyticTest, ClosedEmittingDiffuseBoxGathersOneEmissionPerScatteringVertex) {
    constexpr int kSize = 16;
    const glm::vec3 rho(0.5f, 0.3f, 0.7f);
    const glm::vec3 emission(0.8f, 1.0f, 0.6f);
    struct View {
        glm::vec3 position, target;
    };
    const View views[] = {{{0.1f, -0.2f, 0.5f}, {0.3f, 0.1f, -1.0f}},
                          {{0.0f, 0.0f, 0.5f}, {0.0f, 0.0f, -1.0f}}};
    for (const test::Placement& placement : test::placements()) {
        Scene scene;
        const uint32_t wall =
            scene.add_material(test::make_material(MaterialType::Diffuse, rho, emission));
        test::add_inward_box(scene, glm::vec3(-1.0f), glm::vec3(1.0f), wall, placement.world);
        for (const View& view : views) {
            scene.set_camera(test::make_camera(view.position, view.target, 90.0f, placement.world));
            for (uint32_t depth : {0u, 1u, 2u, 4u}) {
                SCOPED_TRACE(std::string(placement.name) + ", depth " + std::to_string(depth));
                auto renderer = make_renderer(kSize, depth);
                TargetTexture target(kSize, kSize);
                const auto image = test::render_frames(*renderer, scene, target, 16);
                glm::vec3 expected;
                for (int c = 0; c < 3; ++c) {
                    expected[c] =
                        emission[c] * (1.0f - std::pow(rho[c], float(depth + 2))) / (1.0f - rho[c]);
                }
                // Float rounding along the paths only.
                for (int y = 0; y < kSize; ++y) {
                    for (int x = 0; x < kSize; ++x) {
                        expect_relative(glm::vec3(image[y * kSize + x]), expected, 0.01f, x, y);
                    }
                }
            }
        }
        // The roulette's noise, where the albedo is 0.7, is about 4 % per
        // pixel after 64 frames; over the image's 256 pixels, 0.3 %.
        SCOPED_TRACE(std::string(placement.name) + ", depth 64");
        auto renderer = make_renderer(kSize, 64);
        TargetTexture target(kSize, kSize);
        const auto image = test::render_frames(*renderer, scene, target, 64);
        glm::dvec3 mean(0.0);
        for (const glm::vec4& v : image) {
            mean += glm::dvec3(v) / double(image.size());
        }
        for (int c = 0; c < 3; ++c) {
            const double converged = emission[c] / (1.0 - rho[c]);  // rho^66 is nothing
            EXPECT_NEAR(mean[c], converged, 0.01 * converged) << "channel " << c;
        }
    }
}

// The same with a point light at the centre of a closed spherical room of
// radius R: the light reaches every wall point at normal incidence from R
// away, so the walls reflect L1 = rho I / (pi R^2) towards every point, and
// each bounce scales that by rho (a sphere's wall sees every patch of it
// under the same form factor). A path of depth d gathers
// L1 (1 + rho + ... + rho^d) of the point light and, as in the box,
// E (1 + rho + ... + rho^(d+1)) of the walls' emission: the analytic lights
// count as many vertices as the light that scattering finds.
TEST_F(PbrAnalyticTest, PointLightInAnEmittingSphereIsGatheredAtTheSameVerticesAsEmission) {
    constexpr int kSize = 16;
    const glm::vec3 rho(0.5f, 0.3f, 0.7f);
    const glm::vec3 emission(0.4f, 0.5f, 0.3f);
    const float radius = 2.0f;
    const float intensity = 12.0f;
    Scene scene;
    const uint32_t wall =
        scene.add_material(test::make_material(MaterialType::Diffuse, rho, emission));
    scene.add_mesh(test::make_inward_sphere(radius, 96, 48, wall));
    scene.add_light(test::make_point_light(glm::vec3(0.0f), intensity));
    scene.set_camera(test::make_camera({0.1f, 0.2f, 0.3f}, {0.4f, 0.1f, -1.0f}, 70.0f));
    for (uint32_t depth : {0u, 1u, 2u}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        auto renderer = make_renderer(kSize, depth);
        TargetTexture target(kSize, kSize);
        const auto image = test::render_frames(*renderer, scene, target, 16);
        glm::vec3 expected;
        for (int c = 0; c < 3; ++c) {
            const float r = rho[c];
            const float reflected = r * intensity / (kPi * radius * radius);
            expected[c] = emission[c] * (1.0f - std::pow(r, float(depth + 2))) / (1.0f - r) +
                          reflected * (1.0f - std::pow(r, float(depth + 1))) / (1.0f - r);
        }
        // The tessellation (96 x 48) brings the walls up to 0.1 % closer to
        // the light than R and bends the form factors as little; the rest is
        // noise of the point light's bounces, far below 1 % after 16 frames.
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                expect_relative(glm::vec3(image[y * kSize + x]), expected, 0.01f, x, y);
            }
        }
    }
}

// Light sampling of emissive triangles and scattering share the estimate
// (multiple importance sampling): a diffuse panel of albedo rho inside a room
// of Emissive walls E reflects exactly rho E, whatever the weights, as long
// as they sum to one; and at every depth, 0 included, since that is direct
// light at the primary hit.
TEST_F(PbrAnalyticTest, DiffusePanelInAnEmissiveRoomReflectsAlbedoTimesEmission) {
    constexpr int kSize = 16;
    const glm::vec3 rho(0.8f, 0.5f, 0.2f);
    const float emission = 1.5f;
    Scene scene;
    const uint32_t walls = scene.add_material(
        test::make_material(MaterialType::Emissive, glm::vec3(1.0f), glm::vec3(emission)));
    const uint32_t panel = scene.add_material(test::make_material(MaterialType::Diffuse, rho));
    test::add_inward_box(scene, glm::vec3(-2.0f), glm::vec3(2.0f), walls);
    scene.add_mesh(
        test::make_quad({-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, 0, 1}, panel));
    scene.set_camera(test::make_camera({0.0f, 0.0f, 1.5f}, {0.0f, 0.0f, 0.0f}, 50.0f));

    for (uint32_t depth : {0u, 2u}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        auto renderer = make_renderer(kSize, depth);
        TargetTexture target(kSize, kSize);
        const auto image = test::render_frames(*renderer, scene, target, 128);
        glm::dvec3 sum(0.0);
        int count = 0;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                glm::vec3 p;
                if (!hit_plane(test::pixel_ray(*scene.get_camera(), x, y, kSize), 2, 0.0f, p) ||
                    std::abs(p.x) > 0.95f || std::abs(p.y) > 0.95f) {
                    continue;
                }
                const glm::vec3 v = glm::vec3(image[y * kSize + x]);
                expect_relative(v, rho * emission, 0.08f, x, y);  // one pixel's noise
                sum += glm::dvec3(v);
                ++count;
            }
        }
        ASSERT_GT(count, 50);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(sum[c] / count, rho[c] * emission, 0.005 * rho[c] * emission)
                << "channel " << c;
        }
    }
}

// Root mean square over the image of |a - b| / |reference|, per channel.
double rms_relative_error(const std::vector<glm::vec4>& a,
                          const std::vector<glm::vec4>& reference) {
    double sum = 0.0;
    int count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            if (reference[i][c] > 1e-4f) {
                const double e = (a[i][c] - reference[i][c]) / reference[i][c];
                sum += e * e;
                ++count;
            }
        }
    }
    return count > 0 ? std::sqrt(sum / count) : 0.0;
}

// A box lit only by its ceiling: noisy at depth 2. The running mean's error
// falls as 1 / sqrt(frames), and the same frames give the same image to the
// bit.
TEST_F(PbrAnalyticTest, AccumulatedMeanConvergesAsOneOverRootFramesAndRepeatsBitForBit) {
    constexpr int kSize = 24;
    Scene scene;
    const uint32_t wall =
        scene.add_material(test::make_material(MaterialType::Diffuse, glm::vec3(0.6f)));
    const uint32_t light = scene.add_material(
        test::make_material(MaterialType::Emissive, glm::vec3(1.0f), glm::vec3(4.0f)));
    test::add_inward_box(scene, glm::vec3(-1.0f), glm::vec3(1.0f), wall);
    scene.add_mesh(test::make_quad({-0.5f, 0.99f, -0.5f}, {-0.5f, 0.99f, 0.5f}, {0.5f, 0.99f, 0.5f},
                                   {0.5f, 0.99f, -0.5f}, {0, -1, 0}, light));
    scene.set_camera(test::make_camera({0.0f, 0.0f, 0.9f}, {0.0f, 0.0f, -1.0f}, 90.0f));

    auto renderer = make_renderer(kSize, 2);
    TargetTexture target(kSize, kSize);
    std::vector<std::vector<glm::vec4>> snapshots;
    int rendered = 0;
    for (int frames : {16, 64, 256, 1024}) {
        snapshots.push_back(test::render_frames(*renderer, scene, target, frames - rendered));
        rendered = frames;
    }
    for (const auto& v : snapshots.back()) ASSERT_TRUE(test::is_finite(v));
    const double e16 = rms_relative_error(snapshots[0], snapshots[3]);
    const double e64 = rms_relative_error(snapshots[1], snapshots[3]);
    const double e256 = rms_relative_error(snapshots[2], snapshots[3]);
    // The reference holds the earlier frames too, which shrinks the later
    // errors a little: sqrt(1/n - 1/N) instead of sqrt(1/n), N = 1024.
    const auto expected_ratio = [](double n, double m) {
        return std::sqrt((1.0 / n - 1.0 / 1024.0) / (1.0 / m - 1.0 / 1024.0));
    };
    EXPECT_NEAR(e16 / e64, expected_ratio(16, 64), 0.25 * expected_ratio(16, 64))
        << e16 << " " << e64;
    EXPECT_NEAR(e64 / e256, expected_ratio(64, 256), 0.25 * expected_ratio(64, 256))
        << e64 << " " << e256;

    renderer->notify_scene_changed(scene);
    const auto again = test::render_frames(*renderer, scene, target, 16);
    for (size_t i = 0; i < again.size(); ++i) {
        ASSERT_EQ(again[i], snapshots[0][i]) << "pixel " << i;
    }
}

// No clamping: a very bright emitter shows its full value. A non-finite
// emission (bad input) never reaches the image.
TEST_F(PbrAnalyticTest, RadianceIsNeverClampedAndNonFiniteSamplesAreDropped) {
    constexpr int kSize = 16;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Scene scene;
    const uint32_t bright = scene.add_material(
        test::make_material(MaterialType::Emissive, glm::vec3(1.0f), glm::vec3(1e20f, 1.0f, 0.0f)));
    const uint32_t broken = scene.add_material(
        test::make_material(MaterialType::Diffuse, glm::vec3(0.5f), glm::vec3(nan, inf, 1.0f)));
    scene.add_mesh(
        test::make_quad({-2, -2, 0}, {0, -2, 0}, {0, 2, 0}, {-2, 2, 0}, {0, 0, 1}, bright));
    scene.add_mesh(
        test::make_quad({0, -2, 0}, {2, -2, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 1}, broken));
    scene.add_light(test::make_point_light({0.0f, 0.0f, 1.0f}, 1.0f));
    scene.set_camera(test::make_camera({0.0f, 0.0f, 2.0f}, {0.0f, 0.0f, 0.0f}));

    auto renderer = make_renderer(kSize, 1);
    TargetTexture target(kSize, kSize);
    const auto image = test::render_frames(*renderer, scene, target, 4);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const glm::vec4 v = image[y * kSize + x];
            ASSERT_TRUE(test::is_finite(v)) << "pixel (" << x << ", " << y << ")";
            if (x < kSize / 2 - 1) {
                EXPECT_EQ(v.x, 1e20f) << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

// The tracer's invocations take their pixels from a queue in rows, whatever
// their work group's tile: at any image size, with any number of samples,
// every pixel must get its own estimate. Three emitting walls of a corner
// (nothing scatters, so each pixel is exactly the emission its centre ray
// meets) and the open sides, where the camera sees nothing, in images whose
// work groups do not come in whole runs of tiles.
TEST_F(PbrAnalyticTest, EveryPixelOfAnyImageSizeShowsWhatItsOwnCameraRaySees) {
    struct Wall {
        int axis;  // the wall lies in the plane {p : p[axis] = -1} within [-1, 1]
        glm::vec3 emission;
    };
    const Wall walls[] = {
        {0, {0.125f, 8.0f, 1.0f}}, {1, {1.0f, 2.0f, 3.0f}}, {2, {4.0f, 0.5f, 0.25f}}};
    Scene scene;
    const glm::vec3 corner[3][4] = {
        {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}},
        {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},
        {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}},
    };
    for (const Wall& wall : walls) {
        const uint32_t material = scene.add_material(
            test::make_material(MaterialType::Emissive, glm::vec3(0.0f), wall.emission));
        glm::vec3 normal(0.0f);
        normal[wall.axis] = 1.0f;
        const auto& q = corner[wall.axis];
        scene.add_mesh(test::make_quad(q[0], q[1], q[2], q[3], normal, material));
    }
    scene.set_camera(test::make_camera({0.9f, 0.7f, 2.4f}, {-0.3f, -0.2f, -0.6f}, 75.0f));

    // What the ray of pixel (x, y) sees; false within `margin` of an edge.
    auto seen = [&](const test::PixelRay& ray, glm::vec3& emission) {
        float nearest = std::numeric_limits<float>::max();
        emission = glm::vec3(0.0f);
        for (const Wall& wall : walls) {
            glm::vec3 p;
            if (!hit_plane(ray, wall.axis, -1.0f, p)) continue;
            const float t = glm::length(p - ray.origin);
            const float a = std::abs(p[(wall.axis + 1) % 3]);
            const float b = std::abs(p[(wall.axis + 2) % 3]);
            if (std::abs(std::max(a, b) - 1.0f) < 0.03f) return false;
            if (a < 1.0f && b < 1.0f && t < nearest) {
                nearest = t;
                emission = wall.emission;
            }
        }
        return true;
    };
    struct Size {
        int width, height;
    };
    for (const Size size : {Size{1, 1}, Size{17, 5}, Size{145, 20}, Size{20, 145}, Size{129, 33}}) {
        for (uint32_t samples : {1u, 3u}) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + ", " +
                         std::to_string(samples) + " samples");
            RendererConfig config = test::test_config(1, 1, samples);
            config.width = static_cast<uint32_t>(size.width);
            config.height = static_cast<uint32_t>(size.height);
            Renderer renderer(config);
            ASSERT_TRUE(renderer.initialize());
            TargetTexture target(size.width, size.height);
            const auto image = test::render_frames(renderer, scene, target, 2);
            int walls_seen = 0, open = 0;
            for (int y = 0; y < size.height; ++y) {
                for (int x = 0; x < size.width; ++x) {
                    glm::vec3 expected;
                    const auto ray =
                        test::pixel_ray(*scene.get_camera(), x, y, size.width, size.height);
                    if (!seen(ray, expected)) continue;
                    expect_relative(glm::vec3(image[y * size.width + x]), expected, 1e-6f, x, y);
                    ++(expected == glm::vec3(0.0f) ? open : walls_seen);
                }
            }
            if (size.width * size.height > 100) {
                EXPECT_GT(walls_seen, size.width * size.height / 3);
                EXPECT_GT(open, 10);
            }
        }
    }
}

}  // namespace
}  // namespace slv
