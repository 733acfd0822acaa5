/*
 * Gathers the messages of one import by topic and writes them to the log when asked. warn,
 * leave_out and error all end in note_; order_ keeps the topics in the order they came up, which
 * the sorted map does not.
 */
#include "io/import_report.h"

#include "util/logger.h"

namespace slv {

void ImportReport::note_(const std::string& topic, const std::string& message, bool error) {
    const auto found = topics_.find(topic);
    // Only the first message and severity of a topic are kept: three calls leave repeats at 2,
    // logged as "(and 2 more)".
    if (found != topics_.end()) {
        ++found->second.repeats;
        return;
    }
    topics_.emplace(topic, Topic{message, error, 0});
    order_.push_back(topic);
}

void ImportReport::warn(const std::string& topic, const std::string& message) {
    note_(topic, message, false);
}

void ImportReport::leave_out(const std::string& topic, const std::string& message) {
    // An empty string means nothing was left out yet.
    if (first_left_out_.empty()) {
        first_left_out_ = message;
    }
    note_(topic, message, false);
}

void ImportReport::error(const std::string& topic, const std::string& message) {
    if (first_left_out_.empty()) {
        first_left_out_ = message;
    }
    note_(topic, message, true);
}

void ImportReport::log_messages() const {
    for (const std::string& topic : order_) {
        const Topic& entry = topics_.at(topic);
        std::string line = path_ + ": " + entry.message;
        if (entry.repeats > 0) {
            line += " (and " + std::to_string(entry.repeats) + " more)";
        }
        if (entry.error) {
            SLV_ERROR(line);
        } else {
            SLV_WARN(line);
        }
    }
}

void ImportReport::log_failure(const std::string& why) const {
    SLV_ERROR("Cannot import " + path_ + ": " + why);
}

}  // namespace slv
