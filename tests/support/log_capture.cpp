/*
 * Holds standard output in GoogleTest's capture and serves it as text or as lines; each query runs
 * through stop(), so the first query ends the capture and later output is not in it.
 */
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace slv::test {

LogCapture::LogCapture() {
    // Text buffered before the capture would otherwise be flushed into it.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
}

LogCapture::~LogCapture() { stop(); }

const std::string& LogCapture::stop() {
    if (capturing_) {
        std::fflush(stdout);
        text_ = ::testing::internal::GetCapturedStdout();
        capturing_ = false;
    }
    return text_;
}

std::vector<std::string> LogCapture::lines() {
    std::istringstream stream(stop());
    std::vector<std::string> result;
    for (std::string line; std::getline(stream, line);) {
        result.push_back(line);
    }
    return result;
}

bool LogCapture::contains(const std::string& needle) { return count(needle) > 0; }

int LogCapture::count(const std::string& needle) {
    int n = 0;
    for (const auto& line : lines()) {
        n += line.find(needle) != std::string::npos ? 1 : 0;
    }
    return n;
}

}  // namespace slv::test
