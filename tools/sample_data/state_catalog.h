#pragma once
// Facts about the states that the sample elections need: postal code, FIPS code, census
// population (2020, rounded), House seats used for the samples, and for the states with sample
// databases the urban centres that shape where precincts are dense.

#include "seed_sampler.h"

#include <string>
#include <vector>

namespace ballotra::sample {

struct StateFacts {
    int fips = 0;
    std::string code;     // postal code, "PA"
    long population = 0;  // 2020 census, rounded to the thousand
    int houseSeats = 1;
    std::vector<UrbanCentre> centres; // empty: an even rural density
};

// The 50 states and the District of Columbia, by ascending FIPS code.
const std::vector<StateFacts> &allStates();

// The state with this postal code (any letter case); throws std::invalid_argument if unknown.
const StateFacts &stateByCode(const std::string &code);

} // namespace ballotra::sample
