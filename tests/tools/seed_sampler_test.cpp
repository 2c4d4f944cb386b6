/*
 * Tests seed allocation and placement on synthetic square counties. allocateSeeds splits a total
 * seed count between counties, weighting dense areas and giving each county at least one seed.
 * placeSeeds then scatters that many points inside each county, repeatably for the same random
 * seed.
 */
#include "seed_sampler.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace ballotra::sample;

namespace {

MultiPolygon square(double x0, double y0, double size) {
    return {Polygon{{{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}}, {}}};
}

} // namespace

TEST(SeedSampler, DenseCountiesGetMoreSeedsAndSeedsStayInside) {
    // Two counties of equal size; a city sits in the middle of the west one.
    const std::vector<MultiPolygon> counties{square(-90, 40, 0.5), square(-89.5, 40, 0.5)};
    const DensityModel density({{{-89.75, 40.25}, 40, 6}});
    const auto counts = allocateSeeds(counties, density, 400);
    ASSERT_EQ(counts.size(), 2U);
    EXPECT_EQ(counts[0] + counts[1], 400);
    // With 400 seeds in all, counts[0] > 2 × (400 − counts[0]) means the west county needs at
    // least 267 seeds.
    EXPECT_GT(counts[0], 2 * counts[1]);

    const auto seeds = placeSeeds(counties, counts, density, 7);
    for (std::size_t c = 0; c < counties.size(); ++c) {
        EXPECT_EQ(static_cast<int>(seeds[c].size()), counts[c]);
        int nearCity = 0;
        for (const Point &p : seeds[c]) {
            EXPECT_TRUE(shapeContains(counties[c], p));
            // Points are (longitude, latitude) in degrees, and 8 km around the city is the
            // crowding zone; at least a third of the west county's seeds must fall there.
            if (distanceKm(p, {-89.75, 40.25}) < 8) ++nearCity;
        }
        if (c == 0) {
            EXPECT_GT(nearCity, counts[0] / 3) << "seeds crowd around the city";
        }
    }
    EXPECT_EQ(placeSeeds(counties, counts, density, 7), seeds) << "the same seed gives the same points";
}

TEST(SeedSampler, EveryCountyGetsAtLeastOneSeed) {
    // The two small squares are 0.01 degree wide, a ten-thousandth of the big square's area. By
    // area alone they would get about 0.005 of the 50 seeds, yet each must still get one.
    const std::vector<MultiPolygon> counties{square(-90, 40, 1.0), square(-89, 40, 0.01), square(-88.99, 40, 0.01)};
    const auto counts = allocateSeeds(counties, DensityModel(), 50);
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0), 50);
    for (int c : counts) EXPECT_GE(c, 1);
}
