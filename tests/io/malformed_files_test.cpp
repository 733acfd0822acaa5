// Malformed scene files (Debian's assimp-testmodels ship a set of them): each
// gives one error line naming the file and the fault and no scene, or, where
// a user would want it, the valid part with a warning naming what was left
// out. Nothing leaks either way, and nothing throws.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "io/import_test_support.h"

namespace slv {
namespace {

class MalformedFilesTest : public test::GlTest {};

struct Case {
    const char* file;
    bool imports;          // the valid part comes back
    const char* fault;     // in the error line, or in a warning when it imports
    size_t triangles = 0;  // what is left when it imports
};

const Case kCases[] = {
    {"glTF2/MissingBin/BoxTextured.gltf", false, "BoxTextured0.bin, which cannot be read"},
    {"glTF2/SchemaFailures/sceneWrongType.gltf", false, "BoxTextured0.bin, which cannot be read"},
    {"glTF2/IndexOutOfRange/AllIndicesOutOfRange.gltf", false,
     "12 of 12 triangles name a vertex past the 24"},
    {"glTF2/IndexOutOfRange/IndexOutOfRange.gltf", true,
     "1 of 12 triangles name a vertex past the 24", 11},
    {"glTF2/BoxWithInfinites-glTF-Binary/BoxWithInfinites.glb", false, "infinite or NaN position"},
    {"glTF2/RecursiveNodes/RecursiveNodes.gltf", false, "the node graph is not a tree"},
    {"glTF2/TestNoRootNode/NoScene.gltf", false, "the file has no scene"},
    {"glTF2/TestNoRootNode/SceneWithoutNodes.gltf", false, "scene 0 has no nodes"},
    {"glTF2/wrongTypes/badArray.gltf", false, "mesh 0 'Mesh' has no primitives"},
    {"glTF2/wrongTypes/badNumber.gltf", true, "'index' property is missing", 12},
    {"glTF2/BoxBadNormals-glTF-Binary/BoxBadNormals.glb", true,
     "4 normals of zero or non-finite length replaced", 12},
    // Two cubes of 36 corners (12 triangles) and two truncated to 35 (11
    // triangles and two corners left over); the lines are left out.
    {"glTF2/IncorrectVertexArrays/Cube.gltf", true, "35 indices do not make whole triangles",
     12 + 11 + 12 + 11},
    {"glTF2/draco/2CylinderEngine.gltf", false, "KHR_draco_mesh_compression"},
    {"invalid/empty.obj", false, "nothing to render"},
    {"invalid/malformed.obj", false, "zero value for face index"},
    {"invalid/malformed2.obj", true, "'DefaultDoesNotExist' ] not found", 10},
    {"OBJ/testline.obj", false, "only faces are rendered"},
    {"OBJ/box_UTF16BE.obj", false, "nothing to render"},
};

TEST_F(MalformedFilesTest, EachGivesOneClearLineAndLeaksNothing) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string path = test::model_path(c.file);
        const auto before = test::GlFootprint::now();
        {
            const auto imported = test::import_logged(path);
            if (c.imports) {
                ASSERT_TRUE(imported.scene);
                EXPECT_TRUE(imported.errors.empty());
                EXPECT_TRUE(imported.warned(c.fault)) << "no warning about: " << c.fault;
                EXPECT_EQ(test::triangle_count(*imported.scene), c.triangles);
            } else {
                EXPECT_FALSE(imported.scene);
                ASSERT_EQ(imported.errors.size(), 1u);
                const std::string& line = imported.errors[0];
                EXPECT_NE(line.find("Cannot import " + path + ": "), std::string::npos) << line;
                EXPECT_NE(line.find(c.fault), std::string::npos) << line;
            }
        }
        EXPECT_TRUE(test::GlFootprint::now() == before) << "GL objects left behind";
    }
}

// The parser turns JSON into values by recursion: a file of arrays nested a
// hundred thousand deep is refused before it sees the file, in both
// containers.
TEST_F(MalformedFilesTest, JsonNestedTooDeepIsRefusedBeforeItReachesTheParser) {
    const std::string json =
        "{\"asset\":{\"version\":\"2.0\"},\"extras\":" + std::string(100000, '[') +
        std::string(100000, ']') + "}";
    std::string glb = "glTF";
    const auto append_u32 = [&glb](uint32_t value) {
        glb.append(reinterpret_cast<const char*>(&value), 4);
    };
    append_u32(2);
    append_u32(static_cast<uint32_t>(20 + json.size()));
    append_u32(static_cast<uint32_t>(json.size()));
    glb += "JSON" + json;
    for (const auto& [name, bytes] :
         {std::pair<std::string, std::string>{"deep.gltf", json}, {"deep.glb", glb}}) {
        SCOPED_TRACE(name);
        const std::string path = ::testing::TempDir() + name;
        {
            std::ofstream out(path, std::ios::binary);
            out << bytes;
        }
        const auto imported = test::import_logged(path);
        std::remove(path.c_str());
        EXPECT_FALSE(imported.scene);
        ASSERT_EQ(imported.errors.size(), 1u);
        EXPECT_NE(imported.errors[0].find("its JSON nests deeper than 256 levels"),
                  std::string::npos)
            << imported.errors[0];
    }
}

TEST_F(MalformedFilesTest, FilesThatAreNotThereOrNotSceneFilesAreRefused) {
    const std::string folder = ::testing::TempDir();
    const std::string directory = folder + "a-folder.gltf";
    std::filesystem::create_directories(directory);
    const struct {
        std::string path;
        const char* fault;
    } cases[] = {
        {folder + "no-such-file.gltf", "Cannot open file (No such file or directory)"},
        {folder, "unknown file type"},
        {directory, "Not a regular file (directory)"},
        {test::model_path("OBJ/spider.mtl"), "unknown file type 'mtl'"},
        {test::model_path("OBJ/box.obj") + ".gltf", "No such file or directory"},
        {test::model_path("OBJ/box.obj").substr(0, test::model_path("OBJ/box.obj").size() - 4) +
             ".glb",
         "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto imported = test::import_logged(c.path);
        EXPECT_FALSE(imported.scene);
        ASSERT_EQ(imported.errors.size(), 1u);
        EXPECT_NE(imported.errors[0].find(c.fault), std::string::npos) << imported.errors[0];
    }
    std::filesystem::remove(directory);
}

}  // namespace
}  // namespace slv
