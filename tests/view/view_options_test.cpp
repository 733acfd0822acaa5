// The viewer's command line: what it accepts and what it refuses.
#include "view_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the parser on `args` as main would, with the program name in front. `args` is taken by
// value because argv needs writable characters. The pointers aim into its strings, so the name is
// inserted before they are collected, and `args` must not change or go away until the call
// returns. argv has no closing null pointer here, so argc alone marks its end.
bool parse(std::vector<std::string> args, ViewOptions& options, std::string& error) {
    args.insert(args.begin(), "slv_view");
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    return parse_view_options(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(ViewOptions, AcceptedCommandLines) {
    ViewOptions options;
    std::string error;
    // Covers both spellings, "--width 1000" and "--height=600", and a depth of 9, the neighbour of
    // the 10 refused below.
    ASSERT_TRUE(parse({"brickroom", "--width", "1000", "--height=600", "--spp-limit", "16",
                       "--max-depth", "9", "--preview", "1", "--shot-dir", "/tmp", "--camera-pos",
                       "0,1e-8,-4.25", "--camera-target", "1,2,3", "--fov", "60"},
                      options, error))
        << error;
    EXPECT_EQ(options.scene, "brickroom");
    EXPECT_EQ(options.width, 1000u);
    EXPECT_EQ(options.height, 600u);
    EXPECT_EQ(options.spp_limit, 16u);
    EXPECT_EQ(options.max_depth, 9u);
    EXPECT_EQ(options.preview_divisor, 1u);
    EXPECT_EQ(options.shot_dir, "/tmp");
    // Exact equality: the exponent and the sign have to survive parsing, with 1e-8 not rounded to
    // zero.
    EXPECT_EQ(*options.camera_pos, glm::vec3(0.0f, 1e-8f, -4.25f));
    EXPECT_EQ(*options.fov, 60.0f);

    // A fresh object, so that values from the command line above cannot pass for defaults.
    ViewOptions defaults;
    ASSERT_TRUE(parse({}, defaults, error));
    EXPECT_EQ(defaults.scene, "");
    EXPECT_EQ(defaults.width, 800u);
    EXPECT_EQ(defaults.spp_limit, 0u) << "no limit unless asked";
    EXPECT_EQ(defaults.preview_divisor, 0u) << "chosen from the size";
    EXPECT_FALSE(defaults.camera_pos);

    ViewOptions help;
    // An unknown option after --help does not make the parse fail, though an unknown option by
    // itself is refused.
    ASSERT_TRUE(parse({"--help", "--bogus"}, help, error));
    EXPECT_TRUE(help.help);
}

TEST(ViewOptions, RefusedCommandLinesSayWhy) {
    // The messages are compared whole, so each row fixes both the quoted value and the option it
    // is blamed on. The sizes are unsigned, so "-5" has to be refused rather than wrap to a huge
    // height.
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"two scenes", {"gleamroom", "brickroom"}, "unexpected argument 'brickroom'"},
        {"unknown option", {"--fast"}, "unknown option '--fast'"},
        {"zero width", {"--width", "0"}, "bad value '0' for --width"},
        {"negative height", {"--height", "-5"}, "bad value '-5' for --height"},
        {"depth beyond the digit keys", {"--max-depth", "10"}, "bad value '10' for --max-depth"},
        {"limit not a number", {"--spp-limit", "lots"}, "bad value 'lots' for --spp-limit"},
        {"preview of 0", {"--preview", "0"}, "bad value '0' for --preview"},
        {"empty shot folder", {"--shot-dir", ""}, "bad value '' for --shot-dir"},
        {"camera of two numbers", {"--camera-pos", "1,2"}, "bad value '1,2' for --camera-pos"},
        {"fov of 180", {"--fov", "180"}, "bad value '180' for --fov"},
        {"value missing", {"--width"}, "option '--width' needs a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each row, so a message left by an earlier row cannot satisfy this one.
        ViewOptions options;
        std::string error;
        EXPECT_FALSE(parse(c.args, options, error));
        EXPECT_EQ(error, c.says);
    }
}

TEST(ViewOptions, HelpListsEveryOptionAndControl) {
    const std::string help = view_help("slv_view");
    // This list is kept by hand: a new option is checked only once its name is added here.
    for (const char* option : {"--width", "--height", "--max-depth", "--spp-limit", "--preview",
                               "--shot-dir", "--camera-pos", "--camera-target", "--fov"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    // The controls come from the viewer's own table, so an entry added there is checked without a
    // change to this test.
    for (size_t i = 0; i < kViewControlCount; ++i) {
        EXPECT_NE(help.find(kViewControls[i].keys), std::string::npos) << kViewControls[i].keys;
    }
}

}  // namespace
