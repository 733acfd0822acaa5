#pragma once

// Image tests of light sampling: emissive triangles picked from the emitter
// table (any count, any scene size) and the environment light, each checked
// against an analytic value and against scattering alone, whose mean must be
// the same and whose noise must be far higher. Included by the current- and
// the earlier-revision test. Over 400 lines: each scene with its analytic
// answer and its scattering-only twin, one list for both revisions.
//
// Emitters of a kind other than Emissive are found by scattering only, so a
// scene whose emitters are Diffuse with albedo 0 is the scattering-only twin
// of the same scene with Emissive ones: same light, no light sampling.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "pbr_render_harness.h"
#include "scene/environment_light.h"
#include "support/gl_test_environment.h"

namespace slv {
namespace {

using test::TargetTexture;

constexpr double kPi = 3.14159265358979323846;
constexpr int kSize = 32;
constexpr float kFloorAlbedo = 0.5f;
constexpr float kFloorHalf = 2.0f;

class PbrLightSamplingTest : public test::GlTest {};

// A square floor at y = 0 of cells x cells quads, every vertex normal
// `normal` (tilted normals make the shading differ from the geometry).
std::shared_ptr<Mesh> floor_grid(int cells, float half, const glm::vec3& normal,
                                 uint32_t material) {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    const int side = cells + 1;
    for (int j = 0; j < side; ++j) {
        for (int i = 0; i < side; ++i) {
            const float x = -half + 2.0f * half * static_cast<float>(i) / static_cast<float>(cells);
            const float z = -half + 2.0f * half * static_cast<float>(j) / static_cast<float>(cells);
            vertices.push_back(Vertex{{x, 0.0f, z}, normal, {0, 0}, {1, 0, 0}});
        }
    }
    for (int j = 0; j < cells; ++j) {
        for (int i = 0; i < cells; ++i) {
            const auto corner = static_cast<uint32_t>(j * side + i);
            const auto next_row = corner + static_cast<uint32_t>(side);
            indices.insert(indices.end(),
                           {corner, next_row, next_row + 1, corner, next_row + 1, corner + 1});
        }
    }
    return test::uploaded_mesh(vertices, indices, material);
}

// Triangles (three corners each) that face along `normal`: down, towards
// the floor, unless told otherwise.
std::shared_ptr<Mesh> downward_triangles(const std::vector<glm::vec3>& corners, uint32_t material,
                                         const glm::vec3& normal = {0, -1, 0}) {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    for (const glm::vec3& corner : corners) {
        indices.push_back(static_cast<uint32_t>(vertices.size()));
        vertices.push_back(Vertex{corner, normal, {0, 0}, {1, 0, 0}});
    }
    return test::uploaded_mesh(vertices, indices, material);
}

std::vector<glm::vec3> square(const glm::vec3& centre, float size) {
    const float h = 0.5f * size;
    const glm::vec3 a = centre + glm::vec3(-h, 0, -h), b = centre + glm::vec3(h, 0, -h);
    const glm::vec3 c = centre + glm::vec3(h, 0, h), d = centre + glm::vec3(-h, 0, h);
    return {a, b, c, a, c, d};
}

// A grid of 40 x 25 small right triangles (area 0.0008 each) at height 1.
std::vector<glm::vec3> thousand_small_triangles() {
    std::vector<glm::vec3> corners;
    for (int j = 0; j < 25; ++j) {
        for (int i = 0; i < 40; ++i) {
            const glm::vec3 p(-1.5f + 0.075f * static_cast<float>(i), 1.0f,
                              -1.5f + 0.12f * static_cast<float>(j));
            corners.insert(corners.end(),
                           {p, p + glm::vec3(0.04f, 0, 0), p + glm::vec3(0, 0, 0.04f)});
        }
    }
    return corners;
}

// The integral over a downward-facing triangle of cos(at p) cos(at the
// triangle) / d^2, seen from p on a floor of normal +Y: its form factor times
// pi. Midpoint rule on a barycentric grid of `steps` x `steps` sub-triangles.
double triangle_form_integral(const glm::dvec3& p, const glm::vec3* t, int steps) {
    const glm::dvec3 a(t[0]);
    const glm::dvec3 e1 = (glm::dvec3(t[1]) - a) / double(steps);
    const glm::dvec3 e2 = (glm::dvec3(t[2]) - a) / double(steps);
    const double area = 0.5 * glm::length(glm::cross(e1, e2));
    auto term = [&](const glm::dvec3& q) {
        const glm::dvec3 v = q - p;
        const double d2 = glm::dot(v, v);
        return std::max(v.y, 0.0) * std::max(v.y, 0.0) / (d2 * d2);
    };
    double sum = 0.0;
    for (int i = 0; i < steps; ++i) {
        for (int j = 0; j + i < steps; ++j) {
            sum += term(a + e1 * (i + 1.0 / 3.0) + e2 * (j + 1.0 / 3.0));
            if (i + j + 1 < steps) {
                sum += term(a + e1 * (i + 2.0 / 3.0) + e2 * (j + 2.0 / 3.0));
            }
        }
    }
    return sum * area;
}

// Floor pixels well inside the floor, with the point each one sees.
struct FloorPixel {
    int index;
    glm::dvec3 point;
};
std::vector<FloorPixel> floor_pixels(const Camera& camera, float half) {
    std::vector<FloorPixel> pixels;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const auto ray = test::pixel_ray(camera, x, y, kSize);
            if (ray.direction.y >= 0.0f) continue;
            const glm::vec3 p = ray.origin + (-ray.origin.y / ray.direction.y) * ray.direction;
            if (std::abs(p.x) < 0.95f * half && std::abs(p.z) < 0.95f * half) {
                pixels.push_back({y * kSize + x, glm::dvec3(p.x, 0.0, p.z)});
            }
        }
    }
    return pixels;
}

// Root mean square over the pixels of the relative error against `expected`.
double relative_noise(const std::vector<glm::vec4>& image, const std::vector<FloorPixel>& pixels,
                      const std::vector<double>& expected) {
    double sum = 0.0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const double e = (image[pixels[i].index].x - expected[i]) / expected[i];
        sum += e * e;
    }
    return std::sqrt(sum / static_cast<double>(pixels.size()));
}

// The same for images that are dark in places: root mean square of the
// error over that of `expected`.
double overall_noise(const std::vector<glm::vec4>& image, const std::vector<FloorPixel>& pixels,
                     const std::vector<double>& expected) {
    double error = 0.0, reference = 0.0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const double e = image[pixels[i].index].x - expected[i];
        error += e * e;
        reference += expected[i] * expected[i];
    }
    return std::sqrt(error / reference);
}

// Mean of the image over the pixels, relative to the mean of `expected`.
double relative_mean(const std::vector<glm::vec4>& image, const std::vector<FloorPixel>& pixels,
                     const std::vector<double>& expected) {
    double rendered = 0.0, reference = 0.0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        rendered += image[pixels[i].index].x;
        reference += expected[i];
    }
    return rendered / reference;
}

// What one render of a scene gives: the image after a few frames (its noise)
// and after many (its mean).
struct Renders {
    std::vector<glm::vec4> few;
    std::vector<glm::vec4> many;
};

Renders render_twice(const Scene& scene, uint32_t max_depth, int few, int many) {
    Renderer renderer(test::test_config(kSize, max_depth));
    EXPECT_TRUE(renderer.initialize());
    TargetTexture target(kSize, kSize);
    Renders renders;
    renders.few = test::render_frames(renderer, scene, target, few);
    renders.many = test::render_frames(renderer, scene, target, many - few);
    return renders;
}

std::shared_ptr<Camera> floor_camera() {
    return test::make_camera({0.0f, 0.7f, 0.35f}, {0.0f, 0.0f, 0.0f}, 50.0f);
}

// ---------------------------------------------------------------- emitters

constexpr float kEmission = 10.0f;

struct EmitterCase {
    const char* name;
    int floor_cells;
    std::vector<glm::vec3> emitters;
    int quadrature;          // sub-triangle steps of the analytic value
    glm::vec3 floor_normal;  // shading normal of the floor
    float sky;               // radiance of a uniform environment, 0 for none
    bool compare_noise;
    // The floor's material, and whether the emitters lie below it, facing
    // up (seen through it).
    MaterialType floor_type = MaterialType::Diffuse;
    float floor_roughness = 0.5f;
    bool emitters_below = false;
    // Light sampling's noise against scattering's at most: far below 1 on a
    // Lambert floor; through the glass the choice between reflection and
    // refraction keeps some of scattering's.
    float noise_ratio = 0.25f;

    bool has_closed_form() const {
        return floor_type == MaterialType::Diffuse && floor_normal == glm::vec3(0, 1, 0);
    }
};

// The floor under the case's emitters, of kind Emissive (light sampled) or
// Diffuse (the scattering-only twin).
std::unique_ptr<Scene> emitter_scene(const EmitterCase& c, MaterialType emitter_kind) {
    auto scene = std::make_unique<Scene>();
    const bool metal = c.floor_type == MaterialType::Metal;
    const uint32_t floor = scene->add_material(test::make_material(
        c.floor_type,
        glm::vec3(metal || c.floor_type == MaterialType::Dielectric ? 1.0f : kFloorAlbedo), {},
        c.floor_roughness, metal ? 1.0f : 0.0f));
    const uint32_t emitter = scene->add_material(
        test::make_material(emitter_kind, glm::vec3(0.0f), glm::vec3(kEmission)));
    scene->add_mesh(floor_grid(c.floor_cells, kFloorHalf, c.floor_normal, floor));
    scene->add_mesh(downward_triangles(
        c.emitters, emitter, c.emitters_below ? glm::vec3(0, 1, 0) : glm::vec3(0, -1, 0)));
    if (c.sky > 0.0f) {
        scene->set_environment_light(std::make_shared<EnvironmentLight>(glm::vec3(c.sky)));
    }
    scene->set_camera(floor_camera());
    return scene;
}

// Radiance of a floor point: rho / pi times the emission over the emitters'
// form integral, plus the sky where the emitters do not hide it.
double expected_floor_radiance(const EmitterCase& c, const glm::dvec3& p) {
    double form = 0.0;
    for (size_t t = 0; t + 2 < c.emitters.size(); t += 3) {
        form += triangle_form_integral(p, &c.emitters[t], c.quadrature);
    }
    return kFloorAlbedo / kPi * (kEmission * form + c.sky * (kPi - form));
}

std::vector<EmitterCase> emitter_cases() {
    const glm::vec3 up(0, 1, 0);
    return {
        // Beyond the 64 emitters a work group once listed.
        {"1,000 small emitters", 1, thousand_small_triangles(), 2, up, 0.0f, true},
        // 182 x 182 floor quads: beyond the 65,536 triangles once scanned.
        {"66,250 triangles", 182, square({0.0f, 1.0f, 0.0f}, 0.4f), 24, up, 0.0f, true},
        // Light sampling and scattering share each sample with a sky.
        {"emitters under a sky", 1, square({0.3f, 1.0f, -0.2f}, 0.5f), 24, up, 0.25f, false},
        // Vertex normals 60 degrees off the floor, towards an emitter low on
        // that side: many scattered directions are mirrored back above the
        // floor, onto the emitter, and both sides of multiple importance
        // sampling must count them (without, the mean came out 24 % low).
        {"tilted shading normals", 1, square({1.0f, 0.6f, 0.0f}, 1.0f), 1,
         glm::vec3(0.866f, 0.5f, 0.0f), 0.0f, false},
        // Glossy and rough dielectric vertices sample the emitters too: a
        // blurred highlight on a metal floor, and emitters under a rough
        // glass pane, seen refracted through it.
        {"glossy metal floor", 1, square({0.0f, 1.0f, -0.2f}, 0.15f), 1, up, 0.0f, true,
         MaterialType::Metal, 0.5f},
        {"under a rough glass pane", 1, square({0.1f, -0.6f, 0.0f}, 0.15f), 1, up, 0.0f, true,
         MaterialType::Dielectric, 0.6f, true, 0.5f},
    };
}

TEST_F(PbrLightSamplingTest, EmittersAreLightSampledInEveryScene) {
    // Few frames show the noise, many the mean. Scattering alone needs more
    // frames for a mean of the same precision.
    constexpr int kFewFrames = 8;
    constexpr int kManyFrames = 64;
    constexpr int kManyTwinFrames = 512;
    for (const EmitterCase& c : emitter_cases()) {
        SCOPED_TRACE(c.name);
        const auto sampled = emitter_scene(c, MaterialType::Emissive);
        const auto twin = emitter_scene(c, MaterialType::Diffuse);
        const Renders light = render_twice(*sampled, 1, kFewFrames, kManyFrames);
        const Renders scattering = render_twice(*twin, 1, kFewFrames, kManyTwinFrames);

        const auto pixels = floor_pixels(*sampled->get_camera(), kFloorHalf);
        ASSERT_GT(pixels.size(), size_t{kSize * kSize / 2});
        std::vector<double> expected;
        for (const FloorPixel& pixel : pixels) {
            // Without a closed form the twin's mean is the reference.
            expected.push_back(c.has_closed_form() ? expected_floor_radiance(c, pixel.point)
                                                   : scattering.many[pixel.index].x);
        }
        if (c.has_closed_form()) {
            // The light-sampled mean holds the analytic value to its noise
            // (well under 0.5 % at 64 frames) plus the quadrature's error.
            EXPECT_NEAR(relative_mean(light.many, pixels, expected), 1.0, 0.01);
        }
        // Scattering alone at 512 frames has a relative standard error of
        // about 0.5 % over the floor in these scenes; a light sampler that
        // lost or doubled light would be off by far more.
        const double scattered_mean = relative_mean(scattering.many, pixels, expected);
        const double sampled_mean = relative_mean(light.many, pixels, expected);
        EXPECT_NEAR(sampled_mean / scattered_mean, 1.0, 0.025)
            << "light sampling " << sampled_mean << ", scattering " << scattered_mean;
        if (c.compare_noise) {
            // Without light sampling the noise is several times higher (the
            // emitters cover a few percent of the floor's sky). Glossy and
            // refracting floors are dark away from the light: their noise is
            // measured against the image as a whole.
            const auto noise =
                c.floor_type == MaterialType::Diffuse ? relative_noise : overall_noise;
            const double light_noise = noise(light.few, pixels, expected);
            const double scattering_noise = noise(scattering.few, pixels, expected);
            EXPECT_LT(light_noise, c.noise_ratio * scattering_noise)
                << "light sampling " << light_noise << ", scattering " << scattering_noise;
        }
    }
}

// ---------------------------------------------------------------- removed lights

// Removing the last light or material restarts the image at once: no stale
// record keeps shading it, and the frames before do not linger in the mean.
TEST_F(PbrLightSamplingTest, RemovingTheLastLightOrMaterialRestartsTheImage) {
    const glm::vec3 light_position(0.3f, 1.0f, -0.2f);
    const float albedo = 0.25f;
    auto plane = test::make_quad({-2, 0, -2}, {-2, 0, 2}, {2, 0, 2}, {2, 0, -2}, {0, 1, 0}, 0);
    auto material = test::make_material(MaterialType::Diffuse, glm::vec3(albedo));
    auto light = test::make_point_light(light_position, 2.0f);
    struct Case {
        const char* name;
        bool keep_material;
        bool keep_light;
        float expected_albedo;  // what the plane then reflects with (0: black)
    };
    for (const Case& c :
         {Case{"light removed", true, false, 0.0f}, Case{"material removed", false, true, 1.0f}}) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.add_material(material);
        scene.add_mesh(plane);
        scene.add_light(light);
        scene.set_camera(test::make_camera({0.0f, 1.5f, 2.0f}, {0.0f, 0.0f, 0.0f}));
        Renderer renderer(test::test_config(kSize, 0));
        ASSERT_TRUE(renderer.initialize());
        TargetTexture target(kSize, kSize);
        test::render_frames(renderer, scene, target, 3);

        scene.clear();
        scene.add_mesh(plane);
        if (c.keep_material) scene.add_material(material);
        if (c.keep_light) scene.add_light(light);
        const auto image = test::render_frames(renderer, scene, target, 1);
        int checked = 0;
        for (const FloorPixel& pixel : floor_pixels(*scene.get_camera(), 2.0f)) {
            const glm::dvec3 to_light = glm::dvec3(light_position) - pixel.point;
            const double d2 = glm::dot(to_light, to_light);
            const double expected = c.expected_albedo / kPi * 2.0 * to_light.y / std::sqrt(d2) / d2;
            // Direct light is exact after one frame (float rounding only).
            EXPECT_NEAR(image[pixel.index].x, expected, 1e-4 * expected + 1e-7)
                << "pixel " << pixel.index;
            ++checked;
        }
        EXPECT_GT(checked, kSize * kSize / 3);
    }
}

// ---------------------------------------------------------------- environment

// Rays that leave the scene see the environment in their direction: each
// camera looks at the centre of one image pixel through a narrow field of
// view, so every pixel of its image shows that texel times the radiance.
TEST_F(PbrLightSamplingTest, CameraRaysThatLeaveTheSceneSeeTheEnvironmentPixelTheyPointAt) {
    constexpr int kWidth = 8, kHeight = 4;
    std::vector<float> rgb;
    for (int i = 0; i < kWidth * kHeight; ++i) {
        rgb.insert(rgb.end(), {float(i % kWidth) + 1.0f, float(i / kWidth) + 1.0f, 0.5f});
    }
    auto sky = std::make_shared<EnvironmentLight>(glm::vec3(2.0f, 1.0f, 3.0f));
    ASSERT_TRUE(sky->set_image(kWidth, kHeight, rgb));
    // Longitude from -Z towards +X, polar angle from +Y: pixel (x, y) is
    // centred on phi = 2 pi (x + 0.5) / 8 and theta = pi (y + 0.5) / 4.
    const glm::ivec2 texels[] = {{0, 1}, {1, 1}, {2, 2}, {5, 0}, {7, 3}};
    for (const glm::ivec2 texel : texels) {
        SCOPED_TRACE("texel " + std::to_string(texel.x) + ", " + std::to_string(texel.y));
        const double phi = 2.0 * kPi * (texel.x + 0.5) / kWidth;
        const double theta = kPi * (texel.y + 0.5) / kHeight;
        const glm::vec3 direction(std::sin(theta) * std::sin(phi), std::cos(theta),
                                  -std::sin(theta) * std::cos(phi));
        Scene scene;
        scene.add_material(test::make_material(MaterialType::Diffuse, glm::vec3(0.5f)));
        // Something to build a BVH from, behind the camera.
        scene.add_mesh(test::make_quad(-direction * 50.0f + glm::vec3(0, 0, 0),
                                       -direction * 50.0f + glm::vec3(0.1f, 0, 0),
                                       -direction * 50.0f + glm::vec3(0.1f, 0.1f, 0),
                                       -direction * 50.0f + glm::vec3(0, 0.1f, 0), {0, 0, 1}, 0));
        scene.set_environment_light(sky);
        scene.set_camera(test::make_camera(glm::vec3(0.0f), direction, 10.0f));
        Renderer renderer(test::test_config(16, 1));
        ASSERT_TRUE(renderer.initialize());
        TargetTexture target(16, 16);
        const auto image = test::render_frames(renderer, scene, target, 1);
        const float* p = &rgb[size_t(texel.y * kWidth + texel.x) * 3];
        const glm::vec3 expected = sky->get_radiance() * glm::vec3(p[0], p[1], p[2]);
        for (const glm::vec4& v : image) {
            ASSERT_EQ(glm::vec3(v), expected);
        }
    }
}

// A dim sky with one very bright pixel over a diffuse floor. The floor's
// radiance is rho / pi times the sky's radiance integrated with the cosine
// over the upper hemisphere, pixel by pixel in closed form. Importance
// sampling of the image and uniform sampling over the sphere must both find
// it; importance sampling with far less noise.
TEST_F(PbrLightSamplingTest, ImportanceSampledSkyConvergesToTheUniformMeanWithFarLessNoise) {
    constexpr int kWidth = 16, kHeight = 8;
    const glm::ivec2 bright(5, 2);
    std::vector<float> rgb(size_t{kWidth} * kHeight * 3, 0.05f);
    for (int c = 0; c < 3; ++c) {
        rgb[size_t(bright.y * kWidth + bright.x) * 3 + c] = 400.0f;
    }
    // The cosine-weighted solid angle of a pixel row above the horizon: the
    // integral of cos(theta) sin(theta) over its polar angles, times its
    // longitude span.
    double irradiance = 0.0;
    for (int y = 0; y < kHeight / 2; ++y) {
        const double t0 = kPi * y / kHeight, t1 = kPi * (y + 1) / kHeight;
        const double weight = (2.0 * kPi / kWidth) * 0.5 *
                              (std::sin(t1) * std::sin(t1) - std::sin(t0) * std::sin(t0));
        for (int x = 0; x < kWidth; ++x) {
            irradiance += weight * rgb[size_t(y * kWidth + x) * 3];
        }
    }
    const double expected_radiance = kFloorAlbedo / kPi * irradiance;

    struct Sampling {
        bool importance;
        int many_frames;
    };
    Renders renders[2];
    std::vector<FloorPixel> pixels;
    for (const Sampling s : {Sampling{true, 128}, Sampling{false, 1024}}) {
        auto sky = std::make_shared<EnvironmentLight>();
        ASSERT_TRUE(sky->set_image(kWidth, kHeight, rgb));
        sky->set_importance_sampling(s.importance);
        Scene scene;
        scene.add_material(test::make_material(MaterialType::Diffuse, glm::vec3(kFloorAlbedo)));
        scene.add_mesh(floor_grid(1, 50.0f, {0, 1, 0}, 0));
        scene.set_environment_light(sky);
        scene.set_camera(floor_camera());
        pixels = floor_pixels(*scene.get_camera(), 50.0f);
        renders[s.importance ? 0 : 1] = render_twice(scene, 1, 16, s.many_frames);
    }
    ASSERT_EQ(pixels.size(), size_t{kSize * kSize});
    const std::vector<double> expected(pixels.size(), expected_radiance);
    // Importance sampling holds the closed form to its noise over 128 frames
    // (about 0.1 %); uniform sampling, which finds the bright pixel with about
    // 1 sample in 50, to its standard error of about 0.5 % at 1024 frames.
    EXPECT_NEAR(relative_mean(renders[0].many, pixels, expected), 1.0, 0.01);
    EXPECT_NEAR(relative_mean(renders[1].many, pixels, expected), 1.0, 0.02);
    const double importance_noise = relative_noise(renders[0].few, pixels, expected);
    const double uniform_noise = relative_noise(renders[1].few, pixels, expected);
    EXPECT_LT(importance_noise, 0.1 * uniform_noise)
        << "importance " << importance_noise << ", uniform " << uniform_noise;
}

}  // namespace
}  // namespace slv
