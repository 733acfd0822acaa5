/*
 * Checks that the engine library linked here reports revision one.
 */
#include "util/revision.h"

#include <gtest/gtest.h>

TEST(Revision, EarlierEngineIsRevisionOne) {
    EXPECT_EQ(slv::compiled_engine_revision(), 1);
    EXPECT_TRUE(slv::kEarlierRevision);
}
