#include "util/revision.h"

#include <gtest/gtest.h>

// Built twice (this file and revision_r1_test.cpp link different engine
// revisions), so the revision constant is proven to reach each library.
TEST(Revision, CurrentEngineIsRevisionTwo) {
    EXPECT_EQ(slv::compiled_engine_revision(), 2);
    EXPECT_FALSE(slv::kEarlierRevision);
}
