// The ray tracer of the earlier engine (the one brickroom links): G-buffer
// attachments 5 and 6 on image units 7 and 8, and two BVH buffers (nodes and
// 160-byte triangle records) on storage bindings 2 and 3.

#include "core/bvh/bvh.h"
#include "core/raytracer.h"
#include "raytracer_fixture.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "util/revision.h"

namespace slv::test {
namespace {

using EarlierRayTracerTest = GlTest;

constexpr int kTriangles = 6;

std::unique_ptr<Scene> make_scene() {
    auto scene = std::make_unique<Scene>();
    scene->add_material(std::make_shared<Material>());
    scene->add_mesh(make_triangles_mesh(kTriangles));
    scene->add_light(std::make_shared<Light>());
    return scene;
}

GLint buffer_size(GLint buffer) {
    GLint size = 0;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(buffer));
    glGetBufferParameteriv(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return size;
}

TEST_F(EarlierRayTracerTest, LinksTheEarlierEngine) {
    EXPECT_TRUE(kEarlierRevision);
    EXPECT_EQ(compiled_engine_revision(), 1);
}

TEST_F(EarlierRayTracerTest, BindsAttachmentsFiveAndSixToImageUnitsSevenAndEight) {
    TracerRig rig(32, 32);
    const auto scene = make_scene();
    glBindImageTexture(2, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA32F);
    rig.trace(*scene);

    struct Expected {
        GLuint unit;
        uint32_t texture;
        GLenum access;
        GLenum format;
    };
    const GBuffer& g = rig.gbuffer;
    const Expected table[] = {
        {0, g.get_texture(0), GL_READ_ONLY, GL_RGBA32F},
        {1, g.get_texture(1), GL_READ_ONLY, GL_RG32F},
        {3, rig.output, GL_WRITE_ONLY, GL_RGBA32F},
        {4, rig.tracer.get_accumulation_texture(), GL_READ_WRITE, GL_RGBA32F},
        {5, g.get_texture(3), GL_READ_ONLY, GL_RGBA32F},
        {6, g.get_texture(4), GL_READ_ONLY, GL_R32UI},
        {7, g.get_texture(5), GL_READ_ONLY, GL_RGBA32F},
        {8, g.get_texture(6), GL_READ_ONLY, GL_RGBA32F},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE("image unit " + std::to_string(e.unit));
        const ImageBinding b = image_binding(e.unit);
        EXPECT_NE(e.texture, 0u);
        EXPECT_EQ(b.name, static_cast<GLint>(e.texture));
        EXPECT_EQ(b.access, static_cast<GLint>(e.access));
        EXPECT_EQ(b.format, static_cast<GLint>(e.format));
        EXPECT_EQ(b.level, 0);
        EXPECT_EQ(b.layered, GL_FALSE);
    }
    EXPECT_EQ(image_binding(2).name, 0) << "unit 2 is not used by the earlier engine";
}

TEST_F(EarlierRayTracerTest, BindsTwoBvhBuffersAndNotBindingFour) {
    TracerRig rig(16, 16);
    const auto scene = make_scene();
    for (GLuint i = 0; i <= 4; ++i) {
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, i, 0);
    }
    rig.trace(*scene);

    ASSERT_NE(rig.tracer.get_bvh(), nullptr);
    const auto nodes = static_cast<GLint>(rig.tracer.get_bvh()->get_nodes().size());
    EXPECT_LT(nodes, 2 * kTriangles - 1) << "leaves of up to four triangles";
    EXPECT_EQ(storage_binding(0), static_cast<GLint>(rig.tracer.get_material_buffer()));
    EXPECT_EQ(storage_binding(1), static_cast<GLint>(rig.tracer.get_light_buffer()));
    ASSERT_NE(storage_binding(2), 0);
    ASSERT_NE(storage_binding(3), 0);
    EXPECT_EQ(buffer_size(storage_binding(2)), 32 * nodes);
    EXPECT_EQ(buffer_size(storage_binding(3)), 160 * kTriangles);
    EXPECT_EQ(storage_binding(4), 0);
    EXPECT_EQ(uniform_int(*rig.shader, "u_use_bvh"), 1);
    EXPECT_EQ(uniform_uint(*rig.shader, "u_bvh_node_count"), static_cast<uint32_t>(nodes));
}

TEST_F(EarlierRayTracerTest, SameDispatchShapeAndFrameCounter) {
    TracerRig rig(801, 600);
    const auto scene = make_scene();
    rig.trace(*scene);
    const ProbeCounts counts = rig.probe.read();
    EXPECT_EQ(counts.num_work_groups, glm::uvec3(51, 38, 1));
    EXPECT_EQ(counts.work_groups, 51u * 38u);
    EXPECT_EQ(uniform_uint(*rig.shader, "u_frame_count"), 0u);
    rig.trace(*scene);
    EXPECT_EQ(uniform_uint(*rig.shader, "u_frame_count"), 1u);
}

}  // namespace
}  // namespace slv::test
