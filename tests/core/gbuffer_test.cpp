// Every case of the G-buffer pass: attachments, the draw with every material
// uniform, state left behind, resize and release; over 400 lines because they
// are one class's contract.
#include "core/gbuffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "resource/resource_manager.h"
#include "resource/shader.h"
#include "resource/texture.h"
#include "scene/scene.h"
#include "support/gl_readback.h"
#include "support/gl_test_environment.h"
#include "support/log_capture.h"

namespace slv {
namespace {

// A G-buffer program that writes what it was told, so each attachment shows
// whether the pass set the right uniform for the right mesh.
const char* const kVertexSource = R"(#version 430 core
layout(location = 0) in vec3 a_position;
layout(location = 2) in vec2 a_tex_coord;
uniform mat4 u_model;
uniform mat4 u_view;
uniform mat4 u_projection;
out vec2 v_tex_coord;
void main() {
    v_tex_coord = a_tex_coord;
    gl_Position = u_projection * u_view * u_model * vec4(a_position, 1.0);
}
)";
// Each output carries values the tests can tell apart. Location 4 writes the material id plus one,
// so material 0 gives 1 and differs from a cleared 0. Location 2 falls back to opaque blue when no
// albedo map is flagged. Locations 5 and 6 write constants whose components all differ, so swapped
// attachments or channels show up in the read-back.
const char* const kFragmentSource = R"(#version 430 core
in vec2 v_tex_coord;
uniform vec3 u_albedo;
uniform float u_metallic;
uniform float u_roughness;
uniform uint u_material_id;
uniform float u_ior;
uniform uint u_material_type;
uniform sampler2D u_albedo_map;
uniform int u_has_albedo_map;
layout(location = 0) out vec4 out0;
layout(location = 1) out vec2 out1;
layout(location = 2) out vec4 out2;
layout(location = 3) out vec4 out3;
layout(location = 4) out float out4;
layout(location = 5) out vec4 out5;
layout(location = 6) out vec4 out6;
void main() {
    out0 = vec4(u_albedo, 1.0);
    out1 = vec2(u_metallic, u_roughness);
    out2 = u_has_albedo_map != 0 ? texture(u_albedo_map, v_tex_coord) : vec4(0.0, 0.0, 1.0, 1.0);
    out3 = vec4(float(u_material_id), u_ior, float(u_material_type), float(u_has_albedo_map));
    out4 = float(u_material_id + 1u);
    out5 = vec4(5.0, 5.5, 6.0, 6.5);
    out6 = vec4(7.0, 7.5, 8.0, 8.5);
}
)";

// Width and height differ so that exchanging them anywhere in the pass changes a checked size. The
// even width puts the boundary between the left and right half exactly between columns 7 and 8.
constexpr uint32_t kWidth = 16;
constexpr uint32_t kHeight = 8;

// A rectangle in the z = `z` plane, facing the camera.
std::shared_ptr<Mesh> make_rect(float x0, float x1, float y0, float y1, float z,
                                uint32_t material) {
    // Corners run counter-clockwise as seen from positive z, where the fixture's camera stands.
    // The mesh exists only on the CPU when it is returned; add_uploaded gives it its GPU copy, and
    // one test leaves that step out on purpose.
    std::vector<Vertex> vertices(4);
    const glm::vec2 corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    const glm::vec2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        vertices[i].position = glm::vec3(corners[i], z);
        vertices[i].normal = glm::vec3(0, 0, 1);
        vertices[i].tex_coord = uvs[i];
        vertices[i].tangent = glm::vec3(1, 0, 0);
    }
    auto mesh = std::make_shared<Mesh>();
    mesh->set_vertices(vertices);
    // Two triangles share the diagonal from corner 0 to corner 2, so together they cover the
    // rectangle without a gap or an overlap.
    mesh->set_indices({0, 1, 2, 0, 2, 3});
    mesh->set_material(material);
    return mesh;
}

std::shared_ptr<Material> make_material(const glm::vec3& albedo, float metallic, float roughness,
                                        float ior, MaterialType type) {
    auto material = std::make_shared<Material>();
    material->set_albedo(albedo);
    material->set_metallic(metallic);
    material->set_roughness(roughness);
    material->set_ior(ior);
    material->set_type(type);
    return material;
}

// Every pixel of `pixels` (bottom row first) in columns [x0, x1).
void expect_columns(const std::vector<glm::vec4>& pixels, uint32_t x0, uint32_t x1,
                    const glm::vec4& expected, const char* what) {
    // The ASSERT macros leave this helper at the first wrong pixel, so one bad attachment reports
    // one failure and not one for each pixel. The calling test carries on with its next check.
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = x0; x < x1; ++x) {
            // Pixels are stored row by row, so column 3 of row 2 is element 2 * 16 + 3 = 35.
            const glm::vec4& p = pixels[y * kWidth + x];
            ASSERT_NEAR(p.x, expected.x, 1e-6f) << what << " at " << x << "," << y;
            ASSERT_NEAR(p.y, expected.y, 1e-6f) << what << " at " << x << "," << y;
            ASSERT_NEAR(p.z, expected.z, 1e-6f) << what << " at " << x << "," << y;
            ASSERT_NEAR(p.w, expected.w, 1e-6f) << what << " at " << x << "," << y;
        }
    }
}

// Holds one scene, one orthographic camera and the reporting shader for each test, and brackets
// the test with counts of live GL objects and registered textures. A GBuffer declared in a test
// body is destroyed before TearDown runs, so whatever it fails to free shows up in the counts
// there.
class GBufferTest : public test::GlTest {
  protected:
    void SetUp() override {
        test::GlTest::SetUp();
        // The baseline needs the context that the base SetUp prepares, and it is taken before the
        // shader is compiled. TearDown therefore has to release the shader too before the counts
        // can match.
        live_before_ = test::count_live_gl_objects();
        textures_before_ = ResourceManager::instance().texture_count();
        ASSERT_TRUE(shader_.compile(kVertexSource, kFragmentSource));
        auto camera = std::make_shared<Camera>();
        // With this view the world x range -1 to 1 spans the 16 columns, so column = (x + 1) * 8:
        // x = -0.5 falls on the edge of column 4 and x = 0 on the edge of column 8. Nothing
        // shrinks with distance, so rectangles at different z cover the same pixels.
        camera->set_orthographic(-1, 1, -1, 1, 0.1f, 10.0f);
        camera->set_position({0, 0, 5});
        camera->set_target({0, 0, 0});
        scene_.set_camera(camera);
    }
    void TearDown() override {
        // The scene holds shared references to the meshes and materials, so it has to let go of
        // them before the buffers, vertex arrays and textures are counted.
        scene_.clear();
        // A deleted program stays alive while it is current.
        glUseProgram(0);
        shader_.release();
        // The registry and the GL counts are compared separately: a texture dropped from the
        // registry but never deleted in GL would pass this check and fail the next ones.
        EXPECT_EQ(ResourceManager::instance().texture_count(), textures_before_);
        const auto live = test::count_live_gl_objects();
        EXPECT_EQ(live.textures, live_before_.textures) << "leaked textures";
        EXPECT_EQ(live.framebuffers, live_before_.framebuffers) << "leaked framebuffers";
        EXPECT_EQ(live.buffers, live_before_.buffers) << "leaked buffers";
        EXPECT_EQ(live.vertex_arrays, live_before_.vertex_arrays) << "leaked vertex arrays";
        EXPECT_EQ(live.programs, live_before_.programs) << "leaked programs";
        EXPECT_EQ(live.shaders, live_before_.shaders) << "leaked shader objects";
        test::GlTest::TearDown();
    }

    void add_uploaded(const std::shared_ptr<Mesh>& mesh) {
        // A failed upload returns from this helper before the mesh is added, so the scene receives
        // only meshes that have a GPU copy. The test itself continues after the recorded failure.
        ASSERT_TRUE(mesh->upload_to_gpu());
        scene_.add_mesh(mesh);
    }

    std::vector<glm::vec4> attachment(const GBuffer& gbuffer, int index) const {
        return test::read_texture_rgba32f(gbuffer.get_texture(index));
    }

    Shader shader_;
    Scene scene_;
    test::LiveGlObjects live_before_;
    size_t textures_before_ = 0;
};

// Reads a sampling parameter by binding the texture to the active unit, and leaves that unit with
// no 2D texture bound. A query that raises a GL error leaves the result at 0, which equals none of
// the filter or wrap values compared against.
GLint texture_parameter(GLuint texture, GLenum name) {
    GLint value = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

// Size and internal format belong to a mipmap level and not to the texture object, hence the
// separate query on level 0. Like texture_parameter, it leaves the active unit's 2D binding at 0.
GLint level_parameter(GLuint texture, GLenum name) {
    GLint value = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, name, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
}

TEST_F(GBufferTest, AttachmentsHaveTheirFormatsFiltersAndFramebufferPoints) {
    GBuffer gbuffer(kWidth, kHeight);
    test::LogCapture log;
    ASSERT_TRUE(gbuffer.initialize());
    EXPECT_TRUE(log.contains("GBuffer initialized successfully"));

    // One row for each attachment, in attachment order. Attachment 4 is the only one with linear
    // filtering. A row left out would be filled with zeros and fail the comparison.
    const struct {
        GLint internal_format;
        GLint filter;
    } expected[GBuffer::kColorAttachmentCount] = {
        {GL_RGBA32F, GL_NEAREST}, {GL_RG32F, GL_NEAREST}, {GL_RGBA8, GL_NEAREST},
        {GL_RGBA32F, GL_NEAREST}, {GL_R32F, GL_LINEAR},   {GL_RGBA32F, GL_NEAREST},
        {GL_RGBA32F, GL_NEAREST},
    };
    // Attachment points and draw buffers are state of the bound framebuffer, so the pass's own
    // framebuffer must stay bound throughout the loop and the depth query after it.
    glBindFramebuffer(GL_FRAMEBUFFER, gbuffer.get_framebuffer());
    for (int k = 0; k < GBuffer::kColorAttachmentCount; ++k) {
        SCOPED_TRACE(k);
        const GLuint texture = gbuffer.get_texture(k);
        ASSERT_NE(texture, 0u);
        EXPECT_TRUE(ResourceManager::instance().is_texture_valid(texture));
        EXPECT_EQ(level_parameter(texture, GL_TEXTURE_INTERNAL_FORMAT),
                  expected[k].internal_format);
        EXPECT_EQ(level_parameter(texture, GL_TEXTURE_WIDTH), static_cast<GLint>(kWidth));
        EXPECT_EQ(level_parameter(texture, GL_TEXTURE_HEIGHT), static_cast<GLint>(kHeight));
        EXPECT_EQ(texture_parameter(texture, GL_TEXTURE_MIN_FILTER), expected[k].filter);
        EXPECT_EQ(texture_parameter(texture, GL_TEXTURE_MAG_FILTER), expected[k].filter);
        EXPECT_EQ(texture_parameter(texture, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(texture_parameter(texture, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
        GLint attached = 0;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + k,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
        EXPECT_EQ(static_cast<GLuint>(attached), texture);
        // Draw buffer k must select colour attachment k, otherwise the shader's output at location
        // k would land in another texture or be discarded, even with every texture attached
        // correctly.
        GLint draw_buffer = 0;
        glGetIntegerv(GL_DRAW_BUFFER0 + k, &draw_buffer);
        EXPECT_EQ(draw_buffer, GL_COLOR_ATTACHMENT0 + k);
    }
    GLint depth = 0;
    // GL answers this combined query only when depth and stencil share one object. If they did
    // not, the call would raise an error and the name would stay 0, failing the comparison.
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &depth);
    EXPECT_EQ(static_cast<GLuint>(depth), gbuffer.get_depth_texture());
    EXPECT_EQ(level_parameter(gbuffer.get_depth_texture(), GL_TEXTURE_INTERNAL_FORMAT),
              GL_DEPTH24_STENCIL8);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // Eight textures (seven colours and the depth-stencil one) in the registry.
    EXPECT_EQ(ResourceManager::instance().texture_count(), textures_before_ + 8);
}

TEST_F(GBufferTest, EachMeshIsDrawnWithItsMaterial) {
    // All values are sums of a few powers of two, so they pass through the float attachments
    // exactly. The two materials differ in every property, which exposes a uniform carried over
    // from the left mesh to the right one.
    scene_.add_material(
        make_material({0.25f, 0.5f, 0.75f}, 0.125f, 0.375f, 1.25f, MaterialType::Metal));
    scene_.add_material(
        make_material({1.0f, 0.0f, 0.5f}, 1.0f, 0.0f, 2.5f, MaterialType::Emissive));
    add_uploaded(make_rect(-1, 0, -1, 1, 0, 0));
    add_uploaded(make_rect(0, 1, -1, 1, 0, 1));
    GBuffer gbuffer(kWidth, kHeight);
    ASSERT_TRUE(gbuffer.initialize());
    gbuffer.render(scene_, shader_);

    const auto albedo = attachment(gbuffer, 0);
    expect_columns(albedo, 0, kWidth / 2, {0.25f, 0.5f, 0.75f, 1.0f}, "left albedo");
    expect_columns(albedo, kWidth / 2, kWidth, {1.0f, 0.0f, 0.5f, 1.0f}, "right albedo");
    const auto surface = attachment(gbuffer, 1);
    // This attachment has only red and green channels. Reading it as RGBA fills blue with 0 and
    // alpha with 1, which is where the last two expected numbers come from.
    expect_columns(surface, 0, kWidth / 2, {0.125f, 0.375f, 0.0f, 1.0f}, "left metal/rough");
    expect_columns(surface, kWidth / 2, kWidth, {1.0f, 0.0f, 0.0f, 1.0f}, "right metal/rough");
    const auto ids = attachment(gbuffer, 3);
    // The components are material id, index of refraction, type and map flag. The left mesh gives
    // id 0, 1.25, 1 for Metal and no map; the right one gives id 1, 2.5 and 3 for Emissive.
    expect_columns(ids, 0, kWidth / 2, {0.0f, 1.25f, 1.0f, 0.0f}, "left id/ior/type");
    expect_columns(ids, kWidth / 2, kWidth, {1.0f, 2.5f, 3.0f, 0.0f}, "right id/ior/type");
    // Material id 0 is written as 0 + 1 = 1, which proves the left half was drawn and not just
    // cleared. The other three components are the fill values of a single-channel read.
    expect_columns(attachment(gbuffer, 4), 0, kWidth / 2, {1.0f, 0.0f, 0.0f, 1.0f}, "left r32f");
    expect_columns(attachment(gbuffer, 5), 0, kWidth, {5.0f, 5.5f, 6.0f, 6.5f}, "attachment 5");
    expect_columns(attachment(gbuffer, 6), 0, kWidth, {7.0f, 7.5f, 8.0f, 8.5f}, "attachment 6");
}

// An index equal to the material count (and an empty material entry) sets no
// material uniform: the mesh keeps the previous mesh's values.
TEST_F(GBufferTest, MeshWithoutValidMaterialKeepsThePreviousUniforms) {
    scene_.add_material(make_material({0.0f, 1.0f, 0.0f}, 0.5f, 0.5f, 1.5f, MaterialType::Diffuse));
    scene_.add_material(nullptr);
    // The valid mesh must come first, since it supplies the uniform values the other two inherit.
    // It covers columns 0 to 3, the out-of-range one columns 4 to 7 and the one with the empty
    // entry columns 8 to 15.
    add_uploaded(make_rect(-1, -0.5f, -1, 1, 0, 0));
    add_uploaded(make_rect(-0.5f, 0, -1, 1, 0, 2));  // out of range
    add_uploaded(make_rect(0, 1, -1, 1, 0, 1));      // empty material entry
    GBuffer gbuffer(kWidth, kHeight);
    ASSERT_TRUE(gbuffer.initialize());
    {
        test::LogCapture log;
        gbuffer.render(scene_, shader_);
        EXPECT_TRUE(log.contains("Mesh material index 2 names no material (2 in the scene)"));
        EXPECT_TRUE(log.contains("Mesh material index 1 names no material (2 in the scene)"));
    }
    expect_columns(attachment(gbuffer, 0), 0, kWidth, {0.0f, 1.0f, 0.0f, 1.0f}, "albedo");
    // The 1.5 across the full width shows that both meshes without a material were still drawn: a
    // skipped mesh would leave its columns cleared to 0.
    expect_columns(attachment(gbuffer, 3), 0, kWidth, {0.0f, 1.5f, 0.0f, 0.0f}, "id/ior/type");
}

TEST_F(GBufferTest, AlbedoMapIsBoundOnlyWhenItHasAGlObject) {
    auto red = std::make_shared<Texture>();
    // All four texels are the same red, so the result does not depend on filtering, wrapping or
    // the orientation of the texture coordinates.
    const uint8_t texels[4 * 4] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    ASSERT_TRUE(red->create(2, 2, TextureFormat::RGBA8));
    ASSERT_TRUE(red->upload(texels, 2, 2, TextureFormat::RGBA8));
    auto textured = make_material({1, 1, 1}, 0, 0.5f, 1.5f, MaterialType::Diffuse);
    textured->set_albedo_texture(red);
    auto empty_texture = make_material({1, 1, 1}, 0, 0.5f, 1.5f, MaterialType::Diffuse);
    empty_texture->set_albedo_texture(std::make_shared<Texture>());  // GL name 0
    scene_.add_material(textured);
    scene_.add_material(empty_texture);
    add_uploaded(make_rect(-1, 0, -1, 1, 0, 0));
    // Drawn after the textured mesh, so the pass has to set the map flag back to 0 here. A flag
    // left at 1 would make the shader sample the map and not write blue.
    add_uploaded(make_rect(0, 1, -1, 1, 0, 1));
    GBuffer gbuffer(kWidth, kHeight);
    ASSERT_TRUE(gbuffer.initialize());
    gbuffer.render(scene_, shader_);

    const auto maps = test::read_texture_rgba8(gbuffer.get_texture(2));
    for (uint32_t y = 0; y < kHeight; ++y) {
        // Columns 1 and 14 lie well inside the left and right rectangles, away from their shared
        // edge at column 8.
        EXPECT_EQ(maps[y * kWidth + 1], glm::u8vec4(255, 0, 0, 255)) << "textured row " << y;
        EXPECT_EQ(maps[y * kWidth + kWidth - 2], glm::u8vec4(0, 0, 255, 255)) << "untextured";
    }
    const auto flags = attachment(gbuffer, 3);
    // The fourth component is the map flag as the shader received it. Both indices address the
    // bottom row.
    EXPECT_EQ(flags[1].w, 1.0f);
    EXPECT_EQ(flags[kWidth - 2].w, 0.0f);
}

// The nearer mesh wins although it is drawn first, in every frame: depth
// testing is on and the depth buffer is cleared per frame.
TEST_F(GBufferTest, DepthTestKeepsTheNearestSurfaceFrameAfterFrame) {
    scene_.add_material(make_material({1, 0, 0}, 0, 0.5f, 1.5f, MaterialType::Diffuse));
    scene_.add_material(make_material({0, 0, 1}, 0, 0.5f, 1.5f, MaterialType::Diffuse));
    // The camera stands at z = 5, so this rectangle is 4 units away and the next one 6. Drawing
    // the near one first means that plain draw order would leave blue on top.
    add_uploaded(make_rect(-1, 1, -1, 1, 1.0f, 0));   // nearer
    add_uploaded(make_rect(-1, 1, -1, 1, -1.0f, 1));  // farther
    GBuffer gbuffer(kWidth, kHeight);
    ASSERT_TRUE(gbuffer.initialize());
    // Switched off beforehand so that the test passes only if the pass turns depth testing on
    // itself.
    glDisable(GL_DEPTH_TEST);
    // The second frame covers the depth clear: with a strict less-than test, the red rectangle
    // would be rejected against its own depth from the first frame.
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        gbuffer.render(scene_, shader_);
        expect_columns(attachment(gbuffer, 0), 0, kWidth, {1, 0, 0, 1}, "albedo");
    }
}

// One warning for each such mesh when it is first met, not one every frame.
TEST_F(GBufferTest, MeshesWithoutGpuCopyAreSkippedWithOneWarningEach) {
    scene_.add_material(make_material({1, 1, 0}, 0, 0.5f, 1.5f, MaterialType::Diffuse));
    scene_.add_mesh(make_rect(-1, 0, -1, 1, 0, 0));  // never uploaded
    scene_.add_mesh(nullptr);
    add_uploaded(make_rect(0, 1, -1, 1, 0, 0));
    GBuffer gbuffer(kWidth, kHeight);
    ASSERT_TRUE(gbuffer.initialize());
    for (int frame = 0; frame < 2; ++frame) {
        // A new capture for each frame keeps the counts apart: two lines in the first frame, one
        // for the mesh that was never uploaded and one for the null entry, then none in the
        // second.
        test::LogCapture log;
        gbuffer.render(scene_, shader_);
        EXPECT_EQ(log.count("Mesh not uploaded to GPU, skipping"), frame == 0 ? 2 : 0);
    }
    const auto albedo = attachment(gbuffer, 0);
    // Zero in all four components, alpha included, is the cleared colour, so neither skipped entry
    // drew anything.
    expect_columns(albedo, 0, kWidth / 2, {0, 0, 0, 0}, "skipped half");
    expect_columns(albedo, kWidth / 2, kWidth, {1, 1, 0, 1}, "drawn half");
}

// The screen blit draws into whatever the pass leaves bound, so the state the
// pass leaves is part of its contract, also for a scene with nothing in it.
TEST_F(GBufferTest, LeavesDefaultFramebufferViewportDepthTestAndProgram) {
    const struct {
        const char* name;
        bool with_mesh;
    } cases[] = {{"empty scene", false}, {"one mesh", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scene_.clear();
        if (c.with_mesh) {
            scene_.add_material(make_material({1, 1, 1}, 0, 0.5f, 1.5f, MaterialType::Diffuse));
            add_uploaded(make_rect(-1, 1, -1, 1, 0, 0));
        }
        GBuffer gbuffer(kWidth, kHeight);
        ASSERT_TRUE(gbuffer.initialize());
        // Viewport, depth test and program are put in a state that differs from the expected one,
        // so a value the pass never sets cannot match by chance.
        glViewport(1, 2, 3, 4);
        glDisable(GL_DEPTH_TEST);
        glUseProgram(0);
        gbuffer.render(scene_, shader_);
        // The starting values differ from the expected results for the same reason: bindings
        // expected to be 0 start at -1, and the program, expected to be nonzero, starts at 0.
        GLint draw_fbo = -1, read_fbo = -1, program = 0, viewport[4] = {};
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(draw_fbo, 0);
        EXPECT_EQ(read_fbo, 0);
        // The program must be current in the empty scene as well, so the pass cannot tie this to
        // drawing a mesh.
        EXPECT_EQ(static_cast<GLuint>(program), shader_.get_program());
        EXPECT_EQ(viewport[0], 0);
        EXPECT_EQ(viewport[1], 0);
        EXPECT_EQ(viewport[2], static_cast<GLint>(kWidth));
        EXPECT_EQ(viewport[3], static_cast<GLint>(kHeight));
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        GLint depth_func = 0;
        glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
        EXPECT_EQ(depth_func, GL_LESS);
        GLint vao = -1;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
        EXPECT_EQ(vao, 0);
    }
}

TEST_F(GBufferTest, InvalidAttachmentIndexLogsAndReturnsZero) {
    GBuffer gbuffer(kWidth, kHeight);
    ASSERT_TRUE(gbuffer.initialize());
    // Valid indices run from 0 to 6, so -1 and 7 are the nearest values outside on either side.
    // The pass is initialised here, so the 0 comes from the range check and not from textures that
    // do not exist yet.
    for (int index : {-1, 7, 1000}) {
        test::LogCapture log;
        EXPECT_EQ(gbuffer.get_texture(index), 0u) << index;
        EXPECT_TRUE(log.contains("Invalid G-Buffer texture index")) << index;
    }
}

TEST_F(GBufferTest, WrongStateIsReported) {
    GBuffer gbuffer(kWidth, kHeight);
    {
        test::LogCapture log;
        gbuffer.render(scene_, shader_);
        EXPECT_TRUE(log.contains("GBuffer not initialized"));
    }
    ASSERT_TRUE(gbuffer.initialize());
    {
        test::LogCapture log;
        // A repeated call counts as success and only logs, so a caller may initialise twice
        // without treating it as an error.
        EXPECT_TRUE(gbuffer.initialize());
        EXPECT_TRUE(log.contains("GBuffer already initialized"));
    }
}

TEST_F(GBufferTest, ResizeRecreatesOnlyForANewSizeOfAnInitialisedPass) {
    GBuffer gbuffer(kWidth, kHeight);
    gbuffer.resize(4, 2);  // before initialize: only the size
    uint32_t width = 0, height = 0;
    gbuffer.get_dimensions(width, height);
    EXPECT_EQ(width, 4u);
    EXPECT_EQ(height, 2u);
    // No texture exists yet; the stored 4 by 2 size takes effect when initialize creates the
    // attachments.
    EXPECT_EQ(gbuffer.get_texture(0), 0u);
    ASSERT_TRUE(gbuffer.initialize());
    EXPECT_EQ(test::texture_size(gbuffer.get_texture(6)), glm::ivec3(4, 2, 1));
    {
        test::LogCapture log;
        gbuffer.resize(4, 2);
        // Releasing and initialising each log a line, so an empty log shows that the same size
        // caused no rebuild.
        EXPECT_TRUE(log.lines().empty());
    }
    {
        test::LogCapture log;
        gbuffer.resize(kWidth, kHeight);
        const auto lines = log.lines();
        // Exactly two lines in this order: the old attachments are freed before the new ones are
        // made, and resize adds no message of its own.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("GBuffer released"), std::string::npos);
        EXPECT_NE(lines[1].find("GBuffer initialized successfully"), std::string::npos);
    }
    for (int k = 0; k < GBuffer::kColorAttachmentCount; ++k) {
        EXPECT_EQ(test::texture_size(gbuffer.get_texture(k)), glm::ivec3(kWidth, kHeight, 1)) << k;
    }
    EXPECT_EQ(test::texture_size(gbuffer.get_depth_texture()), glm::ivec3(kWidth, kHeight, 1));
    // Still eight registered textures and not sixteen, so the rebuild replaced the old set.
    EXPECT_EQ(ResourceManager::instance().texture_count(), textures_before_ + 8);
}

TEST_F(GBufferTest, ReleaseFreesEverythingOnceAndAllowsANewStart) {
    const auto before = test::count_live_gl_objects();
    GBuffer gbuffer(kWidth, kHeight);
    ASSERT_TRUE(gbuffer.initialize());
    EXPECT_EQ(test::count_live_gl_objects().textures, before.textures + 8);
    EXPECT_EQ(test::count_live_gl_objects().framebuffers, before.framebuffers + 1);
    {
        test::LogCapture log;
        gbuffer.release();
        // The second call finds nothing to free and must stay silent, which makes release harmless
        // to repeat.
        gbuffer.release();
        EXPECT_EQ(log.count("GBuffer released"), 1);
    }
    EXPECT_EQ(gbuffer.get_framebuffer(), 0u);
    EXPECT_EQ(gbuffer.get_texture(0), 0u);
    // Compared while the object still exists, so release has done the freeing and not the
    // destructor.
    EXPECT_EQ(test::count_live_gl_objects().total(), before.total());
    ASSERT_TRUE(gbuffer.initialize());
    EXPECT_NE(gbuffer.get_texture(0), 0u);
}

// A zero-sized pass cannot be complete; the failed attempt leaves nothing.
TEST_F(GBufferTest, IncompleteFramebufferFailsAndLeavesNothingBehind) {
    GBuffer gbuffer(0, 0);
    test::LogCapture log;
    EXPECT_FALSE(gbuffer.initialize());
    EXPECT_TRUE(log.contains("GBuffer framebuffer is not complete"));
    // The object is still alive in these checks, so the cleanup they see was done by the failed
    // initialize itself.
    EXPECT_FALSE(gbuffer.is_initialized());
    EXPECT_EQ(gbuffer.get_framebuffer(), 0u);
    EXPECT_EQ(ResourceManager::instance().texture_count(), textures_before_);
}

}  // namespace
}  // namespace slv
