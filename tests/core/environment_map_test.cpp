// The environment light's GPU side: the importance table built on the CPU,
// what reaches the shader (texture, sampler state, table, uniforms), and
// change detection through the light's change stamp.
#include "core/environment_map.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "core/luminance.h"
#include "raytracer_fixture.h"
#include "scene/environment_light.h"
#include "support/log_capture.h"

namespace slv::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

// 4 x 2 pixels: bright, dim and black ones, a red one weighed by its
// luminance alone.
std::shared_ptr<EnvironmentLight> small_sky() {
    // The unequal radiance channels show that the radiance scales the pixels before their
    // luminance is taken, and make a swapped channel visible in the uniform.
    auto light = std::make_shared<EnvironmentLight>(glm::vec3(1.0f, 2.0f, 1.0f));
    // Pixels run row by row, three floats each, with the red one last in row 0. EXPECT is used
    // because ASSERT cannot return from a function that has a result.
    EXPECT_TRUE(light->set_image(4, 2, {1, 1, 1, 2, 2, 2, 0, 0, 0, 1, 0, 0,  //
                                        3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    return light;
}

// Probability of pixel (x, y) read from the table the way the shader reads it.
double pixel_probability(const std::vector<float>& table, size_t width, size_t height, size_t x,
                         size_t y) {
    // The table holds height + 1 cumulative row odds, then width + 1 cumulative pixel odds for
    // each row. In a 4 x 2 image, pixel (2, 1) starts at 3 + 5 + 2 = 10.
    const size_t base = height + 1 + y * (width + 1) + x;
    // The odds of the row times the odds of the pixel within it, each the difference of two
    // neighbouring cumulative entries.
    return (double(table[y + 1]) - table[y]) * (double(table[base + 1]) - table[base]);
}

TEST(EnvironmentTableTest, PicksPixelsByLuminanceTimesSolidAngle) {
    const auto light = small_sky();
    const std::vector<float> table = EnvironmentMap::build_sampling_table(*light);
    const size_t width = 4, height = 2;
    // For 4 x 2 this is 3 + 2 * 5 = 13 entries.
    ASSERT_EQ(table.size(), height + 1 + height * (width + 1));
    std::vector<double> weights;
    double total = 0.0;
    for (size_t y = 0; y < height; ++y) {
        // The angle from the zenith at the row's centre. Its sine is proportional to the solid
        // angle of a pixel there; the two rows here sit at 45 and 135 degrees and so weigh the
        // same.
        const double sin_theta = std::sin(kPi * (y + 0.5) / height);
        for (size_t x = 0; x < width; ++x) {
            const float* p = &light->get_pixels()[(y * width + x) * 3];
            weights.push_back(luminance(light->get_radiance() * glm::vec3(p[0], p[1], p[2])) *
                              sin_theta);
            total += weights.back();
        }
    }
    for (size_t y = 0; y < height; ++y) {
        EXPECT_EQ(table[height + 1 + y * (width + 1)], 0.0f);
        // Exact equality matters at both ends: a row that stopped short of 1 would leave some
        // random numbers without a pixel.
        EXPECT_EQ(table[height + 1 + y * (width + 1) + width], 1.0f) << "row " << y;
        for (size_t x = 0; x < width; ++x) {
            // Black pixels are covered too: their weight is 0, so their neighbouring table entries
            // must not differ.
            EXPECT_NEAR(pixel_probability(table, width, height, x, y),
                        weights[y * width + x] / total, 1e-7)
                << "pixel (" << x << ", " << y << ")";
        }
    }
    EXPECT_EQ(table[0], 0.0f);
    EXPECT_EQ(table[height], 1.0f);
}

// The poles of a tall image take less solid angle, so less of the odds.
TEST(EnvironmentTableTest, RowsNearThePolesWeighLess) {
    EnvironmentLight light;
    ASSERT_TRUE(light.set_image(1, 8, std::vector<float>(24, 1.0f)));
    const std::vector<float> table = EnvironmentMap::build_sampling_table(light);
    for (size_t y = 0; y < 8; ++y) {
        // The divisor is the sum of all eight sines in closed form, 1 / sin(pi / 16), about 5.126.
        // Row 0 gets 0.195 / 5.126 = 0.038 and row 3 gets 0.981 / 5.126 = 0.191. Rows are one
        // pixel wide, so the row odds are the whole odds.
        const double expected = std::sin(kPi * (y + 0.5) / 8) / (1.0 / std::sin(kPi / 16));
        EXPECT_NEAR(table[y + 1] - table[y], expected, 1e-6) << "row " << y;
    }
}

// An empty table is the answer when there is no image, when the pixels are all black, and when the
// scale leaves no positive weight.
TEST(EnvironmentTableTest, NothingToSampleGivesNoTable) {
    EnvironmentLight no_image(glm::vec3(1.0f));
    EXPECT_TRUE(EnvironmentMap::build_sampling_table(no_image).empty());
    EnvironmentLight black;
    ASSERT_TRUE(black.set_image(2, 2, std::vector<float>(12, 0.0f)));
    EXPECT_TRUE(EnvironmentMap::build_sampling_table(black).empty());
    // A negative radiance turns the white pixel's luminance negative, which must not count as a
    // weight.
    EnvironmentLight dark_scale(glm::vec3(-1.0f));
    ASSERT_TRUE(dark_scale.set_image(1, 1, {1, 1, 1}));
    EXPECT_TRUE(EnvironmentMap::build_sampling_table(dark_scale).empty());
}

// A null light is allowed and gives a scene without an environment. The caller owns the scene and
// may change its light between traces.
std::unique_ptr<Scene> scene_under(std::shared_ptr<EnvironmentLight> light) {
    auto scene = std::make_unique<Scene>();
    scene->add_material(std::make_shared<Material>());
    scene->add_mesh(make_triangles_mesh(2));
    scene->set_environment_light(std::move(light));
    return scene;
}

using EnvironmentMapTest = GlTest;

TEST_F(EnvironmentMapTest, ImageAndTableReachTheShaderWithExplicitState) {
    TracerRig rig(16, 16);
    auto scene = scene_under(small_sky());
    // A sampler object left on the unit would override the texture's state.
    GLuint stray_sampler = 0;
    glGenSamplers(1, &stray_sampler);
    // The trace has to clear this binding, which is checked below by a sampler name of 0 on the
    // unit.
    glBindSampler(RayTracer::kEnvironmentImageUnit, stray_sampler);
    rig.trace(*scene);

    const EnvironmentMap& map = rig.tracer.get_environment_map();
    ASSERT_EQ(map.get_mode(), EnvironmentMode::ImportanceImage);
    const auto image = static_cast<GLuint>(map.get_image_texture());
    ASSERT_NE(image, 0u);
    GLint active = 0;
    // Read before the test selects a unit itself, so it shows the state the trace left.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0) << "the active unit is left at 0";
    // Both binding queries answer for the active unit, so the image's unit is selected for them
    // and unit 0 restored afterwards.
    glActiveTexture(GL_TEXTURE0 + RayTracer::kEnvironmentImageUnit);
    GLint bound = 0, sampler = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(bound, static_cast<GLint>(image));
    EXPECT_EQ(sampler, 0);
    glDeleteSamplers(1, &stray_sampler);

    EXPECT_EQ(texture_parameter(image, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(texture_parameter(image, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
    // Longitude goes full circle, so the image repeats across its width; latitude ends at the
    // poles, so it clamps there.
    EXPECT_EQ(texture_parameter(image, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(texture_parameter(image, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(texture_parameter(image, GL_TEXTURE_BASE_LEVEL), 0);
    // Base and maximum level 0 limit the texture to its single level, so it is complete without
    // mipmaps.
    EXPECT_EQ(texture_parameter(image, GL_TEXTURE_MAX_LEVEL), 0);
    EXPECT_EQ(texture_size(image), glm::ivec3(4, 2, 1));
    const auto texels = read_texture_rgba32f(image);
    EXPECT_EQ(glm::vec3(texels[1]), glm::vec3(2.0f)) << "row 0 of the image, the zenith, first";
    // Texel 4 is the first of row 1, as rows are 4 wide.
    EXPECT_EQ(glm::vec3(texels[4]), glm::vec3(3.0f));

    const std::vector<float> expected =
        EnvironmentMap::build_sampling_table(*scene->get_environment_light());
    ASSERT_EQ(storage_binding(RayTracer::kEnvironmentTableBinding),
              static_cast<GLint>(map.get_table_buffer()));
    EXPECT_EQ(read_buffer<float>(map.get_table_buffer(), expected.size()), expected);
    // Pins the number the shader receives for EnvironmentMode::ImportanceImage.
    EXPECT_EQ(uniform_uint(*rig.shader, "u_environment_mode"), 3u);
    EXPECT_EQ(uniform_vec3(*rig.shader, "u_environment_radiance"), glm::vec3(1, 2, 1));
}

TEST_F(EnvironmentMapTest, EveryChangeOfTheLightRestartsAccumulation) {
    struct Case {
        const char* name;
        std::function<void(Scene&)> change;
        EnvironmentMode mode;
    };
    const Case cases[] = {
        {"radiance",
         [](Scene& s) {
             s.get_environment_light()->set_radiance({3, 3, 3});
         },
         EnvironmentMode::ImportanceImage},
        {"image",
         [](Scene& s) {
             s.get_environment_light()->set_image(1, 1, {5, 5, 5});
         },
         EnvironmentMode::ImportanceImage},
        {"importance sampling off",
         [](Scene& s) { s.get_environment_light()->set_importance_sampling(false); },
         EnvironmentMode::Image},
        {"image cleared", [](Scene& s) { s.get_environment_light()->clear_image(); },
         EnvironmentMode::Uniform},
        {"another light of the same content",
         [](Scene& s) {
             // The same radiance and pixels in a new object must still restart accumulation, so
             // comparing content is not enough to pass.
             auto copy = std::make_shared<EnvironmentLight>();
             copy->set_radiance(s.get_environment_light()->get_radiance());
             copy->set_image(4, 2, s.get_environment_light()->get_pixels());
             s.set_environment_light(copy);
         },
         EnvironmentMode::ImportanceImage},
        {"light removed", [](Scene& s) { s.set_environment_light(nullptr); },
         EnvironmentMode::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a new tracer and sky, so one change cannot carry over into the
        // next.
        TracerRig rig(16, 16);
        auto scene = scene_under(small_sky());
        rig.trace(*scene);
        rig.trace(*scene);
        // The counter is 0 on the first trace and 1 on the second, which shows the scene was
        // accumulating before the change.
        ASSERT_EQ(uniform_uint(*rig.shader, "u_frame_count"), 1u) << "unchanged: no restart";
        c.change(*scene);
        rig.trace(*scene);
        EXPECT_EQ(uniform_uint(*rig.shader, "u_frame_count"), 0u);
        EXPECT_EQ(rig.tracer.get_environment_map().get_mode(), c.mode);
        EXPECT_EQ(uniform_uint(*rig.shader, "u_environment_mode"), static_cast<uint32_t>(c.mode));
        rig.trace(*scene);
        // The change restarts accumulation once; the following trace counts on from it.
        EXPECT_EQ(uniform_uint(*rig.shader, "u_frame_count"), 1u);
    }
}

TEST_F(EnvironmentMapTest, WithoutALightTheShaderIsToldOfNone) {
    TracerRig rig(16, 16);
    auto scene = scene_under(nullptr);
    rig.trace(*scene);
    EXPECT_EQ(uniform_uint(*rig.shader, "u_environment_mode"), 0u);
    EXPECT_EQ(uniform_vec3(*rig.shader, "u_environment_radiance"), glm::vec3(0.0f));
    EXPECT_EQ(rig.tracer.get_environment_map().get_image_texture(), 0u);
    // Without a light no buffer is bound where the shader looks for the table.
    EXPECT_EQ(storage_binding(RayTracer::kEnvironmentTableBinding), 0);
}

// An image wider than any texture this OpenGL makes: one error line, and the
// environment keeps its radiance instead of failing on the GPU.
TEST_F(EnvironmentMapTest, ImageBeyondTheTextureLimitFallsBackToItsRadiance) {
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    auto light = std::make_shared<EnvironmentLight>(glm::vec3(0.5f));
    // One pixel over the limit is enough, and a height of 1 keeps the pixel data small.
    const auto width = static_cast<uint32_t>(max_size) + 1;
    ASSERT_TRUE(light->set_image(width, 1, std::vector<float>(size_t{width} * 3, 1.0f)));
    TracerRig rig(16, 16);
    auto scene = scene_under(light);
    LogCapture log;
    rig.trace(*scene);
    rig.trace(*scene);
    // Two traces but one line: the error must not be repeated each frame while the light stays the
    // same.
    EXPECT_EQ(log.count("[error] Environment image of"), 1);
    // The light still has its image, yet the mode falls back to the one used without an image.
    EXPECT_EQ(rig.tracer.get_environment_map().get_mode(), EnvironmentMode::Uniform);
    EXPECT_EQ(rig.tracer.get_environment_map().get_image_texture(), 0u);
}

}  // namespace
}  // namespace slv::test
