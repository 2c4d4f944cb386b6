#pragma once
// The results readers of the four formats. Each turns the rows or features of its input into
// contests with candidates and votes per precinct; bad values are refused with the file and the
// row or feature, rows that join no precinct are counted and reported.

#include "csv_table.h"
#include "import_model.h"
#include "vector_source.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace ballotra::importer {

// Puts President, US Senate, US House, Governor first (regular before special), the other
// offices after them by name.
void orderContests(std::vector<ImportedContest> &contests);

// Columns named <type><yy><office><party><surname> (G20PREDBID). `precinctOfFeature` maps
// each feature to its precinct (-1: left out); `skipFields` are the id/name/county/district
// fields. US House columns give each precinct's votes to the candidates of its district.
std::vector<ImportedContest> readVestResults(const VectorTable &table, const std::vector<int> &precinctOfFeature,
                                             const ImportedState &state, const std::set<int> &skipFields, bool haveDistricts,
                                             ImportReport &report);

// votes_dem, votes_rep, votes_total: one President contest with "Other" = total - both.
std::vector<ImportedContest> readNytResults(const VectorTable &table, const std::vector<int> &precinctOfFeature,
                                            const ImportedState &state, ImportReport &report);

// Boundary features by their join key (county and precinct, trimmed and case-folded).
struct JoinIndex {
    int countyField = -1; // -1: the join uses the precinct alone
    int precinctField = -1;
    std::map<std::string, int> index;

    void build(const VectorTable &table, const std::vector<int> &precinctOfFeature, ImportReport &report);
    std::string keyOf(const std::string &county, const std::string &precinct) const;
    int find(const std::string &county, const std::string &precinct) const; // precinct index or -1
};

// Column names of a long results table.
struct TableColumns {
    std::string state;   // rows of other states are ignored; "" when the table has no state column
    std::string county;
    std::string precinct;
    std::string office;
    std::string district;
    std::string party;
    std::string candidate;
    std::string special; // "" when the table has none
    std::string votes;
};

// Rows of one candidate's votes in one precinct (more rows for the same pair, such as vote
// modes, are summed). Throws ImportError when no row matches a boundary.
std::vector<ImportedContest> readTableResults(const CsvTable &csv, const TableColumns &names, const JoinIndex &join,
                                              const ImportedState &state, ImportReport &report);

} // namespace ballotra::importer
