#include <new>

#include "core/gpu_material.h"
#include "raytracer_fixture.h"
#include "support/log_capture.h"

namespace slv::test {
namespace {

const glm::u8vec4 kRed{255, 0, 0, 255};
const glm::u8vec4 kGreen{0, 255, 0, 255};
const glm::u8vec4 kBlue{0, 0, 255, 255};
const glm::u8vec4 kGrey{128, 128, 128, 255};

class TextureArraysTest : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        scene.add_mesh(make_triangles_mesh(1));
        rig = std::make_unique<TracerRig>(16, 16);
    }
    void TearDown() override {
        rig.reset();
        GlTest::TearDown();
    }

    std::shared_ptr<Material> add_material() {
        auto material = std::make_shared<Material>();
        scene.add_material(material);
        return material;
    }
    uint32_t array(TextureSlot slot) const { return rig->tracer.get_texture_array(slot); }
    // The layer value the tracer packs for `material` in `slot`.
    int32_t layer(const Material& material, TextureSlot slot) const {
        return rig->tracer.get_texture_layer(material, slot);
    }
    std::vector<GPUMaterial> uploaded() const {
        return read_buffer<GPUMaterial>(rig->tracer.get_material_buffer(),
                                        scene.get_materials().size());
    }

    Scene scene;
    std::unique_ptr<TracerRig> rig;
};

TEST_F(TextureArraysTest, DistinctTexturesBecomeLayersInOrderOfFirstUse) {
    const auto a = make_solid_texture(4, 4, kRed);
    const auto b = make_solid_texture(4, 4, kGreen);
    auto m0 = add_material();
    auto m1 = add_material();
    auto m2 = add_material();
    m0->set_albedo_texture(a);
    m1->set_albedo_texture(b);
    m2->set_albedo_texture(a);
    rig->trace(scene);

    EXPECT_EQ(layer(*m0, TextureSlot::Albedo), 1);
    EXPECT_EQ(layer(*m1, TextureSlot::Albedo), 2);
    EXPECT_EQ(layer(*m2, TextureSlot::Albedo), 1);
    const uint32_t albedo = array(TextureSlot::Albedo);
    ASSERT_NE(albedo, 0u);
    EXPECT_EQ(texture_array_on_unit(10), static_cast<GLint>(albedo));
    EXPECT_EQ(texture_size(albedo, GL_TEXTURE_2D_ARRAY), glm::ivec3(4, 4, 2));
    EXPECT_EQ(rig->tracer.get_texture_layer_count(TextureSlot::Albedo), 2u);
    EXPECT_EQ(first_texel_of_layers(albedo), (std::vector<glm::u8vec4>{kRed, kGreen}));
    for (GLuint unit = 11; unit <= 15; ++unit) {
        EXPECT_EQ(texture_array_on_unit(unit), 0) << "unit " << unit;
    }
    EXPECT_EQ(uniform_int(*rig->shader, "u_enable_textures"), 1);
    // The layer values reach the GPU on the same frame.
    const auto records = uploaded();
    EXPECT_EQ(records[0].texture_layers[0], 1);
    EXPECT_EQ(records[1].texture_layers[0], 2);
    EXPECT_EQ(records[2].texture_layers[0], 1);
    for (const auto& material : {m0, m1, m2}) {
        EXPECT_EQ(material->get_texture_layer(TextureSlot::Albedo), 0)
            << "the layers go to the records, not back into the scene's materials";
    }
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
}

TEST_F(TextureArraysTest, EachSlotHasItsOwnArrayOnItsOwnUnit) {
    auto m = add_material();
    std::vector<std::shared_ptr<Texture>> textures;
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        const auto value = static_cast<uint8_t>(40 * slot);
        textures.push_back(make_solid_texture(2, 2, {value, value, value, 255}));
        m->set_texture(static_cast<TextureSlot>(slot), textures.back());
    }
    rig->trace(scene);
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const uint32_t name = array(static_cast<TextureSlot>(slot));
        ASSERT_NE(name, 0u);
        EXPECT_EQ(texture_array_on_unit(10 + slot), static_cast<GLint>(name));
        const auto value = static_cast<uint8_t>(40 * slot);
        EXPECT_EQ(first_texel_of_layers(name),
                  (std::vector<glm::u8vec4>{{value, value, value, 255}}));
        EXPECT_EQ(layer(*m, static_cast<TextureSlot>(slot)), 1);
    }
}

// Only the slot whose set changed is copied again: a pixel change in an
// albedo texture already in the set is not picked up, the new roughness
// texture is.
TEST_F(TextureArraysTest, ReplacingOneRoughnessTextureRebuildsOnlyThatSlot) {
    const auto albedo = make_solid_texture(4, 4, kRed);
    auto m = add_material();
    m->set_albedo_texture(albedo);
    m->set_roughness_texture(make_solid_texture(4, 4, kGrey));
    rig->trace(scene);
    const uint32_t albedo_array = array(TextureSlot::Albedo);

    const std::vector<glm::u8vec4> blue(16, kBlue);
    ASSERT_TRUE(albedo->upload(blue.data(), 4, 4, TextureFormat::RGBA8));
    m->set_roughness_texture(make_solid_texture(4, 4, kGreen));
    rig->trace(scene);

    EXPECT_EQ(array(TextureSlot::Albedo), albedo_array);
    EXPECT_EQ(first_texel_of_layers(albedo_array), (std::vector<glm::u8vec4>{kRed}));
    EXPECT_EQ(first_texel_of_layers(array(TextureSlot::Roughness)),
              (std::vector<glm::u8vec4>{kGreen}));
    EXPECT_EQ(texture_array_on_unit(10), static_cast<GLint>(albedo_array));
    EXPECT_EQ(texture_array_on_unit(13), static_cast<GLint>(array(TextureSlot::Roughness)));
}

// A texture freed and a new one built at the same address hash alike; the
// array must still be rebuilt from the new texture.
alignas(std::max_align_t) unsigned char g_texture_storage[sizeof(Texture)];

std::shared_ptr<Texture> solid_texture_in_storage(glm::u8vec4 colour) {
    std::shared_ptr<Texture> texture(new (g_texture_storage) Texture(),
                                     [](Texture* t) { t->~Texture(); });
    const std::vector<glm::u8vec4> texels(4, colour);
    EXPECT_TRUE(texture->create(2, 2, TextureFormat::RGBA8));
    EXPECT_TRUE(texture->upload(texels.data(), 2, 2, TextureFormat::RGBA8));
    return texture;
}

TEST_F(TextureArraysTest, NewTextureAtAFreedTexturesAddressIsNotMistakenForIt) {
    auto m = add_material();
    m->set_albedo_texture(solid_texture_in_storage(kRed));
    rig->trace(scene);
    ASSERT_EQ(first_texel_of_layers(array(TextureSlot::Albedo)), (std::vector<glm::u8vec4>{kRed}));

    m->set_albedo_texture(nullptr);  // frees the red texture
    auto green = solid_texture_in_storage(kGreen);
    ASSERT_EQ(static_cast<void*>(green.get()), static_cast<void*>(g_texture_storage));
    m->set_albedo_texture(green);
    rig->trace(scene);
    EXPECT_EQ(first_texel_of_layers(array(TextureSlot::Albedo)),
              (std::vector<glm::u8vec4>{kGreen}));
    EXPECT_EQ(layer(*m, TextureSlot::Albedo), 1);
}

TEST_F(TextureArraysTest, MaterialThatDropsItsTextureGetsLayerZero) {
    const auto a = make_solid_texture(4, 4, kRed);
    auto m0 = add_material();
    auto m1 = add_material();
    m0->set_albedo_texture(a);
    m0->set_normal_texture(make_solid_texture(4, 4, kBlue));
    m1->set_albedo_texture(a);
    rig->trace(scene);
    ASSERT_EQ(layer(*m0, TextureSlot::Albedo), 1);

    // The albedo set is still (a), so its array stays; m0 just no longer uses it.
    m0->set_albedo_texture(nullptr);
    rig->trace(scene);
    EXPECT_EQ(layer(*m0, TextureSlot::Albedo), 0);
    EXPECT_EQ(layer(*m1, TextureSlot::Albedo), 1);
    EXPECT_EQ(uploaded()[0].texture_layers[0], 0);
    EXPECT_EQ(uniform_uint(*rig->shader, "u_frame_count"), 0u) << "the material bytes changed";
}

TEST_F(TextureArraysTest, LastTextureGoneFreesTheArraysAndClearsLayers) {
    auto m = add_material();
    m->set_albedo_texture(make_solid_texture(4, 4, kRed));
    rig->trace(scene);
    ASSERT_NE(array(TextureSlot::Albedo), 0u);

    m->set_albedo_texture(nullptr);
    rig->trace(scene);
    EXPECT_EQ(array(TextureSlot::Albedo), 0u);
    EXPECT_EQ(rig->tracer.get_texture_layer_count(TextureSlot::Albedo), 0u);
    EXPECT_EQ(layer(*m, TextureSlot::Albedo), 0);
    EXPECT_EQ(uploaded()[0].texture_layers[0], 0);
    EXPECT_EQ(uniform_int(*rig->shader, "u_enable_textures"), 0);
}

TEST_F(TextureArraysTest, UntexturedSceneBuildsAndBindsNothing) {
    add_material();
    for (GLuint unit = 10; unit <= 15; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    rig->trace(scene);
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        EXPECT_EQ(array(static_cast<TextureSlot>(slot)), 0u);
        EXPECT_EQ(texture_array_on_unit(10 + slot), 0);
    }
    EXPECT_EQ(uniform_int(*rig->shader, "u_enable_textures"), 0);
}

TEST_F(TextureArraysTest, TextureWithoutGlObjectDoesNotCountButTurnsTexturesOn) {
    auto m = add_material();
    m->set_albedo_texture(std::make_shared<Texture>());
    rig->trace(scene);
    EXPECT_EQ(array(TextureSlot::Albedo), 0u);
    EXPECT_EQ(layer(*m, TextureSlot::Albedo), 0);
    EXPECT_EQ(uniform_int(*rig->shader, "u_enable_textures"), 1);
}

// Every layer has the first texture's size; a texture of another size is
// left out with one warning instead of being copied out of bounds.
TEST_F(TextureArraysTest, TextureOfAnotherSizeIsLeftOutWithOneWarning) {
    auto m0 = add_material();
    auto m1 = add_material();
    m0->set_albedo_texture(make_solid_texture(4, 4, kRed));
    m1->set_albedo_texture(make_solid_texture(8, 8, kGreen));
    LogCapture log;
    rig->trace(scene);
    rig->trace(scene);
    EXPECT_EQ(log.count("left out of texture array"), 1);
    EXPECT_EQ(texture_size(array(TextureSlot::Albedo), GL_TEXTURE_2D_ARRAY), glm::ivec3(4, 4, 1));
    EXPECT_EQ(layer(*m0, TextureSlot::Albedo), 1);
    EXPECT_EQ(layer(*m1, TextureSlot::Albedo), 0);
}

// A new tracer builds every array on its first frame even though another
// tracer already built them for the same scene.
TEST_F(TextureArraysTest, FirstFrameOfANewTracerBuildsEverySlot) {
    auto m = add_material();
    m->set_albedo_texture(make_solid_texture(4, 4, kRed));
    rig->trace(scene);
    TracerRig second(16, 16);
    second.trace(scene);
    const uint32_t name = second.tracer.get_texture_array(TextureSlot::Albedo);
    ASSERT_NE(name, 0u);
    EXPECT_EQ(first_texel_of_layers(name), (std::vector<glm::u8vec4>{kRed}));

    rig->tracer.release();
    ASSERT_TRUE(rig->tracer.initialize(rig->shader));
    rig->trace(scene);
    EXPECT_NE(array(TextureSlot::Albedo), 0u) << "a re-initialised tracer builds again";
}

// The tracer picks mip levels with textureLod. The arrays' own minification
// filter (the registry's GL_LINEAR) would read level 0 at every level of
// detail; the tracer's trilinear samplers on units 10-15 make each level
// count, for the dispatch only. A probe program in the tracer's place reads
// the albedo array at levels of detail 0, 1 and 1.5 after levels 0 and 1
// were given different colours.
const char* const kLodProbeSource = R"(#version 430
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
layout(binding = 10) uniform sampler2DArray u_albedo_maps;
layout(std430, binding = 5) buffer Probe { vec4 texels[3]; };
void main() {
    if (gl_GlobalInvocationID.xy == uvec2(0u)) {
        texels[0] = textureLod(u_albedo_maps, vec3(0.5, 0.5, 0.0), 0.0);
        texels[1] = textureLod(u_albedo_maps, vec3(0.5, 0.5, 0.0), 1.0);
        texels[2] = textureLod(u_albedo_maps, vec3(0.5, 0.5, 0.0), 1.5);
    }
}
)";

TEST_F(TextureArraysTest, MipLevelsAreSampledThroughTheTracersSamplers) {
    auto probe = std::make_shared<Shader>();
    ASSERT_TRUE(probe->compile_compute(kLodProbeSource));
    RayTracer tracer(16, 16, {});
    ASSERT_TRUE(tracer.initialize(probe));
    auto material = add_material();
    material->set_albedo_texture(make_solid_texture(8, 8, kRed));
    tracer.trace(scene, rig->gbuffer, rig->output);
    const uint32_t albedo = tracer.get_texture_array(TextureSlot::Albedo);
    ASSERT_NE(albedo, 0u);

    // Level 1 (4 x 4) turns green; level 0 stays red. The set is unchanged,
    // so the next frame keeps this array.
    const std::vector<glm::u8vec4> green(16, kGreen);
    glBindTexture(GL_TEXTURE_2D_ARRAY, albedo);
    glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 1, 0, 0, 0, 4, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                    green.data());
    GLint min_filter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, &min_filter);
    glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    EXPECT_EQ(min_filter, GL_LINEAR) << "the registry's own parameters stay";
    GLuint texels_buffer = 0;
    glGenBuffers(1, &texels_buffer);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, texels_buffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, 3 * sizeof(glm::vec4), nullptr, GL_DYNAMIC_READ);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, texels_buffer);
    tracer.trace(scene, rig->gbuffer, rig->output);
    ASSERT_EQ(tracer.get_texture_array(TextureSlot::Albedo), albedo);
    const auto texels = read_buffer<glm::vec4>(texels_buffer, 3);
    glDeleteBuffers(1, &texels_buffer);

    // Each level is one colour, so filtering within a level changes nothing
    // and levels 0 and 1 read exactly. Level of detail 1.5 blends levels 1
    // and 2 (still red: the mipmaps were made before level 1 changed) half
    // and half, which only trilinear filtering does; the tolerance is the
    // blend weight's 8-bit rounding.
    EXPECT_EQ(texels[0], glm::vec4(1, 0, 0, 1)) << "level of detail 0 reads level 0";
    EXPECT_EQ(texels[1], glm::vec4(0, 1, 0, 1)) << "level of detail 1 reads level 1";
    EXPECT_NEAR(texels[2].x, 0.5f, 1.0f / 128.0f) << "level of detail 1.5";
    EXPECT_NEAR(texels[2].y, 0.5f, 1.0f / 128.0f) << "level of detail 1.5";
    for (GLuint unit = 10; unit <= 15; ++unit) {
        EXPECT_EQ(binding_on_unit(unit, GL_SAMPLER_BINDING), 0)
            << "unit " << unit << " after the dispatch";
    }
    tracer.release();
}

}  // namespace
}  // namespace slv::test
