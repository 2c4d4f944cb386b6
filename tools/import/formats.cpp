#include "formats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <regex>
#include <set>

namespace ballotra::importer {

namespace {

std::string upperText(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string precinctLabel(const ImportedState &state, int precinct) {
    return "precinct \"" + state.precincts[static_cast<std::size_t>(precinct)].key + "\"";
}

std::string districtNumberOf(const std::string &text) {
    const std::string t = trimmed(text);
    const std::string f = folded(t);
    if (f.empty() || f == "statewide" || f == "state" || f == "na" || f == "n/a") return "";
    if (f == "al" || f == "at-large" || f == "at large") return "0";
    std::size_t begin = t.size();
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(t[begin - 1]))) --begin;
    if (begin < t.size()) return std::to_string(std::stoll(t.substr(begin, 9)));
    return t;
}

// The contests of one import, keyed by office and the special flag, in order of first sight.
class ContestSet {
public:
    ImportedContest &contest(const std::string &office, bool special, const std::string &name) {
        const std::string key = office + (special ? "\x1fS" : "");
        if (auto it = index_.find(key); it != index_.end()) return contests_[it->second];
        index_[key] = contests_.size();
        ImportedContest c;
        c.office = office;
        c.special = special;
        c.name = name;
        contests_.push_back(std::move(c));
        return contests_.back();
    }
    std::vector<ImportedContest> take() { return std::move(contests_); }

private:
    std::map<std::string, std::size_t> index_;
    std::vector<ImportedContest> contests_;
};

} // namespace

void orderContests(std::vector<ImportedContest> &contests) {
    auto rank = [](const ImportedContest &c) {
        static const char *const order[] = {"President", "US Senate", "US House", "Governor"};
        for (int i = 0; i < 4; ++i) {
            if (c.office == order[i]) return i;
        }
        return 4;
    };
    std::stable_sort(contests.begin(), contests.end(), [&](const ImportedContest &a, const ImportedContest &b) {
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        if (a.special != b.special) return !a.special;
        return rank(a) == 4 ? a.office < b.office : false;
    });
}

std::vector<ImportedContest> readVestResults(const VectorTable &table, const std::vector<int> &precinctOfFeature,
                                             const ImportedState &state, const std::set<int> &skipFields, bool haveDistricts,
                                             ImportReport &report) {
    static const std::regex pattern("^([GSPR])([0-9]{2})([A-Z0-9]{3})([A-Z])([A-Z0-9]{3})$");
    struct Column {
        int field;
        ImportedContest *contest;
        ImportedCandidate candidate; // district filled per precinct for districted offices
        bool districted;
        std::string name;
    };
    ContestSet contests;
    std::vector<std::pair<int, std::array<std::string, 5>>> matches;
    for (std::size_t i = 0; i < table.fieldNames.size(); ++i) {
        if (skipFields.count(static_cast<int>(i)) != 0) continue;
        const std::string name = upperText(table.fieldNames[i]);
        std::smatch m;
        if (!std::regex_match(name, m, pattern)) continue;
        matches.push_back({static_cast<int>(i), {m[1].str(), m[2].str(), m[3].str(), m[4].str(), m[5].str()}});
    }
    if (matches.empty()) {
        throw ImportError(table.file + ": no results columns named in the usual form (G20PREDBID: election type, year, office, party, candidate)");
    }
    // Contests first (so that their addresses stay put), then the columns.
    auto officeOf = [](const std::string &code) -> std::string {
        if (code == "PRE") return "President";
        if (code == "USS") return "US Senate";
        if (code == "CON" || code == "CNG") return "US House";
        if (code == "GOV") return "Governor";
        return code;
    };
    auto contestKey = [&](const std::array<std::string, 5> &m) {
        std::string office = officeOf(m[2]);
        if (m[0] == "P") office += " Primary";
        if (m[0] == "R") office += " Runoff";
        return office;
    };
    for (const auto &[field, m] : matches) {
        const std::string office = contestKey(m);
        const char *type = m[0] == "G" ? "General" : m[0] == "S" ? "Special" : m[0] == "P" ? "Primary" : "Runoff";
        contests.contest(office, m[0] == "S", "20" + m[1] + " " + type + ": " + office);
    }
    std::vector<ImportedContest> list = contests.take();
    auto find = [&](const std::string &office, bool special) -> ImportedContest & {
        for (ImportedContest &c : list) {
            if (c.office == office && c.special == special) return c;
        }
        throw std::logic_error("contest vanished");
    };
    std::vector<Column> columns;
    bool districtedWithoutDistricts = false;
    for (const auto &[field, m] : matches) {
        const std::string office = contestKey(m);
        ImportedContest &contest = find(office, m[0] == "S");
        const char letter = m[3][0];
        const std::string party = letter == 'D' ? "DEM" : letter == 'R' ? "REP" : letter == 'L' ? "LIB" : letter == 'G' ? "GRN" : letter == 'I' ? "IND" : "OTH";
        const bool districted = isDistrictedOffice(officeOf(m[2]));
        if (districted && !haveDistricts) districtedWithoutDistricts = true;
        const std::string id = m[0] + m[1] + "-" + m[2] + "-" + party + "-" + m[4];
        columns.push_back({field, &contest, {id, m[4], party, ""}, districted, table.fieldNames[static_cast<std::size_t>(field)]});
    }
    if (districtedWithoutDistricts) {
        report.refuse(table.file + ": US House columns need the precincts' districts: give --district-field or --districts");
        return list;
    }
    for (std::size_t f = 0; f < table.features.size(); ++f) {
        const int precinct = precinctOfFeature[f];
        if (precinct < 0) continue;
        const VectorFeature &feature = table.features[f];
        const ImportedPrecinct &p = state.precincts[static_cast<std::size_t>(precinct)];
        for (const Column &column : columns) {
            const std::string &text = feature.values[static_cast<std::size_t>(column.field)];
            const auto votes = parseVotes(text);
            if (!votes) {
                report.refuse(table.file + ": feature " + std::to_string(feature.number) + " (" + precinctLabel(state, precinct) + "): column " +
                              column.name + ": \"" + text + "\" is not a non-negative whole number of votes");
                continue;
            }
            ImportedCandidate candidate = column.candidate;
            // Wide tables hold a column for every candidate in every precinct; only votes make a
            // row. A districted column is shared by the candidates of every district, so a
            // district's candidate exists only where the column has votes.
            if (*votes == 0) {
                if (!column.districted) column.contest->candidateIndex(candidate);
                continue;
            }
            if (column.districted) {
                if (p.district < 0) {
                    if (*votes > 0) {
                        report.refuse(table.file + ": feature " + std::to_string(feature.number) + " (" + precinctLabel(state, precinct) +
                                      "): US House votes in column " + column.name + " but the precinct has no district");
                    }
                    continue;
                }
                const ImportedRegion &district = state.districts[static_cast<std::size_t>(p.district)];
                candidate.district = district.districtNumber;
                candidate.id += "-" + state.code + district.districtNumber;
            }
            const int c = column.contest->candidateIndex(candidate);
            if (*votes > 0) column.contest->votes[precinct][c] += *votes;
        }
    }
    // A districted contest lists only the candidates of districts that have precincts.
    return list;
}

std::vector<ImportedContest> readNytResults(const VectorTable &table, const std::vector<int> &precinctOfFeature,
                                            const ImportedState &state, ImportReport &report) {
    const int dem = table.requireField("votes_dem", "Democratic votes");
    const int rep = table.requireField("votes_rep", "Republican votes");
    const int total = table.requireField("votes_total", "all votes");
    ImportedContest contest;
    contest.office = "President";
    contest.name = "President";
    contest.candidates = {{"PRE-DEM", "Democratic candidate", "DEM", ""},
                          {"PRE-REP", "Republican candidate", "REP", ""},
                          {"PRE-OTH", "Other", "OTH", ""}};
    for (std::size_t f = 0; f < table.features.size(); ++f) {
        const int precinct = precinctOfFeature[f];
        if (precinct < 0) continue;
        const VectorFeature &feature = table.features[f];
        const std::string where = table.file + ": feature " + std::to_string(feature.number) + " (" + precinctLabel(state, precinct) + ")";
        std::int64_t v[3] = {0, 0, 0};
        bool ok = true;
        const int fields[3] = {dem, rep, total};
        for (int k = 0; k < 3; ++k) {
            const std::string &text = feature.values[static_cast<std::size_t>(fields[k])];
            const auto votes = parseVotes(text);
            if (!votes) {
                report.refuse(where + ": " + table.fieldNames[static_cast<std::size_t>(fields[k])] + " \"" + text +
                              "\" is not a non-negative whole number of votes");
                ok = false;
            } else {
                v[k] = *votes;
            }
        }
        if (!ok) continue;
        if (v[0] + v[1] > v[2]) {
            report.refuse(where + ": votes_total " + std::to_string(v[2]) + " is smaller than votes_dem + votes_rep (" +
                          std::to_string(v[0] + v[1]) + ")");
            continue;
        }
        const std::int64_t values[3] = {v[0], v[1], v[2] - v[0] - v[1]};
        for (int k = 0; k < 3; ++k) {
            if (values[k] > 0) contest.votes[precinct][k] = values[k];
        }
    }
    return {std::move(contest)};
}

std::vector<ImportedContest> readTableResults(const CsvTable &csv, const TableColumns &names, const JoinIndex &join,
                                              const ImportedState &state, ImportReport &report) {
    const int county = names.county.empty() || join.countyField < 0 ? -1 : csv.requireColumn(names.county);
    const int precinct = csv.requireColumn(names.precinct);
    const int office = csv.requireColumn(names.office);
    const int district = names.district.empty() ? -1 : csv.columnIndex(names.district);
    const int party = names.party.empty() ? -1 : csv.columnIndex(names.party);
    const int candidate = csv.requireColumn(names.candidate);
    const int votes = csv.requireColumn(names.votes);
    const int special = names.special.empty() ? -1 : csv.columnIndex(names.special);
    const int statePo = names.state.empty() ? -1 : csv.columnIndex(names.state);

    static const std::set<std::string> skippedCandidates = {"over votes", "overvotes", "under votes", "undervotes", "total",
                                                            "total votes", "blank", "blanks", "registered voters", "ballots cast",
                                                            "times cast", "over vote", "under vote"};
    static const std::set<std::string> skippedOffices = {"registered voters", "ballots cast", "straight party", "straight ticket",
                                                         "voters", "turnout", "ballots"};
    ContestSet contests;
    long matchedRows = 0, unmatchedRows = 0, skippedRows = 0, otherStateRows = 0;
    std::map<std::string, long> unmatchedKeys; // key → first line
    std::set<int> precinctsWithResults;
    for (const CsvTable::Row &row : csv.rows) {
        const std::string where = csv.file + ": line " + std::to_string(row.line);
        if (statePo >= 0 && folded(CsvTable::value(row, statePo)) != folded(state.code)) {
            ++otherStateRows;
            continue;
        }
        const std::string officeText = trimmed(CsvTable::value(row, office));
        const std::string candidateText = trimmed(CsvTable::value(row, candidate));
        if (officeText.empty() || candidateText.empty() || skippedOffices.count(folded(officeText)) != 0 ||
            skippedCandidates.count(folded(candidateText)) != 0) {
            ++skippedRows;
            continue;
        }
        const std::string &voteText = CsvTable::value(row, votes);
        const auto count = parseVotes(voteText);
        if (!count) {
            report.refuse(where + ": votes \"" + voteText + "\" is not a non-negative whole number");
            continue;
        }
        const std::string countyText = county >= 0 ? CsvTable::value(row, county) : std::string();
        const std::string precinctText = CsvTable::value(row, precinct);
        const int p = join.find(countyText, precinctText);
        if (p < 0) {
            ++unmatchedRows;
            const std::string key = (county >= 0 ? trimmed(countyText) + " / " : std::string()) + trimmed(precinctText);
            unmatchedKeys.emplace(key, row.line);
            continue;
        }
        ++matchedRows;
        precinctsWithResults.insert(p);
        const std::string officeName = officeNameOf(officeText);
        const std::string specialText = special >= 0 ? folded(CsvTable::value(row, special)) : std::string();
        const bool isSpecial = specialText == "true" || specialText == "1" || specialText == "yes" || specialText == "t";
        ImportedContest &contest = contests.contest(officeName, isSpecial, officeName + (isSpecial ? " (special)" : ""));
        const std::string districtText = district >= 0 ? districtNumberOf(CsvTable::value(row, district)) : std::string();
        ImportedCandidate c;
        c.name = candidateText;
        c.partyId = party >= 0 ? partyIdOf(CsvTable::value(row, party)) : std::string("OTH");
        if (c.partyId.empty()) c.partyId = "OTH";
        c.district = districtText;
        c.id = officeName + (isSpecial ? " special" : "") + ":" + (districtText.empty() ? "" : state.code + districtText + ":") +
               folded(candidateText);
        const int index = contest.candidateIndex(c);
        contest.votes[p][index] += *count;
    }
    if (otherStateRows > 0) report.note(csv.file + ": " + std::to_string(otherStateRows) + " row(s) of other states ignored");
    if (skippedRows > 0) report.note(csv.file + ": " + std::to_string(skippedRows) + " row(s) without a candidate (totals, over/under votes, registration) ignored");
    if (unmatchedRows > 0) {
        int listed = 0;
        for (const auto &[key, line] : unmatchedKeys) {
            if (++listed > 20) break;
            report.note(csv.file + ": line " + std::to_string(line) + ": \"" + key + "\" matches no boundary");
        }
        report.note(csv.file + ": " + std::to_string(unmatchedRows) + " row(s) in " + std::to_string(unmatchedKeys.size()) +
                    " precinct(s) match no boundary and were left out; " + std::to_string(matchedRows) + " row(s) matched");
    }
    if (matchedRows == 0 && report.refusalCount() == 0) {
        throw ImportError(csv.file + ": no result row matches a boundary (join " +
                          (county >= 0 ? names.county + "+" : std::string()) + names.precinct + ")");
    }
    const int withoutResults = static_cast<int>(state.precincts.size()) - static_cast<int>(precinctsWithResults.size());
    if (withoutResults > 0 && matchedRows > 0) report.note(std::to_string(withoutResults) + " boundary(ies) have no results");
    return contests.take();
}

void JoinIndex::build(const VectorTable &table, const std::vector<int> &precinctOfFeature, ImportReport &report) {
    for (std::size_t f = 0; f < table.features.size(); ++f) {
        if (precinctOfFeature[f] < 0) continue;
        const VectorFeature &feature = table.features[f];
        const std::string key = keyOf(countyField >= 0 ? feature.values[static_cast<std::size_t>(countyField)] : std::string(),
                                      feature.values[static_cast<std::size_t>(precinctField)]);
        if (!index.emplace(key, precinctOfFeature[f]).second) {
            report.note(table.file + ": feature " + std::to_string(feature.number) +
                        ": the join key is the same as an earlier feature's; results join the earlier one");
        }
    }
}

std::string JoinIndex::keyOf(const std::string &county, const std::string &precinct) const {
    return (countyField >= 0 ? folded(county) : std::string()) + '\x1f' + folded(precinct);
}

int JoinIndex::find(const std::string &county, const std::string &precinct) const {
    auto it = index.find(keyOf(county, precinct));
    return it == index.end() ? -1 : it->second;
}

} // namespace ballotra::importer
