/*
 * Holds the shared helpers every reader and the writer lean on. A process-wide cancel request
 * takes effect only while a second flag allows it. Refusals collected in an ImportReport turn into
 * one ImportError. A contest's vote map is summed per candidate. Text is normalised (trimmed,
 * folded) before vote counts, party names and office names are matched against fixed spellings,
 * and an unknown party gets a palette colour chosen by a hash of its id.
 */
#include "import_model.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace ballotra::importer {

namespace {
// Set by requestCancel and only read elsewhere here; cancelAllowed gates whether a pending request
// counts.
std::atomic<bool> cancelFlag{false};
std::atomic<bool> cancelAllowed{true};
// Atomic operations inside a signal handler are only well defined for lock-free atomics, so this
// is checked at compile time.
static_assert(std::atomic<bool>::is_always_lock_free, "requestCancel runs in a signal handler");
} // namespace

void requestCancel() { cancelFlag.store(true); }
// A request made while cancelling is disallowed is kept in cancelFlag and takes effect as soon as
// setCancelAllowed(true) is called again.
bool cancelRequested() { return cancelFlag.load() && cancelAllowed.load(); }
void throwIfCancelled() {
    if (cancelRequested()) throw ImportError("cancelled");
}
void setCancelAllowed(bool allowed) { cancelAllowed.store(allowed); }

void ImportReport::throwIfRefused() const {
    if (refusalCount_ == 0) return;
    std::string text;
    // Only the first kMaxListed messages are stored, so 73 refusals give 50 lines followed by "...
    // and 23 more".
    for (const std::string &r : refusals_) text += (text.empty() ? "" : "\n") + r;
    if (refusalCount_ > static_cast<int>(refusals_.size())) {
        text += "\n... and " + std::to_string(refusalCount_ - static_cast<int>(refusals_.size())) + " more";
    }
    throw ImportError(text);
}

// Linear search by id only; when the id exists, the stored candidate's name and party are kept as
// first seen. Indexes stay valid because candidates are only appended.
int ImportedContest::candidateIndex(const ImportedCandidate &candidate) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].id == candidate.id) return static_cast<int>(i);
    }
    candidates.push_back(candidate);
    return static_cast<int>(candidates.size()) - 1;
}

std::int64_t ImportedContest::totalVotes() const {
    std::int64_t total = 0;
    for (const auto &[precinct, byCandidate] : votes) {
        for (const auto &[candidate, v] : byCandidate) total += v;
    }
    return total;
}

std::vector<std::int64_t> ImportedContest::candidateTotals() const {
    std::vector<std::int64_t> totals(candidates.size(), 0);
    for (const auto &[precinct, byCandidate] : votes) {
        // The inner keys are used directly as indexes, so every candidate key in votes must be an
        // index candidateIndex returned for this contest.
        for (const auto &[candidate, v] : byCandidate) totals[static_cast<std::size_t>(candidate)] += v;
    }
    return totals;
}

// Casting to unsigned char keeps isspace defined for bytes above 127; an all-blank text gives "".
std::string trimmed(const std::string &text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Runs of blanks become one space and letters are lowered, so "  U.S.\tSenate " becomes "u.s.
// senate".
std::string folded(const std::string &text) {
    std::string out;
    bool blank = false;
    for (char c : trimmed(text)) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            blank = true;
            continue;
        }
        if (blank) out.push_back(' ');
        blank = false;
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

std::optional<std::int64_t> parseVotes(const std::string &raw) {
    const std::string text = trimmed(raw);
    if (text.empty()) return std::nullopt;
    std::size_t i = 0;
    std::int64_t value = 0;
    // A leading '+' is skipped, but '-' fails the digit test, so negative counts return none, as
    // do "+" alone and ".5".
    if (text[0] == '+') ++i;
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Stops before the multiply whenever value*10+9 could pass INT64_MAX, so the accumulation
        // never overflows.
        if (value > (INT64_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    // "12.000" gives 12, "12." also gives 12 (no digits after the point), and "12.5" or "12a" give
    // none.
    if (i < text.size()) {
        // A numeric column may write an integer as "12.0" or "12.000000"; any other fraction is not a count.
        if (text[i] != '.') return std::nullopt;
        for (++i; i < text.size(); ++i) {
            if (text[i] != '0') return std::nullopt;
        }
    }
    return value;
}

// Tells "" or "  " (missing) from text such as "abc" that is present but that parseVotes rejects.
bool isMissingVotes(const std::string &text) { return trimmed(text).empty(); }

std::string withCommas(std::int64_t value) {
    // Negating in unsigned arithmetic keeps INT64_MIN representable: its magnitude is 2^63.
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that has a multiple of three digits from it to the end:
        // for "9884", i=1 leaves 3, giving "9,884".
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return (value < 0 ? "-" : "") + out;
}

const std::vector<PartyStyle> &knownParties() {
    static const std::vector<PartyStyle> parties = {
        {"DEM", "DEM", "Democratic Party", 0xFF1F6BD1},
        {"REP", "REP", "Republican Party", 0xFFD73B31},
        {"LIB", "LIB", "Libertarian Party", 0xFFF2B705},
        {"GRN", "GRN", "Green Party", 0xFF2E9D4A},
        {"IND", "IND", "Independent", 0xFF8E6BBF},
        {"OTH", "OTH", "Other", 0xFF9E9E9E},
    };
    return parties;
}

PartyStyle partyStyle(const std::string &id) {
    for (const PartyStyle &p : knownParties()) {
        if (id == p.id) return p;
    }
    // Colours apart from the known parties' (no blue, red, yellow or green of theirs).
    static const std::uint32_t palette[] = {0xFFE67E22, 0xFF16A085, 0xFFC2185B, 0xFF6D4C41, 0xFF00838F, 0xFF7CB342, 0xFF5C6BC0, 0xFFAD1457};
    // A 32-bit FNV-1a hash of the id picks one of the eight palette colours, so the same id always
    // gets the same colour from run to run.
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : id) hash = (hash ^ c) * 16777619u;
    return {id, id, id + " party", palette[hash % (sizeof palette / sizeof palette[0])]};
}

std::string partyIdOf(const std::string &text) {
    // Matching is done on the folded text, so " Democratic   PARTY " and "dem" both give DEM; any
    // other non-empty text gives OTH.
    const std::string f = folded(text);
    if (f.empty()) return "";
    static const std::vector<std::pair<std::string, std::vector<std::string>>> spellings = {
        {"DEM", {"d", "dem", "democrat", "democratic", "democratic party", "democratic-farmer-labor", "dfl"}},
        {"REP", {"r", "rep", "gop", "republican", "republican party"}},
        {"LIB", {"l", "lib", "libertarian", "libertarian party"}},
        {"GRN", {"g", "grn", "green", "green party"}},
        {"IND", {"i", "ind", "independent", "no party affiliation", "npa", "unaffiliated"}},
    };
    for (const auto &[id, names] : spellings) {
        if (std::find(names.begin(), names.end(), f) != names.end()) return id;
    }
    return "OTH";
}

std::string officeNameOf(const std::string &text) {
    // Each alias is compared in folded form; a text matching none is returned trimmed but
    // otherwise with its own case.
    const std::string f = folded(text);
    if (f == "president" || f == "us president" || f == "u.s. president" || f == "president of the united states" ||
        f == "president and vice president" || f == "pre") {
        return "President";
    }
    if (f == "us senate" || f == "u.s. senate" || f == "united states senator" || f == "us senator" || f == "u.s. senator" ||
        f == "uss") {
        return "US Senate";
    }
    if (f == "us house" || f == "u.s. house" || f == "us representative" || f == "u.s. representative" ||
        f == "representative in congress" || f == "united states representative" || f == "con" || f == "cng") {
        return "US House";
    }
    if (f == "governor" || f == "gov") return "Governor";
    return trimmed(text);
}

// An exact comparison, so callers pass the canonical name officeNameOf returns.
bool isDistrictedOffice(const std::string &office) { return office == "US House"; }

} // namespace ballotra::importer
