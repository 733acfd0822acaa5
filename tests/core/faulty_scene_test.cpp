// Scenes with a faulty part render as well as they can, and say so once:
// a mesh whose index list is broken is left out by the raster pass and the
// BVH alike, and a fault met every frame is logged when it appears or
// changes, not at the frame rate.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/renderer.h"
#include "renderer_test_scene.h"
#include "resource/resource_manager.h"
#include "support/gl_readback.h"
#include "support/gl_test_environment.h"
#include "support/log_capture.h"

namespace slv {
namespace {

constexpr uint32_t kSize = 32;

class FaultySceneTest : public test::GlTest {
  protected:
    void TearDown() override {
        for (GLuint texture : targets_) {
            ResourceManager::instance().destroy_texture(texture);
        }
        test::GlTest::TearDown();
    }

    // The accumulated image of `frames` frames of a fresh renderer.
    std::vector<glm::vec4> render(const Scene& scene, int frames) {
        Renderer renderer(test::small_renderer_config(kSize, kSize));
        EXPECT_TRUE(renderer.initialize());
        const GLuint target = make_target();
        for (int frame = 0; frame < frames; ++frame) {
            renderer.render(scene, target);
        }
        return test::read_texture_rgba32f(target);
    }

    GLuint make_target() {
        const GLuint texture =
            ResourceManager::instance().create_texture(kSize, kSize, TextureFormat::RGBA32F);
        targets_.push_back(texture);
        return texture;
    }

    std::vector<GLuint> targets_;
};

// A white wall across the middle of the view, in front of the box's back
// wall: seen by primary rays and, lit from the panel above, by secondary ones.
std::shared_ptr<Mesh> wall_in_view(const std::vector<uint32_t>& indices) {
    auto wall = test::make_quad({-0.6f, 0.4f, 0.2f}, {0.6f, 0.4f, 0.2f}, {0.6f, 1.6f, 0.2f},
                                {-0.6f, 1.6f, 0.2f}, 0);
    wall->set_indices(indices);
    return wall;
}

int count_differing(const std::vector<glm::vec4>& a, const std::vector<glm::vec4>& b) {
    int differing = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        differing += a[i] != b[i] ? 1 : 0;
    }
    return differing;
}

TEST_F(FaultySceneTest, MeshWithInvalidIndexListRendersAsIfAbsent) {
    Scene plain;
    test::build_test_box(plain);
    const std::vector<glm::vec4> expected = render(plain, 4);
    ASSERT_EQ(expected.size(), size_t{kSize} * kSize);

    // The wall itself, whole, changes most of the image: the comparisons
    // below would see it if any of it got through.
    Scene with_wall;
    test::build_test_box(with_wall);
    auto whole = wall_in_view({0, 1, 2, 0, 2, 3});
    ASSERT_TRUE(whole->upload_to_gpu());
    with_wall.add_mesh(whole);
    ASSERT_GT(count_differing(render(with_wall, 4), expected), static_cast<int>(kSize * kSize / 8));

    const struct {
        const char* name;
        std::vector<uint32_t> indices;
    } cases[] = {
        {"an index past the vertices", {0, 1, 2, 0, 2, 7}},
        {"a count that is not whole triangles", {0, 1, 2, 0, 2, 3, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        test::build_test_box(scene);
        auto broken = wall_in_view(c.indices);
        {
            test::LogCapture log;
            EXPECT_FALSE(broken->upload_to_gpu());
            EXPECT_EQ(log.count("[error] Cannot upload mesh: "), 1);
        }
        scene.add_mesh(broken);
        const std::vector<glm::vec4> image = render(scene, 4);
        // Bit for bit: the same triangles in the same order give the same
        // samples, so any difference is geometry that got through.
        EXPECT_EQ(count_differing(image, expected), 0);
        EXPECT_EQ(image.size(), expected.size());
    }
}

// Each fault is met in all 100 frames; its warning must appear once.
TEST_F(FaultySceneTest, PerFrameWarningsAppearOnceInAHundredFrames) {
    const struct {
        const char* name;
        std::function<void(Scene&)> break_scene;
        std::vector<std::string> lines;  // each expected exactly once
    } cases[] = {
        {"mesh without a GPU copy",
         [](Scene& scene) {
             scene.add_mesh(wall_in_view({0, 1, 2, 0, 2, 3}));
         },
         {"[warning] Mesh not uploaded to GPU, skipping"}},
        {"empty mesh entry",
         [](Scene& scene) { scene.add_mesh(nullptr); },
         {"[warning] Mesh not uploaded to GPU, skipping"}},
        {"material index out of range",
         [](Scene& scene) { scene.get_meshes().front()->set_material(9); },
         {"[warning] Mesh material index 9 names no material"}},
        {"scene without triangles",
         [](Scene& scene) { scene.clear(); },
         {"No triangles to build BVH", "[error] Failed to build BVH",
          "[info] Building BVH for ray tracing..."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        test::build_test_box(scene);
        c.break_scene(scene);
        if (!scene.get_camera()) {
            test::point_camera_into_box(scene);
        }
        test::LogCapture log;
        render(scene, 100);
        ASSERT_FALSE(c.lines.empty());
        for (const std::string& line : c.lines) {
            EXPECT_EQ(log.count(line), 1) << line;
        }
    }
}

// A fault that changes is news, and so is one that comes back after frames
// without it; frames in between log nothing.
TEST_F(FaultySceneTest, PerFrameWarningAppearsAgainWhenItsCauseChanges) {
    Scene scene;
    test::build_test_box(scene);
    const auto& floor = scene.get_meshes().front();
    Renderer renderer(test::small_renderer_config(kSize, kSize));
    ASSERT_TRUE(renderer.initialize());
    const GLuint target = make_target();
    const struct {
        const char* name;
        uint32_t material;
        int warnings;  // lines naming a missing material in 20 frames
    } steps[] = {
        {"index 9 appears", 9, 1}, {"index 9 stays", 9, 0},      {"index 8 instead", 8, 1},
        {"a valid index", 0, 0},   {"index 8 comes back", 8, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        floor->set_material(step.material);
        test::LogCapture log;
        for (int frame = 0; frame < 20; ++frame) {
            renderer.render(scene, target);
        }
        EXPECT_EQ(log.count("names no material"), step.warnings);
        if (step.warnings > 0) {
            EXPECT_EQ(log.count("Mesh material index " + std::to_string(step.material) +
                                " names no material"),
                      1);
        }
    }
}

}  // namespace
}  // namespace slv
