// The images the ray tracer and the denoiser store are read every way there
// is (image loads by the next pass and the next frame, texture fetches by the
// screen blit, transfers by the renderer's copy and by read-backs, a caller's
// framebuffer): each pass must issue every barrier those readers need right
// after its dispatch. llvmpipe shows no wrong pixel without them, so the
// audit checks the real calls against the OpenGL rules instead.
#include <gtest/gtest.h>

#include <string>

#include "core/renderer.h"
#include "renderer_test_scene.h"
#include "resource/resource_manager.h"
#include "support/gl_test_environment.h"
#include "support/image_store_audit.h"

namespace slv {
namespace {

constexpr uint32_t kSize = 16;

class ImageStoreBarrierTest : public test::GlTest {
  protected:
    void TearDown() override {
        scene_.clear();
        test::GlTest::TearDown();
    }
    Scene scene_;
};

TEST_F(ImageStoreBarrierTest, EveryPassLeavesItsImagesReadableByEveryReader) {
    struct Case {
        const char* name;
        bool denoise;
        bool into_target;
        uint32_t preview_divisor;
        size_t stored_textures;  // over both frames
        bool mirror;             // the light tracer splats the point light's caustic
    };
    const Case cases[] = {
        {"traced image shown in the window", false, false, 1, 2, false},
        {"traced and denoised image shown in the window", true, false, 1, 4, false},
        {"traced image in a caller's target", false, true, 1, 2, false},
        {"denoised image copied into a caller's target", true, true, 1, 4, false},
        {"preview image shown in the window", false, false, 2, 2, false},
        {"caustics splatted and traced image shown in the window", false, false, 1, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene_.clear();
        test::build_test_box(scene_);
        if (c.mirror) {
            test::add_mirror(scene_);
        }
        RendererConfig config;  // one sample, depth 4, accumulation and BVH on
        config.width = kSize;
        config.height = kSize;
        config.enable_denoiser = c.denoise;
        Renderer renderer(config);
        ASSERT_TRUE(renderer.initialize());
        renderer.set_preview_divisor(c.preview_divisor);
        const uint32_t target = c.into_target ? ResourceManager::instance().create_texture(
                                                    kSize, kSize, TextureFormat::RGBA32F)
                                              : 0;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kSize, kSize);

        test::ImageStoreAudit audit;
        // The second frame reads the first one's accumulation (and history).
        for (int frame = 0; frame < 2; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            renderer.render(scene_, target);
            for (const std::string& violation : audit.violations()) {
                ADD_FAILURE() << violation;
            }
            for (const GLuint texture : audit.written_textures()) {
                EXPECT_EQ(audit.missing_barriers(texture), 0u)
                    << "texture " << texture << " is not yet readable in every way";
            }
        }
        EXPECT_EQ(audit.dispatch_count(), (c.denoise ? 4 : 2) + (c.mirror ? 2 : 0));
        EXPECT_EQ(audit.written_textures().size(), c.stored_textures);
        if (target != 0) {
            EXPECT_EQ(audit.written_textures().count(target), 1u);
            ResourceManager::instance().destroy_texture(target);
        }
    }
}

}  // namespace
}  // namespace slv
