/*
 * Loads the built-in programs through a ShaderManager, then sets the listed uniforms on each and
 * fails on whatever gets logged meanwhile. One helper does the setting and log checking for a
 * single program. The main check calls it for the G-buffer, blit, ray-tracing and denoise
 * programs, then for seven reduced ray-tracing variants that it compiles itself. The work group
 * sizes of the two compute programs are read back last. A current GL context is needed throughout.
 */
#pragma once

// Checks shared by the current- and earlier-revision shader tests: the
// built-in programs load from the staged shader tree and hold every uniform
// the passes set, so no pass logs a missing uniform.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "core/shader_manager.h"
#include "core/tracing_program_variants.h"
#include "resource/shader.h"
#include "support/gl_test_environment.h"
#include "support/log_capture.h"
#include "util/gl.h"

namespace slv::test {

// Sets each named uniform (with a harmless value) and expects no
// "not found" warning for it.
inline void expect_uniforms_present(const Shader& shader, const std::vector<std::string>& ints,
                                    const std::vector<std::string>& uints,
                                    const std::vector<std::string>& floats,
                                    const std::vector<std::string>& vec3s,
                                    const std::vector<std::string>& mat4s) {
    // Made current before the capture starts, so only lines logged by the setters below can count
    // against the shader.
    shader.use();
    LogCapture log;
    for (const auto& name : ints) shader.set_int(name, 0);
    for (const auto& name : uints) shader.set_uint(name, 0u);
    for (const auto& name : floats) shader.set_float(name, 0.0f);
    for (const auto& name : vec3s) shader.set_vec3(name, glm::vec3(0.0f));
    for (const auto& name : mat4s) shader.set_mat4(name, glm::mat4(1.0f));
    // Any captured line is a failure, whatever its wording, so a GL error logged by a setter would
    // show up here too.
    for (const auto& line : log.lines()) {
        ADD_FAILURE() << "unexpected log line: " << line;
    }
}

// The fatal assertions return from this function only; a test that calls it carries on after the
// call unless it checks for failure itself.
inline void expect_builtin_shaders_honour_contract() {
    ShaderManager manager;
    {
        // This capture ends with its block, before expect_uniforms_present opens captures of its
        // own.
        LogCapture log;
        ASSERT_TRUE(manager.initialize());
        EXPECT_FALSE(log.contains("failed")) << log.stop();
        EXPECT_FALSE(log.contains("not found")) << log.stop();
    }
    // Each pointer is tested before is_valid(), and these checks are fatal because the programs
    // are dereferenced below.
    ASSERT_TRUE(manager.get_gbuffer_shader() && manager.get_gbuffer_shader()->is_valid());
    ASSERT_TRUE(manager.get_screen_blit_shader() && manager.get_screen_blit_shader()->is_valid());
    ASSERT_TRUE(manager.get_raytracing_shader() && manager.get_raytracing_shader()->is_valid());
    ASSERT_TRUE(manager.get_denoise_shader() && manager.get_denoise_shader()->is_valid());

    expect_uniforms_present(*manager.get_gbuffer_shader(), {"u_albedo_map", "u_has_albedo_map"},
                            {"u_material_id", "u_material_type"},
                            {"u_metallic", "u_roughness", "u_ior"}, {"u_albedo"},
                            {"u_view", "u_projection", "u_model"});
    expect_uniforms_present(*manager.get_screen_blit_shader(), {"u_texture"}, {}, {"u_exposure"},
                            {}, {});
    expect_uniforms_present(*manager.get_raytracing_shader(),
                            {"u_use_bvh", "u_enable_accumulation", "u_enable_textures"},
                            {"u_bvh_node_count", "u_frame_count", "u_samples_per_pixel",
                             "u_max_depth", "u_light_count"},
                            {}, {}, {"u_inv_view_projection"});
    expect_uniforms_present(*manager.get_denoise_shader(), {"u_radius", "u_has_history"}, {},
                            {"u_temporal_weight"}, {}, {});
    // The ray-tracing program's variants for scenes that lack texture maps,
    // an environment or dielectrics: the same uniforms but those that switch
    // what they compiled out.
    for (int absent = 1; absent < 8; ++absent) {
        // Each bit of absent takes one feature away: 5 is binary 101, so texture maps and
        // dielectrics go and the environment stays. The loop starts at 1 because 0 would take
        // nothing away.
        TracingProgramVariants::Features features;
        features.texture_maps = (absent & 1) == 0;
        features.environment = (absent & 2) == 0;
        features.dielectrics = (absent & 4) == 0;
        SCOPED_TRACE(::testing::Message() << "variant " << absent);
        Shader variant;
        ASSERT_TRUE(variant.load_compute(ShaderManager::kRayTracingProgramPath,
                                         TracingProgramVariants::defines_for(features)));
        // This list leaves out u_enable_textures, which the full program is checked for above: a
        // variant without texture maps lacks it, and setting it would log a line.
        expect_uniforms_present(variant, {"u_use_bvh", "u_enable_accumulation"},
                                {"u_bvh_node_count", "u_frame_count", "u_samples_per_pixel",
                                 "u_max_depth", "u_light_count"},
                                {}, {}, {"u_inv_view_projection"});
        // A location of -1 means the linked program has no such active uniform. The check runs
        // both ways: variant 2 must still have u_enable_textures but must have lost
        // u_environment_mode.
        EXPECT_EQ(glGetUniformLocation(variant.get_program(), "u_enable_textures") == -1,
                  !features.texture_maps);
        EXPECT_EQ(glGetUniformLocation(variant.get_program(), "u_environment_mode") == -1,
                  !features.environment);
    }

    GLint local_size[3] = {};
    // The query fills three integers, x, y and z. The size has to agree with the number of groups
    // dispatched: at 16 by 16, an 800 by 800 image takes 50 by 50 groups, and a smaller local size
    // would leave pixels untouched.
    glGetProgramiv(manager.get_raytracing_shader()->get_program(), GL_COMPUTE_WORK_GROUP_SIZE,
                   local_size);
    EXPECT_EQ(local_size[0], 16);
    EXPECT_EQ(local_size[1], 16);
    EXPECT_EQ(local_size[2], 1);
    glGetProgramiv(manager.get_denoise_shader()->get_program(), GL_COMPUTE_WORK_GROUP_SIZE,
                   local_size);
    EXPECT_EQ(local_size[0], 16);
    EXPECT_EQ(local_size[1], 16);
    EXPECT_EQ(local_size[2], 1);
}

}  // namespace slv::test
