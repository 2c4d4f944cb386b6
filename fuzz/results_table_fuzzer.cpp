// libFuzzer target for ballotra-import's results tables (OpenElections and MEDSL CSV): the CSV
// reader and the join of its rows to a few fixed boundaries, with the layout, the join and the
// user's choices taken from the first byte. Any bytes are either refused (ImportError, or
// refusals in the report) or give contests whose votes belong to known precincts and
// candidates and whose totals are whole non-negative numbers.
//
// Built and run by scripts/fuzz (clang-14, -fsanitize=fuzzer,address,undefined).

#include "fuzz_support.h"

#include "csv_table.h"
#include "formats.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace ballotra::importer;

using fuzzing::require;

namespace {

// Three Kent precincts and one of Sussex; "A 1" is in both counties (the join needs the county).
const char *const kBoundaries[][2] = {{"Kent", "A 1"}, {"Kent", "A 2"}, {"Kent", "B"}, {"Sussex", "A 1"}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t choice = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    ImportedState state;
    state.code = "DE";
    state.fips = 10;
    state.name = "Delaware";
    VectorTable boundaries;
    boundaries.file = "b.geojson";
    boundaries.files = {"b.geojson"};
    boundaries.fieldNames = {"CTY", "PCT"};
    boundaries.numericFields = {false, false};
    std::vector<int> precinctOfFeature;
    for (const auto &b : kBoundaries) {
        VectorFeature feature;
        feature.number = static_cast<long>(boundaries.features.size()) + 1;
        feature.values = {b[0], b[1]};
        boundaries.features.push_back(std::move(feature));
        precinctOfFeature.push_back(static_cast<int>(state.precincts.size()));
        ImportedPrecinct p;
        p.key = std::string(b[0]) + "/" + b[1];
        state.precincts.push_back(std::move(p));
    }

    const bool medsl = (choice & 1) != 0;
    TableColumns columns;
    if (medsl) {
        columns = {"state_po", "county_name", "precinct", "office", "district", "party_simplified", "candidate", "special", "votes"};
    } else {
        columns = {"", "county", "precinct", "office", "district", "party", "candidate", "", "votes"};
    }
    ReadSettings settings;
    settings.allowUnmatched = (choice & 4) != 0;
    settings.missingVotesZero = (choice & 8) != 0;
    if ((choice & 16) != 0) settings.offices = {"President", "US House"};
    ImportReport report;
    JoinIndex join;
    join.countyField = (choice & 2) != 0 ? -1 : 0;
    join.precinctField = 1;
    join.build(boundaries, precinctOfFeature, report);

    try {
        std::vector<CsvTable> tables;
        tables.push_back(parseCsv(text, "r.csv"));
        for (const CsvTable::Row &row : tables.front().rows) require(row.line >= 2, "rows start after the header");
        JoinOutcome outcome;
        std::vector<ImportedContest> contests = readTableResults(tables, columns, join, state, settings, report, outcome);
        require(outcome.unmatchedRows <= outcome.rows, "unmatched rows are some of the rows");
        require(outcome.unmatchedVoteShare >= 0 && outcome.unmatchedVoteShare <= 1, "the unmatched share is a share");
        if (report.refusalCount() > 0) return 0;
        for (ImportedContest &contest : contests) {
            require(!contest.office.empty(), "a contest has an office");
            require(settings.wantsOffice(contest.office), "only the offices asked for");
            for (const auto &[precinct, byCandidate] : contest.votes) {
                require(precinct >= 0 && static_cast<std::size_t>(precinct) < state.precincts.size(), "votes of a known precinct");
                for (const auto &[candidate, votes] : byCandidate) {
                    require(candidate >= 0 && static_cast<std::size_t>(candidate) < contest.candidates.size(), "votes of a known candidate");
                    require(votes >= 0, "votes are not negative");
                }
            }
            std::int64_t sum = 0;
            for (std::int64_t v : contest.candidateTotals()) {
                require(v >= 0, "a candidate's total is not negative");
                sum += v;
            }
            require(sum == contest.totalVotes(), "the candidates' totals add up to the contest's");
        }
        orderContests(contests);
    } catch (const ImportError &) {
    }
    return 0;
}
