// Leak accounting for a whole renderer life: every GL object and every
// registry entry the renderer creates is gone again after shutdown, and the
// scene's own objects are gone once the scene is destroyed. Counts are taken
// against the state before each step, so the test holds whatever else the
// binary's context contains.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <glm/glm.hpp>

#include "core/renderer.h"
#include "resource/resource_manager.h"
#include "resource/texture.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "support/gl_test_environment.h"

namespace slv {
namespace {

using test::LiveGlObjects;

struct RegistryCounts {
    size_t textures = 0;
    size_t buffers = 0;
    size_t framebuffers = 0;
    size_t vertex_arrays = 0;
    size_t samplers = 0;
};

RegistryCounts registry_counts() {
    const ResourceManager& rm = ResourceManager::instance();
    return {rm.texture_count(), rm.buffer_count(), rm.framebuffer_count(), rm.vertex_array_count(),
            rm.sampler_count()};
}

// Makes a throwaway compute program current once and deletes it again.
// Mesa (22.3 llvmpipe) keeps a reference to the last vertex/fragment program
// used after a compute dispatch, even after glUseProgram(0), until another
// compute program is made current: the blit program of a frame would count
// as live although the engine deleted it (its delete status is true).
void drop_driver_program_references() {
    const char* source = "#version 430 core\nlayout(local_size_x = 1) in;\nvoid main() {}\n";
    const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    const GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    glDeleteShader(shader);
    glUseProgram(program);
    glUseProgram(0);
    glDeleteProgram(program);
}

// Live GL objects once nothing is current: a deleted program lives on while
// it is in use, and a frame leaves the blit program in use.
LiveGlObjects live_objects() {
    glUseProgram(0);
    drop_driver_program_references();
    glFinish();
    return test::count_live_gl_objects();
}

void expect_same(const LiveGlObjects& actual, const LiveGlObjects& expected, const char* when) {
    EXPECT_EQ(actual.buffers, expected.buffers) << when;
    EXPECT_EQ(actual.textures, expected.textures) << when;
    EXPECT_EQ(actual.vertex_arrays, expected.vertex_arrays) << when;
    EXPECT_EQ(actual.framebuffers, expected.framebuffers) << when;
    EXPECT_EQ(actual.programs, expected.programs) << when;
    EXPECT_EQ(actual.shaders, expected.shaders) << when;
    EXPECT_EQ(actual.samplers, expected.samplers) << when;
}

void expect_same(const RegistryCounts& actual, const RegistryCounts& expected, const char* when) {
    EXPECT_EQ(actual.textures, expected.textures) << when;
    EXPECT_EQ(actual.buffers, expected.buffers) << when;
    EXPECT_EQ(actual.framebuffers, expected.framebuffers) << when;
    EXPECT_EQ(actual.vertex_arrays, expected.vertex_arrays) << when;
    EXPECT_EQ(actual.samplers, expected.samplers) << when;
}

std::shared_ptr<Mesh> make_quad(const glm::vec3& origin, const glm::vec3& u, const glm::vec3& v,
                                uint32_t material) {
    const glm::vec3 normal = glm::normalize(glm::cross(u, v));
    const glm::vec3 corners[4] = {origin, origin + u, origin + u + v, origin + v};
    const glm::vec2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::vector<Vertex> vertices;
    for (int i = 0; i < 4; ++i) {
        Vertex vertex;
        vertex.position = corners[i];
        vertex.normal = normal;
        vertex.tex_coord = uvs[i];
        vertex.tangent = glm::normalize(u);
        vertices.push_back(vertex);
    }
    auto mesh = std::make_shared<Mesh>();
    mesh->set_vertices(vertices);
    mesh->set_indices({0, 1, 2, 0, 2, 3});
    mesh->set_material(material);
    return mesh;
}

std::shared_ptr<Texture> make_texture(uint32_t size, glm::u8vec4 colour) {
    auto texture = std::make_shared<Texture>();
    const std::vector<glm::u8vec4> texels(size_t{size} * size, colour);
    EXPECT_TRUE(texture->create(size, size, TextureFormat::RGBA8));
    EXPECT_TRUE(texture->upload(texels.data(), size, size, TextureFormat::RGBA8));
    return texture;
}

// A floor, a back wall with albedo and roughness maps, an emissive ceiling
// panel, a mirror, one point light and a camera: every kind of scene data the
// ray tracer uploads (BVH, materials, lights, texture arrays) and caustics
// for its light tracer.
std::unique_ptr<Scene> make_scene() {
    auto scene = std::make_unique<Scene>();
    auto plain = std::make_shared<Material>();
    plain->set_albedo({0.7f, 0.7f, 0.7f});
    auto textured = std::make_shared<Material>();
    textured->set_albedo_texture(make_texture(8, {200, 40, 40, 255}));
    textured->set_roughness_texture(make_texture(4, {128, 128, 128, 255}));
    auto emitter = std::make_shared<Material>();
    emitter->set_emission({4.0f, 4.0f, 4.0f});
    const uint32_t plain_index = scene->add_material(plain);
    const uint32_t textured_index = scene->add_material(textured);
    const uint32_t emitter_index = scene->add_material(emitter);
    auto mirror = std::make_shared<Material>();
    mirror->set_type(MaterialType::Metal);
    mirror->set_metallic(1.0f);
    mirror->set_roughness(0.0f);
    const uint32_t mirror_index = scene->add_material(mirror);

    scene->add_mesh(make_quad({-1, -1, -1}, {2, 0, 0}, {0, 0, 2}, plain_index));
    scene->add_mesh(make_quad({-1, -1, -1}, {0, 2, 0}, {2, 0, 0}, textured_index));
    scene->add_mesh(make_quad({-0.3f, 0.99f, -0.3f}, {0.6f, 0, 0}, {0, 0, 0.6f}, emitter_index));
    scene->add_mesh(make_quad({0.5f, -1, -0.5f}, {0.4f, 0, 0.4f}, {0, 1, 0}, mirror_index));
    for (const auto& mesh : scene->get_meshes()) {
        EXPECT_TRUE(mesh->upload_to_gpu());
    }

    auto light = std::make_shared<Light>();
    light->set_position({0.0f, 0.8f, 0.0f});
    light->set_intensity(2.0f);
    scene->add_light(light);

    auto camera = std::make_shared<Camera>();
    camera->set_perspective(45.0f, 1.0f, 0.1f, 100.0f);
    camera->set_position({0.0f, 0.0f, 3.0f});
    camera->set_target({0.0f, 0.0f, 0.0f});
    scene->set_camera(camera);
    return scene;
}

RendererConfig small_config() {
    RendererConfig config;
    config.width = 32;
    config.height = 32;
    config.enable_denoiser = true;
    return config;
}

// Ten frames, a resize, three camera moves: the life of a demo run.
void run_frames(Renderer& renderer, Scene& scene) {
    for (int frame = 0; frame < 10; ++frame) {
        renderer.render(scene, 0);
    }
    renderer.resize(40, 24);
    renderer.render(scene, 0);
    for (int move = 1; move <= 3; ++move) {
        scene.get_camera()->set_position({0.2f * static_cast<float>(move), 0.1f, 3.0f});
        renderer.notify_scene_changed(scene);
        renderer.render(scene, 0);
    }
}

class LeakAccountingTest : public test::GlTest {};

TEST_F(LeakAccountingTest, RendererAndSceneReleaseEverythingTheyCreated) {
    const LiveGlObjects before_scene = live_objects();
    const RegistryCounts registry_before_scene = registry_counts();
    {
        std::unique_ptr<Scene> scene = make_scene();
        const LiveGlObjects with_scene = live_objects();
        const RegistryCounts registry_with_scene = registry_counts();
        ASSERT_GT(with_scene.total(), before_scene.total()) << "the scene created no GL object";

        {
            Renderer renderer(small_config());
            ASSERT_TRUE(renderer.initialize());
            run_frames(renderer, *scene);
            EXPECT_GT(live_objects().total(), with_scene.total());
            EXPECT_GT(live_objects().samplers, with_scene.samplers)
                << "the texture arrays' sampler";
            renderer.shutdown();
            expect_same(live_objects(), with_scene, "after shutdown");
            expect_same(registry_counts(), registry_with_scene, "registry after shutdown");

            // A second life on the same renderer, ended by the destructor.
            ASSERT_TRUE(renderer.initialize());
            run_frames(renderer, *scene);
        }
        expect_same(live_objects(), with_scene, "after the renderer's destructor");
        expect_same(registry_counts(), registry_with_scene, "registry after the destructor");
    }
    expect_same(live_objects(), before_scene, "after the scene is gone");
    expect_same(registry_counts(), registry_before_scene, "registry after the scene is gone");
}

}  // namespace
}  // namespace slv
