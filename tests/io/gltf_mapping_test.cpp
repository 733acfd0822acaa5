// The glTF -> engine mapping of the README's table, on small files made
// here: material kinds, baked and split maps, texture references,
// coordinates, samplers, lights and their units.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "io/gltf_test_files.h"
#include "io/import_test_support.h"
#include "scene/light.h"

namespace slv {
namespace {

constexpr float kPi = 3.14159265358979f;

// The tests read texels and sampler state back from real texture objects, and the last one
// renders, so they all build on the GL fixture.
class GltfMappingTest : public test::GlTest {};

// The sRGB decoding curve, with its linear part near black. Together with its inverse below it
// lets the test multiply a colour in linear light: 200 / 255 decodes to about 0.578, half of that
// is 0.289, and encoding gives byte 146, not the 100 that halving the stored byte would give.
float srgb_to_linear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
float linear_to_srgb(float c) {
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}
// Rounds to the nearest byte after clamping, so 0.5 becomes 128 where a plain cast would give 127.
// The expected texels are compared for exact equality, so this rounding has to agree with the
// importer's.
uint8_t byte(float unit) {
    return static_cast<uint8_t>(std::lround(std::clamp(unit, 0.0f, 1.0f) * 255.0f));
}

// A 2 x 2 image whose four texels differ in every channel.
std::vector<uint8_t> four_texels() {
    // RGBA order, one texel after another. Red, green and blue also differ within each texel, so a
    // map built from the wrong channel cannot match by accident. Alpha is 255 throughout.
    return {200, 10, 40, 255, 90, 250, 128, 255, 30, 60, 255, 255, 255, 128, 0, 255};
}

// One image feeds four glTF texture references and has to come out as five engine maps, because
// the metallic-roughness reference splits in two. The expected bytes are computed here from the
// source texels and the factors, independently of the importer.
TEST_F(GltfMappingTest, MapsAreBakedWithTheirFactorsAndSplitIntoTheChannelsTheEngineReads) {
    test::ScratchFolder folder("maps");
    // A texture folder beside the model's, named with a space: the URI is
    // percent-encoded and climbs out of the model's folder.
    ASSERT_TRUE(test::write_png(folder.file("textures/four texels.png"), 2, 2, four_texels()));
    tinygltf::Model model = test::quad_model();
    const int texture = test::add_texture(model, "../textures/four%20texels.png");
    tinygltf::Material& material = model.materials[0];
    // Green keeps a factor of 1 while red and blue are scaled, which covers both the exact copy
    // and the conversion through linear light in one map.
    material.pbrMetallicRoughness.baseColorFactor = {0.5, 1.0, 0.25, 1.0};
    material.pbrMetallicRoughness.baseColorTexture.index = texture;
    material.pbrMetallicRoughness.metallicFactor = 0.5;
    material.pbrMetallicRoughness.roughnessFactor = 0.8;
    material.pbrMetallicRoughness.metallicRoughnessTexture.index = texture;
    material.normalTexture.index = texture;
    material.normalTexture.scale = 0.5;
    material.occlusionTexture.index = texture;
    material.occlusionTexture.strength = 0.25;
    const std::string path = folder.file("models/quad.gltf");
    ASSERT_TRUE(test::write_model(model, path));

    const auto imported = test::import_logged(path);
    // An ASSERT, because the lines below dereference the scene and would crash the whole test
    // program if the import had failed.
    ASSERT_TRUE(imported.scene);
    EXPECT_TRUE(imported.errors.empty());
    const Material& m = *imported.scene->get_materials()[0];
    EXPECT_EQ(m.get_type(), MaterialType::Metal);
    // The scalar factors stay on the material even though the maps checked below already have them
    // multiplied in.
    EXPECT_FLOAT_EQ(m.get_metallic(), 0.5f);
    EXPECT_FLOAT_EQ(m.get_roughness(), 0.8f);

    const std::vector<uint8_t> source = four_texels();
    std::vector<uint8_t> albedo, roughness, metallic, normal, occlusion;
    const float base[3] = {0.5f, 1.0f, 0.25f};
    for (size_t t = 0; t < 4; ++t) {
        const uint8_t* s = &source[t * 4];
        for (int c = 0; c < 3; ++c) {
            // A factor of 1 keeps the texel exactly.
            albedo.push_back(base[c] == 1.0f
                                 ? s[c]
                                 : byte(linear_to_srgb(srgb_to_linear(s[c] / 255.0f) * base[c])));
        }
        // These three are plain data, scaled without any sRGB conversion. Occlusion strength
        // blends between 1 (no occlusion) and the texel. For the first texel, green 10 times 0.8
        // gives 8, blue 40 times 0.5 gives 20, and red 200 at strength 0.25 gives 1 - 0.25 * 0.216
        // = 0.946, which is byte 241.
        roughness.push_back(byte(s[1] / 255.0f * 0.8f));                   // green
        metallic.push_back(byte(s[2] / 255.0f * 0.5f));                    // blue
        occlusion.push_back(byte(1.0f + 0.25f * (s[0] / 255.0f - 1.0f)));  // red
        // Bytes decode from 0..1 to -1..1 before the normal scale is applied to x and y only; z is
        // left alone, so the vector has to be normalized again before it is encoded. The first
        // texel (200, 10, 40) becomes (169, 60, 27).
        glm::vec3 n = glm::vec3(s[0], s[1], s[2]) / 255.0f * 2.0f - 1.0f;
        n = glm::normalize(n * glm::vec3(0.5f, 0.5f, 1.0f));
        for (int c = 0; c < 3; ++c) {
            normal.push_back(byte(n[c] * 0.5f + 0.5f));
        }
    }
    // Each row pairs a slot with its storage format and bytes. The single-channel maps hold four
    // bytes for the four texels and the RGB maps twelve, so the comparison also fails if an alpha
    // or a spare channel is kept.
    const struct {
        TextureSlot slot;
        TextureFormat format;
        const std::vector<uint8_t>& expected;
    } maps[] = {
        {TextureSlot::Albedo, TextureFormat::RGB8, albedo},
        {TextureSlot::Roughness, TextureFormat::R8, roughness},
        {TextureSlot::Metallic, TextureFormat::R8, metallic},
        {TextureSlot::Normal, TextureFormat::RGB8, normal},
        {TextureSlot::AO, TextureFormat::R8, occlusion},
    };
    for (const auto& map : maps) {
        SCOPED_TRACE("slot " + std::to_string(static_cast<int>(map.slot)));
        const auto texture_object = m.get_texture(map.slot);
        // Stops here when the map is absent, since the next lines read through the pointer.
        ASSERT_TRUE(texture_object);
        EXPECT_EQ(texture_object->get_format(), map.format);
        EXPECT_EQ(test::texels(*texture_object), map.expected);
    }
}

TEST_F(GltfMappingTest, MaterialKindsFollowTransmissionEmissionAndMetalness) {
    // One row of the table: `edit` changes the first material of a fresh quad model, and the last
    // three fields are what the import must make of it.
    struct Case {
        const char* name;
        std::function<void(tinygltf::Material&)> edit;
        MaterialType type;
        glm::vec3 emission;
        float ior;
    };
    const Case cases[] = {
        {"metallic 0 is diffuse",
         [](tinygltf::Material& m) { m.pbrMetallicRoughness.metallicFactor = 0.0; },
         MaterialType::Diffuse, glm::vec3(0.0f), 1.5f},
        {"glTF's defaults are a metal", [](tinygltf::Material& m) { m = tinygltf::Material(); },
         MaterialType::Metal, glm::vec3(0.0f), 1.5f},
        {"transmission and ior make glass",
         [](tinygltf::Material& m) {
             // This case and the one with a factor of 0.2 lie on either side of the point where
             // transmission turns a surface into glass, so moving that point past either value
             // breaks a test.
             m.extensions["KHR_materials_transmission"] =
                 test::object({{"transmissionFactor", tinygltf::Value(1.0)}});
             m.extensions["KHR_materials_ior"] = test::object({{"ior", tinygltf::Value(1.33)}});
         },
         MaterialType::Dielectric, glm::vec3(0.0f), 1.33f},
        {"little transmission stays opaque",
         [](tinygltf::Material& m) {
             // With metalness at 0 the opaque outcome is Diffuse, so the expected type shows that
             // the small transmission was ignored and not that metalness decided the kind.
             m.pbrMetallicRoughness.metallicFactor = 0.0;
             m.extensions["KHR_materials_transmission"] =
                 test::object({{"transmissionFactor", tinygltf::Value(0.2)}});
         },
         MaterialType::Diffuse, glm::vec3(0.0f), 1.5f},
        {"emission without base colour is a light",
         [](tinygltf::Material& m) {
             // A black base colour leaves nothing to reflect, which is what turns the surface into
             // a light. The emission is the factor times the strength: (1, 0.5, 0.25) * 8 = (8, 4,
             // 2). These products are exact in floating point, so the test can compare them with
             // plain equality.
             m.pbrMetallicRoughness.baseColorFactor = {0.0, 0.0, 0.0, 1.0};
             m.emissiveFactor = {1.0, 0.5, 0.25};
             m.extensions["KHR_materials_emissive_strength"] =
                 test::object({{"emissiveStrength", tinygltf::Value(8.0)}});
         },
         MaterialType::Emissive, glm::vec3(8.0f, 4.0f, 2.0f), 1.5f},
        {"emission on a coloured surface stays on it",
         [](tinygltf::Material& m) {
             m.pbrMetallicRoughness.metallicFactor = 0.0;
             // No strength extension is given, so the factor arrives unscaled as 0.5. The surface
             // stays Diffuse and carries the emission beside its colour.
             m.emissiveFactor = {0.5, 0.5, 0.5};
         },
         MaterialType::Diffuse, glm::vec3(0.5f), 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Folder and model are made anew for every case, so an edit cannot leak into the next one.
        test::ScratchFolder folder("kinds");
        tinygltf::Model model = test::quad_model();
        c.edit(model.materials[0]);
        const std::string path = folder.file("quad.gltf");
        ASSERT_TRUE(test::write_model(model, path));
        const auto imported = test::import_logged(path);
        ASSERT_TRUE(imported.scene);
        const Material& m = *imported.scene->get_materials()[0];
        EXPECT_EQ(m.get_type(), c.type);
        EXPECT_EQ(m.get_emission(), c.emission);
        EXPECT_FLOAT_EQ(m.get_ior(), c.ior);
        // A light surface is the scene's light: no sky is added then.
        EXPECT_EQ(imported.scene->get_environment_light() == nullptr,
                  c.type == MaterialType::Emissive);
    }
}

// KHR_texture_transform is applied to the texture coordinates: scale, then
// rotation, then offset. The rotation's direction is the one the
// extension's sample model TextureTransformTest shows (its arrow points at
// the green marker when rendered with --scene).
TEST_F(GltfMappingTest, TextureTransformIsAppliedToTheCoordinates) {
    test::ScratchFolder folder("transform");
    ASSERT_TRUE(test::write_png(folder.file("t.png"), 2, 2, four_texels()));
    tinygltf::Model model = test::quad_model();
    const int texture = test::add_texture(model, "t.png");
    tinygltf::TextureInfo& info = model.materials[0].pbrMetallicRoughness.baseColorTexture;
    info.index = texture;
    // The two scale factors differ on purpose: with equal ones, scaling and rotating would give
    // the same result in either order and the test could not tell them apart.
    const glm::vec2 offset(0.5f, -0.25f), scale(2.0f, 3.0f);
    const float rotation = 0.3f;
    info.extensions["KHR_texture_transform"] =
        test::object({{"offset", test::numbers({offset.x, offset.y})},
                      {"scale", test::numbers({scale.x, scale.y})},
                      {"rotation", tinygltf::Value(static_cast<double>(rotation))}});
    model.extensionsUsed.push_back("KHR_texture_transform");
    const std::string path = folder.file("quad.gltf");
    ASSERT_TRUE(test::write_model(model, path));

    const auto imported = test::import_logged(path);
    ASSERT_TRUE(imported.scene);
    // Also shows that the extension, which the file lists as used, is not reported as unsupported.
    EXPECT_TRUE(imported.warnings.empty());
    const auto& vertices = imported.scene->get_meshes()[0]->get_vertices();
    const glm::vec2 uvs[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};  // the quad's corners
    for (size_t i = 0; i < 4; ++i) {
        // The same steps as the importer's, written out. Corner (1, 1) scales to (2, 3), rotating
        // by 0.3 gives about (2.797, 2.275), and adding the offset gives (3.297, 2.025). No
        // vertical flip is part of the expected coordinates.
        const glm::vec2 s = uvs[i] * scale;
        const glm::vec2 r(std::cos(rotation) * s.x + std::sin(rotation) * s.y,
                          std::cos(rotation) * s.y - std::sin(rotation) * s.x);
        EXPECT_NEAR(vertices[i].tex_coord.x, r.x + offset.x, 1e-5f) << "corner " << i;
        EXPECT_NEAR(vertices[i].tex_coord.y, r.y + offset.y, 1e-5f) << "corner " << i;
    }
}

TEST_F(GltfMappingTest, SamplersSetWrapModesAndFilters) {
    test::ScratchFolder folder("samplers");
    ASSERT_TRUE(test::write_png(folder.file("t.png"), 2, 2, four_texels()));
    tinygltf::Model model = test::quad_model();
    // S and T get different wrap modes so that swapping the axes would show.
    model.materials[0].pbrMetallicRoughness.baseColorTexture.index =
        test::add_texture(model, "t.png", TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE,
                          TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT, TINYGLTF_TEXTURE_FILTER_NEAREST);
    // glTF's default emissive factor is 0, which would multiply the map down to black.
    model.materials[0].emissiveFactor = {1.0, 1.0, 1.0};
    // The same file is referenced again through a second glTF texture without sampler settings.
    // Wrap and filter belong to the texture and not to the image, so the two slots must end up
    // with separate GL state.
    model.materials[0].emissiveTexture.index = test::add_texture(model, "t.png");
    const std::string path = folder.file("quad.gltf");
    ASSERT_TRUE(test::write_model(model, path));

    const auto imported = test::import_logged(path);
    ASSERT_TRUE(imported.scene);
    const Material& m = *imported.scene->get_materials()[0];
    // Queries one integer parameter through the 2D binding point and leaves nothing bound, so the
    // queries do not affect each other.
    auto parameter = [](const Texture& texture, GLenum name) {
        GLint value = 0;
        glBindTexture(GL_TEXTURE_2D, texture.get_id());
        glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
        glBindTexture(GL_TEXTURE_2D, 0);
        return value;
    };
    const Texture& clamped = *m.get_texture(TextureSlot::Albedo);
    EXPECT_EQ(parameter(clamped, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(parameter(clamped, GL_TEXTURE_WRAP_T), GL_MIRRORED_REPEAT);
    EXPECT_EQ(parameter(clamped, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    // GL_NEAREST as minification filter reads only the base level, so no mipmaps are expected for
    // this map.
    EXPECT_FALSE(clamped.has_mipmaps());
    // No sampler filter: trilinear with mipmaps.
    const Texture& repeated = *m.get_texture(TextureSlot::Emission);
    EXPECT_EQ(parameter(repeated, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(parameter(repeated, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_TRUE(repeated.has_mipmaps());
}

// A primitive without texture coordinates gets its material without maps
// (sampling a map at (0, 0) everywhere would paint it one texel's colour);
// others keep the maps, and the material list keeps its glTF order.
TEST_F(GltfMappingTest, PrimitivesWithoutCoordinatesGetTheirMaterialWithoutMaps) {
    test::ScratchFolder folder("no-uvs");
    ASSERT_TRUE(test::write_png(folder.file("t.png"), 2, 2, four_texels()));
    tinygltf::Model model = test::quad_model();
    model.materials[0].pbrMetallicRoughness.baseColorTexture.index =
        test::add_texture(model, "t.png");
    // Copied from the quad's primitive, so both share geometry and glTF material 0 and differ only
    // in the erased attribute.
    tinygltf::Primitive bare = model.meshes[0].primitives[0];
    bare.attributes.erase("TEXCOORD_0");
    model.meshes[0].primitives.push_back(bare);
    const std::string path = folder.file("quad.gltf");
    ASSERT_TRUE(test::write_model(model, path));

    const auto imported = test::import_logged(path);
    ASSERT_TRUE(imported.scene);
    EXPECT_TRUE(imported.warned("has no TEXCOORD_0 for its material's maps"));
    const auto& meshes = imported.scene->get_meshes();
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[0]->get_material(), 0u);
    // One glTF material becomes two engine materials: index 0 is the one with its map, and the
    // variant without maps follows at index 1. Putting the variant first would shift the indices
    // that the meshes refer to.
    const auto& materials = imported.scene->get_materials();
    ASSERT_EQ(materials.size(), 2u);
    EXPECT_EQ(meshes[1]->get_material(), 1u);
    EXPECT_TRUE(materials[0]->get_texture(TextureSlot::Albedo));
    EXPECT_FALSE(materials[1]->get_texture(TextureSlot::Albedo));
    // Only the maps are dropped; the variant keeps the colour factor.
    EXPECT_EQ(materials[1]->get_albedo(), materials[0]->get_albedo());
}

// Image references that cannot be used leave the map out, one line each,
// and the rest of the scene comes in: a URI that names no file (an error,
// with the path), an image that declares more pixels than the engine's
// images may have (refused from its header, before anything is decoded), a
// texture index that does not exist.
TEST_F(GltfMappingTest, UnusableImagesLeaveTheirMapsOutWithOneLineEach) {
    test::ScratchFolder folder("bad-images");
    // A PNG header declaring 10000 x 10000 texels (400 MB decoded), and no
    // pixels.
    const std::vector<uint8_t> huge = {
        0x89, 'P', 'N', 'G',  '\r', '\n', 0x1a, '\n', 0,    0,   0,   13,   'I',  'H',  'D',
        'R',  0,   0,   0x27, 0x10, 0,    0,    0x27, 0x10, 8,   6,   0,    0,    0,    0,
        0,    0,   0,   0,    0,    0,    0,    'I',  'E',  'N', 'D', 0xae, 0x42, 0x60, 0x82};
    {
        // The inner scope closes the stream, so the bytes are on disk before the import opens the
        // file.
        std::ofstream out(folder.file("huge.png"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(huge.data()),
                  static_cast<std::streamsize>(huge.size()));
    }
    tinygltf::Model model = test::quad_model();
    tinygltf::Material& m = model.materials[0];
    // Three different faults go into three different slots, so that each has to be handled without
    // stopping the others.
    m.pbrMetallicRoughness.baseColorTexture.index = test::add_texture(model, "missing%20file.png");
    m.normalTexture.index = test::add_texture(model, "huge.png");
    // The model has just the two textures added above, with indices 0 and 1, so 7 is out of range.
    m.occlusionTexture.index = 7;
    const std::string path = folder.file("quad.gltf");
    ASSERT_TRUE(test::write_model(model, path));

    const auto imported = test::import_logged(path);
    ASSERT_TRUE(imported.scene);
    // Only the missing file counts as an error; the oversized image and the bad index are looked
    // for among the warnings.
    ASSERT_EQ(imported.errors.size(), 1u);
    // The path appears in the message with a real space, which shows that the %20 of the URI was
    // decoded before the file was looked up.
    EXPECT_NE(imported.errors[0].find("names " + folder.file("missing file.png") +
                                      ", which cannot be read (Cannot open file"),
              std::string::npos)
        << imported.errors[0];
    EXPECT_TRUE(imported.warned("Image too large: 10000x10000 pixels"));
    EXPECT_TRUE(imported.warned("texture 7 does not exist"));
    const Material& material = *imported.scene->get_materials()[0];
    // Walks every slot, not just the three that were set, so a map that landed in the wrong slot
    // is caught too.
    for (uint32_t slot = 0; slot < kTextureSlotCount; ++slot) {
        EXPECT_FALSE(material.get_texture(static_cast<TextureSlot>(slot))) << slot;
    }
}

// The path tracer keeps a slot's maps in one texture array of one size and
// leaves out a map of another size; so maps of one slot that differ in size
// are all made at the largest. A map alone in its slot keeps its size.
TEST_F(GltfMappingTest, MapsOfOneSlotThatDifferInSizeAreMadeAtTheLargest) {
    test::ScratchFolder folder("sizes");
    std::vector<uint8_t> small(2 * 2 * 4), large(4 * 4 * 4);
    for (size_t i = 0; i < small.size(); i += 4) {
        small[i] = 10, small[i + 1] = 20, small[i + 2] = 30, small[i + 3] = 255;
    }
    for (size_t i = 0; i < large.size(); ++i) {
        // The largest value is 63 * 3 = 189, so nothing wraps and every byte is distinct. Alpha
        // varies as well, and since the colours must come back unchanged below, they may not be
        // multiplied by it.
        large[i] = static_cast<uint8_t>(i * 3);
    }
    ASSERT_TRUE(test::write_png(folder.file("small.png"), 2, 2, small));
    ASSERT_TRUE(test::write_png(folder.file("large.png"), 4, 4, large));
    tinygltf::Model model = test::quad_model();
    // No primitive uses this second material, yet it is imported and its map counts when the
    // common size is chosen.
    model.materials.push_back(model.materials[0]);
    model.materials[0].pbrMetallicRoughness.baseColorTexture.index =
        test::add_texture(model, "small.png");
    // The only normal map in the file. It has the small size and must keep it, because sizes are
    // compared within a slot and not across slots.
    model.materials[0].normalTexture.index = test::add_texture(model, "small.png");
    model.materials[1].pbrMetallicRoughness.baseColorTexture.index =
        test::add_texture(model, "large.png");
    const std::string path = folder.file("quad.gltf");
    ASSERT_TRUE(test::write_model(model, path));

    const auto imported = test::import_logged(path);
    ASSERT_TRUE(imported.scene);
    EXPECT_TRUE(imported.warned("the albedo maps come in several sizes; all are resampled to 4x4"));
    const auto& materials = imported.scene->get_materials();
    const auto upsampled = materials[0]->get_texture(TextureSlot::Albedo);
    const auto kept = materials[1]->get_texture(TextureSlot::Albedo);
    ASSERT_TRUE(upsampled && kept);
    EXPECT_EQ(upsampled->get_width(), 4u);
    EXPECT_EQ(upsampled->get_height(), 4u);
    // A flat colour stays that colour at any size.
    const std::vector<uint8_t> flat = test::texels(*upsampled);
    // Steps by three because the albedo map is stored as RGB.
    for (size_t i = 0; i < flat.size(); i += 3) {
        EXPECT_EQ(flat[i], 10);
        EXPECT_EQ(flat[i + 1], 20);
        EXPECT_EQ(flat[i + 2], 30);
    }
    // The source without its alpha bytes. The map that already has the largest size has to match
    // it exactly, so it must not pass through a resampling that changes values.
    std::vector<uint8_t> large_rgb;
    for (size_t i = 0; i < large.size(); i += 4) {
        large_rgb.insert(large_rgb.end(), {large[i], large[i + 1], large[i + 2]});
    }
    EXPECT_EQ(test::texels(*kept), large_rgb);
    EXPECT_EQ(materials[0]->get_texture(TextureSlot::Normal)->get_width(), 2u);
}

// Unsupported features are named once per file, however often they occur.
TEST_F(GltfMappingTest, UnsupportedFeaturesAreWarnedAboutOncePerFile) {
    test::ScratchFolder folder("unsupported");
    tinygltf::Model model = test::quad_model();
    model.materials.push_back(model.materials[0]);
    // Both features are set on both materials, which makes four occurrences for the two warnings
    // expected below.
    for (auto& material : model.materials) {
        material.extensions["KHR_materials_sheen"] = test::object({});
        material.alphaMode = "BLEND";
    }
    model.extensionsUsed.push_back("KHR_materials_sheen");
    // A second primitive puts the second material to use as well, so both materials are referenced
    // by geometry.
    tinygltf::Primitive second = model.meshes[0].primitives[0];
    second.material = 1;
    model.meshes[0].primitives.push_back(second);
    const std::string path = folder.file("quad.gltf");
    ASSERT_TRUE(test::write_model(model, path));

    const auto imported = test::import_logged(path);
    ASSERT_TRUE(imported.scene);
    // The exact count is what fails if a feature is reported once per material.
    ASSERT_EQ(imported.warnings.size(), 2u);
    EXPECT_TRUE(imported.warned("extension KHR_materials_sheen is not supported"));
    EXPECT_TRUE(imported.warned("alpha mode BLEND is not supported"));
    // With two occurrences, the warning describes one and counts the other.
    EXPECT_TRUE(imported.warned("(and 1 more)"));
}

// KHR_lights_punctual: candela and lux divided by 683 lumens per watt are
// the engine's radiant intensity and irradiance; lights point down their
// node's -Z; range 0 is unbounded; cone angles carry over.
TEST_F(GltfMappingTest, PunctualLightsComeInRadiantUnitsAlongTheirNodes) {
    test::ScratchFolder folder("lights");
    tinygltf::Model model = test::quad_model();
    // Leaves the first two nodes and no lights, so that the lights added below get indices 0, 1
    // and 2 and are the only ones in the imported scene.
    model.lights.clear();
    model.nodes.erase(model.nodes.begin() + 2, model.nodes.end());
    model.scenes[0].nodes = {0, 1};
    // Adds a light and a node that refers to it by index. The light has to be pushed first,
    // because the index is taken as the list's size minus one. Cone angles are set for every type,
    // though they are checked only on the spot light.
    const auto add_light = [&](const std::string& type, double intensity, double range,
                               std::vector<double> rotation) {
        tinygltf::Light light;
        light.type = type;
        light.intensity = intensity;
        light.range = range;
        light.color = {1.0, 0.5, 0.25};
        light.spot.innerConeAngle = 0.2;
        light.spot.outerConeAngle = 0.6;
        model.lights.push_back(light);
        tinygltf::Node node;
        node.translation = {1.0, 2.0, 3.0};
        node.rotation = std::move(rotation);
        node.extensions["KHR_lights_punctual"] =
            test::object({{"light", tinygltf::Value(static_cast<int>(model.lights.size()) - 1)}});
        model.nodes.push_back(node);
        model.scenes[0].nodes.push_back(static_cast<int>(model.nodes.size()) - 1);
    };
    // The sine and cosine of 45 degrees. A quaternion holds half the angle, so this value in one
    // axis and in w (glTF's order is x, y, z, w) is a turn by 90 degrees.
    const double half = std::sqrt(0.5);
    add_light("point", 683.0 * 5.0, 0.0, {});
    // Turning -Z by -90 degrees about X points it straight down, to (0, -1, 0). The sun below,
    // turned by 90 degrees about Y, ends up along (-1, 0, 0).
    add_light("spot", 683.0 * 2.0, 7.0, {-half, 0.0, 0.0, half});        // -90 degrees about X
    add_light("directional", 683.0 * 0.5, 0.0, {0.0, half, 0.0, half});  // 90 about Y
    const std::string path = folder.file("quad.gltf");
    ASSERT_TRUE(test::write_model(model, path));

    const auto imported = test::import_logged(path);
    ASSERT_TRUE(imported.scene);
    // The file brings its own lights, so no sky may be added on top of them.
    EXPECT_EQ(imported.scene->get_environment_light(), nullptr);
    const auto& lights = imported.scene->get_lights();
    ASSERT_EQ(lights.size(), 3u);
    const Light& point = *lights[0];
    EXPECT_EQ(point.get_type(), LightType::Point);
    EXPECT_FLOAT_EQ(point.get_intensity(), 5.0f);
    EXPECT_EQ(point.get_color(), glm::vec3(1.0f, 0.5f, 0.25f));
    EXPECT_EQ(point.get_position(), glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(point.get_range(), std::numeric_limits<float>::max());
    const Light& spot = *lights[1];
    EXPECT_EQ(spot.get_type(), LightType::Spot);
    EXPECT_FLOAT_EQ(spot.get_intensity(), 2.0f);
    EXPECT_FLOAT_EQ(spot.get_range(), 7.0f);
    EXPECT_NEAR(spot.get_inner_angle(), 0.2f, 1e-6f);
    EXPECT_NEAR(spot.get_outer_angle(), 0.6f, 1e-6f);
    // Compared by distance with a small tolerance, since the rotation leaves rounding errors in
    // the components.
    EXPECT_NEAR(glm::distance(spot.get_direction(), glm::vec3(0.0f, -1.0f, 0.0f)), 0.0f, 1e-6f);
    const Light& sun = *lights[2];
    EXPECT_EQ(sun.get_type(), LightType::Directional);
    EXPECT_FLOAT_EQ(sun.get_intensity(), 0.5f);
    EXPECT_NEAR(glm::distance(sun.get_direction(), glm::vec3(-1.0f, 0.0f, 0.0f)), 0.0f, 1e-6f);
}

// The light units end to end: a white Lambertian plane under a file's
// point light of I candela shows albedo / pi * (I / 683) * cos / d^2 at
// every pixel. Direct light is noise-free, so 0.1 % holds after one frame
// (the engine's own point-light test holds the same).
TEST_F(GltfMappingTest, APointLightOfTheFileLightsThePlaneAsItsCandelaSay) {
    constexpr int kSize = 32;
    test::ScratchFolder folder("render");
    tinygltf::Model model = test::quad_model();
    model.materials[0].pbrMetallicRoughness.baseColorFactor = {0.5, 0.5, 0.5, 1.0};
    // Without metalness the plane is purely diffuse, which the Lambertian formula below relies on.
    model.materials[0].pbrMetallicRoughness.metallicFactor = 0.0;
    const glm::vec3 light_position(0.4f, 1.2f, -0.3f);
    const double candela = 2000.0;
    tinygltf::Light light;
    light.type = "point";
    light.intensity = candela;
    model.lights.push_back(light);
    tinygltf::Node node;
    node.translation = {light_position.x, light_position.y, light_position.z};
    node.extensions["KHR_lights_punctual"] = test::object({{"light", tinygltf::Value(0)}});
    model.nodes.push_back(node);
    model.scenes[0].nodes.push_back(static_cast<int>(model.nodes.size()) - 1);
    // Written as binary glTF, unlike the text files of the other tests, so this one also takes the
    // .glb route through the importer.
    const std::string path = folder.file("quad.glb");
    {
        std::ofstream out(path, std::ios::binary);
        tinygltf::TinyGLTF writer;
        // The last two arguments turn pretty-printing off and binary output on.
        ASSERT_TRUE(writer.WriteGltfSceneToStream(&model, out, false, true));
    }

    const auto imported = test::import_logged(path);
    ASSERT_TRUE(imported.scene);
    Renderer renderer(test::test_config(kSize, 0));
    ASSERT_TRUE(renderer.initialize());
    test::TargetTexture target(kSize, kSize);
    const auto image = test::render_frames(renderer, *imported.scene, target, 1);
    const float radiant_intensity = static_cast<float>(candela / 683.0);
    int checked = 0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const auto ray = test::pixel_ray(*imported.scene->get_camera(), x, y, kSize);
            // Solves origin.y + t * direction.y = 0, the point where the pixel's ray meets the
            // plane y = 0.
            const float t = -ray.origin.y / ray.direction.y;
            const glm::vec3 p = ray.origin + t * ray.direction;
            // Skips pixels whose ray misses the plane or meets it more than 2.9 from the origin
            // along x or z. The negated comparison also rejects a NaN, which `t <= 0` would let
            // through.
            if (!(t > 0.0f) || std::abs(p.x) > 2.9f || std::abs(p.z) > 2.9f) {
                continue;
            }
            const glm::vec3 to_light = light_position - p;
            const float d2 = glm::dot(to_light, to_light);
            // The plane's normal is +Y, so the cosine is the height of the light over its
            // distance. Directly below the light the distance is 1.2 and the cosine 1, which gives
            // 0.5 / pi * 2.928 / 1.44, about 0.324.
            const float expected =
                0.5f / kPi * radiant_intensity * (to_light.y / std::sqrt(d2)) / d2;
            // The tolerance is relative, so dim pixels far from the light are held to the same 0.1
            // % as bright ones. Red alone is enough, because the base colour is grey and the light
            // is white.
            EXPECT_NEAR(image[y * kSize + x].x, expected, 1e-3f * expected) << x << ", " << y;
            ++checked;
        }
    }
    // Guards against a loop that skips everything and passes: of the 1024 pixels, at least 342
    // must have been compared.
    EXPECT_GT(checked, kSize * kSize / 3);
    renderer.shutdown();
}

}  // namespace
}  // namespace slv
