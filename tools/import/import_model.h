#pragma once
// What an import builds in memory before anything is written: the precincts with their
// boundaries (longitude/latitude, valid), their county and district, and the contests with their
// candidates and precinct results. Every format reader fills the same structure; the election
// writer turns it into the state database, the row of National.db and meta.json.

#include "geos_context.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ballotra::importer {

using sample::GeosContext;
using sample::Point;

// A failure that ends the import. `what()` names the file and, where there is one, the row or
// feature; the data folder is left as it was.
class ImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Messages of one import: notes (repairs, unmatched rows, counts) and refusals. Refusals are
// collected so that one run lists every bad row it found, up to a limit, before it fails.
class ImportReport {
public:
    void note(const std::string &message) { notes_.push_back(message); }
    void refuse(const std::string &message) {
        ++refusalCount_;
        if (refusals_.size() < kMaxListed) refusals_.push_back(message);
    }
    const std::vector<std::string> &notes() const { return notes_; }
    const std::vector<std::string> &refusals() const { return refusals_; }
    int refusalCount() const { return refusalCount_; }
    // Throws ImportError listing the refusals when there are any.
    void throwIfRefused() const;

    static constexpr std::size_t kMaxListed = 50;

private:
    std::vector<std::string> notes_;
    std::vector<std::string> refusals_;
    int refusalCount_ = 0;
};

// Cancelling: requestCancel may be called from a signal handler; the import checks between
// features, rows and regions and ends with ImportError("cancelled") before anything is
// replaced. Once the files are being replaced the request is ignored (see election_writer.h).
void requestCancel();
bool cancelRequested();
void throwIfCancelled();
void setCancelAllowed(bool allowed);

struct ImportedPrecinct {
    std::string key;  // the id-field text (or the feature number when there is no id field)
    std::string where; // "file: feature N", for messages
    std::string name;
    GeosContext::Geom boundary; // polygonal, valid, longitude/latitude
    Point centre;               // a point inside the boundary
    sample::MultiPolygon shape; // the boundary's rings, shells counter-clockwise (made when the precinct is read)
    std::string countyValue;    // the county field's text, when there is one
    std::string countyHint;     // a county name from the results rows joined to it, when there is one
    std::string districtValue;  // the district field's text, when there is one
    int county = -1;            // index into ImportedState::counties
    int district = -1;          // index into ImportedState::districts, -1: none
};

struct ImportedRegion {
    std::int64_t id = 0;
    std::string name;
    GeosContext::Geom boundary; // null until built
    std::string districtNumber; // districts only: "3", used for candidates of districted offices
};

struct ImportedCandidate {
    std::string id;
    std::string name;
    std::string partyId;
    std::string district; // empty unless the office is districted
};

struct ImportedContest {
    std::string name;   // "2020 General: President"
    std::string office; // "President", "US Senate", "US House", "Governor", or the source's own
    bool special = false;
    std::vector<ImportedCandidate> candidates;
    // precinct index → candidate index → votes (summed over the rows that name the same pair)
    std::map<int, std::map<int, std::int64_t>> votes;

    int candidateIndex(const ImportedCandidate &candidate); // finds by id, adds when new
    std::int64_t totalVotes() const;
    std::vector<std::int64_t> candidateTotals() const;
};

struct ImportedState {
    std::string code;  // "PA"
    int fips = 0;
    std::string name;  // "Pennsylvania"
    std::vector<ImportedPrecinct> precincts;
    std::vector<ImportedRegion> counties;
    std::vector<ImportedRegion> districts;
    std::vector<ImportedContest> contests; // in the order they are written; the first is the summary's
    GeosContext::Geom boundary;            // the union of the precincts, once built
};

// The party of a party text in any of the usual spellings ("D", "DEM", "Democratic",
// "DEMOCRAT"); OTH for anything else that is not empty, "" for an empty text.
std::string partyIdOf(const std::string &text);

struct PartyStyle {
    std::string id;
    std::string code;
    std::string fullName;
    std::uint32_t color = 0;
};
// The parties an import names on its own, with their names and colours.
const std::vector<PartyStyle> &knownParties();
// The style of a party id: a known party's, or for any other id (a VEST letter such as "P", a
// party a map file names) the id itself as its code, "<id> party" as its name and a colour of
// its own taken from the id, so that two such parties stay apart on the map.
PartyStyle partyStyle(const std::string &id);

// The usual name of an office as the program's contests use it ("U.S. Senate" → "US Senate").
std::string officeNameOf(const std::string &text);
bool isDistrictedOffice(const std::string &office);

// Text helpers shared by the readers.
std::string trimmed(const std::string &text);
std::string folded(const std::string &text); // trimmed, inner runs of blanks collapsed, lower case
// A non-negative integer vote count ("12", " 12 ", "12.0", "+4"); none for anything else, an
// empty text included (callers tell a missing value from a wrong one with isMissingVotes), and
// for a count beyond the 64-bit range.
std::optional<std::int64_t> parseVotes(const std::string &text);
// An empty or blank vote value (a null field reads as "").
bool isMissingVotes(const std::string &text);

// The longest text a field of an input may hold; anything longer is refused (a precinct name
// of megabytes only slows every later step down).
constexpr std::size_t kMaxFieldText = 1000;

// 9884 → "9,884".
std::string withCommas(std::int64_t value);

} // namespace ballotra::importer
