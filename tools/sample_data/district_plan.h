#pragma once
// Congressional districts drawn from precincts: recursive bisection along the straight cut with
// the fewest crossed borders, kept contiguous and balanced by voters.

#include "geometry.h"

#include <vector>

namespace ballotra::sample {

struct DistrictInput {
    std::vector<double> weight;                // voters per precinct (>= 0)
    std::vector<Point> centre;                 // a point of each precinct, degrees
    std::vector<std::vector<int>> neighbours;  // precincts sharing a border
};

// Assigns every precinct to a district in [0, districtCount). Each district is connected
// through shared borders; pieces of the state that touch nothing else (islands) are linked to
// the nearest precinct outside them and count as connected through that link. Districts come
// out within about one percent of equal weight when the precincts are small enough to allow it.
// Deterministic.
std::vector<int> planDistricts(const DistrictInput &input, int districtCount);

// The connected components of the precinct graph (through shared borders only), as component
// index per precinct; the component holding precinct 0 is 0, the next new one 1, and so on.
std::vector<int> borderComponents(const std::vector<std::vector<int>> &neighbours);

} // namespace ballotra::sample
