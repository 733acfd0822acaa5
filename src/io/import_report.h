#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace slv {

// What an import has to tell about one file. A scene file can repeat the same
// problem thousands of times (every primitive of a skinned model, every face
// of a broken OBJ), so messages are gathered per topic and logged once each,
// with the first occurrence and a count, when the import ends. Every line
// names the file.
class ImportReport {
  public:
    explicit ImportReport(std::string path) : path_(std::move(path)) {}

    // Something of the file the engine does not show as the file means it
    // (an unsupported feature, a value out of range).
    void warn(const std::string& topic, const std::string& message);
    // A part of the file left out because it is broken or cannot be drawn;
    // the first one is what the error names if nothing is left to render.
    void leave_out(const std::string& topic, const std::string& message);
    // A part left out because a file it names cannot be read: logged as an
    // error, although the rest of the scene is imported.
    void error(const std::string& topic, const std::string& message);

    const std::string& first_left_out() const { return first_left_out_; }
    bool has(const std::string& topic) const { return topics_.count(topic) != 0; }

    // Logs one line per topic, in the order the topics first came up:
    // "<file>: <message>" plus " (and N more)" when it came up again.
    void log_messages() const;
    // The one error line of a failed import: "Cannot import <file>: <why>".
    void log_failure(const std::string& why) const;

    const std::string& path() const { return path_; }

  private:
    struct Topic {
        std::string message;
        bool error = false;
        uint64_t repeats = 0;
    };
    void note_(const std::string& topic, const std::string& message, bool error);

    std::string path_;
    std::string first_left_out_;
    std::map<std::string, Topic> topics_;
    std::vector<std::string> order_;
};

}  // namespace slv
