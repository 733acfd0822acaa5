#pragma once

#include <string>
#include <unordered_set>

namespace slv {

// Keeps a condition that is met again every frame or every rebuild (an empty
// mesh, a scene without triangles) from filling the log at the frame rate.
// The caller reports its messages in rounds (one round a frame, or a build):
// a message is logged when it appears, and again only after a round without
// it. A message whose text changes (a different count, another mesh) is a new
// message and logged at once.
class RepeatFilter {
  public:
    // True when `message` should be logged now: reported neither in the
    // previous round nor earlier in this one. Records it for this round.
    bool first_report(const std::string& message) {
        const bool new_this_round = current_.insert(message).second;
        return new_this_round && previous_.count(message) == 0;
    }
    // Ends a round: what was not reported in it counts as gone.
    void next_round() {
        previous_.swap(current_);
        current_.clear();
    }
    // Forgets everything: the next report of any message is logged.
    void reset() {
        previous_.clear();
        current_.clear();
    }

  private:
    std::unordered_set<std::string> previous_;
    std::unordered_set<std::string> current_;
};

}  // namespace slv
