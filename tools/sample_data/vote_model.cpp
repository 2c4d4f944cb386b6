/*
 * Generates synthetic election results. Smooth random fields over the map give each precinct a
 * Democratic lean, a turnout and minor-party shares. A bisection shifts all leans so the state's
 * two-party share meets its target for the year, and splitVotes turns each set of shares into
 * whole vote counts. VoteModel::voters sizes the precinct electorates, contests builds President,
 * then any Senate race, then House from them, and statewidePresident gives one state total. Every
 * draw is seeded from constants, the FIPS code, the seed and an index, so equal inputs give equal
 * results.
 */
#include "vote_model.h"

#include "random.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace ballotra::sample {

namespace {

// One field for the whole country, so neighbouring states lean alike and both sample years share it.
const SmoothField &nationalField() {
    // The static is built once, on first use, over a box covering the lower 48 states, from 70
    // bumps with radii between 200 and 700 km.
    static const SmoothField field(0x5A3917, Box{-125.0, 24.0, -66.0, 50.0}, 70, 200, 700);
    return field;
}

double targetDemShare(const std::string &code, int year) {
    struct Target {
        const char *code;
        double share2016, share2020;
    };
    // Only these four codes have targets; every other state aims for 0.5. Years up to 2016 use the
    // first column, and later years use the second.
    static const Target targets[] = {{"DE", 0.560, 0.598}, {"IA", 0.453, 0.457}, {"PA", 0.496, 0.506}, {"CA", 0.655, 0.650}};
    for (const Target &t : targets) {
        if (code == t.code) return year <= 2016 ? t.share2016 : t.share2020;
    }
    return 0.5;
}

std::uint64_t keyOf(const std::string &text) {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    // Each byte is XORed in and then multiplied, so the key depends on every byte and on their
    // order; equal strings always give equal keys.
    for (unsigned char c : text) h = (h ^ c) * 0x100000001B3ULL;
    return h;
}

const char *const kFirstNames[] = {"Alice", "Ben", "Carmen", "David", "Elena", "Frank", "Grace", "Hector", "Irene", "James",
                                   "Kara", "Luis", "Maya", "Nathan", "Olivia", "Peter", "Quinn", "Rosa", "Samuel", "Tessa",
                                   "Victor", "Wendy", "Xavier", "Yvonne", "Zach", "Andrea", "Colin", "Diane", "Ethan", "Fiona"};
const char *const kLastNames[] = {"Abbott", "Barlow", "Castillo", "Dunmore", "Ellery", "Fenwick", "Galloway", "Hartigan",
                                  "Iverson", "Jablonski", "Kendrick", "Lachance", "Marchetti", "Norwood", "Okonkwo",
                                  "Pemberton", "Quarles", "Rutherford", "Sandoval", "Thorne", "Underhill", "Valdez",
                                  "Whitcombe", "Yardley", "Zielinski", "Ashby", "Brennan", "Corliss", "Delacroix", "Emmett"};

std::string fictionalName(std::uint64_t key) {
    const std::uint64_t h = mix64(key);
    // First and last names come from different bits of the mixed hash, taken modulo 30 to match
    // both 30-entry arrays. Different keys can still produce the same name.
    return std::string(kFirstNames[h % 30]) + " " + kLastNames[(h >> 20) % 30];
}

struct Senate {
    const char *code;
    int year;
    double shift; // added to the Democratic lean
    const char *dem;
    const char *rep;
    bool libertarian;
};
// A race applies only where both the code and the year match. The shift is added to the lean, so
// DE's 0.12 favours its Democratic candidate.
const Senate kSenateRaces[] = {{"DE", 2020, 0.12, "Christopher Vance", "Lauren DeMarco", false},
                               {"IA", 2020, -0.10, "Theresa Greer", "Janet Ostrander", true}};

} // namespace

const std::vector<PartyInfo> &sampleParties() {
    static const std::vector<PartyInfo> parties = {
        {"DEM", "DEM", "Democratic Party", 0xFF1F6BD1},
        {"REP", "REP", "Republican Party", 0xFFD73B31},
        {"LIB", "LIB", "Libertarian Party", 0xFFF2B705},
        {"GRN", "GRN", "Green Party", 0xFF2E9D4A},
    };
    return parties;
}

const PartyInfo &partyById(const std::string &id) {
    for (const PartyInfo &p : sampleParties()) {
        if (p.id == id) return p;
    }
    // Any id outside the four sample parties throws.
    throw std::invalid_argument("unknown party " + id);
}

std::int64_t ContestData::totalVotes() const {
    std::int64_t total = 0;
    for (const Row &r : rows) total += r.votes;
    return total;
}

std::vector<std::string> ContestData::partyIds() const {
    std::vector<std::string> ids;
    for (const CandidateRow &c : candidates) {
        // Party ids are listed in the order they first appear among the candidates, with
        // duplicates dropped.
        if (std::find(ids.begin(), ids.end(), c.partyId) == ids.end()) ids.push_back(c.partyId);
    }
    return ids;
}

SmoothField::SmoothField(std::uint64_t seed, const Box &region, int bumps, double minRadiusKm, double maxRadiusKm) {
    Rng rng(seed);
    for (int i = 0; i < bumps; ++i) {
        Bump b;
        b.at = {rng.uniform(region.minX, region.maxX), rng.uniform(region.minY, region.maxY)};
        b.amplitude = rng.normal();
        // Radii are log-uniform between the two bounds. With 200 and 700, a uniform draw of 0.5
        // gives 200 * sqrt(3.5), about 374 km.
        b.radiusKm = minRadiusKm * std::pow(maxRadiusKm / minRadiusKm, rng.uniform());
        bumps_.push_back(b);
    }
    double sum = 0, sumSq = 0;
    // The 400 Halton points (bases 2 and 3) estimate the raw field's mean and spread over the
    // region, so operator() returns values centred on 0 with unit spread. The 1e-12 variance floor
    // keeps the scale finite when the field is flat, for example with zero bumps.
    const int samples = 400;
    for (int i = 1; i <= samples; ++i) {
        const double v = raw({region.minX + (region.maxX - region.minX) * halton(static_cast<std::uint32_t>(i), 2),
                              region.minY + (region.maxY - region.minY) * halton(static_cast<std::uint32_t>(i), 3)});
        sum += v;
        sumSq += v * v;
    }
    const double mean = sum / samples;
    const double sd = std::sqrt(std::max(1e-12, sumSq / samples - mean * mean));
    offset_ = mean;
    scale_ = 1 / sd;
}

double SmoothField::raw(const Point &p) const {
    double v = 0;
    for (const Bump &b : bumps_) {
        const double z = distanceKm(p, b.at) / b.radiusKm;
        // Bumps more than five radii away are skipped, since their term is under exp(-25).
        if (z < 5) v += b.amplitude * std::exp(-z * z);
    }
    return v;
}

double SmoothField::operator()(const Point &p) const { return (raw(p) - offset_) * scale_; }

std::vector<CandidateRow> presidentialCandidates(int year) {
    if (year <= 2016) {
        return {{1, "Helen Marsh", "DEM", "", 0}, {2, "Richard Vale", "REP", "", 0}, {3, "Paul Lindqvist", "LIB", "", 0},
                {4, "Ruth Okafor", "GRN", "", 0}};
    }
    // Ids differ by year (1-4 and 101-104). The order DEM, REP, LIB, GRN matches the share order
    // that contests passes to splitVotes.
    return {{101, "Eleanor Whitfield", "DEM", "", 0}, {102, "Thomas Garrity", "REP", "", 0},
            {103, "Dana Kowalski", "LIB", "", 0}, {104, "Marcus Oyelaran", "GRN", "", 0}};
}

// Uses largest remainders, and negative shares count as 0. For example, total 7 with shares {0.5,
// 0.25, 0.25} floors to 3, 1, 1 (5 given). The remainders 0.5, 0.75, 0.75 sort to indices 1, 2, 0,
// so the two spare votes go to indices 1 and 2, giving 3, 2, 2.
std::vector<std::int64_t> splitVotes(std::int64_t total, const std::vector<double> &shares) {
    std::vector<std::int64_t> votes(shares.size(), 0);
    if (total <= 0 || shares.empty()) return votes;
    std::vector<double> remainder(shares.size());
    std::int64_t given = 0;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        const double exact = static_cast<double>(total) * std::max(0.0, shares[i]);
        votes[i] = static_cast<std::int64_t>(std::floor(exact));
        remainder[i] = exact - static_cast<double>(votes[i]);
        given += votes[i];
    }
    std::vector<std::size_t> order(shares.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return remainder[a] > remainder[b]; });
    // When the shares sum below 1, k wraps around the order, so the spare votes go round-robin.
    // When floors exceed the total, the loop below takes votes from the first largest count.
    for (std::size_t k = 0; given < total; ++k, ++given) ++votes[order[k % order.size()]];
    while (given > total) {
        const auto it = std::max_element(votes.begin(), votes.end());
        --*it;
        --given;
    }
    return votes;
}

VoteModel::VoteModel(const StateFacts &state, int year, const Box &stateBox, std::uint64_t seed)
    : state_(state), year_(year), seed_(seed),
      local_(hashCombine(0x10CA1, static_cast<std::uint64_t>(state.fips)), stateBox, 60, 6, 40),
      swing_(hashCombine(0x5317, static_cast<std::uint64_t>(state.fips)), stateBox, 20, 30, 120),
      turnout_(hashCombine(0x7A4, static_cast<std::uint64_t>(state.fips)), stateBox, 25, 15, 80) {}

std::vector<std::int64_t> VoteModel::voters(const std::vector<PrecinctFacts> &precincts) const {
    const auto populated = std::count_if(precincts.begin(), precincts.end(), [](const PrecinctFacts &p) { return !p.noResidence; });
    const double registration = year_ <= 2016 ? 0.66 : 0.70;
    const double growth = year_ <= 2016 ? 0.975 : 1.0;
    // The divisor is at least 1, so having no populated precincts avoids a division by zero. For
    // example, 1,000,000 people in 2020 over 500 populated precincts gives 1,000,000 * 1.0 * 0.70
    // / 500 = 1,400.
    const double mean = static_cast<double>(state_.population) * growth * registration / std::max<double>(1, static_cast<double>(populated));
    std::vector<std::int64_t> result(precincts.size(), 0);
    for (std::size_t i = 0; i < precincts.size(); ++i) {
        if (precincts[i].noResidence) continue;
        Rng rng(hashCombine(seed_, hashCombine(0x707, i)));
        // Sizes are spread lognormally with sigma 0.3 and floored at 60. noResidence precincts
        // stay 0, and each precinct's draw is seeded from its index.
        result[i] = std::max<std::int64_t>(60, std::llround(mean * std::exp(0.3 * rng.normal())));
    }
    return result;
}

std::vector<ContestData> VoteModel::contests(const std::vector<PrecinctFacts> &precincts, const std::vector<std::int64_t> &voters,
                                             const std::vector<int> &districtOfPrecinct, int districtCount, bool allContests,
                                             int specialDistrict) const {
    const std::size_t n = precincts.size();
    const bool y2020 = year_ > 2016;

    // Per precinct: ballots cast and the Democratic lean before the statewide calibration.
    std::vector<std::int64_t> ballots(n, 0);
    std::vector<double> lean(n, 0), noise(n, 0), libShare(n, 0), grnShare(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (voters[i] <= 0) continue;
        // The draws below must keep their order: inserting or moving one changes every later draw
        // for the precinct.
        Rng rng(hashCombine(seed_, hashCombine(0x1EA, i)));
        const Point c = precincts[i].centre;
        // Area is floored at 0.02 km² so that tiny precincts do not give extreme densities.
        const double density = static_cast<double>(voters[i]) / std::max(0.02, precincts[i].areaKm2);
        // The argument is 0 at a density of 10^2.2 voters/km² and rises by 1 for every further
        // 0.35 in log10 density, e.g. at 10^2.55.
        const double urban = logistic((std::log10(density) - 2.2) / 0.35);
        double l = 3.4 * (urban - 0.4) + 0.35 * nationalField()(c) + 0.3 * local_(c) + 0.2 * rng.normal();
        if (y2020) {
            // This bonus applies only to 2020-style years and peaks at urban = 0.55. At urban =
            // 0.75 the factor is exp(-1).
            const double suburb = std::exp(-std::pow((urban - 0.55) / 0.2, 2));
            l += 0.3 * suburb + 0.12 * swing_(c) + 0.05 * rng.normal();
        }
        lean[i] = l;
        // Turnout is clamped to the range 0.3 to 0.9 before it is applied to the voters.
        const double turnout = std::clamp(0.62 + 0.03 * turnout_(c) - 0.05 * urban + 0.03 * rng.normal() + (y2020 ? 0.06 : 0.0), 0.3, 0.9);
        ballots[i] = std::llround(static_cast<double>(voters[i]) * turnout);
        libShare[i] = (y2020 ? 0.012 : 0.030) * std::exp(0.25 * rng.normal());
        grnShare[i] = (y2020 ? 0.0035 : 0.009) * std::exp(0.25 * rng.normal());
        // This value is kept for the Senate and House contests, so the down-ballot results in a
        // precinct move with a shared draw.
        noise[i] = rng.normal();
    }

    // The statewide offset that brings the Democratic two-party share to the state's target.
    const double target = targetDemShare(state_.code, year_);
    // Bisection: if the share at mid is below the target, the lower bound rises; otherwise the
    // upper bound falls. Eighty halvings of a width of 16 go far beyond double precision. An
    // unreachable target ends the offset near -8 or 8.
    double lo = -8, hi = 8;
    for (int it = 0; it < 80; ++it) {
        const double mid = (lo + hi) / 2;
        double dem = 0, all = 0;
        for (std::size_t i = 0; i < n; ++i) {
            dem += static_cast<double>(ballots[i]) * logistic(mid + lean[i]);
            all += static_cast<double>(ballots[i]);
        }
        ((all > 0 ? dem / all : 0.5) < target ? lo : hi) = mid;
    }
    const double offset = (lo + hi) / 2;

    std::vector<ContestData> result;
    // Row.candidate is a position in the candidates vector, not a candidate id, and finish adds
    // each row's votes to that candidate's total.
    auto finish = [](ContestData &contest) {
        for (const ContestData::Row &r : contest.rows) contest.candidates[static_cast<std::size_t>(r.candidate)].votes += r.votes;
    };

    // President.
    {
        ContestData president;
        president.id = 1;
        president.office = "President";
        president.name = "President (sample " + std::to_string(year_) + ")";
        president.candidates = presidentialCandidates(year_);
        for (std::size_t i = 0; i < n; ++i) {
            if (ballots[i] <= 0) continue;
            const double s = logistic(offset + lean[i]);
            const double major = 1 - libShare[i] - grnShare[i];
            const auto votes = splitVotes(ballots[i], {major * s, major * (1 - s), libShare[i], grnShare[i]});
            // Each row's candidate is k, the share position, which matches the candidates vector
            // because both use the same party order.
            for (std::size_t k = 0; k < votes.size(); ++k) president.rows.push_back({static_cast<int>(i), static_cast<int>(k), votes[k]});
        }
        finish(president);
        result.push_back(std::move(president));
    }
    // Without allContests, only the presidential contest is returned.
    if (!allContests) return result;

    // US Senate, where the state has a race that year.
    for (const Senate &race : kSenateRaces) {
        if (state_.code != race.code || year_ != race.year) continue;
        ContestData senate;
        // Contest ids are 1-based positions in result, so they depend on which earlier contests
        // were added.
        senate.id = static_cast<int>(result.size()) + 1;
        senate.office = "US Senate";
        senate.name = "US Senate (sample " + std::to_string(year_) + ")";
        senate.candidates = {{201, race.dem, "DEM", "", 0}, {202, race.rep, "REP", "", 0}};
        // The Libertarian name is derived from the state code alone, so it is the same on every
        // run.
        if (race.libertarian) senate.candidates.push_back({203, fictionalName(keyOf(state_.code) ^ 0x5E7A), "LIB", "", 0});
        for (std::size_t i = 0; i < n; ++i) {
            if (ballots[i] <= 0) continue;
            const double s = logistic(offset + lean[i] + race.shift + 0.05 * noise[i]);
            // Only 98.5% of the ballots are split in the Senate race.
            const auto total = std::llround(static_cast<double>(ballots[i]) * 0.985);
            const double lib = race.libertarian ? 0.022 : 0.0;
            std::vector<double> shares{(1 - lib) * s, (1 - lib) * (1 - s)};
            if (race.libertarian) shares.push_back(lib);
            const auto votes = splitVotes(total, shares);
            for (std::size_t k = 0; k < votes.size(); ++k) senate.rows.push_back({static_cast<int>(i), static_cast<int>(k), votes[k]});
        }
        finish(senate);
        result.push_back(std::move(senate));
    }

    // US House: every district, with a shift per district for its candidates.
    auto houseContest = [&](int id, bool special, int onlyDistrict, std::int64_t idBase, double turnoutShare) {
        ContestData house;
        house.id = id;
        house.office = "US House";
        house.special = special;
        house.name = special ? "US House District " + std::to_string(onlyDistrict + 1) + " special (sample " + std::to_string(year_) + ")"
                             : "US House (sample " + std::to_string(year_) + ")";
        // For each district, this holds the candidates' positions in house.candidates. Districts
        // skipped for a special election keep an empty list, and their precincts are skipped
        // below.
        std::vector<std::vector<int>> candidatesOf(static_cast<std::size_t>(districtCount));
        std::vector<double> shift(static_cast<std::size_t>(districtCount));
        for (int d = 0; d < districtCount; ++d) {
            if (onlyDistrict >= 0 && d != onlyDistrict) continue;
            Rng rng(hashCombine(seed_, hashCombine(special ? 0x5BEC1A1 : 0x40115E, static_cast<std::uint64_t>(d))));
            shift[static_cast<std::size_t>(d)] = 0.25 * rng.normal();
            const std::string district = std::to_string(d + 1);
            std::vector<std::string> parties{"DEM", "REP"};
            // Regular elections add a Libertarian where d % 3 == 1, i.e. the districts shown as 2,
            // 5, 8 and so on.
            if (!special && d % 3 == 1) parties.push_back("LIB");
            for (std::size_t k = 0; k < parties.size(); ++k) {
                candidatesOf[static_cast<std::size_t>(d)].push_back(static_cast<int>(house.candidates.size()));
                const std::uint64_t nameKey = hashCombine(keyOf(state_.code + parties[k] + district), special ? 7 : 3);
                // Id = idBase + 10 * district number + party position + 1. For example, a regular
                // contest in district 3 gives REP the id 1000 + 30 + 2 = 1032.
                house.candidates.push_back({idBase + 10 * (d + 1) + static_cast<std::int64_t>(k) + 1, fictionalName(nameKey), parties[k], district, 0});
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            const int d = districtOfPrecinct[i];
            // Precincts with no ballots, with a district outside 0 to districtCount-1, or in a
            // district without candidates add no rows.
            if (ballots[i] <= 0 || d < 0 || d >= districtCount || candidatesOf[static_cast<std::size_t>(d)].empty()) continue;
            const double s = logistic(offset + lean[i] + shift[static_cast<std::size_t>(d)] + 0.05 * noise[i]);
            const auto &list = candidatesOf[static_cast<std::size_t>(d)];
            const double lib = list.size() > 2 ? 0.025 : 0.0;
            std::vector<double> shares{(1 - lib) * s, (1 - lib) * (1 - s)};
            if (list.size() > 2) shares.push_back(lib);
            // A regular House contest splits 96.5% of the ballots and a special one 88%.
            const auto votes = splitVotes(std::llround(static_cast<double>(ballots[i]) * turnoutShare), shares);
            for (std::size_t k = 0; k < votes.size(); ++k) house.rows.push_back({static_cast<int>(i), list[k], votes[k]});
        }
        finish(house);
        return house;
    };
    result.push_back(houseContest(static_cast<int>(result.size()) + 1, false, -1, 1000, 0.965));
    // A special contest is added only for a valid district index, and it takes the next contest
    // id.
    if (specialDistrict >= 0 && specialDistrict < districtCount) {
        result.push_back(houseContest(static_cast<int>(result.size()) + 1, true, specialDistrict, 2000, 0.88));
    }
    return result;
}

// Needs no precinct data: the share comes from the national field at the given centre plus noise.
// The registration figures match those used in voters, but turnout is not clamped here.
std::vector<std::int64_t> VoteModel::statewidePresident(const StateFacts &state, int year, const Point &centre) {
    Rng rng(hashCombine(0x57A7E, hashCombine(static_cast<std::uint64_t>(state.fips), static_cast<std::uint64_t>(year))));
    const bool y2020 = year > 2016;
    const double share = logistic(0.3 * nationalField()(centre) + 0.1 * rng.normal() + (y2020 ? 0.03 : -0.02));
    const double turnout = (y2020 ? 0.66 : 0.60) + 0.04 * rng.normal();
    const double registration = y2020 ? 0.70 : 0.66 * 0.975;
    const auto ballots = std::llround(static_cast<double>(state.population) * registration * turnout);
    const double lib = y2020 ? 0.012 : 0.030, grn = y2020 ? 0.0035 : 0.009;
    const double major = 1 - lib - grn;
    return splitVotes(ballots, {major * share, major * (1 - share), lib, grn});
}

} // namespace ballotra::sample
