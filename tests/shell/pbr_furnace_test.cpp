// GGX white furnace: a metal sphere of F0 = 1 inside a closed box of glowing
// walls of radiance E. The sphere reflects E times its directional albedo,
// which height-correlated Smith keeps at or below 1 and which is close to 1
// for smooth surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <glm/glm.hpp>

#include "core/pbr_render_harness.h"
#include "scene/environment_light.h"
#include "shell/procedural_meshes.h"
#include "support/gl_test_environment.h"

namespace slv {
namespace {

class PbrFurnaceTest : public test::GlTest {};

// Distance along the ray to a sphere of `radius` at the origin; < 0 on a miss.
float hit_sphere(const test::PixelRay& ray, float radius) {
    const float b = glm::dot(ray.origin, ray.direction);
    const float c = glm::dot(ray.origin, ray.origin) - radius * radius;
    const float discriminant = b * b - c;
    return discriminant < 0.0f ? -1.0f : -b - std::sqrt(discriminant);
}

// Directional albedo of GGX with F = 1 and height-correlated Smith, by
// quadrature over the hemisphere: the integral of D G2 / (4 cos_o) over wi.
double ggx_albedo(double cos_o, double alpha) {
    const double pi = 3.14159265358979;
    const double a2 = alpha * alpha;
    const glm::dvec3 wo(std::sqrt(1.0 - cos_o * cos_o), 0.0, cos_o);
    auto lambda = [&](const glm::dvec3& w) {
        return 0.5 * (std::sqrt(1.0 + a2 * (w.x * w.x + w.y * w.y) / (w.z * w.z)) - 1.0);
    };
    constexpr int kTheta = 256, kPhi = 128;
    double sum = 0.0;
    for (int i = 0; i < kTheta; ++i) {
        const double theta = (i + 0.5) / kTheta * 0.5 * pi;
        for (int j = 0; j < kPhi; ++j) {
            const double phi = (j + 0.5) / kPhi * 2.0 * pi;
            const glm::dvec3 wi(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                std::cos(theta));
            const glm::dvec3 h = glm::normalize(wo + wi);
            const double d = h.x * h.x + h.y * h.y + a2 * h.z * h.z;
            const double distribution = a2 / (pi * d * d);
            const double g2 = 1.0 / (1.0 + lambda(wo) + lambda(wi));
            // f cos(wi) dwi with dwi = sin(theta) dtheta dphi
            sum += distribution * g2 / (4.0 * cos_o) * std::sin(theta);
        }
    }
    return sum * (0.5 * pi / kTheta) * (2.0 * pi / kPhi);
}

// Adds a sphere of radius 0.5 at the origin (segments x segments / 2) to the
// scene, looks at it with the furnace camera and renders `frames` frames of
// size x size pixels.
std::vector<glm::vec4> render_sphere(Scene& scene, uint32_t material, uint32_t segments, int size,
                                     uint32_t max_depth, int frames) {
    auto sphere = create_sphere(0.5f, segments, segments / 2, material);
    sphere->upload_to_gpu();
    scene.add_mesh(sphere);
    scene.set_camera(test::make_camera({0.0f, 0.3f, 1.6f}, {0.0f, 0.0f, 0.0f}, 45.0f));
    Renderer renderer(test::test_config(static_cast<uint32_t>(size), max_depth));
    EXPECT_TRUE(renderer.initialize());
    test::TargetTexture target(size, size);
    return test::render_frames(renderer, scene, target, frames);
}

// The furnace's walls in two kinds: Emissive walls are sampled as lights at
// the sphere's glossy vertices as well as found by its scattered rays
// (multiple importance sampling); Diffuse walls of albedo 0 glow alike but
// are found by scattering only. Scattering alone keeps every sample within E
// (its weight is at most 1), so no pixel of that twin may be brighter than E;
// a light sample can add to what the same vertex's scattered ray found, so a
// single sample of the other may exceed E (the two share one estimate), and
// there the bound holds for the mean over the sphere. Light samples that land
// in the tail of a narrow lobe add noise to a near-mirror, so the sampled
// walls get four times the frames, for the same noise in the checks below.
struct WallKind {
    const char* name;
    MaterialType type;
    bool samples_within_emission;
    int frames;
};
constexpr WallKind kWallKinds[] = {
    {"light-sampled walls", MaterialType::Emissive, false, 128},
    {"walls found by scattering only", MaterialType::Diffuse, true, 32},
};

// Whether every channel of a pixel of the scattering-only twin is within the
// walls' emission (and float rounding of the running mean).
bool within_emission(const glm::vec3& pixel, float emission) {
    return glm::all(glm::lessThanEqual(pixel, glm::vec3(emission * (1.0f + 1e-5f))));
}

uint32_t add_furnace_walls(Scene& scene, const WallKind& kind, float emission) {
    const uint32_t walls = scene.add_material(
        test::make_material(kind.type, glm::vec3(kind.type == MaterialType::Emissive ? 1.0f : 0.0f),
                            glm::vec3(emission)));
    test::add_inward_box(scene, glm::vec3(-2.0f), glm::vec3(2.0f), walls);
    return walls;
}

TEST_F(PbrFurnaceTest, MetalSphereReflectsTheWallsTimesItsGgxAlbedo) {
    constexpr int kSize = 32;
    const float emission = 1.5f;
    struct Case {
        float roughness;
        float min_pixel;  // lowest allowed sphere pixel, in units of E
    };
    // Single-scattering GGX loses energy as roughness grows (no multiple
    // bounces between microfacets), most at grazing angles.
    for (const Case c : {Case{0.05f, 0.97f}, Case{0.5f, 0.7f}, Case{1.0f, 0.25f}}) {
        for (const WallKind& kind : kWallKinds) {
            SCOPED_TRACE("roughness " + std::to_string(c.roughness) + ", " + kind.name);
            Scene scene;
            add_furnace_walls(scene, kind, emission);
            const uint32_t metal = scene.add_material(
                test::make_material(MaterialType::Metal, glm::vec3(1.0f), {}, c.roughness, 1.0f));
            const auto image = render_sphere(scene, metal, 64, kSize, 3, kind.frames);

            int sphere_pixels = 0;
            float lowest = emission;
            // Away from the silhouette (where the tessellation shows) the mean
            // over the sphere must match the albedo integral.
            double rendered_sum = 0.0, expected_sum = 0.0;
            for (int y = 0; y < kSize; ++y) {
                for (int x = 0; x < kSize; ++x) {
                    const glm::vec3 v = glm::vec3(image[y * kSize + x]);
                    if (kind.samples_within_emission) {
                        ASSERT_TRUE(within_emission(v, emission))
                            << "pixel (" << x << ", " << y << "): " << v.x << ", " << v.y << ", "
                            << v.z;
                    }
                    const auto ray = test::pixel_ray(*scene.get_camera(), x, y, kSize);
                    const float t = hit_sphere(ray, 0.48f);
                    if (t <= 0.0f) {
                        continue;
                    }
                    lowest = std::min(lowest, std::min(v.x, std::min(v.y, v.z)));
                    ++sphere_pixels;
                    const glm::vec3 normal = glm::normalize(ray.origin + t * ray.direction);
                    const float cos_o = -glm::dot(normal, ray.direction);
                    if (cos_o > 0.3f) {
                        rendered_sum += v.x;
                        // A near-mirror reflects everything; its sharp lobe is
                        // beyond this quadrature.
                        const double albedo =
                            c.roughness < 0.3f
                                ? 1.0
                                : ggx_albedo(cos_o, double(c.roughness) * c.roughness);
                        expected_sum += emission * albedo;
                    }
                }
            }
            EXPECT_GT(sphere_pixels, 100);
            EXPECT_GE(lowest, c.min_pixel * emission);
            EXPECT_NEAR(rendered_sum / expected_sum, 1.0, 0.03);
        }
    }
}

// The furnace of the open sky: a sphere under a uniform environment of
// radiance L, nothing else. Every ray that leaves the sphere sees L, so a
// diffuse sphere of albedo rho shows L rho at every pixel and a metal one L
// times its GGX albedo, whatever the mix of light sampling (at diffuse and
// glossy vertices) and scattering that found the sky; pixels beside the
// sphere show L itself. A convex sphere never sees itself, so this holds at
// depth 0 (direct light only) as at any other.
TEST_F(PbrFurnaceTest, SpheresUnderAUniformSkyReflectItTimesTheirAlbedo) {
    constexpr int kSize = 32;
    const glm::vec3 sky(1.5f, 1.0f, 0.5f);
    struct Case {
        const char* name;
        MaterialType type;
        float roughness;
        // Relative, per pixel: the worst pixel's noise after 64 frames is
        // about 3 %. The metal is checked by its mean only: its pixels are
        // noisier, and the quadrature gives the albedo at the pixel centre.
        float pixel_tolerance;
        uint32_t max_depth;
    };
    const Case cases[] = {
        {"diffuse, albedo 0.8", MaterialType::Diffuse, 0.5f, 0.06f, 2},
        {"diffuse, albedo 0.8, depth 0", MaterialType::Diffuse, 0.5f, 0.06f, 0},
        {"metal, roughness 0.5", MaterialType::Metal, 0.5f, 0.0f, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        const glm::vec3 albedo(c.type == MaterialType::Diffuse ? 0.8f : 1.0f);
        const uint32_t material = scene.add_material(test::make_material(
            c.type, albedo, {}, c.roughness, c.type == MaterialType::Metal ? 1.0f : 0.0f));
        scene.set_environment_light(std::make_shared<EnvironmentLight>(sky));
        const auto image = render_sphere(scene, material, 64, kSize, c.max_depth, 64);

        int background = 0;
        double rendered_sum = 0.0, expected_sum = 0.0;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                const glm::vec3 v = glm::vec3(image[y * kSize + x]);
                const auto ray = test::pixel_ray(*scene.get_camera(), x, y, kSize);
                if (hit_sphere(ray, 0.51f) < 0.0f) {
                    ASSERT_EQ(v, sky) << "pixel (" << x << ", " << y << ")";
                    ++background;
                    continue;
                }
                const float t = hit_sphere(ray, 0.48f);
                if (t <= 0.0f) {
                    continue;  // the silhouette, where the tessellation shows
                }
                const glm::vec3 normal = glm::normalize(ray.origin + t * ray.direction);
                const float cos_o = -glm::dot(normal, ray.direction);
                if (cos_o <= 0.3f) {
                    continue;
                }
                const double reflectance =
                    c.type == MaterialType::Diffuse
                        ? double(albedo.x)
                        : ggx_albedo(cos_o, double(c.roughness) * c.roughness);
                for (int ch = 0; ch < 3; ++ch) {
                    if (c.pixel_tolerance > 0.0f) {
                        EXPECT_NEAR(v[ch], sky[ch] * reflectance,
                                    c.pixel_tolerance * sky[ch] * reflectance)
                            << "pixel (" << x << ", " << y << ") channel " << ch;
                    }
                    rendered_sum += v[ch] / sky[ch];
                }
                expected_sum += 3.0 * reflectance;
            }
        }
        EXPECT_GT(background, 100);
        ASSERT_GT(expected_sum, 300.0) << "too few sphere pixels compared";
        // The mean over the sphere: within 1 % of the albedo (its noise is
        // a few tenths of a percent).
        EXPECT_NEAR(rendered_sum / expected_sum, 1.0, 0.01);
    }
}

// A glass sphere (albedo 1, so nothing is absorbed) in the same furnace:
// every path reflects or refracts with weight at most 1 until it leaves, so
// the sphere disappears into the walls: no pixel brighter than E (where the
// walls are found by scattering only, as above), and close to E once the
// depth lets light through.
TEST_F(PbrFurnaceTest, GlassSphereVanishesInTheFurnace) {
    constexpr int kSize = 24;
    const float emission = 2.0f;
    // A rough interface loses a little to single scattering between its
    // microfacets.
    struct Case {
        float roughness;
        float min_mean;
    };
    for (const Case c : {Case{0.0f, 0.95f}, Case{0.3f, 0.9f}}) {
        for (const WallKind& kind : kWallKinds) {
            SCOPED_TRACE("roughness " + std::to_string(c.roughness) + ", " + kind.name);
            Scene scene;
            add_furnace_walls(scene, kind, emission);
            auto glass =
                test::make_material(MaterialType::Dielectric, glm::vec3(1.0f), {}, c.roughness);
            glass->set_ior(1.5f);
            const uint32_t sphere_material = scene.add_material(glass);
            const auto image = render_sphere(scene, sphere_material, 48, kSize, 8, kind.frames);
            double sum = 0.0;
            int count = 0;
            for (int y = 0; y < kSize; ++y) {
                for (int x = 0; x < kSize; ++x) {
                    const glm::vec3 v = glm::vec3(image[y * kSize + x]);
                    if (kind.samples_within_emission) {
                        ASSERT_TRUE(within_emission(v, emission))
                            << "pixel (" << x << ", " << y << "): " << v.x << ", " << v.y << ", "
                            << v.z;
                    }
                    if (hit_sphere(test::pixel_ray(*scene.get_camera(), x, y, kSize), 0.45f) >
                        0.0f) {
                        sum += v.x;
                        ++count;
                    }
                }
            }
            ASSERT_GT(count, 50);
            EXPECT_GT(sum / count, c.min_mean * emission);
            EXPECT_LE(sum / count, emission * (1.0f + 1e-5f));
        }
    }
}

}  // namespace
}  // namespace slv
