// What the G-buffer program writes into each attachment (the layout the ray
// tracer reads back, see shaders/gbuffer/gbuffer_layout.glsl), read from the
// renderer's G-buffer after a frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "core/gbuffer.h"
#include "pbr_render_harness.h"
#include "support/gl_readback.h"
#include "support/gl_test_environment.h"

namespace slv {
namespace {

class PbrGBufferLayoutTest : public test::GlTest {};

constexpr int kSize = 16;

// The attachments of the G-buffer after one frame of `scene`.
struct GBufferFrame {
    std::vector<glm::vec4> position;
    std::vector<uint8_t> uv;
    std::vector<glm::vec4> shading;
    std::vector<uint8_t> tag;
    std::vector<glm::vec4> geometric;
    std::vector<glm::vec4> tangent;
};

GBufferFrame render_gbuffer(const Scene& scene) {
    Renderer renderer(test::test_config(kSize, 0));
    EXPECT_TRUE(renderer.initialize());
    test::TargetTexture target(kSize, kSize);
    renderer.render(scene, target.name());
    const GBuffer& gbuffer = *renderer.get_gbuffer();
    return {test::read_texture_rgba32f(gbuffer.get_texture(0)),
            test::read_texture_bytes(gbuffer.get_texture(1), GL_RG, GL_FLOAT),
            test::read_texture_rgba32f(gbuffer.get_texture(3)),
            test::read_texture_bytes(gbuffer.get_texture(4), GL_RED, GL_FLOAT),
            test::read_texture_rgba32f(gbuffer.get_texture(5)),
            test::read_texture_rgba32f(gbuffer.get_texture(6))};
}

TEST_F(PbrGBufferLayoutTest, AttachmentsHoldTheDocumentedSurfaceData) {
    Scene scene;
    scene.add_material(test::make_material(MaterialType::Diffuse, glm::vec3(0.5f)));
    auto metal = test::make_material(MaterialType::Metal, glm::vec3(0.9f), {}, 0.25f, 0.75f);
    metal->set_ior(1.33f);
    const uint32_t index = scene.add_material(metal);
    // A quad facing the camera whose winding disagrees with its normal: the
    // stored face normal must still be on the normal's side.
    scene.add_mesh(
        test::make_quad({-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {0, 0, 1}, index));
    scene.set_camera(test::make_camera({0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, 60.0f));

    const auto [position, uv, shading, tag, geometric, tangent] = render_gbuffer(scene);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const int i = y * kSize + x;
            const auto ray = test::pixel_ray(*scene.get_camera(), x, y, kSize);
            const glm::vec3 expected =
                ray.origin + ray.direction * (-ray.origin.z / ray.direction.z);
            SCOPED_TRACE("pixel " + std::to_string(x) + ", " + std::to_string(y));
            EXPECT_NEAR(glm::distance(glm::vec3(position[i]), expected), 0.0f, 1e-5f);
            EXPECT_EQ(position[i].w, 1.0f + float(MaterialType::Metal));
            float st[2];
            std::memcpy(st, uv.data() + 8 * i, 8);
            // The quad's uv (0,0) at (-1,-1), u along its first edge (+Y).
            EXPECT_NEAR(st[0], (expected.y + 1.0f) / 2.0f, 1e-5f);
            EXPECT_NEAR(st[1], (expected.x + 1.0f) / 2.0f, 1e-5f);
            EXPECT_EQ(glm::vec3(shading[i]), glm::vec3(0, 0, 1));
            EXPECT_EQ(shading[i].w, 0.25f);
            uint32_t bits;
            std::memcpy(&bits, tag.data() + 4 * i, 4);
            EXPECT_EQ(bits, 0x3F800000u | index);
            EXPECT_NEAR(glm::distance(glm::vec3(geometric[i]), glm::vec3(0, 0, 1)), 0.0f, 1e-5f);
            EXPECT_NEAR(glm::distance(glm::vec3(tangent[i]), glm::vec3(0, 1, 0)), 0.0f, 1e-6f);
            EXPECT_NEAR(tangent[i].w, 1.33f, 1e-6f);
        }
    }
}

// Vertex normals that are zero or NaN, or a model matrix without an inverse,
// leave no normal to interpolate. The surface then takes the normal of the
// triangle's plane, wound like its corners (as the BVH gives the traced hits
// of such triangles): never a NaN, which would drop every sample of the pixel.
TEST_F(PbrGBufferLayoutTest, UnusableNormalsFallBackToTheTrianglesPlane) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const glm::mat4 identity(1.0f);
    const glm::mat4 flattened = glm::scale(identity, glm::vec3(1.0f, 1.0f, 0.0f));
    struct Case {
        const char* name;
        glm::vec3 normal;
        glm::mat4 world;
        bool clockwise;  // as the camera sees the corners
    };
    const Case cases[] = {
        {"zero vertex normals", {0, 0, 0}, identity, false},
        {"zero vertex normals, corners wound away from the camera", {0, 0, 0}, identity, true},
        {"NaN vertex normals", {nan, 0, 1}, identity, false},
        {"singular model matrix", {0, 0, 1}, flattened, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        scene.add_material(test::make_material(MaterialType::Diffuse, glm::vec3(0.5f)));
        const glm::vec3 p0(-1, -1, 0);
        const glm::vec3 p1 = c.clockwise ? glm::vec3(-1, 1, 0) : glm::vec3(1, -1, 0);
        const glm::vec3 p3 = c.clockwise ? glm::vec3(1, -1, 0) : glm::vec3(-1, 1, 0);
        scene.add_mesh(test::make_quad(p0, p1, {1, 1, 0}, p3, c.normal, 0, c.world));
        scene.set_camera(test::make_camera({0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, 60.0f));
        const glm::vec3 plane = glm::normalize(glm::cross(p1 - p0, glm::vec3(1, 1, 0) - p0));

        const GBufferFrame frame = render_gbuffer(scene);
        for (int i = 0; i < kSize * kSize; ++i) {
            SCOPED_TRACE("pixel " + std::to_string(i));
            ASSERT_GT(frame.position[i].w, 0.0f) << "the quad covers every pixel";
            ASSERT_TRUE(test::is_finite(frame.shading[i]) && test::is_finite(frame.tangent[i]));
            EXPECT_NEAR(glm::distance(glm::vec3(frame.shading[i]), plane), 0.0f, 1e-5f);
            EXPECT_NEAR(glm::distance(glm::vec3(frame.geometric[i]), plane), 0.0f, 1e-5f);
            EXPECT_NEAR(glm::length(glm::vec3(frame.tangent[i])), 1.0f, 1e-5f);
            EXPECT_NEAR(glm::dot(glm::vec3(frame.tangent[i]), plane), 0.0f, 1e-5f);
        }
    }
}

}  // namespace
}  // namespace slv
