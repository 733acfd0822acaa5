#pragma once

// Caustics by light tracing: a point light under a flat mirror facing down
// over a diffuse floor. The mirror shows the floor the light's mirror image,
// so its caustic is the irradiance of a second point light at the mirror
// image of the first, in closed form, wherever the reflected ray meets the
// mirror. Included by the current- and the earlier-revision test.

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
constexpr int kSize = 32;
constexpr double kFloorAlbedo = 0.5;
constexpr float kMirrorHeight = 2.0f;
constexpr float kMirrorHalf = 1.5f;
const glm::dvec3 kLight(0.2, 1.0, -0.1);
constexpr float kIntensity = 3.0f;

class PbrCausticsTest : public test::GlTest {};

struct MirrorScene {
    const char* name;
    float roughness;  // of the mirror; below 0.2 it is near-specular
    bool spot;        // a spot light pointing up at the mirror, not the floor
};

std::unique_ptr<Scene> mirror_scene(const MirrorScene& c) {
    auto scene = std::make_unique<Scene>();
    const uint32_t floor = scene->add_material(
        test::make_material(MaterialType::Diffuse, glm::vec3(float(kFloorAlbedo))));
    const uint32_t mirror = scene->add_material(
        test::make_material(MaterialType::Metal, glm::vec3(1.0f), {}, c.roughness, 1.0f));
    scene->add_mesh(
        test::make_quad({-3, 0, -3}, {-3, 0, 3}, {3, 0, 3}, {3, 0, -3}, {0, 1, 0}, floor));
    const float h = kMirrorHalf, y = kMirrorHeight;
    scene->add_mesh(
        test::make_quad({-h, y, -h}, {h, y, -h}, {h, y, h}, {-h, y, h}, {0, -1, 0}, mirror));
    auto light = test::make_point_light(glm::vec3(kLight), kIntensity);
    if (c.spot) {
        light->set_type(LightType::Spot);
        light->set_direction({0.0f, 1.0f, 0.0f});
        light->set_spot_angles(30.0f, 40.0f);
    }
    scene->add_light(light);
    scene->set_camera(test::make_camera({0.0f, 1.2f, 3.0f}, {0.0f, 0.0f, -0.3f}, 60.0f));
    return scene;
}

// The floor's radiance at p: the direct light (none from the spot, which
// points away from the floor; returned in `direct`) plus the mirror image's,
// through the mirror's reflection point q. Sets `region` when p lies well
// inside the caustic (q well inside the mirror, and for the spot well inside
// its inner cone), and false when p is near an edge of it, where a pixel is
// partly in.
double floor_radiance(const MirrorScene& c, const glm::dvec3& p, bool& region, double& direct) {
    const glm::dvec3 image(kLight.x, 2.0 * kMirrorHeight - kLight.y, kLight.z);
    const glm::dvec3 to_image = image - p;
    const double d = glm::length(to_image);
    const glm::dvec3 q = p + to_image * ((kMirrorHeight - p.y) / to_image.y);
    const double edge = kMirrorHalf - std::max(std::abs(q.x), std::abs(q.z));
    double falloff = 1.0;
    if (c.spot) {
        const double cos_axis = glm::normalize(q - kLight).y;
        falloff = cos_axis > std::cos(30.0 * kPi / 180.0) ? 1.0 : 0.0;
        region = std::acos(std::min(cos_axis, 1.0)) < 28.0 * kPi / 180.0;
    } else {
        region = true;
    }
    region = region && edge > 0.05;
    double radiance =
        edge > 0.0 ? kFloorAlbedo / kPi * kIntensity * falloff * to_image.y / (d * d * d) : 0.0;
    direct = 0.0;
    if (!c.spot) {
        const glm::dvec3 to_light = kLight - p;
        const double dl = glm::length(to_light);
        direct = kFloorAlbedo / kPi * kIntensity * to_light.y / (dl * dl * dl);
    }
    return radiance + direct;
}

// Floor pixels of the caustic region, with their closed form.
struct RegionPixel {
    int index;
    double expected;
    double direct;  // the part that is not the caustic's
};
std::vector<RegionPixel> caustic_region(const MirrorScene& c, const Camera& camera) {
    std::vector<RegionPixel> pixels;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const auto ray = test::pixel_ray(camera, x, y, kSize);
            if (ray.direction.y >= 0.0f) {
                continue;
            }
            const glm::dvec3 o(ray.origin), d(ray.direction);
            const glm::dvec3 p = o + d * (-o.y / d.y);
            bool region = false;
            double direct = 0.0;
            const double expected = floor_radiance(c, p, region, direct);
            if (region && std::abs(p.x) < 2.8 && std::abs(p.z) < 2.8) {
                pixels.push_back({y * kSize + x, expected, direct});
            }
        }
    }
    return pixels;
}

std::vector<glm::vec4> render(const Scene& scene, bool caustics, uint32_t depth, int frames) {
    RendererConfig config = test::test_config(kSize, depth);
    config.enable_caustics = caustics;
    // The light sends 16 photons per pixel and frame: at 32 x 32 about 8 of
    // them reach each floor pixel.
    config.caustic_photons_per_pixel = 16.0f;
    Renderer renderer(config);
    EXPECT_TRUE(renderer.initialize());
    TargetTexture target(kSize, kSize);
    return test::render_frames(renderer, scene, target, frames);
}

// The mean of the region's pixels over that of the closed form, or of its
// direct part.
double region_mean(const std::vector<glm::vec4>& image, const std::vector<RegionPixel>& pixels,
                   bool direct_only = false) {
    double rendered = 0.0, expected = 0.0;
    for (const RegionPixel& pixel : pixels) {
        rendered += image[pixel.index].x;
        expected += direct_only ? pixel.direct : pixel.expected;
    }
    return expected > 0.0 ? rendered / expected : rendered;
}

// Root mean square of the pixels' relative error.
double region_noise(const std::vector<glm::vec4>& image, const std::vector<RegionPixel>& pixels) {
    double sum = 0.0;
    for (const RegionPixel& pixel : pixels) {
        const double e = (image[pixel.index].x - pixel.expected) / pixel.expected;
        sum += e * e;
    }
    return std::sqrt(sum / static_cast<double>(pixels.size()));
}

// At depth 1 the path tracer's part of the floor is its direct light, exact
// after one frame: the caustic region's mean is the light tracer's, after 8
// frames within its noise (about 0.5 %) of the closed form. Without the light
// tracer a perfect mirror shows the floor none of its light (only light
// tracing can carry a point light through it), and a near-mirror shows it
// through fireflies: with an image of their variance the light tracer's
// pixels have less than a tenth of it (its own noise is that of the 64
// photons a pixel gets in 8 frames).
TEST_F(PbrCausticsTest, MirroredPointLightMatchesTheClosedForm) {
    const MirrorScene cases[] = {
        {"perfect mirror", 0.0f, false},
        {"near-mirror", 0.05f, false},
        {"spot light on a perfect mirror", 0.0f, true},
    };
    for (const MirrorScene& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scene = mirror_scene(c);
        const auto pixels = caustic_region(c, *scene->get_camera());
        ASSERT_GT(pixels.size(), size_t{200});
        const auto with = render(*scene, true, 1, 8);
        EXPECT_NEAR(region_mean(with, pixels), 1.0, 0.02);
        const auto without = render(*scene, false, 1, 8);
        const double noise = region_noise(with, pixels);
        const double path_traced_noise = region_noise(without, pixels);
        if (c.roughness > 0.0f) {
            EXPECT_LT(noise * noise, 0.1 * path_traced_noise * path_traced_noise)
                << "light tracing " << noise << ", path tracing " << path_traced_noise;
        } else if (c.spot) {
            EXPECT_EQ(region_mean(without, pixels, true), 0.0);
        } else {
            // The path tracer alone misses the mirror image: the floor keeps
            // its direct light, exactly.
            EXPECT_NEAR(region_mean(without, pixels, true), 1.0, 1e-3);
        }
    }
}

// The light tracer and the path tracer split the paths between them: with
// caustics on, the path tracer leaves out the mirror vertex's shadow ray to
// the point light, and nothing else. Depth 3 adds paths on which the floor
// lights the floor through the mirror, which stay the path tracer's: what
// depth 3 adds to depth 1 is the same with caustics as without, and since
// the first two vertices draw the same random numbers at either depth, the
// same to the last digits. The mirror is rough (0.15) but still
// near-specular, so the light tracer takes its caustic, and its shadow rays
// are fireflies.
TEST_F(PbrCausticsTest, LightTracingReplacesExactlyThePathsItCovers) {
    const MirrorScene c{"glossy mirror", 0.15f, false};
    const auto scene = mirror_scene(c);
    const auto pixels = caustic_region(c, *scene->get_camera());
    ASSERT_GT(pixels.size(), size_t{200});
    constexpr int kFrames = 16;
    const auto with_1 = render(*scene, true, 1, kFrames);
    const auto with_3 = render(*scene, true, 3, kFrames);
    const auto without_1 = render(*scene, false, 1, kFrames);
    const auto without_3 = render(*scene, false, 3, kFrames);
    EXPECT_NEAR(region_mean(with_1, pixels), 1.0, 0.02);
    int deeper = 0;
    for (size_t i = 0; i < with_1.size(); ++i) {
        const double with_added = double(with_3[i].x) - with_1[i].x;
        const double without_added = double(without_3[i].x) - without_1[i].x;
        // The running means of different frames round differently.
        const double rounding = 1e-5 * (with_3[i].x + without_3[i].x) + 1e-7;
        EXPECT_NEAR(with_added, without_added, rounding) << "pixel " << i;
        deeper += without_added > 1e-3 * without_3[i].x ? 1 : 0;
    }
    EXPECT_GT(deeper, kSize * kSize / 4) << "depth 3 added light to too few pixels";
}

}  // namespace
}  // namespace slv
