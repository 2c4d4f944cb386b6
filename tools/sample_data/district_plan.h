#pragma once
// Congressional districts drawn from precincts: a first cut by recursive bisection, refined into
// compact districts (a balanced power diagram around moving centres), then made contiguous and
// balanced by voters through moves of border precincts.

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
// out within 0.2% of equal weight, or as close as moving single border precincts allows.
// Cost: 300 passes over n precincts times districtCount centres, plus about two passes over the
// precincts per balancing move. Deterministic.
std::vector<int> planDistricts(const DistrictInput &input, int districtCount);

// The connected components of the precinct graph (through shared borders only), as component
// index per precinct; the component holding precinct 0 is 0, the next new one 1, and so on.
std::vector<int> borderComponents(const std::vector<std::vector<int>> &neighbours);

} // namespace ballotra::sample
