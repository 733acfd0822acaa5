/*
 * Loads shader programs through ShaderManager from a throwaway directory tree and checks the
 * loading order, the cache and who keeps a program alive. The manager opens its built-in files by
 * relative path, so the fixture writes trivial sources under a temporary root and makes that the
 * working directory before a test creates its manager. Tests then remove or break single files to
 * steer initialisation into failure. Results are judged by the order of captured log lines, by
 * comparing shared pointers from the getters and the cache, and by counting live GL programs.
 */
#include "core/shader_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "resource/shader.h"
#include "support/gl_test_environment.h"
#include "support/log_capture.h"

namespace slv {
namespace {

namespace fs = std::filesystem;

const char* const kVertexSource =
    "#version 430 core\nlayout(location = 0) in vec2 p;\nvoid main() { gl_Position = vec4(p, "
    "0.0, 1.0); }\n";
const char* const kFragmentSource =
    "#version 430 core\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n";
const char* const kComputeSource =
    "#version 430 core\nlayout(local_size_x = 16, local_size_y = 16) in;\nvoid main() {}\n";
// The version line is valid and the rest is not, so the file can be read and the failure comes
// from the compiler.
const char* const kBrokenSource = "#version 430 core\nthis is not glsl\n";

// The paths are relative because they serve both as locations below root_ and as the names the
// manager opens from the working directory.
const std::vector<std::string> kBuiltinFiles = {
    "shaders/gbuffer/gbuffer.vert",         "shaders/gbuffer/gbuffer.frag",
    "shaders/postprocess/screen_blit.vert", "shaders/postprocess/screen_blit.frag",
    "shaders/raytracing/raytracing.comp",   "shaders/postprocess/denoiser.comp",
};

// The extension alone selects the source; whatever is neither .vert nor .frag gets the compute
// shader.
std::string source_for(const std::string& path) {
    const std::string ext = fs::path(path).extension().string();
    if (ext == ".vert") return kVertexSource;
    if (ext == ".frag") return kFragmentSource;
    return kComputeSource;
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream truncates an existing file and closes at the end of the statement, so
    // the text is on disk before a loader opens it. Rewriting a broken file therefore repairs it.
    std::ofstream(path) << text;
}

// Index of the first captured line containing `needle`, or -1.
int line_of(const std::vector<std::string>& lines, const std::string& needle) {
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(needle) != std::string::npos;
    });
    return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

// Runs each test inside a fresh temporary directory holding a complete tree of
// trivial built-in shaders; the working directory is restored afterwards.
class ShaderManagerTest : public test::GlTest {
  protected:
    void SetUp() override {
        test::GlTest::SetUp();
        previous_cwd_ = fs::current_path();
        // Process id and test name keep test processes running side by side out of each other's
        // trees; remove_all clears what an earlier run with the same name may have left.
        root_ = fs::temp_directory_path() /
                ("slv_shader_manager_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        for (const auto& file : kBuiltinFiles) {
            write_file(root_ / file, source_for(file));
        }
        fs::current_path(root_);
    }
    void TearDown() override {
        // The directory is left before it is deleted, so the process does not stay in a working
        // directory that no longer exists.
        fs::current_path(previous_cwd_);
        fs::remove_all(root_);
        test::GlTest::TearDown();
    }

    fs::path previous_cwd_;
    fs::path root_;
};

TEST_F(ShaderManagerTest, LoadsTheFourBuiltinsInOrderAndCachesThem) {
    ShaderManager manager;
    test::LogCapture log;
    ASSERT_TRUE(manager.initialize());
    const auto lines = log.lines();

    const std::vector<std::string> expected = {
        "Loading built-in shaders...",
        "Loading G-buffer shaders..",
        "Loading screen blit shaders...",
        "Screen blit shader loaded successfully",
        "Loading ray tracing compute shader...",
        "Ray tracing shader loaded successfully",
        "Loading denoise compute shader...",
        "Denoise shader loaded successfully",
        "ShaderManager initialized successfully",
    };
    // A message that was not logged gives -1, which is never greater than previous, so absence
    // fails as well as wrong order. Two messages cannot share one line either, since the
    // comparison is strict.
    int previous = -1;
    for (const auto& message : expected) {
        const int at = line_of(lines, message);
        EXPECT_GT(at, previous) << message;
        previous = at;
    }

    const struct {
        const char* name;
        const std::shared_ptr<Shader>& member;
    } builtins[] = {
        {"gbuffer", manager.get_gbuffer_shader()},
        {"screen_blit", manager.get_screen_blit_shader()},
        {"raytracing", manager.get_raytracing_shader()},
        {"denoise", manager.get_denoise_shader()},
    };
    for (const auto& builtin : builtins) {
        ASSERT_TRUE(builtin.member) << builtin.name;
        EXPECT_TRUE(builtin.member->is_valid()) << builtin.name;
        // Compares pointers: the cache and the getter must hand out the same object, not two
        // programs built from the same files.
        EXPECT_EQ(manager.get_shader(builtin.name), builtin.member) << builtin.name;
    }
}

TEST_F(ShaderManagerTest, SecondInitializeWarnsAndKeepsThePrograms) {
    ShaderManager manager;
    ASSERT_TRUE(manager.initialize());
    // Holding this reference keeps the first program alive, so a reloaded one could not reuse its
    // address and pass the comparison below.
    const auto first = manager.get_raytracing_shader();
    test::LogCapture log;
    EXPECT_TRUE(manager.initialize());
    EXPECT_TRUE(log.contains("ShaderManager already initialized"));
    // Without this announcement the loading sequence was not entered again.
    EXPECT_FALSE(log.contains("Loading G-buffer shaders.."));
    EXPECT_EQ(manager.get_raytracing_shader(), first);
}

// A missing or broken file stops the sequence at its program: the earlier
// programs are cached, the failing one sits in its member unlinked and
// uncached, and the later ones are never attempted.
TEST_F(ShaderManagerTest, AFailingFileStopsTheSequenceAtItsProgram) {
    // loaded_before is also the index of the failing program in names. A broken denoiser.comp has
    // 3: G-buffer, screen blit and ray tracing load, and index 3 fails.
    const struct {
        const char* file;
        bool broken;  // false: the file is missing
        const char* error;
        int loaded_before;  // built-ins (in loading order) that made it into the cache
    } cases[] = {
        {"shaders/gbuffer/gbuffer.vert", false, "Failed to load G-Buffer shader", 0},
        {"shaders/gbuffer/gbuffer.frag", true, "Failed to load G-Buffer shader", 0},
        {"shaders/postprocess/screen_blit.frag", false, "Failed to load screen blit shader", 1},
        {"shaders/postprocess/screen_blit.vert", true, "Failed to load screen blit shader", 1},
        {"shaders/raytracing/raytracing.comp", false, "Failed to load ray tracing shader", 2},
        {"shaders/postprocess/denoiser.comp", true, "Failed to load denoise shader", 3},
    };
    const char* const names[] = {"gbuffer", "screen_blit", "raytracing", "denoise"};
    const char* const announcements[] = {
        "Loading G-buffer shaders..", "Loading screen blit shaders...",
        "Loading ray tracing compute shader...", "Loading denoise compute shader..."};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Restores the full tree, because the previous case left one file missing or broken; each
        // case must have exactly one defect.
        for (const auto& file : kBuiltinFiles) {
            write_file(root_ / file, source_for(file));
        }
        if (c.broken) {
            write_file(root_ / c.file, kBrokenSource);
        } else {
            fs::remove(root_ / c.file);
        }

        ShaderManager manager;
        // The driver reports a compile error through the debug output too.
        test::ExpectGlError compile_errors;
        test::LogCapture log;
        EXPECT_FALSE(manager.initialize());
        EXPECT_FALSE(manager.is_initialized());
        // A copy taken now, so that the cache lookups further down cannot add lines to what is
        // searched.
        const auto lines = log.lines();
        const int error_at = line_of(lines, c.error);
        const int summary_at = line_of(lines, "Failed to load built-in shaders");
        ASSERT_GE(error_at, 0);
        // Also fails if the summary is absent, since -1 is below the error's index.
        EXPECT_GT(summary_at, error_at);
        EXPECT_EQ(line_of(lines, "ShaderManager initialized successfully"), -1);

        const std::shared_ptr<Shader> members[] = {
            manager.get_gbuffer_shader(), manager.get_screen_blit_shader(),
            manager.get_raytracing_shader(), manager.get_denoise_shader()};
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(names[k]);
            // With loaded_before = 1, program 0 is loaded, program 1 is attempted and fails, and
            // programs 2 and 3 must be neither announced nor created.
            const bool attempted = k <= c.loaded_before;
            EXPECT_EQ(line_of(lines, announcements[k]) >= 0, attempted);
            if (k < c.loaded_before) {
                EXPECT_TRUE(members[k] && members[k]->is_valid());
                EXPECT_EQ(manager.get_shader(names[k]), members[k]);
            } else if (k == c.loaded_before) {
                // The failed program's member is set but invalid, so a non-null getter result
                // alone does not prove that a program is usable.
                ASSERT_TRUE(members[k]);
                EXPECT_FALSE(members[k]->is_valid());
                EXPECT_EQ(manager.get_shader(names[k]), nullptr);
            } else {
                EXPECT_FALSE(members[k]);
            }
        }
    }
}

TEST_F(ShaderManagerTest, MissingScreenBlitFragmentLogsTheCascade) {
    fs::remove(root_ / "shaders/postprocess/screen_blit.frag");
    ShaderManager manager;
    test::LogCapture log;
    EXPECT_FALSE(manager.initialize());
    const auto lines = log.lines();
    const int gbuffer = line_of(lines, "Loading G-buffer shaders..");
    const int blit = line_of(lines, "Loading screen blit shaders...");
    // The path of the absent file has to appear between the announcement and the program's own
    // error, so the log tells which of the two files was at fault.
    const int file_error = line_of(lines, "shaders/postprocess/screen_blit.frag");
    const int blit_error = line_of(lines, "Failed to load screen blit shader");
    const int summary = line_of(lines, "Failed to load built-in shaders");
    // Only the first index is compared with 0; each later one must exceed its predecessor, which
    // rules out -1 for the whole chain.
    EXPECT_GE(gbuffer, 0);
    EXPECT_GT(blit, gbuffer);
    EXPECT_GT(file_error, blit);
    EXPECT_GT(blit_error, file_error);
    EXPECT_GT(summary, blit_error);
    EXPECT_EQ(line_of(lines, "Loading ray tracing compute shader..."), -1);
    EXPECT_EQ(line_of(lines, "Loading denoise compute shader..."), -1);
}

TEST_F(ShaderManagerTest, CacheHitIgnoresThePaths) {
    ShaderManager manager;
    ASSERT_TRUE(manager.initialize());
    {
        test::LogCapture log;
        // The name alone is the cache key. These paths do not exist, so a manager that tried to
        // open them could not return the built-in program.
        EXPECT_EQ(manager.load_shader("gbuffer", "no/such.vert", "no/such.frag"),
                  manager.get_gbuffer_shader());
        EXPECT_TRUE(log.contains("Shader 'gbuffer' loaded from cache"));
    }
    {
        test::LogCapture log;
        EXPECT_EQ(manager.load_compute_shader("denoise", "no/such.comp"),
                  manager.get_denoise_shader());
        EXPECT_TRUE(log.contains("Compute shader 'denoise' loaded from cache"));
    }
    // A user program is loaded once and then shared.
    const auto first = manager.load_compute_shader("extra", "shaders/raytracing/raytracing.comp");
    ASSERT_TRUE(first && first->is_valid());
    // With the file gone, the second load can only succeed from the cache.
    fs::remove(root_ / "shaders/raytracing/raytracing.comp");
    EXPECT_EQ(manager.load_compute_shader("extra", "shaders/raytracing/raytracing.comp"), first);
    EXPECT_EQ(manager.get_shader("extra"), first);
}

TEST_F(ShaderManagerTest, AFailedLoadIsRetriedFromTheFiles) {
    ShaderManager manager;
    const struct { bool compute; } kinds[] = {{false}, {true}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.compute ? "compute" : "raster");
        const std::string name = kind.compute ? "late_compute" : "late_raster";
        const std::string dir = name + "/";
        // Captures by reference and reads the files anew on each call, so the same call can be
        // made before and after they exist. The relative dir resolves to the place below root_
        // where they are written.
        auto load = [&] {
            return kind.compute ? manager.load_compute_shader(name, dir + "late.comp")
                                : manager.load_shader(name, dir + "late.vert", dir + "late.frag");
        };
        {
            test::LogCapture log;
            EXPECT_EQ(load(), nullptr);
            EXPECT_TRUE(log.contains(kind.compute ? "Failed to load compute shader '" + name + "'"
                                                  : "Failed to load shader '" + name + "'"));
        }
        // The failure must leave no entry under this name, or the next load would be answered from
        // the cache.
        EXPECT_EQ(manager.get_shader(name), nullptr);
        // All three files are written for both kinds; load() opens only those its kind needs.
        write_file(root_ / dir / "late.vert", kVertexSource);
        write_file(root_ / dir / "late.frag", kFragmentSource);
        write_file(root_ / dir / "late.comp", kComputeSource);
        test::LogCapture log;
        const auto loaded = load();
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(loaded->is_valid());
        // The raster text does not match the compute message by accident: the search is
        // case-sensitive, and the compute message has a lower-case "shader".
        EXPECT_TRUE(log.contains(kind.compute ? "Compute shader '" + name + "' loaded successfully"
                                              : "Shader '" + name + "' loaded successfully"));
        EXPECT_EQ(manager.get_shader(name), loaded);
    }
}

TEST_F(ShaderManagerTest, CacheMissWarns) {
    ShaderManager manager;
    test::LogCapture log;
    EXPECT_EQ(manager.get_shader("nothing"), nullptr);
    EXPECT_TRUE(log.contains("Shader 'nothing' not found in cache"));
}

// Programs a pass still holds outlive the manager; the others are deleted
// with it.
TEST_F(ShaderManagerTest, ReleaseDropsOnlyTheManagersReferences) {
    // Counts are compared with this baseline, so programs that already exist do not matter.
    const int programs_before = test::count_live_gl_objects().programs;
    std::shared_ptr<Shader> held;
    {
        ShaderManager manager;
        ASSERT_TRUE(manager.initialize());
        EXPECT_EQ(test::count_live_gl_objects().programs, programs_before + 4);
        // A second owner for one of the four programs, as a render pass would be.
        held = manager.get_raytracing_shader();
        test::LogCapture log;
        manager.release();
        EXPECT_TRUE(log.contains("ShaderManager released"));
        EXPECT_FALSE(manager.is_initialized());
        EXPECT_FALSE(manager.get_gbuffer_shader());
        // Release must empty the cache as well as the members; an entry left there would keep its
        // program alive.
        EXPECT_EQ(manager.get_shader("raytracing"), nullptr);
        // A fresh capture is needed because log already holds the message of the first release.
        // The second release has nothing to do and must stay silent.
        test::LogCapture second;
        manager.release();
        EXPECT_FALSE(second.contains("ShaderManager released"));
    }
    EXPECT_TRUE(held->is_valid());
    EXPECT_TRUE(glIsProgram(held->get_program()));
    // Three of the four programs went with the manager; the fourth lives on through held until the
    // reset below.
    EXPECT_EQ(test::count_live_gl_objects().programs, programs_before + 1);
    held.reset();
    EXPECT_EQ(test::count_live_gl_objects().programs, programs_before);
}

// A manager that failed half-way still frees what it loaded when destroyed.
TEST_F(ShaderManagerTest, FailedManagerLeavesNoProgramBehind) {
    const auto before = test::count_live_gl_objects();
    // Removing the last file in the loading order leaves the most to clean up: three loaded
    // programs and a failed fourth.
    fs::remove(root_ / "shaders/postprocess/denoiser.comp");
    {
        ShaderManager manager;
        EXPECT_FALSE(manager.initialize());
    }
    const auto after = test::count_live_gl_objects();
    EXPECT_EQ(after.programs, before.programs);
    // Shader objects are counted too, since a load that fails after compiling a stage could leave
    // one behind without changing the program count.
    EXPECT_EQ(after.shaders, before.shaders);
}

}  // namespace
}  // namespace slv
