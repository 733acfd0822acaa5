// The earlier engine revision (the one brickroom links): the same frame, with
// G-buffer attachments 5 and 6 on image units 7 and 8 and two BVH buffers.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/gbuffer.h"
#include "core/raytracer.h"
#include "core/renderer.h"
#include "renderer_test_scene.h"
#include "resource/resource_manager.h"
#include "resource/texture.h"
#include "support/gl_readback.h"
#include "support/gl_test_environment.h"
#include "util/revision.h"

namespace slv {
namespace {

static_assert(kEarlierRevision, "this test links the earlier engine");

constexpr uint32_t kSize = 32;

RendererConfig small_config() { return test::small_renderer_config(kSize, kSize); }

GLuint image_unit_name(GLuint unit) {
    GLint name = 0;
    glGetIntegeri_v(GL_IMAGE_BINDING_NAME, unit, &name);
    return static_cast<GLuint>(name);
}

GLuint storage_binding(GLuint index) {
    GLint name = 0;
    glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, index, &name);
    return static_cast<GLuint>(name);
}

class RendererR1Test : public test::GlTest {
  protected:
    void SetUp() override {
        test::GlTest::SetUp();
        textures_before_ = ResourceManager::instance().texture_count();
        buffers_before_ = ResourceManager::instance().buffer_count();
    }
    void TearDown() override {
        scene_.clear();
        EXPECT_EQ(ResourceManager::instance().texture_count(), textures_before_);
        EXPECT_EQ(ResourceManager::instance().buffer_count(), buffers_before_);
        test::GlTest::TearDown();
    }

    Scene scene_;
    size_t textures_before_ = 0;
    size_t buffers_before_ = 0;
};

TEST_F(RendererR1Test, EarlierLayoutOfImageUnitsAndStorageBuffers) {
    ASSERT_EQ(compiled_engine_revision(), 1);
    test::build_test_box(scene_);
    Renderer renderer(small_config());
    ASSERT_TRUE(renderer.initialize());
    const GLuint target =
        ResourceManager::instance().create_texture(kSize, kSize, TextureFormat::RGBA32F);
    // Unit 2 is not part of the earlier layout: a marker there must survive.
    const GLuint marker = renderer.get_output_texture();
    glBindImageTexture(2, marker, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA32F);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, 0);

    renderer.render(scene_, target);

    const GBuffer& gbuffer = *renderer.get_gbuffer();
    const struct {
        GLuint unit;
        GLuint name;
    } units[] = {
        {0, gbuffer.get_texture(0)},
        {1, gbuffer.get_texture(1)},
        {2, marker},
        {3, target},
        {4, renderer.get_ray_tracer()->get_accumulation_texture()},
        {5, gbuffer.get_texture(3)},
        {6, gbuffer.get_texture(4)},
        {7, gbuffer.get_texture(5)},
        {8, gbuffer.get_texture(6)},
    };
    for (const auto& u : units) {
        EXPECT_EQ(image_unit_name(u.unit), u.name) << "image unit " << u.unit;
    }
    EXPECT_NE(storage_binding(2), 0u) << "BVH nodes";
    EXPECT_NE(storage_binding(3), 0u) << "BVH triangles";
    EXPECT_EQ(storage_binding(4), 0u) << "no attribute buffer in the earlier layout";

    const auto texels = test::read_texture_rgba32f(target);
    double sum = 0.0;
    bool finite = true;
    for (const auto& t : texels) {
        finite = finite && std::isfinite(t.r) && std::isfinite(t.g) && std::isfinite(t.b);
        sum += double{t.r} + t.g + t.b;
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(sum / (3.0 * texels.size()), 0.01) << "the lit box must not come out black";

    renderer.shutdown();
    ResourceManager::instance().destroy_texture(target);
}

}  // namespace
}  // namespace slv
