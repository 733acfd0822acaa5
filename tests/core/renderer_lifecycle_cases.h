/*
 * Takes a renderer through everything around a frame: resizing, reconfiguring, scenes with parts
 * missing, extreme sizes, shutdown, restart and a failed start. A resize or a new config may come
 * before initialize(), while render() and notify_scene_changed() are refused until it has
 * succeeded. Results are read back from texture sizes, frame statistics and object counts, and
 * from the log, since a refused or skipped call shows mainly in what it logs. Each log capture is
 * opened just before the calls it judges, so that earlier messages cannot satisfy or spoil its
 * checks.
 */
#pragma once

// The renderer's life: resizing, configuration, odd scenes and sizes, start and
// shutdown.

#include "renderer_fixture.h"

namespace slv {
namespace {

// Width and height differ in the early sizes (24x16, 40x8), so swapping them anywhere on the way
// to the passes would fail the checks.
TEST_F(RendererTest, ResizeAndSetConfigRecreateTheOutputAtTheNewSize) {
    test::build_test_box(scene_);
    Renderer renderer(small_config());
    renderer.resize(24, 16);  // before initialize: the passes start at this size
    ASSERT_TRUE(renderer.initialize());
    EXPECT_EQ(test::texture_size(renderer.get_output_texture()), glm::ivec3(24, 16, 1));
    uint32_t width = 0, height = 0;
    renderer.get_gbuffer()->get_dimensions(width, height);
    EXPECT_EQ(width, 24u);
    EXPECT_EQ(height, 16u);
    {
        // Asking for the size already in force must be silent, which tells it apart from a real
        // resize, as that logs a line.
        test::LogCapture log;
        renderer.resize(24, 16);
        EXPECT_TRUE(log.lines().empty());
    }
    {
        test::LogCapture log;
        renderer.resize(40, 8);
        EXPECT_TRUE(log.contains("Renderer resized to 40x8"));
    }
    EXPECT_EQ(test::texture_size(renderer.get_output_texture()), glm::ivec3(40, 8, 1));
    EXPECT_EQ(renderer.get_ray_tracer()->get_width(), 40u);
    EXPECT_EQ(test::texture_size(renderer.get_gbuffer()->get_texture(0)), glm::ivec3(40, 8, 1));
    const GLuint target = make_target(40, 8);
    // The comma operator finishes the render before it yields target, so the statistics are read
    // from the new frame. The target is made at 40x8 to match the resized renderer.
    EXPECT_GT(image_stats((renderer.render(scene_, target), target)).mean, 0.0f);

    {
        // A config of another size takes the same path as resize(), hence the same log line.
        test::LogCapture log;
        renderer.set_config(small_config(16, 16));
        EXPECT_TRUE(log.contains("Renderer resized to 16x16"));
    }
    EXPECT_EQ(test::texture_size(renderer.get_output_texture()), glm::ivec3(16, 16, 1));
    EXPECT_EQ(renderer.get_config().width, 16u);
    {
        // With the size unchanged only the settings move: the new depth must reach the running ray
        // tracer without the textures being recreated.
        test::LogCapture log;
        RendererConfig deeper = small_config(16, 16);
        deeper.max_depth = 2;
        renderer.set_config(deeper);
        EXPECT_FALSE(log.contains("Renderer resized"));
        EXPECT_EQ(renderer.get_ray_tracer()->get_config().max_depth, 2u);
    }
    {
        // One zero side is enough for the size to be rejected, and the stored config must keep its
        // 16 rather than take the bad width.
        test::LogCapture log;
        renderer.resize(0, 16);
        EXPECT_TRUE(log.contains("Invalid renderer size 0x16"));
    }
    EXPECT_EQ(renderer.get_config().width, 16u);
}

// Scenes a program might hand over by mistake: each renders without a crash
// or a GL error (the fixture fails on any), with a clear line where
// something is missing.
TEST_F(RendererTest, DegenerateScenesRenderWithClearMessages) {
    const struct {
        const char* name;
        bool meshes, lights, materials;
        // Zero doubles as the floor's ordinary material index, so the same field serves the good
        // cases. Without materials even index 0 names nothing, which is why that case expects a
        // message about index 0.
        uint32_t bad_material_index;  // 0: none
        const char* expected_line;
    } cases[] = {
        {"empty scene", false, false, false, 0, "No triangles to build BVH"},
        {"no lights", true, false, true, 0, nullptr},
        {"no materials", true, true, false, 0, "Mesh material index 0 names no material"},
        {"material index out of range", true, true, true, 99,
         "Mesh material index 99 names no material"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        test::point_camera_into_box(scene);
        if (c.materials) {
            scene.add_material(test::make_diffuse({0.8f, 0.8f, 0.8f}));
        }
        if (c.meshes) {
            // Only the floor takes the case's index; the wall stays on 0. With 99 the scene
            // therefore mixes a mesh whose material exists with one whose material does not.
            auto floor = test::make_quad({-1, 0, 1}, {1, 0, 1}, {1, 0, -1}, {-1, 0, -1},
                                         c.bad_material_index);
            floor->upload_to_gpu();
            scene.add_mesh(floor);
            auto wall = test::make_quad({-1, 0, -1}, {1, 0, -1}, {1, 2, -1}, {-1, 2, -1}, 0);
            wall->upload_to_gpu();
            scene.add_mesh(wall);
        }
        if (c.lights) {
            auto light = std::make_shared<Light>();
            light->set_position({0, 1.5f, 0});
            scene.add_light(light);
        }
        Renderer renderer(small_config(16, 16));
        ASSERT_TRUE(renderer.initialize());
        const GLuint target = make_target(16, 16);
        test::LogCapture log;
        RenderStats stats{};
        // The second frame runs on whatever state the first one left, and the scene change after
        // it goes through the rebuild with the same faulty scene.
        for (int frame = 0; frame < 2; ++frame) {
            stats = renderer.render(scene, target);
        }
        renderer.notify_scene_changed(scene);
        log.stop();
        if (c.expected_line != nullptr) {
            EXPECT_TRUE(log.contains(c.expected_line));
        }
        // Two quads of two triangles each give 4.
        EXPECT_EQ(stats.triangle_count, c.meshes ? 4u : 0u);
        // The ray count is pixels times samples times depth, 16 * 16 * 1 * 4 = 1024, and does not
        // depend on the scene: the empty one reports it too.
        EXPECT_EQ(stats.ray_count, 16u * 16u * 4u);
        EXPECT_TRUE(image_stats(target).all_finite);
    }
}

TEST_F(RendererTest, TinyAndHugeRenderersRunAFrame) {
    auto floor = test::make_quad({-1, 0, 1}, {1, 0, 1}, {1, 0, -1}, {-1, 0, -1}, 0);
    floor->upload_to_gpu();
    scene_.add_mesh(floor);
    scene_.add_material(test::make_diffuse({0.8f, 0.8f, 0.8f}));
    test::point_camera_into_box(scene_);
    const struct {
        uint32_t size;
        // Depth 1 keeps the large case at 4096 * 4096 = 16,777,216 counted rays; the single pixel
        // at depth 4 counts 4.
        uint32_t depth;
    } cases[] = {{1, 4}, {4096, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        RendererConfig config = small_config(c.size, c.size);
        config.max_depth = c.depth;
        Renderer renderer(config);
        ASSERT_TRUE(renderer.initialize());
        // Target 0 sends the traced image to the renderer's own output texture, the one inspected
        // below.
        const RenderStats stats = renderer.render(scene_, 0);
        glFinish();
        EXPECT_EQ(stats.triangle_count, 2u);
        EXPECT_EQ(stats.ray_count, c.size * c.size * c.depth);
        EXPECT_EQ(test::texture_size(renderer.get_output_texture()), glm::ivec3(c.size, c.size, 1));
        EXPECT_TRUE(image_stats(renderer.get_output_texture()).all_finite);
    }
}

TEST_F(RendererTest, ShutdownReleasesEverythingOnceAndAllowsARestart) {
    test::build_test_box(scene_);
    settle_deleted_programs();
    // The baseline is taken after the scene's upload, because its mesh buffers outlive the
    // renderer and must not be counted as leaks.
    const auto live_with_scene = test::count_live_gl_objects();
    const size_t buffers_with_scene = ResourceManager::instance().buffer_count();
    Renderer renderer(small_config());
    ASSERT_TRUE(renderer.initialize());
    renderer.render(scene_, 0);
    // The scene change between the frames makes the hierarchy be built again, so buffers replaced
    // by a rebuild are covered by the counts as well.
    renderer.notify_scene_changed(scene_);
    renderer.render(scene_, 0);
    {
        test::LogCapture log;
        renderer.shutdown();
        renderer.shutdown();
        const auto lines = log.lines();
        EXPECT_EQ(line_of(lines, "Shutting down Solvane Rendering Engine..."), 0);
        EXPECT_EQ(log.count("Solvane Rendering Engine shut down"), 1);
        // Two calls, one message: the second shutdown finds nothing to do and stays silent.
        EXPECT_EQ(log.count("Shutting down"), 1);
    }
    EXPECT_FALSE(renderer.is_initialized());
    EXPECT_EQ(renderer.get_output_texture(), 0u);
    EXPECT_EQ(renderer.get_gbuffer(), nullptr);
    EXPECT_EQ(renderer.get_shader_manager(), nullptr);
    // The box has no texture maps, so textures return to the count from before the scene, whereas
    // buffers return to the count with it.
    EXPECT_EQ(ResourceManager::instance().texture_count(), textures_before_);
    EXPECT_EQ(ResourceManager::instance().buffer_count(), buffers_with_scene);
    settle_deleted_programs();
    EXPECT_EQ(test::count_live_gl_objects().total(), live_with_scene.total());

    // The same object starts again, so shutdown must leave no state that blocks initialize() or
    // darkens the next image.
    ASSERT_TRUE(renderer.initialize());
    const GLuint target = make_target();
    renderer.render(scene_, target);
    EXPECT_GT(image_stats(target).mean, 0.01f);
}

TEST_F(RendererTest, UninitialisedRendererRefusesFramesAndSceneChanges) {
    test::build_test_box(scene_);
    Renderer renderer(small_config());
    test::LogCapture log;
    const RenderStats stats = renderer.render(scene_, 0);
    renderer.notify_scene_changed(scene_);
    renderer.set_config(small_config(8, 8));
    renderer.shutdown();
    log.stop();
    // The two are render() and notify_scene_changed(). set_config() is accepted without a start
    // and just stores the 8x8 size, and shutdown() says nothing.
    EXPECT_EQ(log.count("Renderer not initialized"), 2);
    EXPECT_FALSE(log.contains("Renderer resized"));
    EXPECT_FALSE(log.contains("Shutting down"));
    EXPECT_EQ(stats.total_time_ms, 0.0f);
    EXPECT_EQ(stats.triangle_count, 0u);
    EXPECT_EQ(stats.ray_count, 0u);
    EXPECT_EQ(renderer.get_config().width, 8u);
}

// The renderer starts only with its whole shader set; a missing file leaves
// nothing behind once the renderer is gone, and the next start succeeds.
TEST_F(RendererTest, MissingShaderFileStopsTheStartCleanly) {
    const fs::path staged = fs::current_path();
    // The process id in the name keeps test processes running at the same time out of each other's
    // directories.
    const fs::path root =
        fs::temp_directory_path() / ("slv_renderer_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::copy(staged / "shaders", root / "shaders", fs::copy_options::recursive);
    fs::remove(root / "shaders/postprocess/screen_blit.frag");
    // Shader paths are resolved against the working directory, so moving there makes the renderer
    // find the incomplete copy.
    fs::current_path(root);
    {
        Renderer renderer(small_config());
        test::LogCapture log;
        EXPECT_FALSE(renderer.initialize());
        const auto lines = log.lines();
        const int blit = line_of(lines, "Failed to load screen blit shader");
        EXPECT_GE(blit, 0);
        EXPECT_GT(line_of(lines, "Failed to initialize shader manager"), blit);
        // line_of gives -1 for a message that was not logged: loading stops at the blit shader and
        // never gets to the ray tracing one.
        EXPECT_EQ(line_of(lines, "Loading ray tracing compute shader..."), -1);
        EXPECT_FALSE(renderer.is_initialized());
        EXPECT_EQ(renderer.render(scene_, 0).total_time_ms, 0.0f);

        // The same renderer, not a fresh one, is retried with the full shader set, so the failed
        // attempt must not leave it half started.
        fs::current_path(staged);
        EXPECT_TRUE(renderer.initialize());
    }
    fs::current_path(staged);
    fs::remove_all(root);
    Renderer renderer(small_config());
    EXPECT_TRUE(renderer.initialize());
}

}  // namespace
}  // namespace slv
