/*
 * Checks the text that the static Logger writes to standard output: the shape of a line, which
 * levels pass, and when a logger comes into being. The logger is shared by the whole process, so
 * the fixture shuts it down around each test and a level set in one cannot leak into the next.
 * Most tests set up the logger, open a LogCapture, log, and then search the captured text. The
 * capture has to be open before the log calls whose output is wanted.
 */
#include "util/logger.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/log_capture.h"

namespace slv {
namespace {

using test::LogCapture;

// Every test starts and ends with no logger, so the lazy creation is visible.
class LoggerTest : public ::testing::Test {
  protected:
    // A logger left by code that ran earlier in the process would keep its level, because a second
    // init does not replace it.
    void SetUp() override { Logger::shutdown(); }
    void TearDown() override { Logger::shutdown(); }
};

// Logs one message inside a capture of its own. Only one capture can run at a time, so the caller
// must not hold a LogCapture. The return by value copies the text before `capture` and its string
// are destroyed.
std::string log_one(LogLevel level, const char* file, const char* function, int line,
                    const std::string& message) {
    LogCapture capture;
    Logger::log(level, file, function, line, message);
    return capture.stop();
}

TEST_F(LoggerTest, LineShapeOfInfoHasTimeLevelAndNoCallSite) {
    const std::string out = log_one(LogLevel::Info, "/a/b/renderer.cpp", "initialize", 22, "Hello");
    // regex_match has to cover the whole output, so a call site after "Hello" or a second line
    // would fail.
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[info\] Hello\n)")))
        << out;
}

TEST_F(LoggerTest, NonInfoLevelsCarryTheCallSite) {
    struct Case {
        LogLevel level;
        const char* file;
        int line;
        const char* expected;
    };
    // The directory part ends at the last slash or backslash, whichever comes later:
    // "mixed/dir\file.cpp" becomes "file.cpp". A path ending in a separator leaves an empty name,
    // and a negative line number is printed as it is.
    const Case cases[] = {
        {LogLevel::Warn, "/src/core/renderer.cpp", 22,
         "[warning] Renderer already initialized (renderer.cpp-initialize():22)"},
        {LogLevel::Error, "C:\\src\\core\\renderer.cpp", 7,
         "[error] Renderer already initialized (renderer.cpp-initialize():7)"},
        {LogLevel::Critical, "mixed/dir\\file.cpp", 1,
         "[critical] Renderer already initialized (file.cpp-initialize():1)"},
        {LogLevel::Error, "renderer.cpp", -5,
         "[error] Renderer already initialized (renderer.cpp-initialize():-5)"},
        {LogLevel::Error, "/src/core/", 3,
         "[error] Renderer already initialized (-initialize():3)"},
    };
    for (const auto& c : cases) {
        const std::string out =
            log_one(c.level, c.file, "initialize", c.line, "Renderer already initialized");
        // The newline pins the call site to the end of the line; searching instead of comparing
        // leaves the time stamp out.
        EXPECT_NE(out.find(std::string(c.expected) + "\n"), std::string::npos)
            << "file " << c.file << " gave: " << out;
    }
}

TEST_F(LoggerTest, FirstLogCreatesLoggerAtInfoSoDebugIsHidden) {
    LogCapture capture;
    // This call meets no logger and the third one meets the logger at info; both have to stay
    // hidden.
    Logger::log(LogLevel::Debug, "f.cpp", "fn", 1, "hidden before");
    Logger::log(LogLevel::Info, "f.cpp", "fn", 2, "shown");
    Logger::log(LogLevel::Debug, "f.cpp", "fn", 3, "hidden after");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("shown"), std::string::npos);
}

TEST_F(LoggerTest, DebugLinesAppearAtDebugLevelWithCallSite) {
    // Without this the logger would be created at info by the log call, and the debug line would
    // be dropped.
    Logger::init(LogLevel::Debug);
    const std::string out = log_one(LogLevel::Debug, "/x/buffer.cpp", "create", 9, "made");
    EXPECT_NE(out.find("[debug] made (buffer.cpp-create():9)"), std::string::npos) << out;
}

TEST_F(LoggerTest, SecondInitKeepsTheFirstLevel) {
    Logger::init(LogLevel::Error);
    // Trace would let the warning through, so its absence shows that the error level stayed.
    Logger::init(LogLevel::Trace);
    LogCapture capture;
    Logger::log(LogLevel::Warn, "f.cpp", "fn", 1, "filtered");
    Logger::log(LogLevel::Error, "f.cpp", "fn", 2, "kept");
    EXPECT_EQ(capture.count("filtered"), 0);
    EXPECT_EQ(capture.count("kept"), 1);
}

TEST_F(LoggerTest, SetLevelAndShutdownBeforeInitCreateNothing) {
    Logger::set_level(LogLevel::Error);
    Logger::shutdown();
    // Had set_level created a logger at error, this info line would be hidden.
    EXPECT_NE(log_one(LogLevel::Info, "f.cpp", "fn", 1, "visible").find("visible"),
              std::string::npos);
}

TEST_F(LoggerTest, OutOfRangeLevelsChangeAndWriteNothing) {
    Logger::init(static_cast<LogLevel>(6));  // keeps spdlog's default: info
    Logger::set_level(static_cast<LogLevel>(9));
    LogCapture capture;
    // A hidden debug line and a shown info line together pin the level at info after both calls
    // above.
    Logger::log(LogLevel::Debug, "f.cpp", "fn", 1, "debug hidden");
    Logger::log(LogLevel::Info, "f.cpp", "fn", 2, "info shown");
    Logger::log(static_cast<LogLevel>(6), "f.cpp", "fn", 3, "six");
    Logger::log(static_cast<LogLevel>(-1), "f.cpp", "fn", 4, "minus one");
    EXPECT_EQ(capture.count("debug hidden"), 0);
    EXPECT_EQ(capture.count("info shown"), 1);
    EXPECT_EQ(capture.count("six"), 0);
    EXPECT_EQ(capture.count("minus one"), 0);
}

TEST_F(LoggerTest, LogAfterShutdownCreatesAFreshInfoLogger) {
    // At this level the info line below would be hidden, so seeing it proves that a new logger was
    // created.
    Logger::init(LogLevel::Error);
    Logger::shutdown();
    LogCapture capture;
    Logger::log(LogLevel::Info, "f.cpp", "fn", 1, "after shutdown");
    Logger::log(LogLevel::Debug, "f.cpp", "fn", 2, "still hidden");
    EXPECT_EQ(capture.count("after shutdown"), 1);
    EXPECT_EQ(capture.count("still hidden"), 0);
}

TEST_F(LoggerTest, NullFunctionOrFileDoesNotThrowOrCrash) {
    // No capture here: the test asks only that the call returns, not what it writes.
    EXPECT_NO_THROW(Logger::log(LogLevel::Error, nullptr, nullptr, 0, "x"));
}

}  // namespace
}  // namespace slv
