// Every case of the material and light records: their bytes, the shader's
// std430 reading of them, the hashes and when a frame uploads; over 400 lines
// because the records, their reading and their upload are one contract.
#include <cstring>

#include "core/fnv1a.h"
#include "core/gpu_light.h"
#include "core/gpu_material.h"
#include "raytracer_fixture.h"
#include "resource/resource_manager.h"
#include "scene/light.h"
#include "support/log_capture.h"

namespace slv::test {
namespace {

using ScenePackingTest = GlTest;

// Reads four bytes of a packed record by byte offset, so a test sees padding as well as fields.
// The copy through memcpy works whatever the alignment or field type. The caller keeps offset + 4
// within sizeof(Record); nothing here checks it.
template <typename Record>
uint32_t word_at(const Record& record, size_t offset) {
    uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(&record) + offset, 4);
    return word;
}

// Bit pattern of a float, the CPU side of the shader's floatBitsToUint: 1.0f gives 0x3f800000.
// Comparing patterns is exact and tells 0.0f from -0.0f, which a float comparison would not.
uint32_t bits(float value) {
    uint32_t word = 0;
    std::memcpy(&word, &value, 4);
    return word;
}

// With no bytes to mix in, the hash returns its starting value, so the first line checks the seed
// alone; the other two also check the mixing step.
TEST(FnvHashTest, MatchesPublishedValues) {
    EXPECT_EQ(fnv1a("", 0), 0x811c9dc5u);
    EXPECT_EQ(fnv1a("a", 1), 0xe40c292cu);
    EXPECT_EQ(fnv1a("foobar", 6), 0xbf9cf968u);
}

TEST(GpuRecordTest, DefaultMaterialPacksToDocumentedBytes) {
    const GPUMaterial record = pack_gpu_material(Material{});
    struct Word {
        size_t offset;
        uint32_t value;
    };
    // Lists all twenty words of the 80-byte record, the constant ones at 12, 44, 48 and 76
    // included. Those matter because other tests hash and memcmp whole records: a stray value in
    // an unused word would make equal materials differ.
    const Word expected[] = {
        {0, bits(1.0f)},  {4, bits(1.0f)},
        {8, bits(1.0f)},  {12, 0},  // albedo, 0
        {16, 0},          {20, 0},
        {24, 0},          {28, bits(0.0f)},  // emission, metallic
        {32, bits(0.5f)}, {36, 0},
        {40, bits(1.5f)}, {44, bits(1.0f)},  // rough, type, ior, 1
        {48, 0},          {52, 0},
        {56, 0},          {60, 0},  // 0, layers
        {64, 0},          {68, 0},
        {72, 0},          {76, 0},  // layers, 0
    };
    for (const Word& w : expected) {
        EXPECT_EQ(word_at(record, w.offset), w.value) << "offset " << w.offset;
    }
}

TEST(GpuRecordTest, MaterialFieldsLandAtTheirOffsets) {
    Material material;
    material.set_albedo({0.1f, 0.2f, 0.3f});
    material.set_emission({4.0f, 5.0f, 6.0f});
    material.set_metallic(0.7f);
    material.set_roughness(0.25f);
    material.set_type(MaterialType::Emissive);
    material.set_ior(1.33f);
    // Each slot gets its own number, so a swapped pair would show. The layers start at byte 52
    // with four bytes per slot: slot 3 holds 4 and lies at 52 + 3 * 4 = 64.
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        material.set_texture_layer(static_cast<TextureSlot>(slot), static_cast<int32_t>(slot) + 1);
    }
    // Replaces the value the loop gave this slot. A negative layer has to reach the record
    // unchanged, as the two's complement word 0xfffffffe, and not be clamped to 0; it is read at
    // 52 + 5 * 4 = 72.
    material.set_texture_layer(TextureSlot::Emission, -2);
    const GPUMaterial record = pack_gpu_material(material);
    EXPECT_EQ(word_at(record, 8), bits(0.3f));
    EXPECT_EQ(word_at(record, 16), bits(4.0f));
    EXPECT_EQ(word_at(record, 28), bits(0.7f));
    EXPECT_EQ(word_at(record, 32), bits(0.25f));
    EXPECT_EQ(word_at(record, 36), 3u);
    EXPECT_EQ(word_at(record, 40), bits(1.33f));
    EXPECT_EQ(word_at(record, 52), 1u);  // albedo layer
    EXPECT_EQ(word_at(record, 64), 4u);  // roughness layer
    EXPECT_EQ(word_at(record, 72), static_cast<uint32_t>(-2));
    EXPECT_EQ(word_at(record, 76), 0u);
}

TEST(GpuRecordTest, LightFieldsLandAtTheirOffsets) {
    Light light;
    light.set_type(LightType::Spot);
    light.set_position({1.0f, 2.0f, 3.0f});
    // The vector has length 5, not 1. The expectations for the direction and the angles come from
    // the light's getters, so this test fixes where the stored values land and not how the setters
    // treat their input.
    light.set_direction({3.0f, 0.0f, 4.0f});
    light.set_intensity(7.5f);
    light.set_color({0.5f, 0.25f, 0.125f});
    light.set_range(20.0f);
    light.set_spot_angles(60.0f, 20.0f);
    const GPULight record = pack_gpu_light(light);
    EXPECT_EQ(word_at(record, 0), bits(1.0f));
    EXPECT_EQ(word_at(record, 8), bits(3.0f));
    EXPECT_EQ(word_at(record, 12), 2u);
    EXPECT_EQ(word_at(record, 16), bits(light.get_direction().x));
    EXPECT_EQ(word_at(record, 24), bits(light.get_direction().z));
    EXPECT_EQ(word_at(record, 28), bits(7.5f));
    EXPECT_EQ(word_at(record, 40), bits(0.125f));
    EXPECT_EQ(word_at(record, 44), bits(20.0f));
    EXPECT_EQ(word_at(record, 48), bits(light.get_inner_angle()));
    EXPECT_EQ(word_at(record, 52), bits(light.get_outer_angle()));
    EXPECT_EQ(word_at(record, 56), 0u);
    EXPECT_EQ(word_at(record, 60), 0u);
}

// Declares both records field by field, the std430 way the ray-tracing
// program reads them, and copies every field of every element into an output
// buffer as raw bits.
const char* kReadBackSource = R"(#version 430
layout(local_size_x = 1) in;
struct Material {
    vec3 albedo; vec3 emission; float metallic; float roughness; int type; float ior;
    float constant_one; float pad; int layers[6];
};
struct Light {
    vec3 position; int type; vec3 direction; float intensity; vec3 color; float range;
    float inner_angle; float outer_angle;
};
layout(std430, binding = 0) readonly buffer Materials { Material materials[]; };
layout(std430, binding = 1) readonly buffer Lights { Light lights[]; };
layout(std430, binding = 6) writeonly buffer Fields { uint fields[]; };
void main() {
    uint n = 0u;
    for (int i = 0; i < 2; ++i) {
        Material m = materials[i];
        fields[n++] = floatBitsToUint(m.albedo.x); fields[n++] = floatBitsToUint(m.albedo.y);
        fields[n++] = floatBitsToUint(m.albedo.z); fields[n++] = floatBitsToUint(m.emission.x);
        fields[n++] = floatBitsToUint(m.emission.y); fields[n++] = floatBitsToUint(m.emission.z);
        fields[n++] = floatBitsToUint(m.metallic); fields[n++] = floatBitsToUint(m.roughness);
        fields[n++] = uint(m.type); fields[n++] = floatBitsToUint(m.ior);
        fields[n++] = floatBitsToUint(m.constant_one);
        for (int s = 0; s < 6; ++s) fields[n++] = uint(m.layers[s]);
    }
    for (int i = 0; i < 2; ++i) {
        Light l = lights[i];
        fields[n++] = floatBitsToUint(l.position.x); fields[n++] = floatBitsToUint(l.position.y);
        fields[n++] = floatBitsToUint(l.position.z); fields[n++] = uint(l.type);
        fields[n++] = floatBitsToUint(l.direction.x); fields[n++] = floatBitsToUint(l.direction.y);
        fields[n++] = floatBitsToUint(l.direction.z); fields[n++] = floatBitsToUint(l.intensity);
        fields[n++] = floatBitsToUint(l.color.x); fields[n++] = floatBitsToUint(l.color.y);
        fields[n++] = floatBitsToUint(l.color.z); fields[n++] = floatBitsToUint(l.range);
        fields[n++] = floatBitsToUint(l.inner_angle); fields[n++] = floatBitsToUint(l.outer_angle);
    }
}
)";

// Layer values of the two materials of the read-back test, per slot: each
// slot a different pair (a texture of its own, a shared one, none), so a
// record read one slot off cannot pass.
constexpr int32_t kExpectedLayers[2][kTextureSlotCount] = {{1, 0, 1, 1, 0, 1}, {2, 1, 1, 0, 0, 2}};

// Gives both materials textures whose layers in the tracer's arrays are
// kExpectedLayers.
void give_layered_textures(Material& first, Material& second) {
    // Walks the columns of kExpectedLayers. In slots 0 and 5 each material has a texture of its
    // own (1 and 2), in slot 1 only the second has one, in slot 2 both hold the same object, in
    // slot 3 only the first has one, and slot 4 stays empty. Layers count from 1 within a slot and
    // 0 means no texture, so a slot used only by the second material still starts at 1.
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        const auto texture_slot = static_cast<TextureSlot>(slot);
        const auto value = static_cast<uint8_t>(20 * slot);
        const auto own = make_solid_texture(2, 2, {value, value, value, 255});
        // Layer 1 in both rows means one texture object held by both materials. A second object
        // would be given layer 2, so the pointer itself has to be passed on below.
        const bool shared = kExpectedLayers[1][slot] == 1 && kExpectedLayers[0][slot] == 1;
        if (kExpectedLayers[0][slot] == 1) {
            first.set_texture(texture_slot, own);
        }
        if (shared) {
            second.set_texture(texture_slot, own);
        } else if (kExpectedLayers[1][slot] != 0) {
            // In slot 0 the value is 0, so this texture is as black as the first material's, yet
            // the table expects layer 2 for it: layers follow texture objects, not their pixels.
            second.set_texture(texture_slot, make_solid_texture(2, 2, {value, 0, 0, 255}));
        }
    }
}

// Must list the fields in the order in which kReadBackSource writes them: eleven scalars, then six
// layers, 17 words per material. The layers come from the caller's table and not from the
// material, so the expectation does not depend on what the tracer assigned.
std::vector<uint32_t> expected_fields(const Material& m, const int32_t* layers) {
    std::vector<uint32_t> f = {bits(m.get_albedo().x),
                               bits(m.get_albedo().y),
                               bits(m.get_albedo().z),
                               bits(m.get_emission().x),
                               bits(m.get_emission().y),
                               bits(m.get_emission().z),
                               bits(m.get_metallic()),
                               bits(m.get_roughness()),
                               static_cast<uint32_t>(m.get_type()),
                               bits(m.get_ior()),
                               bits(1.0f)};
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        f.push_back(static_cast<uint32_t>(layers[slot]));
    }
    return f;
}

// The 14 words of one light, again in the shader's writing order. The angles follow the range,
// although they lie in a 16-byte row of their own in the record.
std::vector<uint32_t> expected_fields(const Light& l) {
    return {bits(l.get_position().x),  bits(l.get_position().y),
            bits(l.get_position().z),  static_cast<uint32_t>(l.get_type()),
            bits(l.get_direction().x), bits(l.get_direction().y),
            bits(l.get_direction().z), bits(l.get_intensity()),
            bits(l.get_color().x),     bits(l.get_color().y),
            bits(l.get_color().z),     bits(l.get_range()),
            bits(l.get_inner_angle()), bits(l.get_outer_angle())};
}

// Checks the layout from the GPU's side: the offsets tested above only help if std430 places the
// fields there too. The tracer uploads a scene, a small compute program copies each field out as
// an integer, and the result is compared with the values of the scene's own objects.
TEST_F(ScenePackingTest, ShaderReadsEveryUploadedFieldBackThroughStd430) {
    Scene scene;
    for (int i = 0; i < 2; ++i) {
        auto m = std::make_shared<Material>();
        // k is 1 for the first pair and 2 for the second, so nearly every field differs between
        // the elements and a wrong array stride shows up. Metallic (0.3, 0.6) and roughness (0.2,
        // 0.4) stay within 0 to 1 for both.
        const float k = static_cast<float>(i + 1);
        m->set_albedo({0.1f * k, 0.2f * k, 0.3f * k});
        m->set_emission({k, 2 * k, 3 * k});
        m->set_metallic(0.3f * k);
        m->set_roughness(0.2f * k);
        m->set_type(i == 0 ? MaterialType::Metal : MaterialType::Dielectric);
        m->set_ior(1.1f * k);
        scene.add_material(m);
        auto l = std::make_shared<Light>();
        l->set_type(i == 0 ? LightType::Point : LightType::Spot);
        l->set_position({k, -k, 2 * k});
        l->set_direction({k, 1, -1});
        l->set_intensity(10 * k);
        l->set_color({0.5f, 0.6f, 0.7f * k});
        l->set_range(3 * k);
        l->set_spot_angles(10 * k, 40 * k);
        scene.add_light(l);
    }
    give_layered_textures(*scene.get_materials()[0], *scene.get_materials()[1]);
    scene.add_mesh(make_triangles_mesh(1));
    TracerRig rig(16, 16);
    // One traced frame packs and uploads the lists and leaves the buffers bound at points 0 and 1.
    // The reader below relies on those bindings and sets only its own output at 6, so nothing in
    // between may rebind them.
    rig.trace(scene);

    Shader reader;
    ASSERT_TRUE(reader.compile_compute(kReadBackSource));
    GLuint fields = 0;
    glGenBuffers(1, &fields);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, fields);
    // Room for 256 words; the shader writes 2 * 17 + 2 * 14 = 62. Another field or element has to
    // stay within this size, as writes beyond the end of the buffer would be lost or undefined.
    glBufferData(GL_SHADER_STORAGE_BUFFER, 256 * 4, nullptr, GL_DYNAMIC_READ);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, fields);
    reader.use();
    glDispatchCompute(1, 1, 1);
    // Shader writes to storage buffers are not ordered against later buffer reads by themselves.
    // Without this barrier the read-back could return the contents from before the dispatch.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);

    std::vector<uint32_t> expected;
    // Materials first and then lights, as in the shader. Row i of kExpectedLayers belongs to
    // material i, so a third material would read past the table.
    for (size_t i = 0; i < scene.get_materials().size(); ++i) {
        const auto f = expected_fields(*scene.get_materials()[i], kExpectedLayers[i]);
        expected.insert(expected.end(), f.begin(), f.end());
    }
    for (const auto& l : scene.get_lights()) {
        const auto f = expected_fields(*l);
        expected.insert(expected.end(), f.begin(), f.end());
    }
    const auto actual = read_buffer<uint32_t>(fields, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i], expected[i]) << "field " << i;
    }
    glDeleteBuffers(1, &fields);
}

// Scene-data upload seen from outside: a sentinel written into a buffer
// survives a frame that uploads nothing.
class SceneUploadTest : public GlTest {
  protected:
    // The base class comes first because the rig needs its GL setup. The first trace uploads the
    // scene; the second changes nothing and brings u_frame_count from 0 to 1, so a later 0 proves
    // a restart. The marks go in last, since an upload would overwrite them.
    void SetUp() override {
        GlTest::SetUp();
        scene.add_material(std::make_shared<Material>());
        scene.add_material(std::make_shared<Material>());
        scene.get_materials()[1]->set_albedo({0.2f, 0.4f, 0.6f});
        scene.add_light(std::make_shared<Light>());
        scene.add_mesh(make_triangles_mesh(1));
        rig = std::make_unique<TracerRig>(16, 16);
        rig->trace(scene);
        rig->trace(scene);
        ASSERT_EQ(uniform_uint(*rig->shader, "u_frame_count"), 1u);
        mark(rig->tracer.get_material_buffer());
        mark(rig->tracer.get_light_buffer());
    }
    // The rig goes before the base class is torn down, so that its GL objects are released while
    // the test's GL setup still stands.
    void TearDown() override {
        rig.reset();
        GlTest::TearDown();
    }

    static constexpr uint32_t kSentinel = 0x5e5e5e5eu;
    // Overwrites the first word of record 0, which is albedo.x or position.x. The write goes
    // straight to GL, past the tracer, so the tracer has no cause to upload again because of it.
    // The buffer must hold at least one record.
    static void mark(uint32_t buffer) {
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
        glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 4, &kSentinel);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    }
    static bool marked(uint32_t buffer) { return read_buffer<uint32_t>(buffer, 1)[0] == kSentinel; }
    // Takes the number of records from the fixture's scene, even if a test has traced another one;
    // that other scene must have at least as many materials.
    std::vector<GPUMaterial> uploaded_materials() const {
        return read_buffer<GPUMaterial>(rig->tracer.get_material_buffer(),
                                        scene.get_materials().size());
    }

    Scene scene;
    // A pointer and not a plain member, because the rig can be built only after GlTest::SetUp and
    // must be gone before GlTest::TearDown.
    std::unique_ptr<TracerRig> rig;
};

TEST_F(SceneUploadTest, UnchangedFrameUploadsNothingButRebindsBoth) {
    // Both points are emptied first; otherwise the bindings left by SetUp would satisfy the checks
    // even if the frame bound nothing.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);
    rig->trace(scene);
    EXPECT_TRUE(marked(rig->tracer.get_material_buffer()));
    EXPECT_TRUE(marked(rig->tracer.get_light_buffer()));
    EXPECT_EQ(storage_binding(0), static_cast<GLint>(rig->tracer.get_material_buffer()));
    EXPECT_EQ(storage_binding(1), static_cast<GLint>(rig->tracer.get_light_buffer()));
    EXPECT_EQ(uniform_uint(*rig->shader, "u_frame_count"), 2u);
}

TEST_F(SceneUploadTest, ChangedMaterialUploadsMaterialsOnlyAndRestarts) {
    scene.get_materials()[0]->set_roughness(0.9f);
    rig->trace(scene);
    // Roughness lies at byte 32 and the mark at byte 0, so a vanished mark shows that the upload
    // covers the record from its start and not just the changed field.
    EXPECT_FALSE(marked(rig->tracer.get_material_buffer()));
    EXPECT_TRUE(marked(rig->tracer.get_light_buffer()));
    EXPECT_FLOAT_EQ(uploaded_materials()[0].roughness, 0.9f);
    EXPECT_EQ(uniform_uint(*rig->shader, "u_frame_count"), 0u);
}

// Materials and lights are compared separately, so a changed light leaves the material buffer
// alone; the accumulated image is stale all the same and starts again at 0.
TEST_F(SceneUploadTest, ChangedLightUploadsLightsOnly) {
    scene.get_lights()[0]->set_intensity(3.0f);
    rig->trace(scene);
    EXPECT_TRUE(marked(rig->tracer.get_material_buffer()));
    EXPECT_FALSE(marked(rig->tracer.get_light_buffer()));
    EXPECT_EQ(uniform_uint(*rig->shader, "u_frame_count"), 0u);
}

TEST_F(SceneUploadTest, ReorderedMaterialsAreUploaded) {
    // The same objects in a new scene with only the two materials swapped. Sizes and contents
    // match as a set, so the change is found only if records are compared in list order; index 0
    // must now show albedo.x of 0.2.
    Scene reordered;
    reordered.add_material(scene.get_materials()[1]);
    reordered.add_material(scene.get_materials()[0]);
    reordered.add_light(scene.get_lights()[0]);
    reordered.add_mesh(scene.get_meshes()[0]);
    rig->trace(reordered);
    EXPECT_FALSE(marked(rig->tracer.get_material_buffer()));
    EXPECT_FLOAT_EQ(uploaded_materials()[0].albedo.x, 0.2f);
    EXPECT_EQ(uniform_uint(*rig->shader, "u_frame_count"), 0u);
}

// The registry knows the size the scene data was uploaded with (its record
// said 1 byte before), so an update through it is accepted and lands.
TEST_F(SceneUploadTest, RegistryRecordsTheUploadedSize) {
    auto& resources = ResourceManager::instance();
    const uint32_t buffer = rig->tracer.get_material_buffer();
    const ResourceManager::BufferResource* record = resources.find_buffer(buffer);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->size, 2 * sizeof(GPUMaterial));
    EXPECT_EQ(static_cast<size_t>(buffer_size(static_cast<GLint>(buffer))), record->size);

    const GPUMaterial red = pack_gpu_material(*scene.get_materials()[1]);
    LogCapture log;
    // Writes the second of two records, bytes 80 to 160, which ends exactly at the recorded size.
    // With a smaller size on record the registry would refuse it and log the message checked next.
    resources.update_buffer(buffer, sizeof(GPUMaterial), sizeof(GPUMaterial), &red);
    EXPECT_FALSE(log.contains("out of bounds"));
    EXPECT_EQ(std::memcmp(&uploaded_materials()[1], &red, sizeof(red)), 0);

    // A list of another length is a new store, and the record follows it.
    scene.add_material(std::make_shared<Material>());
    rig->trace(scene);
    // The handle is fetched again because the longer list may live in a buffer of another name;
    // the one read above must not be used from here on.
    const uint32_t grown = rig->tracer.get_material_buffer();
    ASSERT_NE(resources.find_buffer(grown), nullptr);
    EXPECT_EQ(resources.find_buffer(grown)->size, 3 * sizeof(GPUMaterial));
    EXPECT_EQ(static_cast<size_t>(buffer_size(static_cast<GLint>(grown))), 3 * sizeof(GPUMaterial));
}

// Two materials whose packed records have the same 32-bit hash: the change
// is still uploaded.
TEST_F(SceneUploadTest, HashCollisionDoesNotHideAChange) {
    // The collision hangs on every bit of the packed record, so a new default, field or offset
    // breaks it. In that case another pair of values has to be searched for.
    Material first;
    first.set_roughness(740 / 1000.0f);
    first.set_metallic(91 / 2000.0f);
    Material second;
    second.set_roughness(379 / 1000.0f);
    second.set_metallic(33 / 2000.0f);
    const GPUMaterial a = pack_gpu_material(first);
    const GPUMaterial b = pack_gpu_material(second);
    // These are ASSERTs because without an equal hash and different bytes the rest would pass
    // without testing anything.
    ASSERT_EQ(fnv1a(&a, sizeof(a)), fnv1a(&b, sizeof(b))) << "the pair no longer collides";
    ASSERT_NE(std::memcmp(&a, &b, sizeof(a)), 0);

    Scene colliding;
    auto material = std::make_shared<Material>(first);
    colliding.add_material(material);
    colliding.add_mesh(scene.get_meshes()[0]);
    rig->trace(colliding);
    rig->trace(colliding);
    ASSERT_EQ(uniform_uint(*rig->shader, "u_frame_count"), 1u);

    *material = second;
    // The material was overwritten in place, so the pointer, the list length and the hash are all
    // the same as in the last frame. Only a comparison of the record bytes can reveal the change.
    rig->trace(colliding);
    const auto uploaded = read_buffer<GPUMaterial>(rig->tracer.get_material_buffer(), 1);
    EXPECT_FLOAT_EQ(uploaded[0].roughness, second.get_roughness());
    EXPECT_EQ(uniform_uint(*rig->shader, "u_frame_count"), 0u);
}

// A scene without lights binds its light buffer with no record in it: the
// shader finds no light there, and no stale record of an earlier scene.
TEST_F(ScenePackingTest, SceneWithoutLightsBindsALightBufferOfNoRecords) {
    Scene scene;
    scene.add_material(std::make_shared<Material>());
    scene.add_mesh(make_triangles_mesh(1));
    TracerRig rig(16, 16);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);
    rig.trace(scene);
    ASSERT_NE(rig.tracer.get_light_buffer(), 0u);
    EXPECT_EQ(storage_binding(1), static_cast<GLint>(rig.tracer.get_light_buffer()));
    // The size may be above zero but must stay below one record, so the shader's unsized array has
    // no complete element. The light count of 0 below tells the shader the same.
    EXPECT_LT(buffer_size(static_cast<GLint>(rig.tracer.get_light_buffer())),
              static_cast<GLint>(sizeof(GPULight)));
    EXPECT_EQ(storage_binding(0), static_cast<GLint>(rig.tracer.get_material_buffer()));
    EXPECT_EQ(uniform_uint(*rig.shader, "u_light_count"), 0u);
}

// Removing the last light or the last material changes the picture: the
// accumulation restarts, and the buffer the shader reads holds no records
// (before, the old ones stayed bound and kept shading the image).
TEST_F(ScenePackingTest, RemovingTheLastLightOrMaterialRestartsAndBindsNoRecords) {
    // Each case removes one kind of entry and keeps the other; binding selects the buffer to
    // inspect, 0 for materials and 1 for lights.
    struct Case {
        const char* name;
        bool keep_material;
        bool keep_light;
        GLuint binding;
        const char* message;
    };
    const Case cases[] = {
        {"last light removed", true, false, 1, "The scene has no lights left"},
        {"last material removed", false, true, 0, "The scene has no materials left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto material = std::make_shared<Material>();
        auto light = std::make_shared<Light>();
        auto mesh = make_triangles_mesh(1);
        Scene scene;
        scene.add_material(material);
        scene.add_light(light);
        scene.add_mesh(mesh);
        TracerRig rig(16, 16);
        rig.trace(scene);
        rig.trace(scene);
        ASSERT_EQ(uniform_uint(*rig.shader, "u_frame_count"), 1u);

        // Clears everything and puts back the same mesh and the kept object, so the missing entry
        // is the only difference from the frames before.
        scene.clear();
        scene.add_mesh(mesh);
        if (c.keep_material) scene.add_material(material);
        if (c.keep_light) scene.add_light(light);
        // Capture starts after the first two frames, so it holds only what the removal causes. Two
        // more frames follow because a single one could not show that the message is not repeated.
        LogCapture log;
        rig.trace(scene);
        rig.trace(scene);
        log.stop();
        EXPECT_EQ(log.count(c.message), 1) << "one line, not one a frame";
        const uint32_t buffer =
            c.binding == 0 ? rig.tracer.get_material_buffer() : rig.tracer.get_light_buffer();
        EXPECT_EQ(storage_binding(c.binding), static_cast<GLint>(buffer));
        EXPECT_EQ(buffer_size(static_cast<GLint>(buffer)), 0);
        EXPECT_EQ(ResourceManager::instance().find_buffer(buffer)->size, 0u);
        // Two frames ran before the removal and two after it: 4 would mean no restart, and 1 a
        // restart on each frame.
        EXPECT_EQ(rig.tracer.get_frame_count(), 2u) << "restarted on the first frame without it";
    }
}

// Empty pointers in the lists keep their index: a default material and a
// light that emits nothing.
TEST_F(ScenePackingTest, EmptyEntriesPackAsNeutralRecords) {
    // If empty entries were skipped, red would move from index 1 to 0 and indices into the list
    // would point at the wrong material. The empty light likewise still counts in u_light_count,
    // and its intensity of 0 is what keeps it dark.
    Scene scene;
    scene.add_material(nullptr);
    auto red = std::make_shared<Material>();
    red->set_albedo({1, 0, 0});
    scene.add_material(red);
    scene.add_light(nullptr);
    scene.add_mesh(make_triangles_mesh(1, 1));
    TracerRig rig(16, 16);
    rig.trace(scene);
    const auto materials = read_buffer<GPUMaterial>(rig.tracer.get_material_buffer(), 2);
    const GPUMaterial neutral = pack_gpu_material(Material{});
    EXPECT_EQ(std::memcmp(&materials[0], &neutral, sizeof(neutral)), 0);
    EXPECT_EQ(materials[1].albedo, glm::vec3(1, 0, 0));
    const auto lights = read_buffer<GPULight>(rig.tracer.get_light_buffer(), 1);
    EXPECT_EQ(lights[0].intensity, 0.0f);
    EXPECT_EQ(uniform_uint(*rig.shader, "u_light_count"), 1u);
}

}  // namespace
}  // namespace slv::test
