/*
 * Lets a test run the tracer's real dispatch path with a cheap program and then check what reached
 * OpenGL. TracerRig wires a tracer, a G-buffer, the probe program and an output texture together;
 * its trace() zeroes the counters first, and the test then reads them through the rig's probe.
 * Uniform values and bindings are queried from the GL state that the trace leaves behind, so those
 * checks belong after it and before other GL work. Everything here needs a current GL context, and
 * setup failures are recorded with non-fatal expectations, so execution goes on after one.
 */
#pragma once

// Shared by the ray tracer tests of both engine revisions: a probe compute
// program that stands in for the ray-tracing shader (same work-group size,
// every uniform of the binding contract active, work groups counted into
// storage buffer 5), a small triangle scene and GL state queries.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "core/gbuffer.h"
#include "core/raytracer.h"
#include "resource/resource_manager.h"
#include "resource/shader.h"
#include "resource/texture.h"
#include "scene/material.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "support/gl_readback.h"
#include "support/gl_test_environment.h"

namespace slv::test {

// Must match the literal binding in the probe source, which is not generated from this constant.
inline constexpr GLuint kProbeBinding = 5;

// Every uniform is folded into one value written by a single invocation, so
// none of them is optimised away and glGetUniform* can read each one back.
inline const char* kProbeSource = R"(#version 430
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform bool u_use_bvh;
uniform uint u_bvh_node_count;
uniform uint u_frame_count;
uniform uint u_samples_per_pixel;
uniform uint u_max_depth;
uniform uint u_light_count;
uniform bool u_enable_accumulation;
uniform bool u_enable_textures;
uniform mat4 u_inv_view_projection;
uniform uint u_emitter_count;
uniform float u_emitter_inv_power;
uniform uint u_environment_mode;
uniform vec3 u_environment_radiance;
layout(std430, binding = 5) buffer Probe {
    uint work_groups;
    uvec3 num_work_groups;
    uint folded;
};
void main() {
    if (gl_LocalInvocationIndex == 0u) {
        atomicAdd(work_groups, 1u);
    }
    if (gl_GlobalInvocationID.xy == uvec2(0u)) {
        num_work_groups = gl_NumWorkGroups;
        folded = uint(u_use_bvh) + u_bvh_node_count + u_frame_count + u_samples_per_pixel +
                 u_max_depth + u_light_count + uint(u_enable_accumulation) +
                 uint(u_enable_textures) + floatBitsToUint(u_inv_view_projection[3][3]) +
                 u_emitter_count + floatBitsToUint(u_emitter_inv_power) + u_environment_mode +
                 floatBitsToUint(u_environment_radiance.x + u_environment_radiance.y +
                                 u_environment_radiance.z);
    }
}
)";

struct ProbeCounts {
    // One invocation per work group adds 1, so this accumulates over dispatches, while
    // num_work_groups is overwritten by each. A single 3 by 2 by 1 dispatch after a reset gives 6
    // here and (3, 2, 1) below.
    uint32_t work_groups = 0;
    glm::uvec3 num_work_groups{0};
};

inline std::shared_ptr<Shader> make_probe_shader() {
    auto shader = std::make_shared<Shader>();
    // A failed compile marks the test as failed but still returns the shader object.
    EXPECT_TRUE(shader->compile_compute(kProbeSource));
    return shader;
}

// The probe's counter buffer at binding 5; zero it before a trace.
class ProbeBuffer {
  public:
    ProbeBuffer() {
        glGenBuffers(1, &buffer_);
        // glGenBuffers only reserves a name; reset() gives it a store and binds it.
        reset();
    }
    ~ProbeBuffer() { glDeleteBuffers(1, &buffer_); }
    // The destructor deletes the GL name, so a copy would delete it a second time.
    ProbeBuffer(const ProbeBuffer&) = delete;
    ProbeBuffer& operator=(const ProbeBuffer&) = delete;

    void reset() const {
        // Eight words cover the whole std430 block: the counter in word 0, padding in 1 to 3, the
        // uvec3 in 4 to 6 and the folded value in word 7.
        const uint32_t zeros[8] = {};
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer_);
        glBufferData(GL_SHADER_STORAGE_BUFFER, sizeof(zeros), zeros, GL_DYNAMIC_READ);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        // Rebinding on each reset restores the probe if something else took the index. This call
        // also sets the general storage buffer target, so the buffer is still bound there on
        // return.
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kProbeBinding, buffer_);
    }
    ProbeCounts read() const {
        // Shader storage writes are not automatically visible to later buffer reads such as
        // glGetBufferSubData, so the barrier has to come before the readback.
        glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        const auto words = read_buffer<uint32_t>(buffer_, 8);
        // std430: uvec3 aligns to 16 bytes, so it starts at word 4.
        return {words[0], glm::uvec3(words[4], words[5], words[6])};
    }

  private:
    GLuint buffer_ = 0;
};

// GL state queries.
struct ImageBinding {
    GLint name = 0;
    // A successful query cannot return -1 for the level, layered flag or layer, so a leftover
    // default shows that nothing was written.
    GLint level = -1;
    GLint layered = -1;
    GLint layer = -1;
    GLint access = 0;
    GLint format = 0;
};

inline ImageBinding image_binding(GLuint unit) {
    ImageBinding b;
    glGetIntegeri_v(GL_IMAGE_BINDING_NAME, unit, &b.name);
    glGetIntegeri_v(GL_IMAGE_BINDING_LEVEL, unit, &b.level);
    glGetIntegeri_v(GL_IMAGE_BINDING_LAYERED, unit, &b.layered);
    glGetIntegeri_v(GL_IMAGE_BINDING_LAYER, unit, &b.layer);
    glGetIntegeri_v(GL_IMAGE_BINDING_ACCESS, unit, &b.access);
    glGetIntegeri_v(GL_IMAGE_BINDING_FORMAT, unit, &b.format);
    return b;
}

inline GLint storage_binding(GLuint index) {
    GLint name = 0;
    glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, index, &name);
    return name;
}

// Size in bytes of a buffer's store, as OpenGL holds it.
inline GLint buffer_size(GLint buffer) {
    GLint size = 0;
    // Replaces the general storage buffer binding and leaves it at 0; the indexed bindings that
    // tests inspect are untouched.
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(buffer));
    glGetBufferParameteriv(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return size;
}

inline GLint texture_array_on_unit(GLuint unit) {
    return binding_on_unit(unit, GL_TEXTURE_BINDING_2D_ARRAY);
}

inline GLint uniform_location(const Shader& shader, const char* name) {
    // The location is -1 for a name that is missing or optimised out. The getters below then raise
    // a GL error and return their initial value, which is why each starts from a conspicuous one.
    const GLint location = glGetUniformLocation(shader.get_program(), name);
    EXPECT_GE(location, 0) << name << " is not an active uniform of the program";
    return location;
}

inline uint32_t uniform_uint(const Shader& shader, const char* name) {
    GLuint value = 0xdeadbeefu;
    glGetUniformuiv(shader.get_program(), uniform_location(shader, name), &value);
    return value;
}

// Also serves bool uniforms, which OpenGL converts to integers.
inline int32_t uniform_int(const Shader& shader, const char* name) {
    GLint value = -12345;
    glGetUniformiv(shader.get_program(), uniform_location(shader, name), &value);
    return value;
}

inline float uniform_float(const Shader& shader, const char* name) {
    float value = -12345.0f;
    glGetUniformfv(shader.get_program(), uniform_location(shader, name), &value);
    return value;
}

inline glm::vec3 uniform_vec3(const Shader& shader, const char* name) {
    glm::vec3 value(-12345.0f);
    glGetUniformfv(shader.get_program(), uniform_location(shader, name), &value[0]);
    return value;
}

inline glm::mat4 uniform_mat4(const Shader& shader, const char* name) {
    glm::mat4 value(0.0f);
    // Both glm and OpenGL order the 16 floats by column, so no transpose is needed.
    glGetUniformfv(shader.get_program(), uniform_location(shader, name), &value[0][0]);
    return value;
}

// A mesh of `count` small triangles spread along x.
inline std::shared_ptr<Mesh> make_triangles_mesh(int count, uint32_t material = 0) {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    for (int i = 0; i < count; ++i) {
        // Triangles are 1 wide and start 2 apart, leaving gaps: triangle 3 spans x = 6 to 7.
        const float x = static_cast<float>(i) * 2.0f;
        for (const glm::vec3& p :
             {glm::vec3(x, 0, 0), glm::vec3(x + 1, 0, 0), glm::vec3(x, 1, 0)}) {
            Vertex v;
            v.position = p;
            // Agrees with the counter-clockwise winding of the three points seen from +z.
            v.normal = glm::vec3(0, 0, 1);
            v.tangent = glm::vec3(1, 0, 0);
            // Taken before the push, so it is the new vertex's own index. No vertices are shared:
            // triangle 1 uses 3, 4 and 5.
            indices.push_back(static_cast<uint32_t>(vertices.size()));
            vertices.push_back(v);
        }
    }
    auto mesh = std::make_shared<Mesh>();
    mesh->set_vertices(vertices);
    mesh->set_indices(indices);
    mesh->set_material(material);
    return mesh;
}

// A 2D RGBA8 texture of one colour.
inline std::shared_ptr<Texture> make_solid_texture(uint32_t width, uint32_t height,
                                                   glm::u8vec4 colour) {
    auto texture = std::make_shared<Texture>();
    // Widening before the multiplication keeps the texel count from wrapping in 32 bits.
    const std::vector<glm::u8vec4> texels(static_cast<size_t>(width) * height, colour);
    EXPECT_TRUE(texture->create(width, height, TextureFormat::RGBA8));
    EXPECT_TRUE(texture->upload(texels.data(), width, height, TextureFormat::RGBA8));
    return texture;
}

// The colour of texel (0, 0) of every layer of a 2D array texture.
inline std::vector<glm::u8vec4> first_texel_of_layers(GLuint array) {
    const glm::ivec3 size = texture_size(array, GL_TEXTURE_2D_ARRAY);
    const auto texels = read_texture_rgba8(array, GL_TEXTURE_2D_ARRAY);
    std::vector<glm::u8vec4> result;
    for (int layer = 0; layer < size.z; ++layer) {
        // Layers follow one another in the readback, so each starts width * height texels after
        // the last: in a 4 by 2 array, layer 3 begins at texel 24.
        result.push_back(texels[static_cast<size_t>(layer) * size.x * size.y]);
    }
    return result;
}

// A ray tracer driven by the probe program over a G-buffer and an output
// texture of its size.
class TracerRig {
  public:
    TracerRig(uint32_t width, uint32_t height, RayTracerConfig config = {})
        : tracer(width, height, config), gbuffer(width, height), shader(make_probe_shader()) {
        EXPECT_TRUE(gbuffer.initialize());
        EXPECT_TRUE(tracer.initialize(shader));
        output = ResourceManager::instance().create_texture(width, height, TextureFormat::RGBA32F);
    }
    // Runs before the members are destroyed, so the output texture goes while the tracer and
    // G-buffer still exist.
    ~TracerRig() { ResourceManager::instance().destroy_texture(output); }
    TracerRig(const TracerRig&) = delete;
    TracerRig& operator=(const TracerRig&) = delete;

    void trace(const Scene& scene) {
        // Without this, the counts of an earlier trace would be added to this one's.
        probe.reset();
        tracer.trace(scene, gbuffer, output);
    }

    // Members are constructed in this order, whatever the initialiser list says, and destroyed in
    // reverse.
    RayTracer tracer;
    GBuffer gbuffer;
    std::shared_ptr<Shader> shader;
    ProbeBuffer probe;
    uint32_t output = 0;
};

}  // namespace slv::test
