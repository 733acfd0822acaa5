// The alias table picks each index with exactly its share of the weights: the
// odds are worked out over every slot and coin, not sampled.
#include "core/alias_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace slv {
namespace {

// Probability of each index over a uniform slot and a uniform coin.
std::vector<double> exact_odds(const AliasTable& table, size_t count) {
    std::vector<double> odds(count, 0.0);
    const double slot_share = 1.0 / table.size();
    for (uint32_t k = 0; k < table.size(); ++k) {
        const AliasTable::Slot& slot = table.get_slots()[k];
        odds[k] += slot_share * slot.threshold;
        odds[slot.alias] += slot_share * (1.0 - slot.threshold);
    }
    return odds;
}

std::vector<double> random_weights(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::exponential_distribution<double> spread(1.0);
    std::vector<double> weights(count);
    for (double& w : weights) {
        w = std::pow(spread(rng), 4.0);  // a few large, many small
    }
    return weights;
}

TEST(AliasTableTest, PicksEveryIndexWithItsShareOfTheWeights) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> weights;
    };
    const Case cases[] = {
        {"one weight", {2.5}},
        {"equal weights", {1, 1, 1, 1, 1}},
        {"zeros among them", {0, 3, 0, 1, 0, 0, 6}},
        {"unusable weights count as zero", {1, -4, nan, 2, inf}},
        {"a million to one", {1e6, 1, 1, 1}},
        {"many random weights", random_weights(10000, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AliasTable table;
        ASSERT_TRUE(table.build(c.weights));
        ASSERT_EQ(table.size(), c.weights.size());
        double total = 0.0;
        for (const double w : c.weights) {
            total += std::isfinite(w) && w > 0.0 ? w : 0.0;
        }
        EXPECT_DOUBLE_EQ(table.get_total(), total);
        const std::vector<double> odds = exact_odds(table, c.weights.size());
        for (size_t i = 0; i < c.weights.size(); ++i) {
            const double expected =
                std::isfinite(c.weights[i]) && c.weights[i] > 0.0 ? c.weights[i] / total : 0.0;
            EXPECT_NEAR(odds[i], expected, 1e-12) << "index " << i;
            EXPECT_DOUBLE_EQ(table.get_probability(static_cast<uint32_t>(i)), expected);
            if (expected == 0.0) {
                EXPECT_EQ(odds[i], 0.0) << "an index without weight is never picked";
            }
        }
    }
}

TEST(AliasTableTest, SampleReadsTheSlotAndCoinLikeTheShader) {
    AliasTable table;
    ASSERT_TRUE(table.build({1.0, 3.0}));
    // Two slots of mean 2: slot 0 keeps index 0 half the time and hands the
    // other half to index 1; slot 1 is all index 1.
    EXPECT_EQ(table.sample(0.1, 0.25), 0u);
    EXPECT_EQ(table.sample(0.1, 0.75), 1u);
    EXPECT_EQ(table.sample(0.9, 0.99), 1u);
    EXPECT_EQ(table.sample(1.0, 0.0), table.sample(0.99, 0.0)) << "a draw of 1 stays in range";
}

TEST(AliasTableTest, NoPositiveWeightGivesAnEmptyTable) {
    for (const auto& weights : {std::vector<double>{}, std::vector<double>{0, 0},
                                std::vector<double>{-1, std::nan("")}}) {
        AliasTable table;
        EXPECT_FALSE(table.build(weights));
        EXPECT_TRUE(table.empty());
        EXPECT_EQ(table.get_total(), 0.0);
        EXPECT_EQ(table.sample(0.5, 0.5), 0u);
    }
}

}  // namespace
}  // namespace slv
