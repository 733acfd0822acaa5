// A repeated message is logged when it appears, again after a round without
// it, and at once when its text changes.
#include "util/repeat_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace slv {
namespace {

TEST(RepeatFilter, LogsAMessageWhenItAppearsChangesOrComesBack) {
    // Each row is one round: the messages reported in it and which of them
    // pass the filter.
    struct Round {
        std::vector<std::string> reported;
        std::vector<std::string> logged;
    };
    const Round rounds[] = {
        {{"mesh 1 empty", "no triangles", "mesh 1 empty"}, {"mesh 1 empty", "no triangles"}},
        {{"mesh 1 empty", "no triangles"}, {}},
        {{"mesh 1 empty"}, {}},
        {{"mesh 2 empty", "no triangles"}, {"mesh 2 empty", "no triangles"}},
        {{}, {}},
        {{"mesh 2 empty"}, {"mesh 2 empty"}},
        {{"mesh 2 empty", "mesh 2 empty"}, {}},
    };
    RepeatFilter filter;
    int index = 0;
    for (const Round& round : rounds) {
        std::vector<std::string> logged;
        for (const std::string& message : round.reported) {
            if (filter.first_report(message)) {
                logged.push_back(message);
            }
        }
        EXPECT_EQ(logged, round.logged) << "round " << index;
        filter.next_round();
        ++index;
    }
    filter.reset();
    EXPECT_TRUE(filter.first_report("mesh 2 empty"));
}

}  // namespace
}  // namespace slv
