// The importer on Wavefront OBJ files with MTL material libraries: Debian's
// assimp test models, and small files made here for the material mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "io/gltf_test_files.h"
#include "io/import_test_support.h"

namespace slv {
namespace {

class ObjFilesTest : public test::GlTest {};

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

// A group per body part, each with a textured material named by a Windows
// path (".\SpiderTex.jpg"): one mesh per group, every map found.
TEST_F(ObjFilesTest, TheSpiderComesInAsOneMeshPerGroupWithItsMaps) {
    const auto imported = test::import_logged(test::model_path("OBJ/spider.obj"));
    ASSERT_TRUE(imported.scene);
    EXPECT_TRUE(imported.errors.empty());
    EXPECT_EQ(imported.scene->get_meshes().size(), 19u);
    ASSERT_EQ(imported.scene->get_materials().size(), 5u);
    for (const auto& material : imported.scene->get_materials()) {
        EXPECT_EQ(material->get_type(), MaterialType::Diffuse);
        EXPECT_TRUE(material->get_texture(TextureSlot::Albedo));
    }
    // Its five images are of several sizes; one slot's maps share one.
    EXPECT_TRUE(imported.warned("the albedo maps come in several sizes"));
}

// Without normals every face gets its own corners with its flat normal,
// facing out of the box (OBJ faces wind counter-clockwise seen from the
// front).
TEST_F(ObjFilesTest, FacesWithoutNormalsGetTheirFlatNormals) {
    const auto imported = test::import_logged(test::model_path("OBJ/box.obj"));
    ASSERT_TRUE(imported.scene);
    const Mesh& mesh = *imported.scene->get_meshes()[0];
    ASSERT_EQ(mesh.get_indices().size(), 36u);
    EXPECT_EQ(mesh.get_vertices().size(), 36u);
    for (size_t t = 0; t < 36; t += 3) {
        const auto& v = mesh.get_vertices();
        const glm::vec3 centre = (v[t].position + v[t + 1].position + v[t + 2].position) / 3.0f;
        for (size_t c = 0; c < 3; ++c) {
            EXPECT_FLOAT_EQ(glm::length(v[t + c].normal), 1.0f);
            EXPECT_GT(glm::dot(v[t + c].normal, centre), 0.0f) << "triangle " << t / 3;
        }
    }
}

TEST_F(ObjFilesTest, MtlMaterialsMapToTheEngineKinds) {
    test::ScratchFolder folder("mtl");
    // A normal map (not grey) and a height map (grey).
    ASSERT_TRUE(test::write_png(folder.file("maps/normal.png"), 1, 1, {128, 128, 255, 255}));
    ASSERT_TRUE(test::write_png(folder.file("maps/height.png"), 1, 1, {90, 90, 90, 255}));
    write_text(folder.file("lib/room.mtl"),
               "newmtl plastic\nKd 0.8 0.2 0.2\nKs 0.5 0.5 0.5\nNs 100\n"
               "norm -bm 2 ..\\maps\\normal.png\n"
               "newmtl mirror\nillum 3\nKd 0 0 0\nKs 0.9 0.8 0.7\nNs 1000\n"
               "newmtl glass\nillum 7\nKd 0.1 0.1 0.1\nNi 1.33\nTf 0.9 1 0.9\n"
               "newmtl lamp\nKd 0 0 0\nKe 10 10 10\n"
               "newmtl pbr\nKd 0.5 0.5 0.5\nPr 0.3\nPm 1\nmap_Ks ../maps/normal.png\n"
               "newmtl bumpy\nKd 1 1 1\nmap_Bump ../maps/height.png\n");
    std::string obj =
        "mtllib lib/room.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
        "vt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\n";
    for (const char* material : {"plastic", "mirror", "glass", "lamp", "pbr", "bumpy"}) {
        obj += std::string("g ") + material + "\nusemtl " + material + "\nf 1/1/1 2/2/1 3/3/1\n";
    }
    const std::string path = folder.file("room.obj");
    write_text(path, obj);

    const auto imported = test::import_logged(path);
    ASSERT_TRUE(imported.scene);
    EXPECT_TRUE(imported.errors.empty());
    const auto& m = imported.scene->get_materials();
    ASSERT_EQ(m.size(), 6u);
    // Kd with the roughness of the Phong exponent: alpha^2 = 2 / (Ns + 2).
    EXPECT_EQ(m[0]->get_type(), MaterialType::Diffuse);
    EXPECT_EQ(m[0]->get_albedo(), glm::vec3(0.8f, 0.2f, 0.2f));
    EXPECT_FLOAT_EQ(m[0]->get_roughness(), std::pow(2.0f / 102.0f, 0.25f));
    ASSERT_TRUE(m[0]->get_texture(TextureSlot::Normal));
    // -bm 2 scales x and y of the flat normal (0, 0, 1): nothing to scale.
    EXPECT_EQ(test::texels(*m[0]->get_texture(TextureSlot::Normal)),
              (std::vector<uint8_t>{128, 128, 255}));
    EXPECT_EQ(m[1]->get_type(), MaterialType::Metal);
    EXPECT_EQ(m[1]->get_albedo(), glm::vec3(0.9f, 0.8f, 0.7f));
    EXPECT_FLOAT_EQ(m[1]->get_metallic(), 1.0f);
    EXPECT_EQ(m[2]->get_type(), MaterialType::Dielectric);
    EXPECT_FLOAT_EQ(m[2]->get_ior(), 1.33f);
    EXPECT_EQ(m[2]->get_albedo(), glm::vec3(0.9f, 1.0f, 0.9f));
    EXPECT_EQ(m[3]->get_type(), MaterialType::Emissive);
    EXPECT_EQ(m[3]->get_emission(), glm::vec3(10.0f));
    EXPECT_EQ(m[4]->get_type(), MaterialType::Metal);
    EXPECT_FLOAT_EQ(m[4]->get_roughness(), 0.3f);
    EXPECT_EQ(m[4]->get_albedo(), glm::vec3(0.5f));
    EXPECT_FALSE(m[5]->get_texture(TextureSlot::Normal)) << "a height map is no normal map";
    EXPECT_TRUE(imported.warned("is a height map"));
    EXPECT_TRUE(imported.warned("map_Ks maps are not supported"));
    // The lamp is the scene's light, so there is no sky.
    EXPECT_EQ(imported.scene->get_environment_light(), nullptr);
    // OBJ counts v upwards, the images are uploaded top row first.
    const auto& corner = imported.scene->get_meshes()[0]->get_vertices()[2];
    EXPECT_EQ(corner.tex_coord, glm::vec2(1.0f, 0.0f));
}

// Faces that name what does not exist are left out (the parser passes them
// on unchecked); a material library that cannot be read is named once, and
// its faces come in grey.
TEST_F(ObjFilesTest, BrokenReferencesLeaveOutWhatTheyNameAndKeepTheRest) {
    test::ScratchFolder folder("broken");
    const std::string path = folder.file("broken.obj");
    write_text(path,
               "mtllib missing.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\n"
               "f 1//1 2//1 3//1\nf 1//1 3//1 99//1\nf 1//1 3//1 4//7\nf -9 1 2\n");
    const auto imported = test::import_logged(path);
    ASSERT_TRUE(imported.scene);
    EXPECT_EQ(test::triangle_count(*imported.scene), 1u);
    EXPECT_TRUE(
        imported.warned("3 faces name a vertex, texture coordinate or normal that does "
                        "not exist"));
    ASSERT_EQ(imported.errors.size(), 1u);
    EXPECT_NE(imported.errors[0].find(folder.file("missing.mtl") + " cannot be read"),
              std::string::npos)
        << imported.errors[0];
    const Material& grey = *imported.scene->get_materials()[0];
    EXPECT_EQ(grey.get_albedo(), glm::vec3(0.8f));
}

}  // namespace
}  // namespace slv
