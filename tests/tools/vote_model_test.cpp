/*
 * Tests the sample vote model. splitVotes must share a whole total out by largest remainders.
 * SmoothField must give values of about unit spread that change less between close points than
 * between far ones.
 */
#include "vote_model.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace ballotra::sample;

TEST(VoteModel, SplitVotesGivesLeftoverUnitsToTheLargestRemainders) {
    struct Case {
        std::int64_t total;
        std::vector<double> shares;
        std::vector<std::int64_t> expected;
    };
    // In the 1001 case the exact shares 487.487, 494.494, 15.015 and 4.004 floor to a sum of 1000,
    // so the one leftover unit goes to the second share, whose remainder .494 is the largest.
    const Case cases[] = {
        {10, {0.5, 0.5}, {5, 5}},
        {7, {0.55, 0.45}, {4, 3}},          // 3.85, 3.15: the first remainder is larger
        {10, {1.0 / 3, 1.0 / 3, 1.0 / 3}, {4, 3, 3}}, // equal remainders: lower index first
        {1, {0.2, 0.3, 0.5}, {0, 0, 1}},
        {0, {0.6, 0.4}, {0, 0}},
        {1001, {0.487, 0.494, 0.015, 0.004}, {487, 495, 15, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.total);
        const auto votes = splitVotes(c.total, c.shares);
        EXPECT_EQ(votes, c.expected);
        EXPECT_EQ(std::accumulate(votes.begin(), votes.end(), std::int64_t{0}), c.total);
    }
}

TEST(VoteModel, SmoothFieldHasUnitSpreadAndVariesLittleOverShortDistances) {
    const Box region{-80.0, 39.0, -75.0, 42.0};
    const SmoothField field(42, region, 40, 20, 80);
    double sum = 0, sumSq = 0, step = 0, jump = 0;
    const int n = 400;
    for (int i = 0; i < n; ++i) {
        // Both 37 and 91 are coprime to 400, so each coordinate steps through all 400 fractions of
        // the box once; for example, i = 1 gives x = -80 + 5 * 37 / 400 = -79.5375.
        const Point p{-80 + 5.0 * ((i * 37) % n) / n, 39 + 3.0 * ((i * 91) % n) / n};
        const double v = field(p);
        sum += v;
        sumSq += v * v;
        step += std::abs(field({p.x + 0.01, p.y}) - v); // about 1 km away
        jump += std::abs(field({-80 + 5.0 * ((i * 53 + 17) % n) / n, 39 + 3.0 * ((i * 29 + 5) % n) / n}) - v);
    }
    const double mean = sum / n;
    // Standard deviation as the square root of the mean square minus the squared mean.
    EXPECT_NEAR(std::sqrt(sumSq / n - mean * mean), 1.0, 0.25);
    // Summed over all samples, neighbours 0.01 apart must differ by less than a tenth of what
    // pairs of scattered points differ by.
    EXPECT_LT(step, 0.1 * jump);
}
