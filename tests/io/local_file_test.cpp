// How the importers turn the references inside a scene file into local
// paths.
#include <gtest/gtest.h>

#include <string>

#include "io/local_file.h"

namespace slv {
namespace {

TEST(LocalFileTest, PercentEscapesAreDecodedAndNothingElse) {
    const struct {
        const char* reference;
        const char* decoded;
    } cases[] = {
        {"my%20texture.png", "my texture.png"},
        {"a+b.png", "a+b.png"},  // a plus is a plus in a path
        {"%41%62%63", "Abc"},
        {"%7e%7E", "~~"},
        {"100%.png", "100%.png"},    // no digits follow
        {"%4", "%4"},                // too short
        {"%zz%", "%zz%"},            // not hex
        {"..%2F..%2Fx", "../../x"},  // decoded, then resolved like any path
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode(c.reference), c.decoded) << c.reference;
    }
}

TEST(LocalFileTest, ReferencesResolveAgainstTheFilesFolder) {
    EXPECT_EQ(parent_folder("models/car.gltf"), "models");
    EXPECT_EQ(parent_folder("car.gltf"), "");
    EXPECT_EQ(parent_folder("/car.gltf"), "/");
    EXPECT_EQ(resolve_reference("models", "textures/a.png"), "models/textures/a.png");
    EXPECT_EQ(resolve_reference("models/", "a.png"), "models/a.png");
    EXPECT_EQ(resolve_reference("models", "../shared/a.png"), "models/../shared/a.png");
    EXPECT_EQ(resolve_reference("", "a.png"), "a.png");
    EXPECT_EQ(resolve_reference("models", "/abs/a.png"), "/abs/a.png");
    EXPECT_EQ(lower_case_extension("Car.GLB"), "glb");
    EXPECT_EQ(lower_case_extension("dir.d/file"), "");
    EXPECT_EQ(lower_case_extension("noext"), "");
}

}  // namespace
}  // namespace slv
