#pragma once
// Synthetic results. Every number here is made up: voters per precinct around the state's
// population share, turnout and party lean from smooth random fields plus a density term (dense,
// small precincts lean Democratic), calibrated so that the state as a whole lands on a plausible
// share; candidates and their names are fictional.

#include "geometry.h"
#include "state_catalog.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ballotra::sample {

struct PartyInfo {
    std::string id;       // "DEM"
    std::string code;     // short name shown by the program, "DEM"
    std::string fullName; // "Democratic Party"
    std::uint32_t color;  // 0xAARRGGBB
};

// Democratic, Republican, Libertarian, Green, in this order.
const std::vector<PartyInfo> &sampleParties();
const PartyInfo &partyById(const std::string &id);

struct CandidateRow {
    std::int64_t id = 0;
    std::string name;
    std::string partyId;
    std::string district; // "" unless the office is districted
    std::int64_t votes = 0;
};

struct ContestData {
    struct Row {
        int precinct = 0;  // precinct index
        int candidate = 0; // index into candidates
        std::int64_t votes = 0;
    };
    int id = 0;
    std::string name;
    std::string office; // "President", "US Senate", "US House"
    bool special = false;
    std::vector<CandidateRow> candidates;
    std::vector<Row> rows; // by precinct, then candidate

    std::int64_t totalVotes() const;
    std::vector<std::string> partyIds() const; // in order of first appearance among candidates
};

// A smooth random surface: a sum of Gaussian bumps with random signs, centres inside `region`
// and radii between the two bounds, scaled to unit standard deviation over the region.
class SmoothField {
public:
    SmoothField(std::uint64_t seed, const Box &region, int bumps, double minRadiusKm, double maxRadiusKm);
    double operator()(const Point &p) const;

private:
    struct Bump {
        Point at;
        double amplitude;
        double radiusKm;
    };
    double raw(const Point &p) const;
    std::vector<Bump> bumps_;
    double scale_ = 1;
    double offset_ = 0;
};

struct PrecinctFacts {
    Point centre;
    double areaKm2 = 0;
    bool noResidence = false;
};

// The presidential candidates of a sample year (2016 or 2020); ids as the databases and the
// election description use them.
std::vector<CandidateRow> presidentialCandidates(int year);

class VoteModel {
public:
    VoteModel(const StateFacts &state, int year, const Box &stateBox, std::uint64_t seed);

    // Registered voters per precinct; 0 for No-Residence precincts.
    std::vector<std::int64_t> voters(const std::vector<PrecinctFacts> &precincts) const;

    // The contests of the state for this year: President always; with `allContests` also
    // "US Senate" (for states that vote for one that year), "US House" (one Democratic and one
    // Republican candidate per district, Libertarians in some) and, when specialDistrict >= 0,
    // a special "US House" contest in that district. Contest ids count from 1.
    std::vector<ContestData> contests(const std::vector<PrecinctFacts> &precincts, const std::vector<std::int64_t> &voters,
                                      const std::vector<int> &districtOfPrecinct, int districtCount, bool allContests,
                                      int specialDistrict) const;

    // Statewide presidential votes of a state without a sample database (by candidate, in the
    // order of presidentialCandidates).
    static std::vector<std::int64_t> statewidePresident(const StateFacts &state, int year, const Point &centre);

private:
    const StateFacts &state_;
    int year_;
    std::uint64_t seed_;
    SmoothField local_, swing_, turnout_;
};

// Splits `total` by `shares` (summing to 1): floors first, then the largest remainders get the
// leftover units (ties to the lower index).
std::vector<std::int64_t> splitVotes(std::int64_t total, const std::vector<double> &shares);

} // namespace ballotra::sample
