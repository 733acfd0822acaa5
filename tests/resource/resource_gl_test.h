/*
 * Shared support for the resource tests: a fixture that compares the live GL objects before and
 * after a test body, and two scope guards, one for the log level and one for a scratch directory.
 * The fixture takes its counts inside the base class's SetUp and TearDown, and also expects the
 * resource registry to be empty at both ends. A test must therefore destroy what it registers
 * before its body ends.
 */
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "resource/resource_manager.h"
#include "support/gl_test_environment.h"
#include "support/log_capture.h"
#include "util/logger.h"

namespace slv::test {

// A GL test that proves it leaked nothing: every GL object alive after the
// test body was alive before it, and the registry's tables are empty.
class ResourceGlTest : public GlTest {
  protected:
    // The base class goes first, so that its own setup is finished when the baseline is counted.
    void SetUp() override {
        GlTest::SetUp();
        live_before_ = count_live_gl_objects();
        expect_registry_empty("before the test");
    }

    // Runs before the fixture's members are destroyed, so a GL object owned by a member of a
    // derived fixture would count as a leak. Objects local to the test body are already gone.
    void TearDown() override {
        expect_registry_empty("after the test");
        const LiveGlObjects live_after = count_live_gl_objects();
        EXPECT_EQ(live_after.buffers, live_before_.buffers) << "leaked GL buffers";
        EXPECT_EQ(live_after.textures, live_before_.textures) << "leaked GL textures";
        EXPECT_EQ(live_after.vertex_arrays, live_before_.vertex_arrays) << "leaked vertex arrays";
        EXPECT_EQ(live_after.framebuffers, live_before_.framebuffers) << "leaked framebuffers";
        EXPECT_EQ(live_after.programs, live_before_.programs) << "leaked programs";
        EXPECT_EQ(live_after.shaders, live_before_.shaders) << "leaked shader objects";
        EXPECT_EQ(live_after.samplers, live_before_.samplers) << "leaked samplers";
        GlTest::TearDown();
    }

    static void expect_registry_empty(const char* when) {
        const ResourceManager& registry = ResourceManager::instance();
        EXPECT_EQ(registry.texture_count(), 0u) << "textures registered " << when;
        EXPECT_EQ(registry.buffer_count(), 0u) << "buffers registered " << when;
        EXPECT_EQ(registry.framebuffer_count(), 0u) << "framebuffers registered " << when;
        EXPECT_EQ(registry.object_count(), 0u) << "objects registered " << when;
    }

  private:
    LiveGlObjects live_before_;
};

// Shows debug lines (resource creation and destruction) while it lives.
class DebugLogLevel {
  public:
    // Initialises the logger at Info before raising the level, so the guard also works in a test
    // that has logged nothing yet.
    DebugLogLevel() {
        Logger::init(LogLevel::Info);
        Logger::set_level(LogLevel::Debug);
    }
    // Goes back to Info, not to the level found at construction; an inner guard would end debug
    // output for an outer one too.
    ~DebugLogLevel() { Logger::set_level(LogLevel::Info); }
    DebugLogLevel(const DebugLogLevel&) = delete;
    DebugLogLevel& operator=(const DebugLogLevel&) = delete;
};

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
  public:
    explicit TempDir(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                (name + "_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The overload with an error code does not throw on a file system error, which matters in
        // a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Only joins the path; the file need not exist.
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace slv::test
