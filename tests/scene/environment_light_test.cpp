// Environment light data: what set_image accepts, and that a Radiance HDR
// file comes back with its first row at the zenith and its values intact.
#include "scene/environment_light.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/log_capture.h"

namespace slv {
namespace {

struct ImageCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    std::vector<float> rgb;
};

TEST(EnvironmentLight, RefusesImagesThatDoNotHoldRadiance) {
    const ImageCase cases[] = {
        {"too few values", 2, 1, {1, 1, 1}},  {"zero width", 0, 1, {}},
        {"negative value", 1, 1, {1, -1, 1}}, {"not a number", 1, 1, {1, NAN, 1}},
        {"infinite", 1, 1, {INFINITY, 1, 1}},
    };
    for (const ImageCase& c : cases) {
        EnvironmentLight light(glm::vec3(2.0f));
        ASSERT_TRUE(light.set_image(1, 1, {0.5f, 0.25f, 0.125f}));
        test::LogCapture log;
        EXPECT_FALSE(light.set_image(c.width, c.height, c.rgb)) << c.name;
        EXPECT_EQ(log.count("[error] Environment image"), 1) << c.name;
        // A refused image leaves the previous one in place.
        EXPECT_EQ(light.get_width(), 1u) << c.name;
        EXPECT_EQ(light.get_pixels(), (std::vector<float>{0.5f, 0.25f, 0.125f})) << c.name;
        EXPECT_EQ(light.get_radiance(), glm::vec3(2.0f)) << c.name;
    }
}

TEST(EnvironmentLight, LoadsHdrRowsFromTheZenithDown) {
    const std::string path = ::testing::TempDir() + "slv_environment_rows.hdr";
    // Two rows: a bright top row and a dim bottom one. Radiance HDR stores
    // shared-exponent bytes, so powers of two come back exactly.
    const std::vector<float> rgb = {8, 4, 2, 8, 4, 2, 0.5f, 0.25f, 1, 0.5f, 0.25f, 1};
    ASSERT_NE(stbi_write_hdr(path.c_str(), 2, 2, 3, rgb.data()), 0);
    const auto light = EnvironmentLight::load_hdr(path);
    std::remove(path.c_str());
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->get_width(), 2u);
    EXPECT_EQ(light->get_height(), 2u);
    EXPECT_EQ(light->get_pixels(), rgb);
    EXPECT_EQ(light->get_radiance(), glm::vec3(1.0f));
}

TEST(EnvironmentLight, LoadRefusesFilesThatAreNotHdr) {
    const std::string png = ::testing::TempDir() + "slv_environment_not_hdr.png";
    const unsigned char pixel[3] = {255, 0, 0};
    ASSERT_NE(stbi_write_png(png.c_str(), 1, 1, 3, pixel, 3), 0);
    const std::string missing = "/nonexistent/sky.hdr";
    const std::pair<std::string, std::string> cases[] = {
        {png, "Unsupported image format PNG (accepted: Radiance HDR): " + png},
        {missing, "Not a readable Radiance HDR image: " + missing},
    };
    for (const auto& [path, line] : cases) {
        test::LogCapture log;
        EXPECT_EQ(EnvironmentLight::load_hdr(path), nullptr) << path;
        EXPECT_EQ(log.count("[error] " + line), 1) << path;
        EXPECT_EQ(log.lines().size(), 1u) << path;
    }
    std::remove(png.c_str());
}

// The environment image obeys the rules of every image file: each of these
// is refused with one line, at once and without the memory its header asks
// for (30000 x 30000 floats would be 10 GB).
TEST(EnvironmentLight, LoadRefusesHostileFilesWithOneLine) {
    const std::string dir = ::testing::TempDir() + "slv_environment_hostile";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string huge = dir + "/huge.hdr";
    std::ofstream(huge) << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 30000 +X 30000\n";
    const std::string pipe = dir + "/pipe.hdr";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {huge, "Image too large: 30000x30000 pixels (at most 16777216): " + huge},
        {pipe, "Not a regular file (FIFO): " + pipe},
        {"/dev/zero", "Not a regular file (character device): /dev/zero"},
        {dir, "Not a regular file (directory): " + dir},
    };
    for (const auto& [path, line] : cases) {
        SCOPED_TRACE(path);
        const test::ChildRun run = test::run_in_child(
            [&path = path] { return EnvironmentLight::load_hdr(path) == nullptr ? 0 : 1; }, 60);
        ASSERT_TRUE(run.finished) << run.output;
        EXPECT_EQ(run.exit_code, 0);
        // Far below what decoding the huge header would take; see the texture
        // loader's hostile file test.
        EXPECT_LE(run.peak_above_baseline_mb(), 200);
        const std::string expected = "[error] " + line + " (environment_light.cpp-load_hdr():";
        EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(expected), run.output.rfind(expected));
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace slv
