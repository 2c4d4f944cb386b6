#pragma once
// Where precincts go: a synthetic population density (a rural floor plus bell-shaped urban
// centres) and the placement of one seed point per precinct, spread evenly in each county at a
// spacing that shrinks where the density is high.

#include "geometry.h"

#include <cstdint>
#include <vector>

namespace ballotra::sample {

struct UrbanCentre {
    Point at;            // longitude/latitude
    double weight = 0;   // peak density relative to the rural floor of 1
    double radiusKm = 0; // distance at which the centre's share falls to 1/e
};

class DensityModel {
public:
    DensityModel() = default;
    explicit DensityModel(std::vector<UrbanCentre> centres) : centres_(std::move(centres)) {}

    // Relative density at p: 1 + sum of weight * exp(-(d / radius)^2). Always >= 1.
    double operator()(const Point &p) const;

private:
    std::vector<UrbanCentre> centres_;
};

// The share of `total` that falls to each county: proportional to the county's area times its
// mean density (estimated on Halton sample points), at least one per county, summing to exactly
// max(total, number of counties) (largest remainders get the leftover units, ties to lower index).
std::vector<int> allocateSeeds(const std::vector<MultiPolygon> &counties, const DensityModel &density, int total);

// Places counts[i] seeds inside county i by dart throwing: candidates are drawn in proportion to
// the density and rejected when closer than about 0.65 local spacings to an accepted seed; the
// spacing is relaxed step by step if a county fills up. Seeds are snapped to the 1e-6 grid.
// Deterministic for the same arguments.
std::vector<std::vector<Point>> placeSeeds(const std::vector<MultiPolygon> &counties, const std::vector<int> &counts,
                                           const DensityModel &density, std::uint64_t seed);

} // namespace ballotra::sample
