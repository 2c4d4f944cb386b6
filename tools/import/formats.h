#pragma once
// The results readers of the formats. Each turns the rows or features of its input into
// contests with candidates and votes per precinct; bad values are refused with the file and the
// row or feature, rows that join no precinct are counted and reported, and a join that leaves
// out more than 1% of the votes is refused.

#include "csv_table.h"
#include "import_model.h"
#include "vector_source.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace ballotra::importer {

// How the readers treat values the user decides about.
struct ReadSettings {
    bool missingVotesZero = false;    // --missing-votes zero: a missing vote value counts as 0 (counted, reported)
    std::vector<std::string> offices; // --offices: only these offices (names as officeNameOf gives them); empty: all
    bool allowUnmatched = false;      // --allow-unmatched: import a join that leaves out more than 1% of the votes

    // Whether a contest of this office is imported.
    bool wantsOffice(const std::string &office) const;
};

// What a join left out, for the summary line.
struct JoinOutcome {
    long unmatchedRows = 0;
    long rows = 0;
    double unmatchedVoteShare = 0; // 0..1
    long fallbackRows = 0;         // rows matched by their precinct alone after the county label differed
};

// Puts President, US Senate, US House, Governor first (regular before special), the other
// offices after them by name.
void orderContests(std::vector<ImportedContest> &contests);

// A map file (--map): which column of a one-column-per-candidate table holds whose votes.
//   {"id": "VTD", "name": "PCTNAME", "county": "COUNTYFIPS", "district": "CONGDIST",
//    "contests": [{"office": "President", "special": false,
//                  "candidates": [{"column": "USPRSDFL", "party": "DEM", "name": "Hillary Clinton"}]}]}
// id, name, county, district, special and a candidate's name are optional.
struct ColumnMap {
    struct Candidate {
        std::string column;
        std::string party;
        std::string name;
    };
    struct Contest {
        std::string office;
        bool special = false;
        std::vector<Candidate> candidates;
    };
    std::string file;
    std::string id, name, county, district;
    std::vector<Contest> contests;
};
// Reads and checks a map file; throws ImportError naming the file and what is wrong.
ColumnMap readColumnMap(const std::string &path);
ColumnMap parseColumnMap(const std::string &text, const std::string &file);

// The office a VEST office code stands for ("PRE" → "President", "ATG" → "Attorney General");
// the code itself when it is not one of the usual ones.
std::string vestOfficeName(const std::string &code);
// The party id of a VEST party letter: D, R, L, G, I, O as DEM, REP, LIB, GRN, IND, OTH; any
// other letter keeps its own id ("P").
std::string vestPartyId(char letter);
// A map file's party text: the usual spellings as partyIdOf gives them, anything else as its
// own id (upper case).
std::string ownPartyId(const std::string &text);

// Columns named <type><yy><office><party><surname> (G20PREDBID). `precinctOfFeature` maps
// each feature to its precinct (-1: left out); `skipFields` are the id/name/county/district
// fields. US House columns give each precinct's votes to the candidates of its district. A
// `map` (may be null) overrides the meaning of the columns it names and adds others.
std::vector<ImportedContest> readVestResults(const VectorTable &table, const std::vector<int> &precinctOfFeature,
                                             const ImportedState &state, const std::set<int> &skipFields, bool haveDistricts,
                                             const ColumnMap *map, const ReadSettings &settings, ImportReport &report);

// Only the columns a map file names (the `columns` format).
std::vector<ImportedContest> readMappedResults(const VectorTable &table, const std::vector<int> &precinctOfFeature,
                                               const ImportedState &state, bool haveDistricts, const ColumnMap &map,
                                               const ReadSettings &settings, ImportReport &report);

// votes_dem, votes_rep, votes_total: one President contest with "Other" = total - both.
std::vector<ImportedContest> readNytResults(const VectorTable &table, const std::vector<int> &precinctOfFeature,
                                            const ImportedState &state, const ReadSettings &settings, ImportReport &report);

// Boundary features by their join key (county and precinct, trimmed and case-folded), and by
// the precinct alone where that is unique among the boundaries.
struct JoinIndex {
    int countyField = -1; // -1: the join uses the precinct alone
    int precinctField = -1;
    std::map<std::string, int> index;
    std::map<std::string, int> byPrecinct; // folded precinct → precinct index, -1 when two boundaries share it
    std::set<std::string> countyLabels;    // the boundaries' folded county labels

    void build(const VectorTable &table, const std::vector<int> &precinctOfFeature, ImportReport &report);
    std::string keyOf(const std::string &county, const std::string &precinct) const;
    int find(const std::string &county, const std::string &precinct) const; // precinct index or -1
    int findByPrecinct(const std::string &precinct) const;                  // precinct index or -1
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
// modes, are summed). Throws ImportError when no row matches a boundary. A row whose county
// label matches no boundary falls back to its precinct alone when that names one boundary and
// the results give that precinct one county. District values are kept as written ("ADD-1"),
// only plain numbers lose their leading zeros; a US House district that is not one of the
// state's is refused for its contest. Joined precincts get the results' county name as
// `countyHint`. Refuses (unless settings.allowUnmatched) when the rows that join no boundary
// hold more than 1% of the votes.
std::vector<ImportedContest> readTableResults(const std::vector<CsvTable> &tables, const TableColumns &names, const JoinIndex &join,
                                              ImportedState &state, const ReadSettings &settings, ImportReport &report,
                                              JoinOutcome &outcome);

// The most US House districts the state has had under the apportionments since 2002.
int maxHouseDistricts(const ImportedState &state);

} // namespace ballotra::importer
