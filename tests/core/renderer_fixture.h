#pragma once

// What the renderer's case files share (renderer_frame_cases.h,
// renderer_lifecycle_cases.h, renderer_view_cases.h): the fixture that
// proves every test left nothing behind, image statistics and the few values
// in which the two engine revisions differ. renderer_test and
// renderer_r1_test compile the same cases, one per revision.

#include "core/renderer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/denoiser.h"
#include "core/gbuffer.h"
#include "core/raytracer.h"
#include "core/shader_manager.h"
#include "core/tracing_program_variants.h"
#include "renderer_test_scene.h"
#include "resource/gpu_handle.h"
#include "resource/resource_manager.h"
#include "resource/shader.h"
#include "resource/texture.h"
#include "support/gl_readback.h"
#include "support/gl_test_environment.h"
#include "support/log_capture.h"
#include "util/revision.h"

namespace slv {
namespace {

namespace fs = std::filesystem;

// What differs between the revisions' frames: the image units of G-buffer
// attachments 5 and 6, an image unit the revision leaves alone, and whether
// the BVH has a third (attribute) buffer on storage binding 4.
struct RevisionValues {
    int revision;
    GLuint attachment5_unit;
    GLuint attachment6_unit;
    GLuint unused_unit;
    bool attribute_buffer;
};

constexpr RevisionValues kRevisionValues[] = {
    {2, 2, 7, 8, true},
    {1, 7, 8, 2, false},
};

constexpr const RevisionValues& this_revision() {
    return kRevisionValues[kEngineRevision == 2 ? 0 : 1];
}
static_assert(this_revision().revision == kEngineRevision);

constexpr uint32_t kSize = 32;
constexpr int kWindowSize = 64;  // the test context's window

RendererConfig small_config(uint32_t width = kSize, uint32_t height = kSize) {
    return test::small_renderer_config(width, height);
}

int line_of(const std::vector<std::string>& lines, const std::string& needle) {
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(needle) != std::string::npos;
    });
    return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

struct ImageStats {
    bool all_finite = true;
    float mean = 0.0f;  // of r, g and b over all pixels
    float max = 0.0f;
};

ImageStats image_stats(GLuint texture) {
    ImageStats stats;
    const auto texels = test::read_texture_rgba32f(texture);
    double sum = 0.0;
    for (const auto& t : texels) {
        for (int c = 0; c < 4; ++c) {
            stats.all_finite = stats.all_finite && std::isfinite(t[c]);
        }
        sum += double{t.r} + t.g + t.b;
        stats.max = std::max({stats.max, t.r, t.g, t.b});
    }
    stats.mean = texels.empty() ? 0.0f : static_cast<float>(sum / (3.0 * texels.size()));
    return stats;
}

GLuint uniform_uint(const Renderer& renderer, const char* name) {
    // The program that traced the last frame: the full one, or a variant
    // without the code of what the scene lacks.
    const GLuint program = renderer.get_ray_tracer()->get_traced_program()->get_program();
    GLuint value = 12345;
    glGetUniformuiv(program, glGetUniformLocation(program, name), &value);
    return value;
}

GLuint image_unit_name(GLuint unit) {
    GLint name = 0;
    glGetIntegeri_v(GL_IMAGE_BINDING_NAME, unit, &name);
    return static_cast<GLuint>(name);
}

GLuint link_program(std::initializer_list<std::pair<GLenum, const char*>> stages) {
    const GLuint program = glCreateProgram();
    std::vector<GLuint> shaders;
    for (const auto& [stage, source] : stages) {
        const GLuint shader = glCreateShader(stage);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        shaders.push_back(shader);
    }
    glLinkProgram(program);
    for (GLuint shader : shaders) {
        glDetachShader(program, shader);
        glDeleteShader(shader);
    }
    return program;
}

// The driver keeps the last dispatched compute program alive (flagged for
// deletion, with its shader object) until the next draw validates the
// pipeline, even after glUseProgram(0). One dispatch and one discarded draw
// of this binary's own programs let go of it, so the counts below see only
// objects that really were left behind. The helpers live for the whole run.
void settle_deleted_programs() {
    static const GLuint compute = link_program(
        {{GL_COMPUTE_SHADER, "#version 430 core\nlayout(local_size_x = 1) in;\nvoid main() {}\n"}});
    static const GLuint raster = link_program(
        {{GL_VERTEX_SHADER, "#version 430 core\nvoid main() { gl_Position = vec4(0.0); }\n"},
         {GL_FRAGMENT_SHADER, "#version 430 core\nout vec4 c;\nvoid main() { c = vec4(0.0); }\n"}});
    static const GLuint vao = [] {
        GLuint name = 0;
        glGenVertexArrays(1, &name);
        return name;
    }();
    glUseProgram(compute);
    glDispatchCompute(1, 1, 1);
    glUseProgram(raster);
    glBindVertexArray(vao);
    glEnable(GL_RASTERIZER_DISCARD);
    glDrawArrays(GL_POINTS, 0, 1);
    glDisable(GL_RASTERIZER_DISCARD);
    glBindVertexArray(0);
    glUseProgram(0);
    glFinish();
}

// Every test proves that the engine left nothing behind: registry tables and
// live GL objects return to what they were once the test's own scene is gone.
class RendererTest : public test::GlTest {
  protected:
    void SetUp() override {
        test::GlTest::SetUp();
        settle_deleted_programs();
        live_before_ = test::count_live_gl_objects();
        textures_before_ = ResourceManager::instance().texture_count();
        buffers_before_ = ResourceManager::instance().buffer_count();
    }
    void TearDown() override {
        scene_.clear();
        for (GLuint texture : targets_) {
            ResourceManager::instance().destroy_texture(texture);
        }
        settle_deleted_programs();
        EXPECT_EQ(ResourceManager::instance().texture_count(), textures_before_);
        EXPECT_EQ(ResourceManager::instance().buffer_count(), buffers_before_);
        const auto live = test::count_live_gl_objects();
        EXPECT_EQ(live.textures, live_before_.textures) << "leaked textures";
        EXPECT_EQ(live.buffers, live_before_.buffers) << "leaked buffers";
        EXPECT_EQ(live.vertex_arrays, live_before_.vertex_arrays) << "leaked vertex arrays";
        EXPECT_EQ(live.framebuffers, live_before_.framebuffers) << "leaked framebuffers";
        EXPECT_EQ(live.programs, live_before_.programs) << "leaked programs";
        EXPECT_EQ(live.shaders, live_before_.shaders) << "leaked shader objects";
        EXPECT_EQ(live.samplers, live_before_.samplers) << "leaked samplers";
        test::GlTest::TearDown();
    }

    GLuint make_target(uint32_t width = kSize, uint32_t height = kSize) {
        const GLuint texture =
            ResourceManager::instance().create_texture(width, height, TextureFormat::RGBA32F);
        targets_.push_back(texture);
        return texture;
    }

    static void clear_window(const glm::vec4& color) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kWindowSize, kWindowSize);
        glClearColor(color.r, color.g, color.b, color.a);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    Scene scene_;
    std::vector<GLuint> targets_;
    test::LiveGlObjects live_before_;
    size_t textures_before_ = 0;
    size_t buffers_before_ = 0;
};

GLuint storage_binding(GLuint index) {
    GLint name = 0;
    glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, index, &name);
    return static_cast<GLuint>(name);
}

}  // namespace
}  // namespace slv
