#pragma once

#include <string>
#include <vector>

namespace slv::test {

// Captures everything written to standard output (where the console log goes)
// between construction and stop(). One capture at a time.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Ends the capture (idempotent) and returns the captured text.
    const std::string& stop();
    // The captured lines (stops the capture first).
    std::vector<std::string> lines();
    // True if some captured line contains `needle`.
    bool contains(const std::string& needle);
    // Number of captured lines containing `needle`.
    int count(const std::string& needle);

  private:
    bool capturing_ = true;
    std::string text_;
};

}  // namespace slv::test
