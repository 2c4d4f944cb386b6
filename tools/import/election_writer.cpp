/*
 * Writes one imported state into an election folder: a fresh per-state SQLite database, an updated
 * National.db with one row per state, and a merged meta.json. writeElection first writes all three
 * beside their targets under a ".importing" suffix. Only after every write succeeds does
 * replaceAllOrNone move them into place, putting back the old files if any move fails. The
 * existing National.db is copied and meta.json is read first, so other states' entries survive.
 * The ids from precinctIds tie precincts, link tables and result rows together.
 */
#include "election_writer.h"

#include "geometry_ops.h"
#include "sqlite_file.h"
#include "wkb_writer.h"

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <set>
#include <system_error>

namespace ballotra::importer {

namespace {

using OrderedJson = nlohmann::ordered_json;
namespace fs = std::filesystem;
using sample::SqliteFile;
using sample::SqliteStatement;

const char *const kStaging = ".importing";

// Appends the suffix to the whole name, so PA.db becomes PA.db.importing in the same folder and
// the later rename stays within one file system.
fs::path stagingPath(const fs::path &target) {
    fs::path p = target;
    p += kStaging;
    return p;
}

// The table name is pasted into the SQL, so only the fixed names below are passed.
void createRegionTable(SqliteFile &db, const std::string &table) {
    db.exec("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, name TEXT NOT NULL, boundary BLOB, center_lat REAL, center_lon REAL)");
}

void insertRegion(GeosContext &geos, SqliteStatement &insert, std::int64_t id, const std::string &name, const GEOSGeometry *boundary,
                  const std::optional<Point> &centre) {
    insert.bind(1, id).bind(2, std::string_view(name));
    // A null or empty geometry stores NULL for the boundary and both centre columns instead of
    // empty WKB.
    if (boundary == nullptr || GEOSisEmpty_r(geos.handle(), boundary) == 1) {
        insert.bindNull(3).bindNull(4).bindNull(5);
    } else {
        insert.bindBlob(3, wkbOf(geos, boundary));
        // A given centre is used as is; otherwise pointInside computes one. Latitude is bound from
        // y and longitude from x.
        const Point c = centre ? *centre : pointInside(geos, boundary);
        insert.bind(4, c.y).bind(5, c.x);
    }
    insert.run();
}

// Precinct ids: the id field's values when every one is a distinct positive integer, else
// numbers from the state's FIPS code (PA: 42000001, 42000002, ...).
std::vector<std::int64_t> precinctIds(const ImportedState &state) {
    std::vector<std::int64_t> ids;
    std::set<std::int64_t> seen;
    bool usable = true;
    for (const ImportedPrecinct &p : state.precincts) {
        const std::string key = trimmed(p.key);
        // Any empty key, non-digit (signs included) or key over 17 digits rejects the whole set;
        // 17 digits keeps stoll well inside the 64-bit range.
        if (key.empty() || key.size() > 17 || !std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
            usable = false;
            break;
        }
        const std::int64_t id = std::stoll(key);
        // A single zero or duplicate id falls back for every precinct, so all ids come from one
        // scheme.
        if (id <= 0 || !seen.insert(id).second) {
            usable = false;
            break;
        }
        ids.push_back(id);
    }
    if (usable) return ids;
    ids.clear();
    // Fallback ids follow the order of state.precincts, so they are stable only as long as that
    // order is.
    for (std::size_t i = 0; i < state.precincts.size(); ++i) ids.push_back(state.fips * 1000000LL + static_cast<std::int64_t>(i) + 1);
    return ids;
}

// OpenSSL's digest (it uses the CPU's SHA instructions; a state database is tens of MB).
std::string sha256Of(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ImportError("cannot read " + path.string());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) throw ImportError("SHA-256 is not available");
    std::vector<char> buffer(1 << 20);
    // Reads in 1 MiB chunks; the last, short read sets EOF, but gcount still covers its bytes, so
    // they are hashed too.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) throw ImportError("cannot read " + path.string());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-256 gives 32 bytes, which the loop below turns into 64 lowercase hex digits, for example
    // byte 0xA7 into "a7".
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 15]);
    }
    return text;
}

// The summary comes from the first contest only: its candidates with their totals, sorted by votes
// descending. The sort is stable, so ties keep candidate order.
std::vector<std::pair<std::string, std::int64_t>> summaryOf(const ImportedState &state) {
    std::vector<std::pair<std::string, std::int64_t>> votes;
    if (state.contests.empty()) return votes;
    const ImportedContest &first = state.contests.front();
    const auto totals = first.candidateTotals();
    for (std::size_t i = 0; i < first.candidates.size(); ++i) votes.push_back({first.candidates[i].id, totals[i]});
    std::stable_sort(votes.begin(), votes.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    return votes;
}

void writeNational(GeosContext &geos, const ImportedState &state, const fs::path &existing, const fs::path &staging) {
    // Changes go to a copy, so the existing National.db stays untouched until the final
    // replacement; without one, a new database is created.
    if (fs::exists(existing)) fs::copy_file(existing, staging, fs::copy_options::overwrite_existing);
    SqliteFile db(staging.string());
    // No journal is kept because a failed staging file is deleted anyway.
    db.exec("PRAGMA journal_mode = OFF");
    db.exec("BEGIN");
    db.exec("CREATE TABLE IF NOT EXISTS states (id INTEGER PRIMARY KEY, name TEXT NOT NULL, boundary BLOB, center_lat REAL, "
            "center_lon REAL, db_name TEXT, vote_summary TEXT)");
    const std::string dbName = stateFileName(state);
    // Deletes by FIPS id or by database name, so a re-import replaces the state's row even if one
    // of the two changed.
    db.prepare("DELETE FROM states WHERE id = ? OR db_name = ?").bind(1, static_cast<std::int64_t>(state.fips)).bind(2, std::string_view(dbName)).run();
    OrderedJson summary = OrderedJson::array();
    for (const auto &[id, v] : summaryOf(state)) summary.push_back({{"candidate_id", id}, {"votes", v}});
    {
        auto insert = db.prepare("INSERT INTO states (id, name, boundary, center_lat, center_lon, db_name, vote_summary) VALUES (?, ?, ?, ?, ?, ?, ?)");
        insert.bind(1, static_cast<std::int64_t>(state.fips)).bind(2, std::string_view(state.name));
        if (state.boundary && GEOSisEmpty_r(geos.handle(), state.boundary.get()) != 1) {
            insert.bindBlob(3, wkbOf(geos, state.boundary.get()));
            const Point c = pointInside(geos, state.boundary.get());
            insert.bind(4, c.y).bind(5, c.x);
        } else {
            insert.bindNull(3).bindNull(4).bindNull(5);
        }
        insert.bind(6, std::string_view(dbName)).bind(7, std::string_view(summary.dump())).run();
    }
    db.exec("COMMIT");
    db.close();
}

OrderedJson readMeta(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ImportError(path.string() + ": cannot read");
    std::ostringstream text;
    text << in.rdbuf();
    // Parses without exceptions; a discarded value marks text that is not JSON.
    OrderedJson meta = OrderedJson::parse(text.str(), nullptr, false);
    if (meta.is_discarded() || !meta.is_object()) throw ImportError(path.string() + ": not a JSON object; it was left unchanged and nothing was imported");
    // These checks run before anything is written, so a malformed file fails the import and is
    // left as it was.
    for (const char *key : {"candidates", "parties", "dbs"}) {
        if (meta.contains(key) && !meta[key].is_null() && !meta[key].is_array()) {
            throw ImportError(path.string() + ": \"" + key + "\" is not an array; it was left unchanged and nothing was imported");
        }
    }
    return meta;
}

// Replaces the entries of `list` whose "key" equals the new one's, keeping their place; appends
// the others.
void mergeById(OrderedJson &list, const OrderedJson &item, const char *key) {
    for (OrderedJson &existing : list) {
        // Ids are compared as JSON values, so the string "1" and the number 1 do not match.
        if (existing.is_object() && existing.contains(key) && existing[key] == item[key]) {
            existing = item;
            return;
        }
    }
    list.push_back(item);
}

std::string lastPathComponent(const std::string &url) {
    std::string path = url;
    // A query or fragment is cut off before taking the last segment: "dl/PA.db?v=2" gives "PA.db".
    if (const auto q = path.find_first_of("?#"); q != std::string::npos) path.erase(q);
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void mergeDb(OrderedJson &dbs, const std::string &label, const std::string &file, const fs::path &staged) {
    // Size and hash are taken from the staged file, which is the one that ends up at the target.
    OrderedJson entry = {{"name", label}, {"url", file}, {"size", static_cast<std::int64_t>(fs::file_size(staged))}, {"sha256", sha256Of(staged)}};
    for (OrderedJson &existing : dbs) {
        std::string url;
        // Existing entries may be plain strings or objects with "url" or "db". The first whose
        // last path segment equals the file name is replaced by the new object form.
        if (existing.is_string()) url = existing.get<std::string>();
        else if (existing.is_object() && existing.contains("url") && existing["url"].is_string()) url = existing["url"].get<std::string>();
        else if (existing.is_object() && existing.contains("db") && existing["db"].is_string()) url = existing["db"].get<std::string>();
        if (lastPathComponent(url) == file) {
            existing = entry;
            return;
        }
    }
    dbs.push_back(entry);
}

void writeMeta(const ImportedState &state, const ElectionTarget &target, const fs::path &existing, const fs::path &staging,
               const fs::path &stagedState, const fs::path &stagedNational) {
    OrderedJson meta;
    if (fs::exists(existing)) {
        meta = readMeta(existing);
    } else {
        meta["name"] = target.election;
        meta["description"] = target.description;
    }
    // Name and description from an existing file are kept unless missing or not strings.
    if (!meta.contains("name") || !meta["name"].is_string()) meta["name"] = target.election;
    if (!meta.contains("description") || !meta["description"].is_string()) meta["description"] = target.description;
    for (const char *key : {"candidates", "parties", "dbs"}) {
        // Missing or null lists become empty arrays; readMeta has already refused lists of any
        // other type.
        if (!meta.contains(key) || meta[key].is_null()) meta[key] = OrderedJson::array();
    }
    std::set<std::string> parties;
    for (const ImportedContest &contest : state.contests) {
        for (const ImportedCandidate &c : contest.candidates) {
            OrderedJson candidate = {{"id", c.id}, {"office", contest.office}, {"name", c.name}, {"party_id", c.partyId}};
            if (!c.district.empty()) candidate["district"] = c.district;
            mergeById(meta["candidates"], candidate, "id");
            parties.insert(c.partyId);
        }
    }
    // The known parties in their usual order, then the others by id.
    std::vector<PartyStyle> styles;
    for (const PartyStyle &p : knownParties()) {
        // erase both reports and removes a match, so each known party is added once, and the ids
        // left over follow in the set's sorted order.
        if (parties.erase(p.id) != 0) styles.push_back(p);
    }
    for (const std::string &id : parties) styles.push_back(partyStyle(id));
    for (const PartyStyle &p : styles) {
        mergeById(meta["parties"], {{"id", p.id}, {"name", p.code}, {"full_name", p.fullName}, {"color", p.color}}, "id");
    }
    mergeDb(meta["dbs"], "National", "National.db", stagedNational);
    mergeDb(meta["dbs"], state.name, stateFileName(state), stagedState);
    // Keep the key order the program writes.
    OrderedJson ordered;
    // The fixed keys come first; any other keys from the file follow in their original order.
    for (const char *key : {"name", "description", "candidates", "parties", "dbs"}) ordered[key] = meta[key];
    for (auto it = meta.begin(); it != meta.end(); ++it) {
        if (!ordered.contains(it.key())) ordered[it.key()] = it.value();
    }
    std::ofstream out(staging, std::ios::binary | std::ios::trunc);
    out << ordered.dump(2) << '\n';
    out.close();
    // The stream state is checked after close so that a failed final flush is caught too.
    if (!out) throw ImportError("cannot write " + staging.string());
}

// Rows of precinct_results, inserted a batch of rows per statement: a state has hundreds of
// thousands, and one statement step per row took most of the writing time.
class ResultRows {
public:
    // 64 rows of 4 parameters bind 256 values per batch statement.
    static constexpr std::size_t kBatch = 64;

    // Prepares two statements: a full-batch insert and a one-row insert for a remainder.
    explicit ResultRows(SqliteFile &db) : one_(db.prepare(sql(1))), batch_(db.prepare(sql(kBatch))) { rows_.reserve(kBatch); }

    void add(std::int64_t precinct, const std::string &candidate, std::int64_t votes, std::int64_t contest) {
        // Only a pointer to the candidate's id is kept, so that string must stay alive until the
        // next flush.
        rows_.push_back({precinct, &candidate, votes, contest});
        if (rows_.size() == kBatch) flush();
    }

    void flush() {
        // Only a full batch goes through the batch statement; fewer rows go one at a time. For
        // example, 130 rows give two batches of 64 and then 2 single inserts at the final flush.
        if (rows_.size() == kBatch) {
            int column = 0;
            // The column counter runs across rows, so row k binds parameters 4k+1 to 4k+4.
            for (const Row &row : rows_) bindRow(batch_, column, row);
            batch_.run();
        } else {
            for (const Row &row : rows_) {
                int column = 0;
                bindRow(one_, column, row);
                one_.run();
            }
        }
        rows_.clear();
    }

private:
    struct Row {
        std::int64_t precinct;
        const std::string *candidate;
        std::int64_t votes;
        std::int64_t contest;
    };

    static std::string sql(std::size_t rows) {
        std::string text = "INSERT INTO precinct_results (precinct_id, candidate_id, votes, election_id) VALUES ";
        for (std::size_t i = 0; i < rows; ++i) text += i == 0 ? "(?, ?, ?, ?)" : ", (?, ?, ?, ?)";
        return text;
    }

    static void bindRow(SqliteStatement &statement, int &column, const Row &row) {
        statement.bind(column + 1, row.precinct);
        statement.bind(column + 2, std::string_view(*row.candidate));
        statement.bind(column + 3, row.votes);
        statement.bind(column + 4, row.contest);
        column += 4;
    }

    SqliteStatement one_;
    SqliteStatement batch_;
    std::vector<Row> rows_;
};

} // namespace

// A state with code "PA" gets "PA.db".
std::string stateFileName(const ImportedState &state) { return state.code + ".db"; }

void writeStateDatabase(GeosContext &geos, const ImportedState &state, const std::string &election, const fs::path &path) {
    // Any leftover staging file is removed so the tables below are created from scratch.
    fs::remove(path);
    SqliteFile db(path.string());
    db.exec("PRAGMA page_size = 4096");
    db.exec("PRAGMA journal_mode = OFF");
    // Journal and sync are off and everything is one transaction for speed; a failed file is
    // deleted rather than recovered.
    db.exec("PRAGMA synchronous = OFF");
    db.exec("BEGIN");
    db.exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT)");
    db.exec("CREATE TABLE state_regions (id INTEGER PRIMARY KEY, region_id INTEGER NOT NULL, region_type TEXT NOT NULL)");
    createRegionTable(db, "counties");
    createRegionTable(db, "congressional_districts");
    createRegionTable(db, "precincts");
    db.exec("CREATE TABLE county_precincts (county_id INTEGER NOT NULL, precinct_id INTEGER NOT NULL)");
    db.exec("CREATE TABLE congressional_district_precincts (congressional_district_id INTEGER NOT NULL, precinct_id INTEGER NOT NULL)");
    db.exec("CREATE TABLE elections (id INTEGER PRIMARY KEY, name TEXT, office TEXT, special INTEGER NOT NULL, total_votes INTEGER)");
    db.exec("CREATE TABLE candidates (id TEXT NOT NULL, name TEXT, party_id TEXT, district TEXT, election_id INTEGER NOT NULL, "
            "votes INTEGER NOT NULL, PRIMARY KEY (election_id, id))");
    db.exec("CREATE TABLE parties (id TEXT NOT NULL, code TEXT, name TEXT, color INTEGER, election_id INTEGER NOT NULL, PRIMARY KEY (election_id, id))");
    db.exec("CREATE TABLE precinct_results (id INTEGER PRIMARY KEY, precinct_id INTEGER NOT NULL, candidate_id TEXT NOT NULL, "
            "votes INTEGER NOT NULL, election_id INTEGER NOT NULL)");
    {
        auto meta = db.prepare("INSERT INTO meta (key, value) VALUES (?, ?)");
        char fips[3];
        // The FIPS code is written as two zero-padded digits: 6 gives "06". The 3-byte buffer
        // holds two digits and the terminator.
        std::snprintf(fips, sizeof fips, "%02d", state.fips);
        const std::pair<std::string, std::string> rows[] = {
            {"state_name", state.name}, {"state_code", state.code}, {"state_fips", fips}, {"election", election}, {"source", "ballotra-import"}};
        for (const auto &[key, value] : rows) meta.bind(1, std::string_view(key)).bind(2, std::string_view(value)).run();
    }
    // ids[i] belongs to state.precincts[i]; every table below uses this index.
    const std::vector<std::int64_t> ids = precinctIds(state);
    {
        auto region = db.prepare("INSERT INTO state_regions (region_id, region_type) VALUES (?, ?)");
        for (const ImportedRegion &c : state.counties) region.bind(1, c.id).bind(2, std::string_view("county")).run();
        for (const ImportedRegion &d : state.districts) region.bind(1, d.id).bind(2, std::string_view("congressional_district")).run();
    }
    {
        auto insert = db.prepare("INSERT INTO counties (id, name, boundary, center_lat, center_lon) VALUES (?, ?, ?, ?, ?)");
        for (const ImportedRegion &c : state.counties) insertRegion(geos, insert, c.id, c.name, c.boundary.get(), std::nullopt);
    }
    {
        auto insert = db.prepare("INSERT INTO congressional_districts (id, name, boundary, center_lat, center_lon) VALUES (?, ?, ?, ?, ?)");
        for (const ImportedRegion &d : state.districts) insertRegion(geos, insert, d.id, d.name, d.boundary.get(), std::nullopt);
    }
    {
        auto insert = db.prepare("INSERT INTO precincts (id, name, boundary, center_lat, center_lon) VALUES (?, ?, ?, ?, ?)");
        for (std::size_t i = 0; i < state.precincts.size(); ++i) {
            // Checks for a cancel once every 1024 precincts.
            if (i % 1024 == 0) throwIfCancelled();
            const ImportedPrecinct &p = state.precincts[i];
            // A precomputed shape is written with its stored centre without going through GEOS.
            if (!p.shape.empty()) {
                // The outline step already holds the precinct's rings, oriented.
                insert.bind(1, ids[i]).bind(2, std::string_view(p.name)).bindBlob(3, sample::toWkb(p.shape)).bind(4, p.centre.y).bind(5, p.centre.x);
                insert.run();
                continue;
            }
            insertRegion(geos, insert, ids[i], p.name, p.boundary.get(), p.centre);
        }
    }
    {
        auto county = db.prepare("INSERT INTO county_precincts (county_id, precinct_id) VALUES (?, ?)");
        auto district = db.prepare("INSERT INTO congressional_district_precincts (congressional_district_id, precinct_id) VALUES (?, ?)");
        std::vector<std::vector<std::int64_t>> byCounty(state.counties.size()), byDistrict(state.districts.size());
        for (std::size_t i = 0; i < state.precincts.size(); ++i) {
            // The county index is used unchecked, so every precinct must hold one in range; a
            // negative district means no district link.
            byCounty[static_cast<std::size_t>(state.precincts[i].county)].push_back(ids[i]);
            if (state.precincts[i].district >= 0) byDistrict[static_cast<std::size_t>(state.precincts[i].district)].push_back(ids[i]);
        }
        // Links are written grouped by county, then by district, rather than in precinct order.
        for (std::size_t c = 0; c < byCounty.size(); ++c) {
            for (std::int64_t p : byCounty[c]) county.bind(1, state.counties[c].id).bind(2, p).run();
        }
        for (std::size_t d = 0; d < byDistrict.size(); ++d) {
            for (std::int64_t p : byDistrict[d]) district.bind(1, state.districts[d].id).bind(2, p).run();
        }
    }
    {
        auto contestRow = db.prepare("INSERT INTO elections (id, name, office, special, total_votes) VALUES (?, ?, ?, ?, ?)");
        auto candidateRow = db.prepare("INSERT INTO candidates (id, name, party_id, district, election_id, votes) VALUES (?, ?, ?, ?, ?, ?)");
        auto partyRow = db.prepare("INSERT INTO parties (id, code, name, color, election_id) VALUES (?, ?, ?, ?, ?)");
        ResultRows resultRows(db);
        // Contests are numbered from 1 in order; this number is the election_id of their
        // candidates, parties and results.
        std::int64_t contestId = 0;
        for (const ImportedContest &contest : state.contests) {
            ++contestId;
            contestRow.bind(1, contestId).bind(2, std::string_view(contest.name)).bind(3, std::string_view(contest.office))
                .bind(4, static_cast<std::int64_t>(contest.special ? 1 : 0)).bind(5, contest.totalVotes()).run();
            const auto totals = contest.candidateTotals();
            std::set<std::string> parties;
            for (std::size_t k = 0; k < contest.candidates.size(); ++k) {
                const ImportedCandidate &c = contest.candidates[k];
                candidateRow.bind(1, std::string_view(c.id)).bind(2, std::string_view(c.name)).bind(3, std::string_view(c.partyId));
                if (c.district.empty()) candidateRow.bindNull(4);
                else candidateRow.bind(4, std::string_view(c.district));
                candidateRow.bind(5, contestId).bind(6, totals[k]).run();
                // A party row is written once per party within each contest.
                if (parties.insert(c.partyId).second) {
                    const PartyStyle style = partyStyle(c.partyId);
                    partyRow.bind(1, std::string_view(c.partyId)).bind(2, std::string_view(style.code)).bind(3, std::string_view(style.fullName))
                        .bind(4, static_cast<std::int64_t>(style.color)).bind(5, contestId).run();
                }
            }
            for (const auto &[precinct, byCandidate] : contest.votes) {
                for (const auto &[candidate, votes] : byCandidate) {
                    // Vote entries are keyed by precinct index and candidate index; these are
                    // turned into the precinct id and the candidate's id string.
                    resultRows.add(ids[static_cast<std::size_t>(precinct)], contest.candidates[static_cast<std::size_t>(candidate)].id, votes,
                                   contestId);
                }
            }
        }
        // Writes the remaining rows; without this, up to 63 result rows would be lost.
        resultRows.flush();
    }
    // The index is built once, after every row is in.
    db.exec("CREATE INDEX precinct_results_by_election ON precinct_results (election_id)");
    db.exec("COMMIT");
    db.close();
}

// Moves staged[i] onto targets[i] in order; a non-null rename is called instead of fs::rename.
void replaceAllOrNone(const std::vector<fs::path> &staged, const std::vector<fs::path> &targets, RenameStep rename) {
    const auto move = [rename](const fs::path &from, const fs::path &to, std::error_code &error) {
        if (rename != nullptr) {
            rename(from, to, error);
        } else {
            fs::rename(from, to, error);
        }
    };
    std::vector<fs::path> backups(targets.size());
    std::vector<bool> placed(targets.size(), false);
    // Undoes what was done, newest first: the new files go, the old ones come back.
    const auto rollBack = [&] {
        std::error_code ignored;
        // Counts down from the last target to 0; the decrement in the test keeps the unsigned
        // index from wrapping.
        for (std::size_t j = targets.size(); j-- > 0;) {
            if (placed[j]) {
                // The newly placed file is removed first, then the old one is moved back from
                // aside.
                fs::remove(targets[j], ignored);
            }
            if (!backups[j].empty()) {
                move(backups[j], targets[j], ignored);
            }
        }
    };
    for (std::size_t i = 0; i < targets.size(); ++i) {
        std::error_code error;
        // An existing target is moved aside so that a rollback can restore it.
        if (fs::exists(targets[i], error)) {
            fs::path aside = targets[i];
            aside += ".ballotra-import-previous";
            // A failure of this remove is overwritten by the move's result below.
            fs::remove(aside, error);
            move(targets[i], aside, error);
            if (error) {
                rollBack();
                throw ImportError("cannot replace " + targets[i].string() + ": " + error.message());
            }
            backups[i] = aside;
        }
        // If this move fails, the rollback undoes the earlier targets and restores target i's
        // backup.
        move(staged[i], targets[i], error);
        if (error) {
            rollBack();
            throw ImportError("cannot replace " + targets[i].string() + ": " + error.message());
        }
        placed[i] = true;
    }
    std::error_code ignored;
    // Backups are deleted only once every target is in place.
    for (const fs::path &aside : backups) {
        if (!aside.empty()) {
            fs::remove(aside, ignored);
        }
    }
}

fs::path writeElection(GeosContext &geos, const ImportedState &state, const ElectionTarget &target) {
    const fs::path folder = target.databasesDir / target.election;
    const fs::path stateTarget = folder / stateFileName(state);
    const fs::path nationalTarget = folder / "National.db";
    const fs::path metaTarget = folder / "meta.json";
    // Staged paths are in the same order as the targets: state, national, meta.
    const fs::path staged[3] = {stagingPath(stateTarget), stagingPath(nationalTarget), stagingPath(metaTarget)};
    const fs::path targets[3] = {stateTarget, nationalTarget, metaTarget};

    // Folders this import creates are removed again when it fails.
    std::vector<fs::path> created;
    // Collects the missing folders from the deepest up; the loop stops at a root, whose parent is
    // itself.
    for (fs::path p = folder; !p.empty() && !fs::exists(p); p = p.parent_path()) {
        created.push_back(p);
        if (p == p.parent_path()) break;
    }
    auto cleanUp = [&] {
        std::error_code ignored;
        for (const fs::path &p : staged) fs::remove(p, ignored);
        for (const fs::path &p : created) fs::remove(p, ignored); // innermost first; only empty folders go
    };
    try {
        fs::create_directories(folder);
        writeStateDatabase(geos, state, target.election, staged[0]);
        writeNational(geos, state, nationalTarget, staged[1]);
        // The meta file comes last because it records the size and hash of both staged databases.
        writeMeta(state, target, metaTarget, staged[2], staged[0], staged[1]);
    } catch (const ImportError &) {
        cleanUp();
        throw;
    } catch (const std::filesystem::filesystem_error &e) {
        cleanUp();
        // File-system errors are turned into ImportErrors, with their own messages for a name that
        // is too long and a full disk.
        if (e.code() == std::errc::filename_too_long) {
            throw ImportError("the election's name is too long for the file system (" + std::to_string(target.election.size()) + " bytes)");
        }
        if (e.code() == std::errc::no_space_on_device) throw ImportError("the disk holding " + folder.string() + " is full");
        throw ImportError("writing into " + folder.string() + " failed: " + e.code().message());
    } catch (const std::exception &e) {
        cleanUp();
        throw ImportError("writing into " + folder.string() + " failed: " + e.what());
    }
    // Everything is written: replace the targets, all of them or none. A cancel that comes
    // from here on is too late and is ignored.
    try {
        // The last chance to cancel; cancels are then turned off while the files are replaced.
        throwIfCancelled();
        setCancelAllowed(false);
        replaceAllOrNone({staged[0], staged[1], staged[2]}, {targets[0], targets[1], targets[2]});
        setCancelAllowed(true);
    } catch (const ImportError &) {
        // Cancel is turned back on, and staged files still there are removed; created folders now
        // holding restored files are not empty and stay.
        setCancelAllowed(true);
        cleanUp();
        throw;
    }
    // Returns the final path of the state database.
    return stateTarget;
}

} // namespace ballotra::importer
