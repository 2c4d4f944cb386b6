/*
 * Reads election results out of imported boundary tables and results CSV files into lists of
 * ImportedContest, whose votes are keyed by precinct index and candidate index. Wide tables
 * (VEST-named columns, a JSON column map, or NYT's votes_dem/votes_rep/votes_total) are read
 * feature by feature, each feature mapped to a precinct through precinctOfFeature. Long tables
 * with one row per precinct, office and candidate go through readTableResults, which joins rows to
 * boundaries with a JoinIndex that build must fill from the same features first. Problems go into
 * the ImportReport as refusals or notes. Each vote sum is checked for 64-bit overflow as it grows,
 * and again per contest at the end.
 */
#include "formats.h"

#include "state_catalog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <unordered_map>

namespace ballotra::importer {

namespace {

// Converts each byte through unsigned char so bytes above 127 never reach toupper as negative
// values; VEST field names are upper-cased this way before the upper-case-only pattern is matched,
// so "g20predbid" matches too.
std::string upperText(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Empty text counts as not digits, so "" never passes as a district number or a vote.
bool allDigits(const std::string &text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// For messages only; `precinct` must be a valid index into state.precincts.
std::string precinctLabel(const ImportedState &state, int precinct) {
    return "precinct \"" + state.precincts[static_cast<std::size_t>(precinct)].key + "\"";
}

// A district value as the results write it: "" for a statewide office, "0" for at-large, a
// plain number without its leading zeros, anything else as written ("ADD-1", "CHI-4-1").
std::string districtValueOf(const std::string &text) {
    // Examples: "007" gives "7", "000" gives "0", "AL" and "At Large" give "0", " Statewide "
    // gives "". The cases are tested on the folded text, but the value returned keeps the trimmed
    // text's own case.
    const std::string t = trimmed(text);
    const std::string f = folded(t);
    if (f.empty() || f == "statewide" || f == "state" || f == "na" || f == "n/a") return "";
    if (f == "al" || f == "at-large" || f == "at large") return "0";
    if (allDigits(t)) {
        std::size_t first = t.find_first_not_of('0');
        return first == std::string::npos ? "0" : t.substr(first);
    }
    return t;
}

// The contests of one import, keyed by office and the special flag, in order of first sight.
class ContestSet {
public:
    // Returns the existing contest when office and special flag were seen before, so the name of a
    // later call is ignored. The regular and special contest of one office get different keys. The
    // reference points into a vector that grows, so it is valid only until the next new contest is
    // added.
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
    // Moves the contests out; index_ still holds their old positions, so contest must not be
    // called after take.
    std::vector<ImportedContest> take() { return std::move(contests_); }

private:
    // Key of office and special flag → position in contests_.
    std::map<std::string, std::size_t> index_;
    std::vector<ImportedContest> contests_;
};

// Whether a value, trimmed, is `code` in any letter case (no copies: it runs for every row).
bool equalsFolded(const std::string &value, const std::string &code) {
    // Trims by moving two bounds instead of building a new string; " ca " equals "CA".
    std::size_t begin = 0, end = value.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(value[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(value[end - 1]))) --end;
    if (end - begin != code.size()) return false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(value[begin + i])) != std::tolower(static_cast<unsigned char>(code[i]))) return false;
    }
    return true;
}

// One results column of a wide table (one column per candidate).
struct WideColumn {
    // Index into the feature's values and into table.fieldNames; -1 until a reader sets it.
    int field = -1;
    std::string office;
    bool special = false;
    std::string contestName;
    ImportedCandidate candidate; // district filled per precinct for districted offices
    bool atLarge = false;        // the state's one US House seat (VEST HAL)
};

// Missing-vote bookkeeping shared by the readers.
struct MissingVotes {
    // How many missing values were counted as 0, and the place of the first, for the single note
    // at the end.
    long count = 0;
    std::string firstWhere;
};

// The votes of a value, or none after refusing it (or counting it as 0 with --missing-votes zero).
// `where` and `what` are called only for a message.
template <typename Where, typename What>
std::optional<std::int64_t> votesOf(const std::string &text, Where where, What what, const ReadSettings &settings,
                                    MissingVotes &missing, ImportReport &report) {
    // Parsing comes first. Only text that parseVotes refuses is checked for being missing, and
    // only then is it refused. Digit-only text is reported as beyond the 64-bit range. Anything
    // else, such as "-3" or "abc", is reported as not a whole number. The where and what callables
    // run only when a message or the first missing place is needed, so a clean value builds no
    // strings.
    if (const auto votes = parseVotes(text)) return votes;
    if (isMissingVotes(text)) {
        if (settings.missingVotesZero) {
            // Post-increment: only the first missing value records its place.
            if (missing.count++ == 0) missing.firstWhere = where();
            return 0;
        }
        report.refuse(where() + ": " + what() + " has no votes (empty or null); give --missing-votes zero to count such values as 0");
        return std::nullopt;
    }
    const std::string t = trimmed(text);
    const bool digits = !t.empty() && std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    report.refuse(where() + ": " + what() + ": \"" + t + "\" " + (digits ? "is beyond the 64-bit range" : "is not a non-negative whole number of votes"));
    return std::nullopt;
}

// Adds votes to a sum; false (the sum unchanged) when the sum would leave the 64-bit range.
bool addVotes(std::int64_t &sum, std::int64_t votes) {
    std::int64_t result = 0;
    // The GCC/Clang builtin reports overflow without undefined behaviour; `sum` is written only
    // when the addition fits.
    if (__builtin_add_overflow(sum, votes, &result)) return false;
    sum = result;
    return true;
}

// A count for messages and shares: stops at the largest value instead of overflowing.
void addSaturating(std::int64_t &sum, std::int64_t votes) {
    // Clamps at the int64 maximum, so unmatched and matched totals used for shares never wrap
    // negative.
    if (!addVotes(sum, votes)) sum = std::numeric_limits<std::int64_t>::max();
}

// Refuses every contest whose votes add up beyond the 64-bit range (each value fits, their
// sum does not). Within a contest that fits, every candidate's and precinct's sum fits too.
void refuseTotalsBeyondRange(const std::vector<ImportedContest> &contests, const std::string &files, ImportReport &report) {
    // Sums every value of a contest, stopping at the first overflow, and refuses that contest
    // once.
    for (const ImportedContest &contest : contests) {
        std::int64_t total = 0;
        bool fits = true;
        for (const auto &[precinct, byCandidate] : contest.votes) {
            for (const auto &[candidate, votes] : byCandidate) fits = fits && addVotes(total, votes);
            if (!fits) break;
        }
        if (!fits) report.refuse(files + ": the votes of " + contest.name + " add up beyond the 64-bit range");
    }
}

// Silent when nothing was counted as 0.
void noteMissing(const MissingVotes &missing, ImportReport &report) {
    if (missing.count > 0) {
        report.note(withCommas(missing.count) + " missing vote value(s) counted as 0 (--missing-votes zero), the first at " + missing.firstWhere);
    }
}

// Turns wide columns into contests and adds each column's value for every feature that maps to a
// precinct. A statewide column is one candidate. A districted column, such as US House, makes a
// separate candidate per district, named by the precinct's district. An at-large column takes the
// precinct's district number, or "0". Zero votes store no vote entry but may still register a
// candidate, as traced below.
std::vector<ImportedContest> readWide(const VectorTable &table, const std::vector<int> &precinctOfFeature, const ImportedState &state,
                                      std::vector<WideColumn> columns, bool haveDistricts, const ReadSettings &settings,
                                      ImportReport &report) {
    // Offices left out by --offices go first, then the contests (so their addresses stay put).
    columns.erase(std::remove_if(columns.begin(), columns.end(), [&](const WideColumn &c) { return !settings.wantsOffice(c.office); }),
                  columns.end());
    // Contests are created in column order before any vote is read, and `list` is never resized
    // afterwards, so the pointers in contestOf stay valid.
    ContestSet set;
    for (const WideColumn &c : columns) set.contest(c.office, c.special, c.contestName);
    std::vector<ImportedContest> list = set.take();
    std::vector<ImportedContest *> contestOf;
    bool districtedWithoutDistricts = false;
    // ContestSet makes one contest per office and special flag, so exactly one contest matches
    // each column and contestOf[k] lines up with columns[k].
    for (const WideColumn &c : columns) {
        for (ImportedContest &contest : list) {
            if (contest.office == c.office && contest.special == c.special) contestOf.push_back(&contest);
        }
        // An at-large column needs no precinct districts, because the state has only one seat.
        if (isDistrictedOffice(c.office) && !c.atLarge && !haveDistricts) districtedWithoutDistricts = true;
    }
    if (districtedWithoutDistricts) {
        report.refuse(table.file + ": US House columns need the precincts' districts: give --district-field or --districts");
        // The contests are returned without votes; the refusal explains why.
        return list;
    }
    MissingVotes missing;
    // A column of a statewide office is one candidate: its index is looked up once.
    std::vector<char> districtedColumn(columns.size());
    for (std::size_t k = 0; k < columns.size(); ++k) districtedColumn[k] = isDistrictedOffice(columns[k].office) ? 1 : 0;
    // Candidate index per statewide column, -1 until the column is first read.
    std::vector<int> candidateOfColumn(columns.size(), -1);
    for (std::size_t f = 0; f < table.features.size(); ++f) {
        const int precinct = precinctOfFeature[f];
        if (precinct < 0) continue;
        // Checks for cancellation once every 1024 features.
        if (f % 1024 == 0) throwIfCancelled();
        const VectorFeature &feature = table.features[f];
        const ImportedPrecinct &p = state.precincts[static_cast<std::size_t>(precinct)];
        for (std::size_t k = 0; k < columns.size(); ++k) {
            const WideColumn &column = columns[k];
            ImportedContest &contest = *contestOf[k];
            const std::string &text = feature.values[static_cast<std::size_t>(column.field)];
            // Built for every value but evaluated only when a message is written.
            auto where = [&] { return table.where(feature) + " (" + precinctLabel(state, precinct) + ")"; };
            auto what = [&] { return "column " + table.fieldNames[static_cast<std::size_t>(column.field)]; };
            const auto votes = votesOf(text, where, what, settings, missing, report);
            if (!votes) continue;
            const bool districted = districtedColumn[k] != 0;
            // The candidate is registered on the column's first value, even a zero, so a statewide
            // candidate exists even with no votes anywhere. Only nonzero votes make a vote entry.
            if (!districted && !column.atLarge) {
                if (candidateOfColumn[k] < 0) candidateOfColumn[k] = contest.candidateIndex(column.candidate);
                const int c = candidateOfColumn[k];
                if (*votes != 0 && !addVotes(contest.votes[precinct][c], *votes)) {
                    report.refuse(where() + ": the votes of " + contest.candidates[static_cast<std::size_t>(c)].name + " add up beyond the 64-bit range");
                }
                continue;
            }
            // A copy, because district and id change per precinct.
            ImportedCandidate candidate = column.candidate;
            // Wide tables hold a column for every candidate in every precinct; only votes make a
            // row. A districted column is shared by the candidates of every district, so a
            // district's candidate exists only where the column has votes.
            if (*votes == 0) {
                // For a zero, the at-large candidate is still registered under the precinct's
                // district. A districted column registers nothing, since it does not tell which
                // district's candidate is meant.
                if (!districted || column.atLarge) {
                    // A precinct without a district (index below 0) is filed under "0".
                    if (column.atLarge) candidate.district = p.district >= 0 ? state.districts[static_cast<std::size_t>(p.district)].districtNumber : "0";
                    contest.candidateIndex(candidate);
                }
                continue;
            }
            if (column.atLarge) {
                candidate.district = p.district >= 0 ? state.districts[static_cast<std::size_t>(p.district)].districtNumber : "0";
            } else if (districted) {
                // Nonzero US House votes in a precinct without a district cannot be placed, so
                // they are refused and skipped.
                if (p.district < 0) {
                    report.refuse(where() + ": US House votes in column " + table.fieldNames[static_cast<std::size_t>(column.field)] +
                                  " but the precinct has no district");
                    continue;
                }
                const ImportedRegion &district = state.districts[static_cast<std::size_t>(p.district)];
                candidate.district = district.districtNumber;
                // Gives each district its own candidate; for example, id "G20-CON-DEM-SMI" in
                // state "PA", district "3", becomes "G20-CON-DEM-SMI-PA3".
                candidate.id += "-" + state.code + district.districtNumber;
            }
            const int c = contest.candidateIndex(candidate);
            if (!addVotes(contest.votes[precinct][c], *votes)) {
                report.refuse(where() + ": the votes of " + contest.candidates[static_cast<std::size_t>(c)].name + " add up beyond the 64-bit range");
            }
        }
    }
    // Per-value checks catch single sums; this catches contests whose grand total overflows.
    refuseTotalsBeyondRange(list, table.file, report);
    noteMissing(missing, report);
    // A districted contest lists only the candidates of districts that have precincts.
    return list;
}

// The map's columns as wide columns; a column the table lacks is refused.
std::vector<WideColumn> mappedColumns(const VectorTable &table, const ColumnMap &map, ImportReport &report) {
    // Every map candidate that names a usable field becomes one column. Problems are refused and
    // skipped rather than thrown, so every bad entry of the map is reported together.
    std::vector<WideColumn> columns;
    std::set<int> used;
    for (const ColumnMap::Contest &contest : map.contests) {
        const std::string office = officeNameOf(contest.office);
        for (const ColumnMap::Candidate &c : contest.candidates) {
            // A negative index means the table has no field of that name.
            const int field = table.fieldIndex(c.column);
            if (field < 0) {
                report.refuse(map.file + ": " + office + ": column \"" + c.column + "\" is not a field of " + table.file);
                continue;
            }
            // A field may feed only one candidate; the second use is refused.
            if (!used.insert(field).second) {
                report.refuse(map.file + ": column \"" + c.column + "\" is given to more than one candidate");
                continue;
            }
            WideColumn column;
            column.field = field;
            column.office = office;
            column.special = contest.special;
            // The contest name follows the label form of the office plus " (special)".
            column.contestName = office + (contest.special ? " (special)" : "");
            // No party gives "OTH"; otherwise ownPartyId keeps unknown parties as their own
            // upper-case ids.
            const std::string party = c.party.empty() ? "OTH" : ownPartyId(c.party);
            // The candidate id is the upper-cased field name. readVestResults replaces it when the
            // field also follows VEST naming. With no name given, the party's full name stands in.
            column.candidate = {upperText(table.fieldNames[static_cast<std::size_t>(field)]),
                                c.name.empty() ? partyStyle(party).fullName : c.name, party, ""};
            columns.push_back(std::move(column));
        }
    }
    return columns;
}

// An absent or null key gives ""; a present non-string value throws, naming `where`; a string
// comes back trimmed.
std::string jsonText(const nlohmann::json &value, const char *key, const std::string &where) {
    if (!value.contains(key) || value[key].is_null()) return "";
    if (!value[key].is_string()) throw ImportError(where + ": \"" + key + "\" is not a text");
    return trimmed(value[key].get<std::string>());
}

} // namespace

// An empty list wants every office. Otherwise a requested value matches when either the value
// itself or its officeNameOf form folds to the same text as the office.
bool ReadSettings::wantsOffice(const std::string &office) const {
    if (offices.empty()) return true;
    const std::string wanted = folded(office);
    for (const std::string &o : offices) {
        if (folded(officeNameOf(o)) == wanted || folded(o) == wanted) return true;
    }
    return false;
}

// Orders President, US Senate, US House, Governor, then every other office alphabetically, with a
// regular contest before the special contest of the same office. The stable sort keeps read order
// for anything else. Example: [Governor, US Senate (special), Auditor, US Senate] becomes US
// Senate, US Senate (special), Governor, Auditor.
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

ColumnMap parseColumnMap(const std::string &text, const std::string &file) {
    // With exceptions off, malformed JSON gives a discarded value instead of throwing, so it gets
    // this message. The expected shape is
    // {"contests":[{"office":"President","special":false,"candidates":[{"column":"X","party":"DEM","name":"..."}]}]},
    // with optional top-level id, name, county and district texts.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) throw ImportError(file + ": not a JSON object (a map of columns, see --help)");
    ColumnMap map;
    map.file = file;
    map.id = jsonText(json, "id", file);
    map.name = jsonText(json, "name", file);
    map.county = jsonText(json, "county", file);
    map.district = jsonText(json, "district", file);
    if (!json.contains("contests") || !json["contests"].is_array() || json["contests"].empty()) {
        throw ImportError(file + ": no \"contests\" list");
    }
    int n = 0;
    for (const nlohmann::json &c : json["contests"]) {
        // Contests and candidates are counted from 1 in messages, so the user can find the entry
        // in the file.
        const std::string where = file + ": contest " + std::to_string(++n);
        if (!c.is_object()) throw ImportError(where + " is not an object");
        ColumnMap::Contest contest;
        contest.office = jsonText(c, "office", where);
        if (contest.office.empty()) throw ImportError(where + ": no \"office\"");
        // "special" may be left out or null (regular); any value other than true or false throws.
        if (c.contains("special") && !c["special"].is_null()) {
            if (!c["special"].is_boolean()) throw ImportError(where + ": \"special\" is not true or false");
            contest.special = c["special"].get<bool>();
        }
        // Every contest needs a non-empty candidates array, just as the map needs a non-empty
        // contests array.
        if (!c.contains("candidates") || !c["candidates"].is_array() || c["candidates"].empty()) {
            throw ImportError(where + " (" + contest.office + "): no \"candidates\" list");
        }
        int k = 0;
        for (const nlohmann::json &candidate : c["candidates"]) {
            const std::string at = where + " (" + contest.office + "), candidate " + std::to_string(++k);
            if (!candidate.is_object()) throw ImportError(at + " is not an object");
            ColumnMap::Candidate entry{jsonText(candidate, "column", at), jsonText(candidate, "party", at), jsonText(candidate, "name", at)};
            if (entry.column.empty()) throw ImportError(at + ": no \"column\"");
            // Lengths are in bytes: a name up to kMaxFieldText, a party up to 64.
            if (entry.name.size() > kMaxFieldText || entry.party.size() > 64) throw ImportError(at + ": name or party too long");
            contest.candidates.push_back(std::move(entry));
        }
        map.contests.push_back(std::move(contest));
    }
    return map;
}

ColumnMap readColumnMap(const std::string &path) {
    // Read whole in binary; the path is passed on as the file name in every message.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ImportError(path + ": cannot read the map file");
    std::ostringstream text;
    text << in.rdbuf();
    return parseColumnMap(text.str(), path);
}

// Maps VEST's three-letter office code to an office name; CON, CNG and HAL all become US House. An
// unknown code is returned as it is, so its columns still form a contest named after the code.
std::string vestOfficeName(const std::string &code) {
    static const std::map<std::string, std::string> names = {
        {"PRE", "President"}, {"USS", "US Senate"}, {"CON", "US House"}, {"CNG", "US House"}, {"HAL", "US House"},
        {"GOV", "Governor"}, {"LTG", "Lieutenant Governor"}, {"ATG", "Attorney General"}, {"AUD", "Auditor"},
        {"SOS", "Secretary of State"}, {"TRE", "Treasurer"}, {"INS", "Insurance Commissioner"},
        {"PSC", "Public Service Commission"}, {"AGR", "Agriculture Commissioner"}, {"COM", "Comptroller"},
        {"CFO", "Chief Financial Officer"}, {"LAB", "Labor Commissioner"}, {"SPI", "Superintendent of Public Instruction"},
        {"LND", "Land Commissioner"}, {"RRC", "Railroad Commissioner"}, {"TAX", "Tax Commissioner"},
        {"MNI", "Mine Inspector"}, {"PUC", "Public Utilities Commission"}, {"SSC", "State Supreme Court"},
        {"SAC", "State Appeals Court"}, {"CCA", "Court of Criminal Appeals"}, {"COR", "Corporation Commission"},
        {"CTL", "Controller"}, {"SBE", "State Board of Education"}, {"SPL", "Superintendent of Public Instruction"},
        {"SCC", "State Corporation Commission"}, {"HOD", "State House"}, {"SEN", "State Senate"}};
    auto it = names.find(code);
    return it == names.end() ? code : it->second;
}

// An unknown party letter becomes its own one-letter party id.
std::string vestPartyId(char letter) {
    switch (letter) {
    case 'D': return "DEM";
    case 'R': return "REP";
    case 'L': return "LIB";
    case 'G': return "GRN";
    case 'I': return "IND";
    case 'O': return "OTH";
    default: return std::string(1, letter);
    }
}

std::string ownPartyId(const std::string &text) {
    // partyIdOf's answer is kept unless it is "OTH". Then only an explicit "o", "oth" or "other"
    // stays OTH; any other text becomes its own trimmed, upper-case id instead of being merged
    // into OTH. An empty answer is returned as it is.
    const std::string known = partyIdOf(text);
    if (known.empty() || known != "OTH") return known;
    const std::string f = folded(text);
    if (f == "o" || f == "oth" || f == "other") return "OTH";
    return upperText(trimmed(text));
}

std::vector<ImportedContest> readVestResults(const VectorTable &table, const std::vector<int> &precinctOfFeature,
                                             const ImportedState &state, const std::set<int> &skipFields, bool haveDistricts,
                                             const ColumnMap *map, const ReadSettings &settings, ImportReport &report) {
    // Type G, S, P or R, two-digit year, three-character office code, one party letter,
    // three-character candidate. Example: G20PREDBID gives id "G20-PRE-DEM-BID" in contest "2020
    // General: President"; type S keeps the office name but marks the column special.
    static const std::regex pattern("^([GSPR])([0-9]{2})([A-Z0-9]{3})([A-Z])([A-Z0-9]{3})$");
    std::vector<WideColumn> columns;
    std::set<int> mappedFields;
    // Mapped columns come first, so the loop below can tell which fields the map already claims.
    if (map != nullptr) {
        for (WideColumn &c : mappedColumns(table, *map, report)) {
            mappedFields.insert(c.field);
            columns.push_back(std::move(c));
        }
    }
    for (std::size_t i = 0; i < table.fieldNames.size(); ++i) {
        // Fields in skipFields are never results, even when their names match the pattern.
        if (skipFields.count(static_cast<int>(i)) != 0) continue;
        const std::string name = upperText(table.fieldNames[i]);
        std::smatch m;
        if (!std::regex_match(name, m, pattern)) continue;
        const std::string type = m[1].str(), year = m[2].str(), code = m[3].str(), surname = m[5].str();
        const std::string party = vestPartyId(m[4].str()[0]);
        std::string office = vestOfficeName(code);
        if (type == "P") office += " Primary";
        if (type == "R") office += " Runoff";
        const std::string id = type + year + "-" + code + "-" + party + "-" + surname;
        // A mapped field that does not match the pattern keeps its upper-cased field name as id.
        if (mappedFields.count(static_cast<int>(i)) != 0) {
            // The map gives the meaning; the column keeps the id VEST's own naming gives it, so a
            // map that only adds names changes no id.
            for (WideColumn &c : columns) {
                if (c.field == static_cast<int>(i)) {
                    c.candidate.id = id;
                    c.atLarge = code == "HAL";
                }
            }
            continue;
        }
        WideColumn column;
        column.field = static_cast<int>(i);
        column.office = office;
        column.special = type == "S";
        const char *typeName = type == "G" ? "General" : type == "S" ? "Special" : type == "P" ? "Primary" : "Runoff";
        column.contestName = "20" + year + " " + typeName + ": " + office;
        column.candidate = {id, surname, party, ""};
        column.atLarge = code == "HAL";
        columns.push_back(std::move(column));
    }
    // Map problems stop the import here, before any vote is read.
    report.throwIfRefused();
    // No matching or mapped column at all is an error, not an empty import.
    if (columns.empty()) {
        throw ImportError(table.file + ": no results columns named in the usual form (G20PREDBID: election type, year, office, party, candidate)");
    }
    return readWide(table, precinctOfFeature, state, std::move(columns), haveDistricts, settings, report);
}

// Only the map's columns are read; field names are not matched against the VEST pattern.
std::vector<ImportedContest> readMappedResults(const VectorTable &table, const std::vector<int> &precinctOfFeature,
                                               const ImportedState &state, bool haveDistricts, const ColumnMap &map,
                                               const ReadSettings &settings, ImportReport &report) {
    std::vector<WideColumn> columns = mappedColumns(table, map, report);
    report.throwIfRefused();
    return readWide(table, precinctOfFeature, state, std::move(columns), haveDistricts, settings, report);
}

// Makes the single President contest of an NYT file. The candidates are Democratic, Republican and
// Other, at indices 0, 1 and 2, where Other gets votes_total minus the two parties. Example: dem
// 400, rep 350, total 800 gives Other 50. A total below dem+rep is refused for that precinct.
std::vector<ImportedContest> readNytResults(const VectorTable &table, const std::vector<int> &precinctOfFeature,
                                            const ImportedState &state, const ReadSettings &settings, ImportReport &report) {
    // All three fields are required; requireField handles a missing one.
    const int dem = table.requireField("votes_dem", "Democratic votes");
    const int rep = table.requireField("votes_rep", "Republican votes");
    const int total = table.requireField("votes_total", "all votes");
    ImportedContest contest;
    contest.office = "President";
    contest.name = "President";
    // Leaving out the only contest would leave nothing to import, so it throws at once.
    if (!settings.wantsOffice(contest.office)) throw ImportError("--offices leaves out President, the only contest of an nyt file");
    contest.candidates = {{"PRE-DEM", "Democratic candidate", "DEM", ""},
                          {"PRE-REP", "Republican candidate", "REP", ""},
                          {"PRE-OTH", "Other", "OTH", ""}};
    MissingVotes missing;
    for (std::size_t f = 0; f < table.features.size(); ++f) {
        const int precinct = precinctOfFeature[f];
        if (precinct < 0) continue;
        const VectorFeature &feature = table.features[f];
        const std::string where = table.where(feature) + " (" + precinctLabel(state, precinct) + ")";
        std::int64_t v[3] = {0, 0, 0};
        bool ok = true;
        const int fields[3] = {dem, rep, total};
        // All three values are checked before the precinct is skipped, so each bad value gets its
        // own refusal.
        for (int k = 0; k < 3; ++k) {
            const std::string &text = feature.values[static_cast<std::size_t>(fields[k])];
            const auto votes = votesOf(text, [&] { return where; }, [&] { return table.fieldNames[static_cast<std::size_t>(fields[k])]; },
                                       settings, missing, report);
            if (!votes) ok = false;
            else v[k] = *votes;
        }
        if (!ok) continue;
        std::int64_t both = v[0];
        // The sum is checked for overflow before it is compared with the total.
        if (!addVotes(both, v[1])) {
            report.refuse(where + ": votes_dem + votes_rep add up beyond the 64-bit range");
            continue;
        }
        if (both > v[2]) {
            report.refuse(where + ": votes_total " + std::to_string(v[2]) + " is smaller than votes_dem + votes_rep (" +
                          std::to_string(both) + ")");
            continue;
        }
        // Since dem+rep ≤ total here, Other is never negative.
        const std::int64_t values[3] = {v[0], v[1], v[2] - v[0] - v[1]};
        for (int k = 0; k < 3; ++k) {
            // Only positive values are stored; a zero leaves no entry.
            if (values[k] > 0) contest.votes[precinct][k] = values[k];
        }
    }
    std::vector<ImportedContest> contests;
    contests.push_back(std::move(contest));
    refuseTotalsBeyondRange(contests, table.file, report);
    noteMissing(missing, report);
    return contests;
}

// Starts from the catalog's current seat count, or 1 when the code is not in the catalog
// (stateByCode throws invalid_argument). It is then raised to the earlier count, so results from
// before 2020 keep valid district numbers.
int maxHouseDistricts(const ImportedState &state) {
    // States that had more seats under the 2000 or 2010 apportionment than under the 2020 one.
    static const std::map<std::string, int> earlier = {{"CA", 53}, {"IL", 19}, {"IA", 5}, {"LA", 7}, {"MA", 10}, {"MI", 15},
                                                       {"MO", 9},  {"NJ", 13}, {"NY", 29}, {"OH", 18}, {"PA", 19}, {"WV", 3}};
    int seats = 1;
    try {
        seats = sample::stateByCode(state.code).houseSeats;
    } catch (const std::invalid_argument &) {
    }
    if (auto it = earlier.find(state.code); it != earlier.end()) seats = std::max(seats, it->second);
    return seats;
}

// Reads long results tables, with one row per precinct, office and candidate, possibly from
// several files. It filters rows by state, office and candidate, joins each row to a precinct,
// checks US House districts, and sums votes per contest, precinct and candidate. Counts of every
// kind of dropped row end up as notes, and the unmatched share goes into `outcome`.
std::vector<ImportedContest> readTableResults(const std::vector<CsvTable> &tables, const TableColumns &names, const JoinIndex &join,
                                              ImportedState &state, const ReadSettings &settings, ImportReport &report,
                                              JoinOutcome &outcome) {
    // Compared with folded text; such rows are totals or ballot counts, not candidates, and are
    // counted as skipped.
    static const std::set<std::string> skippedCandidates = {"over votes", "overvotes", "under votes", "undervotes", "total",
                                                            "total votes", "blank", "blanks", "registered voters", "ballots cast",
                                                            "times cast", "over vote", "under vote"};
    static const std::set<std::string> skippedOffices = {"registered voters", "ballots cast", "straight party", "straight ticket",
                                                         "voters", "turnout", "ballots"};
    ContestSet contests;
    long matchedRows = 0, unmatchedRows = 0, skippedRows = 0, otherStateRows = 0, leftOutRows = 0;
    std::int64_t matchedVotes = 0, unmatchedVotes = 0;
    // Sorted by key, so the listed unmatched precincts come out in a fixed order; emplace keeps
    // the first file and line of each.
    std::map<std::string, std::pair<std::string, long>> unmatchedKeys; // key → file, first line
    std::set<int> precinctsWithResults;
    std::set<std::string> leftOutOffices;
    MissingVotes missing;
    const int maxDistrict = maxHouseDistricts(state);
    // Contest key → district values that are not districts of the state, with their first place.
    std::map<std::string, std::map<std::string, std::string>> badDistricts;

    for (const CsvTable &csv : tables) {
        const int precinct = csv.requireColumn(names.precinct);
        const int office = csv.requireColumn(names.office);
        const int candidate = csv.requireColumn(names.candidate);
        const int votes = csv.requireColumn(names.votes);
        // The county column is required only when the join uses a county field; otherwise it is
        // optional and only feeds hints and messages.
        const int county = names.county.empty() ? -1 : join.countyField >= 0 ? csv.requireColumn(names.county) : csv.columnIndex(names.county);
        const int district = names.district.empty() ? -1 : csv.columnIndex(names.district);
        const int party = names.party.empty() ? -1 : csv.columnIndex(names.party);
        const int special = names.special.empty() ? -1 : csv.columnIndex(names.special);
        const int statePo = names.state.empty() ? -1 : csv.columnIndex(names.state);
        const bool joinUsesCounty = join.countyField >= 0 && county >= 0;
        // Caches per file: raw county+precinct → precinct index, raw office → office name,
        // candidate key → candidate index. Contest candidate indexes live in the contests, which
        // span all files.
        std::unordered_map<std::string, int> joinCache;
        std::unordered_map<std::string, std::string> officeNames;
        std::unordered_map<std::string, int> candidateIndexes;

        // Which county labels the results give each precinct text (for the fallback by precinct alone).
        // Made on the first row that needs it.
        std::map<std::string, std::set<std::string>> countiesOfPrecinct;
        bool countiesKnown = false;
        long rowNumber = 0;
        for (const CsvTable::Row &row : csv.rows) {
            if (++rowNumber % 4096 == 0) throwIfCancelled();
            auto where = [&] { return csv.file + ": line " + std::to_string(row.line); };
            // A state column, when present, drops rows of other states; "ca " matches state code
            // "CA".
            if (statePo >= 0 && !equalsFolded(csv.value(row, statePo), state.code)) {
                ++otherStateRows;
                continue;
            }
            const std::string officeText = trimmed(csv.value(row, office));
            const std::string candidateText = trimmed(csv.value(row, candidate));
            // Rows without an office or candidate, or naming a total-like office or candidate, are
            // counted as skipped.
            if (officeText.empty() || candidateText.empty() || skippedOffices.count(folded(officeText)) != 0 ||
                skippedCandidates.count(folded(candidateText)) != 0) {
                ++skippedRows;
                continue;
            }
            auto knownOffice = officeNames.find(officeText);
            if (knownOffice == officeNames.end()) knownOffice = officeNames.emplace(officeText, officeNameOf(officeText)).first;
            const std::string &officeName = knownOffice->second;
            if (!settings.wantsOffice(officeName)) {
                ++leftOutRows;
                leftOutOffices.insert(officeName);
                continue;
            }
            for (const std::string *text : {&officeText, &candidateText}) {
                if (text->size() > kMaxFieldText) report.refuse(where() + ": a value of " + withCommas(static_cast<std::int64_t>(text->size())) + " characters (at most 1,000)");
            }
            const auto count = votesOf(csv.value(row, votes), where, [] { return std::string("votes"); }, settings, missing, report);
            // A refused or missing value skips the row; with --missing-votes zero it has already
            // become 0.
            if (!count) continue;
            const std::string &countyText = county >= 0 ? csv.value(row, county) : csv.value(row, -1);
            const std::string &precinctText = csv.value(row, precinct);
            // Rows of one precinct come together by the dozen: the join is looked up once per
            // spelling of county and precinct.
            std::string rawKey = countyText;
            rawKey.push_back('\x1f');
            rawKey += precinctText;
            auto cached = joinCache.find(rawKey);
            if (cached == joinCache.end()) cached = joinCache.emplace(std::move(rawKey), join.find(countyText, precinctText)).first;
            int p = cached->second;
            // Only a county label the boundaries do not know falls back (HONOLULU for OAHU); a
            // label they know keeps its rows to its own county.
            if (p < 0 && joinUsesCounty && join.countyLabels.count(folded(countyText)) == 0) {
                // Made once per file, over all its rows, only when the first row needs it.
                if (!countiesKnown) {
                    countiesKnown = true;
                    for (const CsvTable::Row &r : csv.rows) {
                        countiesOfPrecinct[folded(csv.value(r, precinct))].insert(folded(csv.value(r, county)));
                    }
                }
                const auto labels = countiesOfPrecinct.find(folded(precinctText));
                if (labels != countiesOfPrecinct.end() && labels->second.size() == 1) {
                    p = join.findByPrecinct(precinctText);
                    if (p >= 0) ++outcome.fallbackRows;
                }
            }
            if (p < 0) {
                // Unmatched rows still count toward the vote share that decides whether the import
                // is refused.
                ++unmatchedRows;
                addSaturating(unmatchedVotes, *count);
                const std::string key = (county >= 0 ? trimmed(countyText) + " / " : std::string()) + trimmed(precinctText);
                unmatchedKeys.emplace(key, std::make_pair(csv.file, row.line));
                continue;
            }
            ++matchedRows;
            addSaturating(matchedVotes, *count);
            precinctsWithResults.insert(p);
            ImportedPrecinct &target = state.precincts[static_cast<std::size_t>(p)];
            // The first matched row with a county label sets the precinct's hint; later rows do
            // not change it.
            if (target.countyHint.empty() && !trimmed(countyText).empty()) target.countyHint = trimmed(countyText);
            const std::string specialText = special >= 0 ? folded(csv.value(row, special)) : std::string();
            // Accepted true values, folded: "true", "1", "yes", "t"; anything else, or no column,
            // is regular.
            const bool isSpecial = specialText == "true" || specialText == "1" || specialText == "yes" || specialText == "t";
            const std::string districtText = district >= 0 ? districtValueOf(csv.value(row, district)) : std::string();
            const std::string contestKey = officeName + (isSpecial ? " (special)" : "");
            if (isDistrictedOffice(officeName) && !districtText.empty()) {
                // A district must be at most three digits. A one-seat state accepts 0 or 1;
                // otherwise 1 to maxDistrict. Example: with maxDistrict 19, "7" passes and "0" and
                // "20" fail. Bad rows are skipped and listed per contest, each value with its
                // first place.
                bool valid = allDigits(districtText) && districtText.size() <= 3;
                if (valid) {
                    const int n = std::stoi(districtText);
                    valid = maxDistrict == 1 ? n <= 1 : n >= 1 && n <= maxDistrict;
                }
                if (!valid) {
                    badDistricts[contestKey].emplace(districtText, where());
                    continue;
                }
            }
            // The reference is used only within this row, before another contest can be added.
            ImportedContest &contest = contests.contest(officeName, isSpecial, contestKey);
            // A candidate is known by contest, district, party and name as written; the id and
            // the index are worked out once for each.
            const std::string &partyText = party >= 0 ? csv.value(row, party) : csv.value(row, -1);
            // Two rows share a candidate only when contest, district, party text and candidate
            // text are written the same.
            std::string candidateKey = contestKey;
            for (const std::string *part : {&districtText, &partyText, &candidateText}) {
                candidateKey.push_back('\x1f');
                candidateKey += *part;
            }
            auto known = candidateIndexes.find(candidateKey);
            if (known == candidateIndexes.end()) {
                ImportedCandidate c;
                c.name = candidateText;
                // No party column gives "OTH", and so does a party text that partyIdOf cannot
                // name.
                c.partyId = party >= 0 ? partyIdOf(partyText) : std::string("OTH");
                if (c.partyId.empty()) c.partyId = "OTH";
                c.district = districtText;
                // The id is the office, " special" for a special contest, ":", the state code and
                // district number plus ":" when a district is given, then the folded name.
                c.id = officeName + (isSpecial ? " special" : "") + ":" + (districtText.empty() ? "" : state.code + districtText + ":") +
                       folded(candidateText);
                known = candidateIndexes.emplace(std::move(candidateKey), contest.candidateIndex(c)).first;
            }
            if (!addVotes(contest.votes[p][known->second], *count)) {
                report.refuse(where() + ": the votes of " + candidateText + " in " + precinctLabel(state, p) + " add up beyond the 64-bit range");
            }
        }
    }
    std::vector<ImportedContest> read = contests.take();
    // A single file is named in messages; several are counted.
    const std::string files = tables.size() == 1 ? tables.front().file : std::to_string(tables.size()) + " results files";
    refuseTotalsBeyondRange(read, files, report);
    for (const auto &[contest, values] : badDistricts) {
        std::string list;
        int shown = 0;
        for (const auto &[value, where] : values) {
            // At most five bad values per contest are listed, then ", ...".
            if (++shown > 5) {
                list += ", ...";
                break;
            }
            list += (list.empty() ? "" : ", ") + value + " (" + where + ")";
        }
        report.refuse(contest + ": district " + list + " is not a congressional district of " + state.name + " (" +
                      (maxDistrict == 1 ? std::string("at-large: 0 or 1") : "1 to " + std::to_string(maxDistrict)) +
                      "); leave the office out with --offices");
    }
    noteMissing(missing, report);
    if (otherStateRows > 0) report.note(files + ": " + withCommas(otherStateRows) + " row(s) of other states ignored");
    if (skippedRows > 0) report.note(files + ": " + withCommas(skippedRows) + " row(s) without a candidate (totals, over/under votes, registration) ignored");
    if (leftOutRows > 0) {
        std::string list;
        for (const std::string &o : leftOutOffices) list += (list.empty() ? "" : ", ") + o;
        report.note(files + ": " + withCommas(leftOutRows) + " row(s) of offices --offices leaves out (" + list + ")");
    }
    if (outcome.fallbackRows > 0) {
        report.note(files + ": " + withCommas(outcome.fallbackRows) +
                    " row(s) whose county label matches no boundary were joined by their precinct alone");
    }
    // Skipped, other-state and left-out rows are not counted in outcome.rows.
    outcome.rows = matchedRows + unmatchedRows;
    outcome.unmatchedRows = unmatchedRows;
    std::int64_t allVotes = matchedVotes;
    addSaturating(allVotes, unmatchedVotes);
    // The share of unmatched votes. When no row had votes, the share of unmatched rows is used,
    // and 0 when there were no rows. Example: 30 unmatched votes of 1,000 gives 0.03.
    outcome.unmatchedVoteShare = allVotes > 0 ? double(unmatchedVotes) / double(allVotes) : (outcome.rows > 0 ? double(unmatchedRows) / double(outcome.rows) : 0);
    std::string firstKeys;
    if (unmatchedRows > 0) {
        int listed = 0;
        for (const auto &[key, place] : unmatchedKeys) {
            // Notes at most 20 unmatched keys; the first five also go into the refusal message.
            if (++listed > 20) break;
            report.note(place.first + ": line " + std::to_string(place.second) + ": \"" + key + "\" matches no boundary");
            if (listed <= 5) firstKeys += (firstKeys.empty() ? "" : ", ") + ("\"" + key + "\"");
        }
        report.note(files + ": " + withCommas(unmatchedRows) + " row(s) in " + withCommas(static_cast<std::int64_t>(unmatchedKeys.size())) +
                    " precinct(s) match no boundary and were left out; " + withCommas(matchedRows) + " row(s) matched");
    }
    // Throws only when no earlier refusal already explains why nothing matched.
    if (matchedRows == 0 && report.refusalCount() == 0) {
        throw ImportError(files + ": no result row matches a boundary (join " +
                          (join.countyField >= 0 ? names.county + "+" : std::string()) + names.precinct + ")");
    }
    // More than 1% of the votes unmatched is refused unless --allow-unmatched; 1% or less stays a
    // note.
    if (unmatchedRows > 0 && outcome.unmatchedVoteShare > 0.01 && !settings.allowUnmatched) {
        char share[32];
        std::snprintf(share, sizeof share, "%.1f%%", outcome.unmatchedVoteShare * 100);
        report.refuse(files + ": " + withCommas(unmatchedRows) + " of " + withCommas(outcome.rows) + " rows (" + share + " of the votes, " +
                      withCommas(unmatchedVotes) + " of " + withCommas(allVotes) + ") match no boundary; the first: " + firstKeys +
                      ". Check --join, or give --allow-unmatched to import the rest");
    }
    // Counts boundaries that received no matched row, noted only when some rows matched.
    const int withoutResults = static_cast<int>(state.precincts.size()) - static_cast<int>(precinctsWithResults.size());
    if (withoutResults > 0 && matchedRows > 0) report.note(withCommas(withoutResults) + " boundary(ies) have no results");
    return read;
}

// Indexes each feature that maps to a precinct by its folded county+precinct key. The first
// feature keeps a duplicate key, and the later one is noted. It also collects the known county
// labels, and a precinct-only index in which a text shared by two different precincts is set to
// -1, so findByPrecinct refuses it.
void JoinIndex::build(const VectorTable &table, const std::vector<int> &precinctOfFeature, ImportReport &report) {
    for (std::size_t f = 0; f < table.features.size(); ++f) {
        if (precinctOfFeature[f] < 0) continue;
        const VectorFeature &feature = table.features[f];
        const std::string &precinctText = feature.values[static_cast<std::size_t>(precinctField)];
        const std::string key = keyOf(countyField >= 0 ? feature.values[static_cast<std::size_t>(countyField)] : std::string(), precinctText);
        if (!index.emplace(key, precinctOfFeature[f]).second) {
            report.note(table.where(feature) + ": the join key is the same as an earlier feature's; results join the earlier one");
        }
        if (countyField >= 0) countyLabels.insert(folded(feature.values[static_cast<std::size_t>(countyField)]));
        auto [it, added] = byPrecinct.emplace(folded(precinctText), precinctOfFeature[f]);
        if (!added && it->second != precinctOfFeature[f]) it->second = -1;
    }
}

std::string JoinIndex::keyOf(const std::string &county, const std::string &precinct) const {
    // Without a county field the county part is empty, so county text in the results never affects
    // the key.
    return (countyField >= 0 ? folded(county) : std::string()) + '\x1f' + folded(precinct);
}

// -1 when the key matches no boundary.
int JoinIndex::find(const std::string &county, const std::string &precinct) const {
    auto it = index.find(keyOf(county, precinct));
    return it == index.end() ? -1 : it->second;
}

// -1 when unknown or shared by several boundaries.
int JoinIndex::findByPrecinct(const std::string &precinct) const {
    auto it = byPrecinct.find(folded(precinct));
    return it == byPrecinct.end() ? -1 : it->second;
}

} // namespace ballotra::importer
