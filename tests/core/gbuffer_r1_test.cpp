// The earlier revision's G-buffer with its own staged G-buffer program: the
// attachments the earlier ray tracer reads (0, 1, 3, 4, 5, 6) are written
// where the scene is and stay cleared where it is not.

#include <gtest/gtest.h>

#include <vector>

#include "core/gbuffer.h"
#include "core/shader_manager.h"
#include "renderer_test_scene.h"
#include "resource/resource_manager.h"
#include "resource/shader.h"
#include "support/gl_readback.h"
#include "support/gl_test_environment.h"
#include "util/revision.h"

namespace slv {
namespace {

static_assert(kEarlierRevision, "this test links the earlier engine");

constexpr uint32_t kSize = 16;

class GBufferR1Test : public test::GlTest {};

TEST_F(GBufferR1Test, StagedProgramFillsTheAttachmentsTheRayTracerReads) {
    const size_t textures_before = ResourceManager::instance().texture_count();
    {
        ShaderManager shaders;
        ASSERT_TRUE(shaders.initialize());
        Scene scene;
        test::point_camera_into_box(scene);
        scene.add_material(test::make_diffuse({0.8f, 0.8f, 0.8f}));
        // A back wall that covers only the left half of the view.
        auto wall = test::make_quad({-3, -2, -1}, {0, -2, -1}, {0, 4, -1}, {-3, 4, -1}, 0);
        ASSERT_TRUE(wall->upload_to_gpu());
        scene.add_mesh(wall);

        GBuffer gbuffer(kSize, kSize);
        ASSERT_TRUE(gbuffer.initialize());
        gbuffer.render(scene, *shaders.get_gbuffer_shader());

        for (int k : {0, 1, 3, 4, 5, 6}) {
            SCOPED_TRACE(k);
            const auto bytes = test::read_texture_bytes(gbuffer.get_texture(k), GL_RGBA, GL_FLOAT);
            const auto* texels = reinterpret_cast<const glm::vec4*>(bytes.data());
            const auto written = [](const glm::vec4& t) {
                return t.r != 0.0f || t.g != 0.0f || t.b != 0.0f;
            };
            const uint32_t row = kSize / 2;
            EXPECT_TRUE(written(texels[row * kSize + 1])) << "wall pixel";
            EXPECT_FALSE(written(texels[row * kSize + kSize - 2])) << "background pixel";
        }
        glUseProgram(0);
    }
    EXPECT_EQ(ResourceManager::instance().texture_count(), textures_before);
}

}  // namespace
}  // namespace slv
