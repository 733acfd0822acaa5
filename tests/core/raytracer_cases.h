/*
 * Traces small scenes with a RayTracer and reads the resulting GL state back: image units, storage
 * buffers, uniforms, work group counts and log lines. A row of constants chosen by kEngineRevision
 * sets both the size of the scene and the expected bindings, so the same cases fit either engine.
 * Most cases go through a TracerRig, which brings the G-buffer, output texture, shader, probe and
 * tracer together. GL bindings outlive a single trace, so cases that expect a binding to be absent
 * clear it first. The last case runs the real ray-tracing program instead of the probe.
 */
#pragma once

// The ray tracer's cases, compiled once per engine revision (raytracer_test
// and raytracer_r1_test); what the two revisions bind differently stands in
// the table below. Over 400 lines: the whole binding contract and state
// machine of one pass, one list of cases for both revisions to run.

#include <cmath>
#include <functional>
#include <string>

#include "core/bvh/bvh.h"
#include "core/raytracer.h"
#include "raytracer_fixture.h"
#include "scene/camera.h"
#include "scene/environment_light.h"
#include "scene/light.h"
#include "support/log_capture.h"
#include "util/revision.h"

namespace slv::test {
namespace {

using RayTracerTest = GlTest;

// What differs between the two revisions' tracers for the test scene.
struct RevisionValues {
    int revision;
    int triangles;  // in the test scene
    // Nodes of its BVH: 2N - 1 with one triangle a leaf; the earlier engine's
    // leaves hold up to four.
    uint32_t bvh_nodes;
    // Image units of G-buffer attachments 5 and 6, and one the revision
    // leaves alone.
    GLuint attachment5_unit;
    GLuint attachment6_unit;
    // Each row names a unit that the other revision uses for attachment 5 or 6, so binding by the
    // wrong layout would be noticed.
    GLuint unused_unit;
    // Bytes per triangle on storage buffers 3 and 4 (0: not bound).
    GLint triangle_record_bytes;
    GLint attribute_record_bytes;
};

// Columns follow the field order above. Three triangles with one per leaf give 2 * 3 - 1 = 5
// nodes. Six triangles do not fit one leaf of four, so the earlier layout needs a root and two
// leaves, 3 nodes.
constexpr RevisionValues kRevisionValues[] = {
    {2, 3, 5, 2, 7, 8, 48, 112},
    {1, 6, 3, 7, 8, 2, 160, 0},
};

// Every revision other than 2 gets the second row; the assertion below stops the build if that row
// does not belong to it.
constexpr const RevisionValues& this_revision() {
    return kRevisionValues[kEngineRevision == 2 ? 0 : 1];
}
// Catches a reordered table or a new revision at compile time, before a case can compare against
// the wrong row.
static_assert(this_revision().revision == kEngineRevision);

constexpr int kTriangles = this_revision().triangles;

// The assertion above only covers the constant this code was compiled with. This asks
// compiled_engine_revision() at run time, so a test built for one revision but joined to the other
// engine fails here by name and not only through odd buffer sizes.
TEST_F(RayTracerTest, LinksItsEngineRevision) {
    EXPECT_EQ(compiled_engine_revision(), this_revision().revision);
}

// One mesh of a few triangles, one material, one light.
std::unique_ptr<Scene> make_scene() {
    auto scene = std::make_unique<Scene>();
    scene->add_material(std::make_shared<Material>());
    scene->add_mesh(make_triangles_mesh(kTriangles));
    scene->add_light(std::make_shared<Light>());
    // The camera is dereferenced without having been added, so a new Scene must already own one.
    scene->get_camera()->set_position(glm::vec3(1, 2, 5));
    return scene;
}

// Clears storage bindings 0 to 4, so that whatever a case finds there after a trace was bound by
// that trace and not left over from an earlier one. Call it before the trace, never between the
// trace and the checks.
void unbind_storage_buffers() {
    for (GLuint i = 0; i <= 4; ++i) {
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, i, 0);
    }
}

TEST_F(RayTracerTest, BindsEveryImageWithItsUnitFormatAndAccess) {
    TracerRig rig(32, 32);
    const auto scene = make_scene();
    // Puts texture 0 on the unused unit first. Without this, a texture left there by an earlier
    // case would look like a binding made by the tracer.
    glBindImageTexture(this_revision().unused_unit, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA32F);
    rig.trace(*scene);

    struct Expected {
        GLuint unit;
        uint32_t texture;
        GLenum access;
        GLenum format;
    };
    const GBuffer& g = rig.gbuffer;
    // G-buffer attachments are not bound in index order: attachment 3 goes to unit 5 and
    // attachment 4 to unit 6, while attachment 2 is not expected on any unit. The formats must
    // suit the image declarations in the shader, so a change here needs the same change there.
    const Expected table[] = {
        {0, g.get_texture(0), GL_READ_ONLY, GL_RGBA32F},
        {1, g.get_texture(1), GL_READ_ONLY, GL_RG32F},
        {this_revision().attachment5_unit, g.get_texture(5), GL_READ_ONLY, GL_RGBA32F},
        {3, rig.output, GL_WRITE_ONLY, GL_RGBA32F},
        {4, rig.tracer.get_accumulation_texture(), GL_READ_WRITE, GL_RGBA32F},
        {5, g.get_texture(3), GL_READ_ONLY, GL_RGBA32F},
        {6, g.get_texture(4), GL_READ_ONLY, GL_R32UI},
        {this_revision().attachment6_unit, g.get_texture(6), GL_READ_ONLY, GL_RGBA32F},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE("image unit " + std::to_string(e.unit));
        const ImageBinding b = image_binding(e.unit);
        // An unbound unit also reports name 0, so a texture that was never created would otherwise
        // pass the comparison below.
        EXPECT_NE(e.texture, 0u);
        EXPECT_EQ(b.name, static_cast<GLint>(e.texture));
        EXPECT_EQ(b.access, static_cast<GLint>(e.access));
        EXPECT_EQ(b.format, static_cast<GLint>(e.format));
        EXPECT_EQ(b.level, 0);
        EXPECT_EQ(b.layered, GL_FALSE);
        EXPECT_EQ(b.layer, 0);
    }
    EXPECT_EQ(image_binding(this_revision().unused_unit).name, 0) << "a unit the tracer leaves";
    EXPECT_EQ(texture_size(rig.tracer.get_accumulation_texture()), glm::ivec3(32, 32, 1));
}

TEST_F(RayTracerTest, BindsSceneDataAndTheBvhBuffers) {
    TracerRig rig(16, 16);
    const auto scene = make_scene();
    unbind_storage_buffers();
    rig.trace(*scene);

    EXPECT_EQ(storage_binding(0), static_cast<GLint>(rig.tracer.get_material_buffer()));
    EXPECT_EQ(storage_binding(1), static_cast<GLint>(rig.tracer.get_light_buffer()));
    // One material record takes 80 bytes and one light record 64, and the scene has one of each. A
    // new field in either record changes these sizes and the layout the shader has to read.
    EXPECT_EQ(buffer_size(storage_binding(0)), 80);
    EXPECT_EQ(buffer_size(storage_binding(1)), 64);
    // Nodes of 32 bytes; the current engine's 48-byte compact and 112-byte
    // attribute records, or the earlier engine's 160-byte full records alone.
    const RevisionValues& rev = this_revision();
    // Fatal because the next line dereferences the hierarchy; the binding checks below are fatal
    // so that no size is asked of buffer 0.
    ASSERT_NE(rig.tracer.get_bvh(), nullptr);
    EXPECT_EQ(rig.tracer.get_bvh()->get_nodes().size(), rev.bvh_nodes);
    ASSERT_NE(storage_binding(2), 0);
    ASSERT_NE(storage_binding(3), 0);
    // For the current revision this is 32 * 5 = 160 bytes of nodes, with 48 * 3 = 144 and 112 * 3
    // = 336 bytes of triangle data below. For the earlier one it is 32 * 3 = 96 and 160 * 6 = 960.
    EXPECT_EQ(buffer_size(storage_binding(2)), static_cast<GLint>(32 * rev.bvh_nodes));
    EXPECT_EQ(buffer_size(storage_binding(3)), rev.triangle_record_bytes * kTriangles);
    if (rev.attribute_record_bytes == 0) {
        EXPECT_EQ(storage_binding(4), 0) << "no attribute buffer in this layout";
    } else {
        ASSERT_NE(storage_binding(4), 0);
        EXPECT_EQ(buffer_size(storage_binding(4)), rev.attribute_record_bytes * kTriangles);
    }
    GLint generic = -1;
    // glBindBufferBase also sets the generic binding point, so a zero here means the tracer
    // cleared it after its last indexed binding.
    glGetIntegerv(GL_SHADER_STORAGE_BUFFER_BINDING, &generic);
    EXPECT_EQ(generic, 0) << "the generic storage binding is left clear";
}

TEST_F(RayTracerTest, SetsEveryUniformOfTheContract) {
    RayTracerConfig config;
    // Samples, depth and the light count of 2 all differ, so two values sent to each other's
    // uniform would not go unnoticed.
    config.samples_per_pixel = 3;
    config.max_depth = 5;
    TracerRig rig(16, 16, config);
    const auto scene = make_scene();
    scene->add_light(std::make_shared<Light>());
    rig.trace(*scene);

    const Shader& s = *rig.shader;
    EXPECT_EQ(uniform_int(s, "u_use_bvh"), 1);
    EXPECT_EQ(uniform_uint(s, "u_bvh_node_count"), this_revision().bvh_nodes);
    EXPECT_EQ(uniform_uint(s, "u_frame_count"), 0u);
    EXPECT_EQ(uniform_uint(s, "u_samples_per_pixel"), 3u);
    EXPECT_EQ(uniform_uint(s, "u_max_depth"), 5u);
    EXPECT_EQ(uniform_uint(s, "u_light_count"), 2u);
    EXPECT_EQ(uniform_int(s, "u_enable_accumulation"), 1);
    // No texture is given to any material of this scene, so texture lookups are expected to be
    // switched off.
    EXPECT_EQ(uniform_int(s, "u_enable_textures"), 0);
    const glm::mat4 expected = glm::inverse(scene->get_camera()->get_view_projection_matrix());
    const glm::mat4 actual = uniform_mat4(s, "u_inv_view_projection");
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            // glm matrices are indexed by column first, then row. The comparison allows a few
            // units in the last place, since the inverse is computed separately on each side.
            EXPECT_FLOAT_EQ(actual[c][r], expected[c][r]) << "column " << c << " row " << r;
        }
    }
    EXPECT_EQ(rig.probe.read().work_groups, 1u);
}

TEST_F(RayTracerTest, DispatchesOneWorkGroupPer16x16Tile) {
    struct Case {
        uint32_t width, height;
        glm::uvec3 groups;
    };
    // The group count rounds up, so that a partial tile at the edge is still traced: 801 / 16 is
    // just over 50 and gives 51, 600 / 16 = 37.5 gives 38, and a single pixel still needs one
    // whole group.
    for (const Case& c : {Case{800, 800, {50, 50, 1}}, Case{801, 600, {51, 38, 1}},
                          Case{1, 1, {1, 1, 1}}, Case{17, 16, {2, 1, 1}}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        TracerRig rig(c.width, c.height);
        const auto scene = make_scene();
        rig.trace(*scene);
        const ProbeCounts counts = rig.probe.read();
        EXPECT_EQ(counts.num_work_groups, c.groups);
        EXPECT_EQ(counts.work_groups, c.groups.x * c.groups.y);
    }
}

TEST_F(RayTracerTest, FrameCounterCountsAccumulatedFramesAndStaysZeroWithoutAccumulation) {
    for (const bool accumulate : {true, false}) {
        SCOPED_TRACE(accumulate ? "accumulation on" : "accumulation off");
        RayTracerConfig config;
        config.enable_accumulation = accumulate;
        TracerRig rig(16, 16, config);
        const auto scene = make_scene();
        for (uint32_t frame = 0; frame < 3; ++frame) {
            rig.trace(*scene);
            // The uniform holds the number of frames accumulated before this one, so three traces
            // send 0, 1 and 2, while the tracer's own counter ends at 3.
            EXPECT_EQ(uniform_uint(*rig.shader, "u_frame_count"), accumulate ? frame : 0u);
            EXPECT_EQ(uniform_int(*rig.shader, "u_enable_accumulation"), accumulate ? 1 : 0);
        }
        EXPECT_EQ(rig.tracer.get_frame_count(), accumulate ? 3u : 0u);
    }
}

TEST_F(RayTracerTest, EveryChangeOfThePictureRestartsAccumulation) {
    struct Case {
        const char* name;
        // Applied between the second and third trace. The material and light rows touch only the
        // scene, so the tracer has to notice those changes by itself during the next trace.
        std::function<void(RayTracer&, Scene&)> change;
    };
    const Case cases[] = {
        {"camera move the renderer's way",
         [](RayTracer& tracer, Scene& scene) {
             // This row resets the accumulation explicitly after moving the camera, so it does not
             // show whether a camera move would be noticed on its own.
             scene.get_camera()->set_position(glm::vec3(0, 0, 9));
             tracer.reset_accumulation();
             tracer.rebuild_bvh(scene);
         }},
        {"successful BVH rebuild alone", [](RayTracer& t, Scene& s) { t.rebuild_bvh(s); }},
        {"material roughness",
         [](RayTracer&, Scene& s) { s.get_materials()[0]->set_roughness(0.9f); }},
        {"light colour",
         [](RayTracer&, Scene& s) { s.get_lights()[0]->set_color(glm::vec3(1, 0, 0)); }},
        {"set_config with unchanged values",
         [](RayTracer& t, Scene&) { t.set_config(t.get_config()); }},
        {"resize", [](RayTracer& t, Scene&) { t.resize(32, 16); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TracerRig rig(16, 16);
        auto scene = make_scene();
        rig.trace(*scene);
        rig.trace(*scene);
        // Proves that frames were accumulating before the change; otherwise the 0 expected
        // afterwards would say nothing.
        ASSERT_EQ(uniform_uint(*rig.shader, "u_frame_count"), 1u);
        c.change(rig.tracer, *scene);
        rig.trace(*scene);
        EXPECT_EQ(uniform_uint(*rig.shader, "u_frame_count"), 0u);
        // A second trace without a change must go on counting. A tracer that kept seeing the old
        // change as new would restart on every frame and never get past 0.
        rig.trace(*scene);
        EXPECT_EQ(uniform_uint(*rig.shader, "u_frame_count"), 1u);
    }
}

TEST_F(RayTracerTest, ResizeToTheSameSizeKeepsAccumulation) {
    TracerRig rig(16, 16);
    const auto scene = make_scene();
    rig.trace(*scene);
    const uint32_t accumulation = rig.tracer.get_accumulation_texture();
    // A resize to the current size must be a no-op: recreating the texture would throw away the
    // accumulated samples.
    rig.tracer.resize(16, 16);
    EXPECT_EQ(rig.tracer.get_frame_count(), 1u);
    EXPECT_EQ(rig.tracer.get_accumulation_texture(), accumulation);

    // A real change of size has to do both: give the accumulation texture the new extent and start
    // counting again.
    rig.tracer.resize(40, 24);
    EXPECT_EQ(texture_size(rig.tracer.get_accumulation_texture()), glm::ivec3(40, 24, 1));
    EXPECT_EQ(rig.tracer.get_frame_count(), 0u);
}

TEST_F(RayTracerTest, WithoutBvhNothingIsBuiltOrBound) {
    RayTracerConfig config;
    config.use_bvh = false;
    TracerRig rig(16, 16, config);
    const auto scene = make_scene();
    unbind_storage_buffers();
    LogCapture log;
    rig.trace(*scene);
    EXPECT_FALSE(log.contains("Building BVH"));
    EXPECT_EQ(rig.tracer.get_bvh(), nullptr);
    for (GLuint binding : {2u, 3u, 4u}) {
        EXPECT_EQ(storage_binding(binding), 0) << "binding " << binding;
    }
    EXPECT_EQ(uniform_int(*rig.shader, "u_use_bvh"), 0);
    EXPECT_EQ(uniform_uint(*rig.shader, "u_bvh_node_count"), 0u) << "never set";
    // With the BVH switched off an explicit rebuild is refused as well, although the scene has
    // triangles.
    EXPECT_FALSE(rig.tracer.rebuild_bvh(*scene));
}

TEST_F(RayTracerTest, SwitchingBvhOffAndOnThroughSetConfig) {
    TracerRig rig(16, 16);
    const auto scene = make_scene();
    rig.trace(*scene);
    ASSERT_TRUE(rig.tracer.is_bvh_ready());

    // Starts from the tracer's own settings, so that use_bvh is the only thing that changes.
    RayTracerConfig off = rig.tracer.get_config();
    off.use_bvh = false;
    rig.tracer.set_config(off);
    // Switching off takes effect inside set_config; the hierarchy is gone before the next trace.
    EXPECT_FALSE(rig.tracer.is_bvh_ready());
    EXPECT_EQ(rig.tracer.get_bvh(), nullptr);
    rig.trace(*scene);
    EXPECT_EQ(uniform_int(*rig.shader, "u_use_bvh"), 0);

    RayTracerConfig on = off;
    on.use_bvh = true;
    rig.tracer.set_config(on);
    // Switching on creates the BVH object at once, but readiness is only checked after the next
    // trace, which has the scene to build from.
    EXPECT_NE(rig.tracer.get_bvh(), nullptr);
    rig.trace(*scene);
    EXPECT_TRUE(rig.tracer.is_bvh_ready());
    EXPECT_EQ(uniform_int(*rig.shader, "u_use_bvh"), 1);
}

// The failure is logged once, not every frame; the build is still retried
// every frame, so the BVH appears as soon as the scene has triangles.
TEST_F(RayTracerTest, SceneWithoutTrianglesRetriesTheBuildEveryFrame) {
    TracerRig rig(16, 16);
    Scene scene;
    scene.add_material(std::make_shared<Material>());
    {
        LogCapture log;
        for (int frame = 0; frame < 3; ++frame) {
            rig.trace(scene);
        }
        EXPECT_EQ(log.count("Failed to build BVH"), 1);
        EXPECT_EQ(log.count("Building BVH for ray tracing..."), 1);
    }
    EXPECT_EQ(uniform_int(*rig.shader, "u_use_bvh"), 0);
    EXPECT_EQ(rig.probe.read().work_groups, 1u) << "the frame is still traced";
    // Adding a mesh is enough: no rebuild_bvh call follows, so the retry inside trace has to pick
    // the triangles up.
    scene.add_mesh(make_triangles_mesh(kTriangles));
    rig.trace(scene);
    EXPECT_TRUE(rig.tracer.is_bvh_ready());
}

// After a good build, a failed one must not leave the old buffers in use
// while the node count says 0.
TEST_F(RayTracerTest, FailedRebuildUnbindsTheOldHierarchy) {
    TracerRig rig(16, 16);
    auto scene = make_scene();
    ASSERT_TRUE(rig.tracer.rebuild_bvh(*scene));
    ASSERT_TRUE(rig.tracer.is_bvh_ready());

    Scene empty;
    // Starts after the good build, so the counts below cover only the failed rebuild and the trace
    // that follows it.
    LogCapture log;
    EXPECT_FALSE(rig.tracer.rebuild_bvh(empty));
    EXPECT_FALSE(rig.tracer.is_bvh_ready());
    rig.trace(empty);
    EXPECT_EQ(uniform_int(*rig.shader, "u_use_bvh"), 0);
    // trace retries the build (below), without logging the same failure again.
    EXPECT_EQ(log.count("Building BVH for ray tracing..."), 1);
    EXPECT_EQ(log.count("Failed to build BVH"), 1);

    // Recovery needs no explicit rebuild either: tracing a scene with triangles must bring back
    // both the hierarchy and its node count.
    rig.trace(*scene);
    EXPECT_TRUE(rig.tracer.is_bvh_ready());
    EXPECT_EQ(uniform_uint(*rig.shader, "u_bvh_node_count"), this_revision().bvh_nodes);
}

TEST_F(RayTracerTest, RefusesToTraceInAWrongStateWithOneErrorLine) {
    const auto scene = make_scene();
    GBuffer gbuffer(16, 16);
    // The G-buffer must be good, so that each refusal below comes from the one thing its block
    // gets wrong.
    ASSERT_TRUE(gbuffer.initialize());

    {
        SCOPED_TRACE("not initialised");
        RayTracer tracer(16, 16, {});
        LogCapture log;
        // The name 1 does not come from a texture made here; it is merely not zero, and the tracer
        // has to refuse before using it.
        tracer.trace(*scene, gbuffer, 1);
        EXPECT_EQ(log.count("RayTracer not initialized"), 1);
        EXPECT_FALSE(tracer.rebuild_bvh(*scene));
    }
    {
        SCOPED_TRACE("shader without a program");
        RayTracer tracer(16, 16, {});
        // Initialisation accepts a shader that has no program; the error only comes with the
        // trace.
        ASSERT_TRUE(tracer.initialize(std::make_shared<Shader>()));
        LogCapture log;
        tracer.trace(*scene, gbuffer, tracer.get_accumulation_texture());
        EXPECT_EQ(log.count("Ray tracing compute shader not loaded"), 1);
        EXPECT_EQ(log.count("Building BVH"), 0) << "nothing is uploaded";
        // The buffer still has its one-byte placeholder size, which shows that the refusal came
        // before any material was uploaded.
        EXPECT_EQ(buffer_size(static_cast<GLint>(tracer.get_material_buffer())), 1);
    }
    {
        SCOPED_TRACE("no shader at all");
        RayTracer tracer(16, 16, {});
        ASSERT_TRUE(tracer.initialize(nullptr));
        LogCapture log;
        tracer.trace(*scene, gbuffer, tracer.get_accumulation_texture());
        EXPECT_EQ(log.count("Ray tracing compute shader not loaded"), 1);
    }
    {
        SCOPED_TRACE("no output texture");
        // Everything else in this rig is usable, so output name 0 is the only reason left to
        // refuse.
        TracerRig rig(16, 16);
        LogCapture log;
        rig.tracer.trace(*scene, rig.gbuffer, 0);
        EXPECT_EQ(log.count("Cannot trace without an output texture"), 1);
        EXPECT_EQ(rig.probe.read().work_groups, 0u);
    }
}

TEST_F(RayTracerTest, InitializeTwiceWarnsAndKeepsItsObjects) {
    TracerRig rig(16, 16);
    const uint32_t accumulation = rig.tracer.get_accumulation_texture();
    LogCapture log;
    // The repeated call still reports success, and keeping the same texture shows that nothing was
    // created a second time.
    EXPECT_TRUE(rig.tracer.initialize(rig.shader));
    EXPECT_EQ(log.count("RayTracer already initialized"), 1);
    EXPECT_EQ(rig.tracer.get_accumulation_texture(), accumulation);
}

// The buffers of a re-initialised tracer are new one-byte placeholders, so
// the scene data must be uploaded again even though it did not change.
TEST_F(RayTracerTest, ReinitialisedTracerUploadsTheSceneAgain) {
    TracerRig rig(16, 16);
    const auto scene = make_scene();
    rig.trace(*scene);
    // Release has to forget what was last uploaded along with the buffers. If that memory
    // survived, the unchanged scene would be skipped and the sizes below would stay at 1 byte.
    rig.tracer.release();
    EXPECT_FALSE(rig.tracer.is_initialized());
    ASSERT_TRUE(rig.tracer.initialize(rig.shader));
    rig.trace(*scene);
    EXPECT_EQ(buffer_size(static_cast<GLint>(rig.tracer.get_material_buffer())), 80);
    EXPECT_EQ(buffer_size(static_cast<GLint>(rig.tracer.get_light_buffer())), 64);
    EXPECT_EQ(uniform_int(*rig.shader, "u_use_bvh"), 1);
}

// The table of emissive triangles follows the BVH and the material records,
// is uploaded only when it changed, and is announced only with the BVH on.
TEST_F(RayTracerTest, EmitterTableFollowsTheBvhAndTheMaterials) {
    TracerRig rig(16, 16);
    auto scene = make_scene();
    auto glow = std::make_shared<Material>();
    glow->set_type(MaterialType::Emissive);
    glow->set_emission(glm::vec3(4.0f));
    scene->add_material(glow);
    // The second argument is the material index. The glowing material was added second and so has
    // index 1; the triangles from make_scene do not emit and must stay out of the table.
    scene->add_mesh(make_triangles_mesh(5, 1));
    rig.trace(*scene);

    const EmitterTable& table = rig.tracer.get_emitter_table();
    ASSERT_EQ(table.get_count(), 5u);
    // The table has five slots for five emitters. The total power is 5 * 0.5 * 4 = 10, so the
    // uniform checked next holds 0.1.
    EXPECT_EQ(uniform_uint(*rig.shader, "u_emitter_count"), 5u);
    // Five triangles of area 0.5 and luminance 4.
    EXPECT_FLOAT_EQ(uniform_float(*rig.shader, "u_emitter_inv_power"), 1.0f / 10.0f);
    const GLint buffer = storage_binding(RayTracer::kEmitterTableBinding);
    ASSERT_NE(buffer, 0);
    EXPECT_EQ(buffer_size(buffer), static_cast<GLint>(5 * sizeof(GPUEmitter)));
    const BVH& bvh = *rig.tracer.get_bvh();
    for (const GPUEmitter& slot : read_buffer<GPUEmitter>(static_cast<GLuint>(buffer), 5)) {
        // A slot names two triangles, its own and its alias, and both must be emitters. The value
        // is a position in get_triangle_indices(), which in turn gives the index into
        // get_triangles(); using it on the triangle list directly would name the wrong triangle
        // whenever the build reorders them.
        for (const uint32_t record : {slot.triangle, slot.alias_triangle}) {
            ASSERT_LT(record, bvh.get_triangle_indices().size());
            EXPECT_EQ(bvh.get_triangles()[bvh.get_triangle_indices()[record]].material_index, 1)
                << "slots name the GPU records of the emitting triangles";
        }
    }

    // Edited in place without telling the tracer, so the next trace has to detect it. The
    // triangles stay in the BVH; only their power is gone.
    glow->set_emission(glm::vec3(0.0f));
    rig.trace(*scene);
    EXPECT_EQ(uniform_uint(*rig.shader, "u_emitter_count"), 0u) << "the material changed";
    glow->set_emission(glm::vec3(4.0f));
    rig.trace(*scene);
    EXPECT_EQ(uniform_uint(*rig.shader, "u_emitter_count"), 5u);

    RayTracerConfig off = rig.tracer.get_config();
    off.use_bvh = false;
    // The material still emits at this point, so the count of 0 comes from the missing hierarchy
    // alone.
    rig.tracer.set_config(off);
    rig.trace(*scene);
    EXPECT_EQ(uniform_uint(*rig.shader, "u_emitter_count"), 0u) << "no triangle records to name";
}

TEST_F(RayTracerTest, ReleaseLeavesNoGlObjectBehind) {
    const auto scene = make_scene();
    scene->get_materials()[0]->set_albedo_texture(make_solid_texture(4, 4, {9, 9, 9, 255}));
    // Emitters and an environment image: the table buffers and the texture.
    scene->get_materials()[0]->set_type(MaterialType::Emissive);
    // The mesh from make_scene uses this material, so all kTriangles triangles become emitters, as
    // the table count below confirms.
    scene->get_materials()[0]->set_emission(glm::vec3(1.0f));
    auto sky = std::make_shared<EnvironmentLight>();
    // Two texels in one row, three floats each, hence six values.
    ASSERT_TRUE(sky->set_image(2, 1, {1, 2, 3, 4, 5, 6}));
    scene->set_environment_light(sky);
    GBuffer gbuffer(16, 16);
    ASSERT_TRUE(gbuffer.initialize());
    const uint32_t output =
        ResourceManager::instance().create_texture(16, 16, TextureFormat::RGBA32F);
    auto shader = make_probe_shader();
    // Counted after the G-buffer, the output texture and the shader exist, so those belong to the
    // baseline and only objects made from here on can upset the comparison.
    const LiveGlObjects before = count_live_gl_objects();
    {
        RayTracer tracer(16, 16, {});
        ASSERT_TRUE(tracer.initialize(shader));
        tracer.trace(*scene, gbuffer, output);
        // The second trace would reveal objects that are created anew each frame and lose their
        // owner.
        tracer.trace(*scene, gbuffer, output);
        ASSERT_EQ(tracer.get_emitter_table().get_count(), static_cast<uint32_t>(kTriangles));
        ASSERT_NE(tracer.get_environment_map().get_table_buffer(), 0u);
        // Without this the equalities below could hold simply because the tracer had created
        // nothing.
        EXPECT_GT(count_live_gl_objects().total(), before.total());
        // Called explicitly and checked inside the block, so the destructor cannot do the clean-up
        // in its place.
        tracer.release();
        const LiveGlObjects after = count_live_gl_objects();
        EXPECT_EQ(after.textures, before.textures);
        EXPECT_EQ(after.buffers, before.buffers);
        LogCapture log;
        tracer.release();
        EXPECT_EQ(log.count("RayTracer released"), 0) << "a second release does nothing";
    }
    ResourceManager::instance().destroy_texture(output);
}

// The real program from the staged shader tree honours the contract: it
// compiles with the engine's bindings and writes a finite image.
TEST_F(RayTracerTest, BuiltInProgramTracesAFiniteImage) {
    auto shader = std::make_shared<Shader>();
    ASSERT_TRUE(shader->load_compute("shaders/raytracing/raytracing.comp"));
    GBuffer gbuffer(16, 16);
    // Only initialised, never drawn into: this case checks that the program builds, runs and
    // yields finite numbers, not that it shows the scene.
    ASSERT_TRUE(gbuffer.initialize());
    RayTracer tracer(16, 16, {});
    ASSERT_TRUE(tracer.initialize(shader));
    const uint32_t output =
        ResourceManager::instance().create_texture(16, 16, TextureFormat::RGBA32F);
    const auto scene = make_scene();
    tracer.trace(*scene, gbuffer, output);
    // The second frame also blends with the accumulation texture, so a non-finite value stored by
    // the first would carry over into the output.
    tracer.trace(*scene, gbuffer, output);
    for (const glm::vec4& texel : read_texture_rgba32f(output)) {
        ASSERT_TRUE(std::isfinite(texel.x) && std::isfinite(texel.y) && std::isfinite(texel.z));
    }
    ResourceManager::instance().destroy_texture(output);
}

}  // namespace
}  // namespace slv::test
