/*
 * Validates a generated election sample folder: its meta.json, the National.db summary and each
 * listed per-state SQLite database. readStateDb loads a state file into a StateDb, decoding WKB
 * boundaries into GEOS geometries through a GeosContext. The check functions then test schema,
 * border topology, county and district membership, district contiguity and balance, special
 * precincts and vote results against StateExpectations. checkElection runs the folder check first,
 * because it yields the candidate ids that the result and smoothness checks need, then reads and
 * checks each state file in turn. Legacy databases lack the contest tables, so several checks
 * branch on isLegacy.
 */
#include "sample_db_checks.h"

#include <QCryptographicHash>
#include <QFile>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <fstream>
#include <numeric>

namespace ballotra::test {

namespace {

using sample::MultiPolygon;
using sample::Point;
using sample::Polygon;
using sample::Ring;
using Geom = GeosContext::Geom;

// Maps SQL NULL to an empty string, so optional text columns can be read without a null check.
std::string textOf(const SQLite::Column &c) { return c.isNull() ? std::string() : c.getString(); }

// A NULL boundary gives an empty Geom that still carries the context's deleter, and callers test
// it through its bool conversion; a blob is parsed as WKB and the result is handed to the returned
// Geom through take.
Geom readWkb(GeosContext &geos, const SQLite::Column &c) {
    if (c.isNull()) return Geom(nullptr, GeosContext::GeomDeleter{geos.handle()});
    EXPECT_EQ(c.getType(), SQLITE_BLOB);
    GEOSWKBReader *reader = GEOSWKBReader_create_r(geos.handle());
    GEOSGeometry *g = GEOSWKBReader_read_r(geos.handle(), reader, static_cast<const unsigned char *>(c.getBlob()),
                                           static_cast<std::size_t>(c.getBytes()));
    GEOSWKBReader_destroy_r(geos.handle(), reader);
    return geos.take(g);
}

std::vector<RegionRow> readRegions(GeosContext &geos, SQLite::Database &db, const std::string &table) {
    std::vector<RegionRow> rows;
    // The table name is pasted into the SQL, so it must be one of the fixed names that readStateDb
    // passes.
    SQLite::Statement q(db, "SELECT id, name, boundary, center_lat, center_lon FROM " + table);
    while (q.executeStep()) {
        RegionRow r;
        EXPECT_EQ(q.getColumn(0).getType(), SQLITE_INTEGER) << table;
        EXPECT_EQ(q.getColumn(1).getType(), SQLITE_TEXT) << table;
        r.id = q.getColumn(0).getInt64();
        r.name = textOf(q.getColumn(1));
        r.shape = readWkb(geos, q.getColumn(2));
        // Centre coordinates may be NULL or REAL; NULL leaves the optional fields empty, which
        // checkSchema then reports.
        for (int k : {3, 4}) {
            const SQLite::Column c = q.getColumn(k);
            EXPECT_TRUE(c.isNull() || c.getType() == SQLITE_FLOAT) << table << " centre of " << r.name;
        }
        if (!q.getColumn(3).isNull()) r.centerLat = q.getColumn(3).getDouble();
        if (!q.getColumn(4).isNull()) r.centerLon = q.getColumn(4).getDouble();
        rows.push_back(std::move(r));
    }
    return rows;
}

// A region without a boundary contributes no polygons instead of failing.
MultiPolygon polygonsOf(GeosContext &geos, const RegionRow &r) { return r.shape ? geos.polygonsOf(r.shape.get()) : MultiPolygon{}; }

// Each part is cloned because the collection takes ownership of what it is given, while the inputs
// stay owned by their rows; the unary union then dissolves shared borders, so two adjacent unit
// squares come back as one 2 by 1 rectangle.
Geom unionOf(GeosContext &geos, const std::vector<const GEOSGeometry *> &parts) {
    std::vector<Geom> clones;
    for (const GEOSGeometry *g : parts) clones.push_back(geos.take(GEOSGeom_clone_r(geos.handle(), g)));
    const Geom collection = geos.collection(GEOS_GEOMETRYCOLLECTION, std::move(clones));
    return geos.take(GEOSUnaryUnion_r(geos.handle(), collection.get()));
}

// Total line length of the geometry; len starts at 0, so an unwritten result reads as zero.
double lengthOf(GeosContext &geos, const GEOSGeometry *g) {
    double len = 0;
    GEOSLength_r(geos.handle(), g, &len);
    return len;
}

double areaOf(GeosContext &geos, const GEOSGeometry *g) { return geos.area(g); }

// Area covered by exactly one of a and b; near zero means the two cover the same ground.
double symDiffArea(GeosContext &geos, const GEOSGeometry *a, const GEOSGeometry *b) {
    const Geom d = geos.take(GEOSSymDifference_r(geos.handle(), a, b));
    return geos.area(d.get());
}

// Identifies an undirected segment by the raw bit patterns of its endpoint coordinates, so two
// precincts share a key only when their vertices are bitwise equal, not merely close.
struct EdgeKey {
    std::uint64_t ax, ay, bx, by;
    friend bool operator<(const EdgeKey &l, const EdgeKey &r) {
        return std::tie(l.ax, l.ay, l.bx, l.by) < std::tie(r.ax, r.ay, r.bx, r.by);
    }
};

EdgeKey edgeKey(const Point &a, const Point &b) {
    // Adding 0.0 turns -0.0 into +0.0, so both zeros map to one key.
    auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v + 0.0); };
    std::pair<std::uint64_t, std::uint64_t> pa{bits(a.x), bits(a.y)}, pb{bits(b.x), bits(b.y)};
    // Ordering the endpoints makes a-to-b and b-to-a the same key, since neighbours walk a shared
    // border in opposite directions.
    if (pb < pa) std::swap(pa, pb);
    return {pa.first, pa.second, pb.first, pb.second};
}

// Every border segment of every precinct, with the precincts (indices) that draw it.
std::map<EdgeKey, std::vector<int>> bordersOf(GeosContext &geos, const StateDb &db, std::map<EdgeKey, double> *lengths = nullptr) {
    // A precinct index is pushed each time that precinct draws the segment, so the same index
    // twice means a segment repeated within one precinct, which checkSharedBorders relies on.
    std::map<EdgeKey, std::vector<int>> edges;
    for (std::size_t i = 0; i < db.precincts.size(); ++i) {
        for (const Polygon &p : polygonsOf(geos, db.precincts[i])) {
            std::vector<const Ring *> rings{&p.shell};
            for (const Ring &h : p.holes) rings.push_back(&h);
            for (const Ring *ring : rings) {
                // The modulo wraps the last vertex back to the first, so every ring edge is
                // visited.
                for (std::size_t k = 0; k < ring->size(); ++k) {
                    const Point &a = (*ring)[k];
                    const Point &b = (*ring)[(k + 1) % ring->size()];
                    const EdgeKey key = edgeKey(a, b);
                    edges[key].push_back(static_cast<int>(i));
                    // Both sides of a shared segment give the same length, so overwriting keeps
                    // one value.
                    if (lengths != nullptr) (*lengths)[key] = std::hypot(a.x - b.x, a.y - b.y);
                }
            }
        }
    }
    return edges;
}

// Precinct index adjacency through shared border segments.
std::vector<std::set<int>> adjacencyOf(GeosContext &geos, const StateDb &db) {
    std::vector<std::set<int>> adjacent(db.precincts.size());
    for (const auto &[key, users] : bordersOf(geos, db)) {
        // Only a segment drawn by exactly two different precincts links them; touching at a
        // corner, or along a border whose vertices differ, does not.
        if (users.size() == 2 && users[0] != users[1]) {
            adjacent[static_cast<std::size_t>(users[0])].insert(users[1]);
            adjacent[static_cast<std::size_t>(users[1])].insert(users[0]);
        }
    }
    return adjacent;
}

// Labels the connected pieces of the precincts marked in inSet, following only adjacency between
// marked precincts; unmarked precincts keep -1. inSet must be as long as adjacent. Labels count up
// from 0 in order of each piece's lowest index, and the search uses an explicit stack instead of
// recursion.
std::vector<int> componentsOf(const std::vector<std::set<int>> &adjacent, const std::vector<char> &inSet) {
    std::vector<int> component(adjacent.size(), -1);
    int next = 0;
    for (std::size_t s = 0; s < adjacent.size(); ++s) {
        if (!inSet[s] || component[s] >= 0) continue;
        std::vector<int> stack{static_cast<int>(s)};
        component[s] = next;
        while (!stack.empty()) {
            const int v = stack.back();
            stack.pop_back();
            for (int w : adjacent[static_cast<std::size_t>(v)]) {
                if (inSet[static_cast<std::size_t>(w)] && component[static_cast<std::size_t>(w)] < 0) {
                    component[static_cast<std::size_t>(w)] = next;
                    stack.push_back(w);
                }
            }
        }
        ++next;
    }
    return component;
}

// With duplicate ids the later row wins and the map ends up smaller than rows, which
// checkMembership uses to detect duplicates.
std::map<std::int64_t, std::size_t> indexById(const std::vector<RegionRow> &rows) {
    std::map<std::int64_t, std::size_t> index;
    for (std::size_t i = 0; i < rows.size(); ++i) index[rows[i].id] = i;
    return index;
}

std::string lower(std::string s) {
    // The unsigned char cast keeps tolower defined for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

// Linear scan; returns nullptr when no precinct has the id.
const RegionRow *StateDb::precinct(std::int64_t id) const {
    for (const RegionRow &r : precincts) {
        if (r.id == id) return &r;
    }
    return nullptr;
}

// Drops a .db suffix and keeps the text before the first hyphen, upper-cased: "tx-sample.db" gives
// "TX", and a name without a hyphen is taken whole. The national file or a name starting with a
// hyphen gives an empty code.
std::string stateCodeOf(const std::string &fileName) {
    std::string name = fileName;
    if (name.size() >= 3 && name.compare(name.size() - 3, 3, ".db") == 0) name.resize(name.size() - 3);
    const std::string head = name.substr(0, name.find('-'));
    if (head.empty() || head == "National") return {};
    std::string upper(head);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

// Opens the file read-only and loads table names, meta, region tables, membership pairs,
// registration and results; the contest, candidate and party tables are read only when an
// elections table exists. Type mismatches are recorded as test failures while loading carries on.
StateDb readStateDb(GeosContext &geos, const std::filesystem::path &path) {
    StateDb s;
    s.path = path;
    SQLite::Database db(path.string(), SQLite::OPEN_READONLY);
    {
        SQLite::Statement q(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
        while (q.executeStep()) s.tables.insert(q.getColumn(0).getString());
    }
    {
        SQLite::Statement q(db, "SELECT key, value FROM meta");
        while (q.executeStep()) s.meta[textOf(q.getColumn(0))] = textOf(q.getColumn(1));
    }
    s.counties = readRegions(geos, db, "counties");
    s.districts = readRegions(geos, db, "congressional_districts");
    s.precincts = readRegions(geos, db, "precincts");
    // Generic lambda, so both two-integer link tables share one reader.
    auto pairs = [&](const std::string &sql, auto &out) {
        SQLite::Statement q(db, sql);
        while (q.executeStep()) {
            EXPECT_EQ(q.getColumn(0).getType(), SQLITE_INTEGER) << sql;
            EXPECT_EQ(q.getColumn(1).getType(), SQLITE_INTEGER) << sql;
            out.push_back({q.getColumn(0).getInt64(), q.getColumn(1).getInt64()});
        }
    };
    pairs("SELECT county_id, precinct_id FROM county_precincts", s.countyPrecincts);
    pairs("SELECT congressional_district_id, precinct_id FROM congressional_district_precincts", s.districtPrecincts);
    {
        SQLite::Statement q(db, "SELECT id, region_id, region_type FROM state_regions");
        while (q.executeStep()) {
            EXPECT_EQ(q.getColumn(0).getType(), SQLITE_INTEGER);
            EXPECT_EQ(q.getColumn(1).getType(), SQLITE_INTEGER);
            EXPECT_EQ(q.getColumn(2).getType(), SQLITE_TEXT);
            s.stateRegions.push_back({q.getColumn(1).getInt64(), q.getColumn(2).getString()});
        }
    }
    {
        SQLite::Statement q(db, "SELECT precinct_id, registered_voters FROM precinct_registration");
        while (q.executeStep()) s.registered[q.getColumn(0).getInt64()] = q.getColumn(1).getInt64();
    }
    // An elections table marks the newer layout, whose result rows carry an election_id.
    const bool modern = s.tables.count("elections") > 0;
    {
        SQLite::Statement q(db, modern ? "SELECT id, precinct_id, candidate_id, votes, election_id FROM precinct_results"
                                       : "SELECT id, precinct_id, candidate_id, votes FROM precinct_results");
        while (q.executeStep()) {
            EXPECT_EQ(q.getColumn(0).getType(), SQLITE_INTEGER);
            EXPECT_EQ(q.getColumn(1).getType(), SQLITE_INTEGER);
            EXPECT_EQ(q.getColumn(3).getType(), SQLITE_INTEGER);
            // candidate_id is read as text whatever its stored type, so legacy integer ids compare
            // with the described candidate ids.
            ResultRow r{q.getColumn(1).getInt64(), q.getColumn(2).getString(), q.getColumn(3).getInt64(), std::nullopt};
            if (modern) {
                EXPECT_EQ(q.getColumn(4).getType(), SQLITE_INTEGER);
                r.electionId = q.getColumn(4).getInt64();
            }
            s.results.push_back(std::move(r));
        }
    }
    if (modern) {
        SQLite::Statement e(db, "SELECT id, office, special, name, total_votes FROM elections ORDER BY id");
        while (e.executeStep()) {
            EXPECT_EQ(e.getColumn(0).getType(), SQLITE_INTEGER);
            EXPECT_TRUE(e.getColumn(1).isNull() || e.getColumn(1).getType() == SQLITE_TEXT);
            EXPECT_TRUE(e.getColumn(2).isNull() || e.getColumn(2).getType() == SQLITE_INTEGER);
            // special is true only for a non-NULL, non-zero value; a NULL total counts as 0 votes.
            s.contests.push_back({e.getColumn(0).getInt64(), textOf(e.getColumn(1)), !e.getColumn(2).isNull() && e.getColumn(2).getInt64() != 0,
                                  e.getColumn(4).isNull() ? 0 : e.getColumn(4).getInt64()});
        }
        // Ordered by contest, then votes descending, then name, so within a contest the leader
        // comes first.
        SQLite::Statement c(db, "SELECT id, name, party_id, district, election_id, votes FROM candidates ORDER BY election_id, votes DESC, name");
        while (c.executeStep()) {
            EXPECT_TRUE(c.getColumn(1).isNull() || c.getColumn(1).getType() == SQLITE_TEXT);
            EXPECT_TRUE(c.getColumn(2).isNull() || c.getColumn(2).getType() == SQLITE_TEXT) << "party_id must be text";
            EXPECT_TRUE(c.getColumn(3).isNull() || c.getColumn(3).getType() == SQLITE_TEXT) << "district must be text";
            EXPECT_EQ(c.getColumn(4).getType(), SQLITE_INTEGER);
            EXPECT_EQ(c.getColumn(5).getType(), SQLITE_INTEGER);
            CandidateRow row{c.getColumn(0).getString(), textOf(c.getColumn(1)), textOf(c.getColumn(2)), std::nullopt,
                             c.getColumn(4).getInt64(), c.getColumn(5).getInt64()};
            if (!c.getColumn(3).isNull()) row.district = c.getColumn(3).getString();
            s.candidates.push_back(std::move(row));
        }
        SQLite::Statement p(db, "SELECT id, code, name, color, election_id FROM parties ORDER BY election_id, code");
        while (p.executeStep()) {
            EXPECT_TRUE(p.getColumn(1).isNull() || p.getColumn(1).getType() == SQLITE_TEXT);
            EXPECT_TRUE(p.getColumn(3).isNull() || p.getColumn(3).getType() == SQLITE_INTEGER || p.getColumn(3).getType() == SQLITE_FLOAT);
            // An INTEGER or REAL colour is read as a 64-bit integer.
            s.parties.push_back({p.getColumn(0).getString(), textOf(p.getColumn(1)), p.getColumn(3).getInt64(), p.getColumn(4).getInt64()});
        }
    }
    return s;
}

void checkSchema(const StateDb &db, const StateExpectations &expected) {
    SCOPED_TRACE(db.path.string());
    for (const char *table : {"meta", "state_regions", "counties", "congressional_districts", "precincts", "county_precincts",
                              "congressional_district_precincts", "precinct_results"}) {
        EXPECT_EQ(db.tables.count(table), 1U) << table;
    }
    // True if any of the three contest tables exists.
    const bool hasContestTables = db.tables.count("elections") + db.tables.count("candidates") + db.tables.count("parties") > 0;
    // A legacy file must have none of them and no result row may carry an election id; otherwise
    // both candidates and parties must exist.
    if (db.isLegacy()) {
        EXPECT_FALSE(hasContestTables) << "a legacy database keeps candidates and parties out of its tables";
        for (const ResultRow &r : db.results) ASSERT_FALSE(r.electionId.has_value());
    } else {
        EXPECT_EQ(db.tables.count("candidates"), 1U);
        EXPECT_EQ(db.tables.count("parties"), 1U);
    }
    ASSERT_EQ(db.meta.count("state_name"), 1U);
    EXPECT_EQ(db.meta.at("state_name"), expected.stateName);
    // Every boundary is there and decodes to a valid polygon or multipolygon.
    GeosContext geos;
    for (const auto *rows : {&db.counties, &db.districts, &db.precincts}) {
        for (const RegionRow &r : *rows) {
            ASSERT_TRUE(r.shape) << r.name << " has no boundary";
            const int type = GEOSGeomTypeId_r(geos.handle(), r.shape.get());
            EXPECT_TRUE(type == GEOS_POLYGON || type == GEOS_MULTIPOLYGON) << r.name;
            EXPECT_TRUE(geos.isValid(r.shape.get())) << r.name << ": " << geos.validityReason(r.shape.get());
            // Centre fields are optional in RegionRow but required in the file.
            ASSERT_TRUE(r.centerLat && r.centerLon) << r.name;
            // Points take (x, y), so longitude goes first.
            const Geom centre = geos.point({*r.centerLon, *r.centerLat});
            // GEOS predicates return 1 for true, 0 for false and 2 on error, so only 1 passes.
            EXPECT_EQ(GEOSIntersects_r(geos.handle(), r.shape.get(), centre.get()), 1) << r.name << " centre lies outside it";
        }
    }
}

void checkSharedBorders(GeosContext &geos, const StateDb &db) {
    SCOPED_TRACE(db.path.string());
    std::map<EdgeKey, double> lengths;
    // lengths is filled alongside, so segments drawn once can be summed by length.
    const auto edges = bordersOf(geos, db, &lengths);
    double onceLength = 0;
    int crossCounty = 0;
    std::map<std::int64_t, std::set<std::int64_t>> countiesOf;
    for (const auto &[county, precinct] : db.countyPrecincts) countiesOf[precinct].insert(county);
    for (const auto &[key, users] : edges) {
        // More than two users would mean three precincts overlap along one segment.
        ASSERT_LE(users.size(), 2U) << "a border segment drawn by three precincts";
        if (users.size() == 2) {
            ASSERT_NE(users[0], users[1]) << db.precincts[static_cast<std::size_t>(users[0])].name << " repeats a segment";
            // Counts shared segments whose two precincts are listed under different sets of
            // counties; a precinct missing from county_precincts has an empty set.
            if (countiesOf[db.precincts[static_cast<std::size_t>(users[0])].id] != countiesOf[db.precincts[static_cast<std::size_t>(users[1])].id]) ++crossCounty;
        } else {
            // A segment drawn once lies on the outside of the union, or on a border that the
            // neighbours drew with different vertices.
            onceLength += lengths[key];
        }
    }
    // Segments drawn once must be exactly the state's outer edge: a border whose two sides used
    // different vertices would add its length twice here.
    std::vector<const GEOSGeometry *> parts;
    double sumArea = 0;
    for (const RegionRow &r : db.precincts) {
        parts.push_back(r.shape.get());
        sumArea += areaOf(geos, r.shape.get());
    }
    // The summed precinct areas equal the union's area only when no two precincts overlap; the
    // union's boundary is the state's outer edge, hole rings included.
    const Geom all = unionOf(geos, parts);
    const Geom edge = geos.take(GEOSBoundary_r(geos.handle(), all.get()));
    const double edgeLength = lengthOf(geos, edge.get());
    // Relative tolerance of 1e-7: for an edge 50 units long, a difference up to 0.000005 passes.
    EXPECT_NEAR(onceLength, edgeLength, edgeLength * 1e-7);
    EXPECT_NEAR(sumArea, areaOf(geos, all.get()), sumArea * 1e-9) << "precincts overlap";
    // At least one county line must be drawn vertex for vertex by the precincts on both sides.
    EXPECT_GT(crossCounty, 0) << "no border across a county line is shared vertex for vertex";

    // The precincts cover exactly the counties.
    std::vector<const GEOSGeometry *> countyParts;
    for (const RegionRow &r : db.counties) countyParts.push_back(r.shape.get());
    const Geom counties = unionOf(geos, countyParts);
    // The symmetric difference between all precincts and all counties must stay below a 1e-9 share
    // of the total precinct area.
    EXPECT_LT(symDiffArea(geos, all.get(), counties.get()), sumArea * 1e-9);
}

void checkMembership(GeosContext &geos, const StateDb &db, const StateExpectations &expected) {
    SCOPED_TRACE(db.path.string());
    EXPECT_EQ(static_cast<int>(db.counties.size()), expected.counties);
    EXPECT_EQ(static_cast<int>(db.districts.size()), expected.districts);
    const auto precinctIndex = indexById(db.precincts);
    const auto countyIndex = indexById(db.counties);
    const auto districtIndex = indexById(db.districts);
    // indexById collapses duplicate ids, so a smaller map means an id is repeated.
    EXPECT_EQ(precinctIndex.size(), db.precincts.size()) << "duplicate precinct ids";

    // state_regions lists exactly the counties and districts.
    std::set<std::pair<std::int64_t, std::string>> listed(db.stateRegions.begin(), db.stateRegions.end()), wanted;
    // Counties are expected with type county and districts with type congressional_district; the
    // set comparison ignores row order.
    for (const RegionRow &c : db.counties) wanted.insert({c.id, "county"});
    for (const RegionRow &d : db.districts) wanted.insert({d.id, "congressional_district"});
    EXPECT_EQ(listed, wanted);
    // Sets collapse repeated rows, so equal sizes rule out duplicates.
    EXPECT_EQ(listed.size(), db.stateRegions.size()) << "duplicate state_regions rows";

    // Every precinct in one district and at least one county; every row names existing regions.
    std::map<std::int64_t, int> districtsPerPrecinct, countiesPerPrecinct;
    std::set<std::pair<std::int64_t, std::int64_t>> seen;
    for (const auto &[district, precinct] : db.districtPrecincts) {
        EXPECT_EQ(districtIndex.count(district), 1U) << district;
        EXPECT_EQ(precinctIndex.count(precinct), 1U) << precinct;
        // Counts links per precinct; a precinct missing from the link table reads as 0 in the
        // check below through operator[].
        ++districtsPerPrecinct[precinct];
    }
    for (const auto &row : db.countyPrecincts) {
        EXPECT_TRUE(seen.insert(row).second) << "duplicate county_precincts row";
        EXPECT_EQ(countyIndex.count(row.first), 1U) << row.first;
        EXPECT_EQ(precinctIndex.count(row.second), 1U) << row.second;
        ++countiesPerPrecinct[row.second];
    }
    for (const RegionRow &p : db.precincts) {
        EXPECT_EQ(districtsPerPrecinct[p.id], 1) << p.name;
        EXPECT_GE(countiesPerPrecinct[p.id], 1) << p.name;
    }

    // A precinct lies in the counties that list it, and the listed precincts cover their county.
    std::map<std::int64_t, std::vector<const GEOSGeometry *>> listedShapes;
    for (const auto &[county, precinct] : db.countyPrecincts) {
        const RegionRow &c = db.counties[countyIndex.at(county)];
        const RegionRow &p = db.precincts[precinctIndex.at(precinct)];
        listedShapes[county].push_back(p.shape.get());
        // A precinct in one county must have an interior point inside that county; one listed
        // under several counties need only share more than 1% of its area with each, so 0.05 of a
        // 4-unit precinct passes against a threshold of 0.04.
        if (countiesPerPrecinct[precinct] == 1) {
            const Geom inside = geos.take(GEOSPointOnSurface_r(geos.handle(), p.shape.get()));
            EXPECT_EQ(GEOSIntersects_r(geos.handle(), c.shape.get(), inside.get()), 1) << p.name << " is not in " << c.name;
        } else {
            const Geom overlap = geos.take(GEOSIntersection_r(geos.handle(), c.shape.get(), p.shape.get()));
            EXPECT_GT(geos.area(overlap.get()), 0.01 * geos.area(p.shape.get())) << p.name << " barely touches " << c.name;
        }
    }
    for (const RegionRow &c : db.counties) {
        // A county fails if its listed precincts leave uncovered area beyond a 1e-9 share; a
        // county with no listed precincts unions an empty list.
        const Geom covered = unionOf(geos, listedShapes[c.id]);
        const Geom left = geos.take(GEOSDifference_r(geos.handle(), c.shape.get(), covered.get()));
        EXPECT_LT(geos.area(left.get()), geos.area(c.shape.get()) * 1e-9) << c.name << " has area no listed precinct covers";
    }
}

void checkDistricts(GeosContext &geos, const StateDb &db) {
    SCOPED_TRACE(db.path.string());
    const auto precinctIndex = indexById(db.precincts);
    const auto adjacent = adjacencyOf(geos, db);
    // With every precinct marked, these labels are the state's own islands, and their sizes let a
    // district piece be recognised as a whole island.
    const std::vector<int> stateComponent = componentsOf(adjacent, std::vector<char>(db.precincts.size(), 1));
    std::map<int, int> stateComponentSize;
    for (int c : stateComponent) ++stateComponentSize[c];

    std::map<std::int64_t, std::vector<int>> members;
    // Maps each district id to precinct indices; at() requires every linked precinct to exist.
    for (const auto &[district, precinct] : db.districtPrecincts) members[district].push_back(static_cast<int>(precinctIndex.at(precinct)));
    std::vector<double> weights;
    for (const RegionRow &d : db.districts) {
        const auto &list = members[d.id];
        ASSERT_FALSE(list.empty()) << d.name;

        // Contiguous: one piece, plus possibly whole islands of the state.
        std::vector<char> inDistrict(db.precincts.size(), 0);
        for (int p : list) inDistrict[static_cast<std::size_t>(p)] = 1;
        const std::vector<int> piece = componentsOf(adjacent, inDistrict);
        std::map<int, int> pieceSize;
        for (int p : list) ++pieceSize[piece[static_cast<std::size_t>(p)]];
        // Picks the piece with the most precincts; on a tie the lowest label stays, since only a
        // strictly larger size replaces it.
        int largest = -1;
        for (const auto &[id, size] : pieceSize) {
            if (largest < 0 || size > pieceSize[largest]) largest = id;
        }
        // Every other piece must be a whole island of the state: a district with 40 mainland
        // precincts and 3 on an island of exactly 3 passes, but if that island had 5 precincts the
        // district is split.
        for (int p : list) {
            const int mine = piece[static_cast<std::size_t>(p)];
            if (mine == largest) continue;
            EXPECT_EQ(pieceSize[mine], stateComponentSize[stateComponent[static_cast<std::size_t>(p)]])
                << d.name << " is split: " << db.precincts[static_cast<std::size_t>(p)].name << " is cut off from the rest";
        }

        // The district's outline is the union of its precincts.
        std::vector<const GEOSGeometry *> parts;
        // The weight is the district's registered voters; precincts without a registration row add
        // nothing.
        double w = 0;
        for (int p : list) {
            parts.push_back(db.precincts[static_cast<std::size_t>(p)].shape.get());
            const auto it = db.registered.find(db.precincts[static_cast<std::size_t>(p)].id);
            if (it != db.registered.end()) w += static_cast<double>(it->second);
        }
        weights.push_back(w);
        const Geom merged = unionOf(geos, parts);
        // The symmetric-difference tolerance is a 1e-9 share of the district's own area.
        EXPECT_LT(symDiffArea(geos, merged.get(), d.shape.get()), geos.area(d.shape.get()) * 1e-9) << d.name;
    }
    // Each district must be within 2% of the mean weight: with a mean of 700000 voters, 686000 to
    // 714000 pass.
    const double mean = std::accumulate(weights.begin(), weights.end(), 0.0) / static_cast<double>(weights.size());
    for (std::size_t i = 0; i < weights.size(); ++i) {
        EXPECT_NEAR(weights[i], mean, mean * 0.02) << db.districts[i].name << " is out of balance";
    }
}

void checkSpecialPrecincts(GeosContext &geos, const StateDb &db, const StateExpectations &expected) {
    SCOPED_TRACE(db.path.string());
    const int n = static_cast<int>(db.precincts.size());
    // The precinct count must be within 5% of the expected count: for 4000 expected, 3800 to 4200
    // pass.
    EXPECT_NEAR(n, expected.precincts, expected.precincts * 0.05);

    std::set<std::int64_t> withResults;
    for (const ResultRow &r : db.results) withResults.insert(r.precinctId);
    int noResidence = 0;
    for (const RegionRow &p : db.precincts) {
        // rfind at position 0 tests the prefix, so only names that begin with No-Residence- count.
        if (p.name.rfind("No-Residence-", 0) != 0) continue;
        ++noResidence;
        EXPECT_EQ(withResults.count(p.id), 0U) << p.name << " has results";
        // at() requires a registration row for these precincts, and its value must be zero.
        EXPECT_EQ(db.registered.at(p.id), 0) << p.name;
        EXPECT_GT(geos.area(p.shape.get()), 0) << p.name;
    }
    EXPECT_GE(noResidence, 2);
    // At least 2, plus one more allowed per 2000 precincts: with 5000 precincts, up to 4.
    EXPECT_LE(noResidence, 2 + n / 2000);

    std::map<std::int64_t, int> countiesPerPrecinct;
    for (const auto &[county, precinct] : db.countyPrecincts) ++countiesPerPrecinct[precinct];
    int twoCounty = 0;
    // Only precincts that appear in county_precincts are counted here; none may have more than two
    // counties, and at least one must have exactly two.
    for (const auto &[precinct, count] : countiesPerPrecinct) {
        if (count == 2) ++twoCounty;
        EXPECT_LE(count, 2);
    }
    EXPECT_GE(twoCounty, 1) << "no precinct is listed under two counties";
}

void checkResults(const StateDb &db, const StateExpectations &expected, const std::vector<std::string> &describedCandidates) {
    SCOPED_TRACE(db.path.string());
    std::map<std::int64_t, std::string> precinctName;
    for (const RegionRow &p : db.precincts) precinctName[p.id] = p.name;

    // Stays 0 when there is no regular presidential contest.
    std::int64_t presidentId = 0;
    std::set<std::string> presidentCandidates;
    // A legacy file takes its presidential candidates from the description, since it has no
    // candidates table; a newer one must hold exactly one regular President and one regular US
    // House contest, plus a Senate contest and a special House contest only where expected.
    if (db.isLegacy()) {
        presidentCandidates.insert(describedCandidates.begin(), describedCandidates.end());
    } else {
        std::map<std::string, int> regular, special;
        for (const ContestRow &c : db.contests) (c.special ? special : regular)[c.office]++;
        EXPECT_EQ(regular["President"], 1);
        EXPECT_EQ(regular["US House"], 1);
        EXPECT_EQ(regular["US Senate"], expected.senate ? 1 : 0);
        EXPECT_EQ(special["US House"], expected.specialHouse ? 1 : 0);
        for (const ContestRow &c : db.contests) {
            if (c.office == "President" && !c.special) presidentId = c.id;
        }
        for (const CandidateRow &c : db.candidates) {
            if (c.electionId == presidentId) presidentCandidates.insert(c.id);
        }
        // The description's presidential candidates are the database's.
        EXPECT_EQ(presidentCandidates, std::set<std::string>(describedCandidates.begin(), describedCandidates.end()));
    }

    // Candidate totals, contest totals and the candidate of every result row.
    std::map<std::pair<std::int64_t, std::string>, std::int64_t> byCandidate;
    std::map<std::int64_t, std::int64_t> byContest;
    std::map<std::string, std::int64_t> contestOfCandidate;
    // No candidates are read from a legacy file, so this map and the totals below stay empty
    // there.
    for (const CandidateRow &c : db.candidates) contestOfCandidate[c.id] = c.electionId;
    for (const ResultRow &r : db.results) {
        EXPECT_GE(r.votes, 0);
        EXPECT_TRUE(precinctName.count(r.precinctId)) << "result for unknown precinct " << r.precinctId;
        if (db.isLegacy()) {
            EXPECT_TRUE(presidentCandidates.count(r.candidateId)) << "candidate " << r.candidateId << " is not described";
        } else {
            // Each result must name a known candidate of the same contest as the row.
            ASSERT_TRUE(contestOfCandidate.count(r.candidateId)) << "unknown candidate " << r.candidateId;
            EXPECT_EQ(contestOfCandidate[r.candidateId], *r.electionId) << "candidate " << r.candidateId << " belongs to another contest";
            byCandidate[{*r.electionId, r.candidateId}] += r.votes;
            byContest[*r.electionId] += r.votes;
        }
    }
    // Stored candidate and contest totals must equal the sums over result rows; operator[] makes a
    // candidate with no rows compare against 0.
    for (const CandidateRow &c : db.candidates) EXPECT_EQ(c.votes, (byCandidate[{c.electionId, c.id}])) << c.name;
    for (const ContestRow &c : db.contests) EXPECT_EQ(c.totalVotes, byContest[c.id]) << c.office;

    // Parties: every candidate's party is listed for its contest, in an opaque colour.
    for (const CandidateRow &c : db.candidates) {
        // The party is matched on both code and contest, so each contest keeps its own party rows.
        const auto it = std::find_if(db.parties.begin(), db.parties.end(), [&](const PartyRow &p) { return p.id == c.partyId && p.electionId == c.electionId; });
        ASSERT_NE(it, db.parties.end()) << c.name << " has no party row";
        // The byte above the low 24 colour bits must be 0xFF, as in 0xFF3366CC.
        EXPECT_EQ(static_cast<std::uint64_t>(it->color) >> 24, 0xFFU) << it->code;
    }

    // US House: one Democrat and one Republican per district, named after the district, and
    // results only for the candidates of the precinct's own district.
    if (!db.isLegacy()) {
        std::map<std::int64_t, std::string> districtOfPrecinct;
        std::map<std::int64_t, std::string> districtName;
        for (const RegionRow &d : db.districts) districtName[d.id] = d.name;
        // Precincts map to district names such as District 3, the form that candidates are
        // compared against.
        for (const auto &[district, precinct] : db.districtPrecincts) districtOfPrecinct[precinct] = districtName[district];
        for (const ContestRow &contest : db.contests) {
            if (contest.office != "US House") continue;
            std::map<std::string, std::map<std::string, int>> partiesByDistrict;
            std::map<std::string, std::string> districtOfCandidate;
            for (const CandidateRow &c : db.candidates) {
                if (c.electionId != contest.id) continue;
                ASSERT_TRUE(c.district.has_value()) << c.name;
                // A candidate's district text, such as 3, becomes District 3 and must match some
                // district's name.
                const std::string cell = "District " + *c.district;
                EXPECT_TRUE(std::any_of(db.districts.begin(), db.districts.end(), [&](const RegionRow &d) { return d.name == cell; }))
                    << c.name << " runs in " << cell << ", which is not a district";
                ++partiesByDistrict[cell][c.partyId];
                districtOfCandidate[c.id] = cell;
            }
            // A special House contest covers one district and a regular one covers every district;
            // each covered district needs exactly one DEM and one REP candidate.
            if (contest.special) {
                EXPECT_EQ(partiesByDistrict.size(), 1U) << "a special contest is held in one district";
            } else {
                EXPECT_EQ(partiesByDistrict.size(), db.districts.size());
            }
            for (const auto &[cell, parties] : partiesByDistrict) {
                EXPECT_EQ(parties.count("DEM") ? parties.at("DEM") : 0, 1) << cell;
                EXPECT_EQ(parties.count("REP") ? parties.at("REP") : 0, 1) << cell;
            }
            for (const ResultRow &r : db.results) {
                if (*r.electionId != contest.id) continue;
                // Unknown ids read as empty strings, so an unlisted candidate or precinct also
                // fails unless both sides are unknown.
                EXPECT_EQ(districtOfCandidate[r.candidateId], districtOfPrecinct[r.precinctId])
                    << precinctName[r.precinctId] << " reports votes for a candidate of another district";
            }
        }
    }

    // Every populated precinct voted for President, with a plausible turnout; Democratic shares
    // of neighbouring precincts are much closer than those of random pairs (a smooth map).
    std::map<std::int64_t, std::int64_t> presidentTotal, demVotes;
    std::set<std::string> demCandidates;
    if (db.isLegacy()) {
        demCandidates.insert(describedCandidates.front()); // the description lists the Democrat first
    } else {
        for (const CandidateRow &c : db.candidates) {
            if (c.electionId == presidentId && c.partyId == "DEM") demCandidates.insert(c.id);
        }
    }
    for (const ResultRow &r : db.results) {
        // Legacy rows carry no election id, so all of them count towards President.
        if (!db.isLegacy() && *r.electionId != presidentId) continue;
        presidentTotal[r.precinctId] += r.votes;
        if (demCandidates.count(r.candidateId)) demVotes[r.precinctId] += r.votes;
    }
    for (const RegionRow &p : db.precincts) {
        // at() requires a registration row for every precinct, No-Residence ones included, before
        // those are skipped.
        const std::int64_t registered = db.registered.at(p.id);
        if (p.name.rfind("No-Residence-", 0) == 0) continue;
        ASSERT_GT(presidentTotal[p.id], 0) << p.name << " has no presidential results";
        // Turnout must lie between 25% and 95%: 300 presidential votes from 1000 registered voters
        // pass, 200 do not.
        const double turnout = static_cast<double>(presidentTotal[p.id]) / static_cast<double>(registered);
        EXPECT_GE(turnout, 0.25) << p.name;
        EXPECT_LE(turnout, 0.95) << p.name;
    }
}

namespace {

// Mean absolute difference of the Democratic presidential share over neighbouring precincts and
// over a fixed shuffle of precinct pairs.
std::pair<double, double> shareContrast(GeosContext &geos, const StateDb &db, const std::string &demCandidate, std::int64_t contest) {
    std::map<std::int64_t, double> total, dem;
    for (const ResultRow &r : db.results) {
        // Rows without an election id, as in legacy files, are always kept.
        if (r.electionId && *r.electionId != contest) continue;
        total[r.precinctId] += static_cast<double>(r.votes);
        if (r.candidateId == demCandidate) dem[r.precinctId] += static_cast<double>(r.votes);
    }
    // -1 marks a precinct with no votes in the contest and keeps it out of both averages.
    std::vector<double> share(db.precincts.size(), -1);
    for (std::size_t i = 0; i < db.precincts.size(); ++i) {
        const double t = total[db.precincts[i].id];
        if (t > 0) share[i] = dem[db.precincts[i].id] / t;
    }
    const auto adjacent = adjacencyOf(geos, db);
    double near = 0, far = 0;
    int nearCount = 0, farCount = 0;
    for (std::size_t i = 0; i < share.size(); ++i) {
        if (share[i] < 0) continue;
        // Each adjacent pair is counted from both sides, which leaves the mean unchanged.
        for (int j : adjacent[i]) {
            if (share[static_cast<std::size_t>(j)] < 0) continue;
            near += std::abs(share[i] - share[static_cast<std::size_t>(j)]);
            ++nearCount;
        }
        // A fixed pseudo-random partner: with 1000 precincts, i = 0 pairs with 729 and i = 1 with
        // 648; the partner can be i itself, which adds 0.
        const std::size_t k = (i * 7919 + 104729) % share.size();
        if (share[k] >= 0) {
            far += std::abs(share[i] - share[k]);
            ++farCount;
        }
    }
    // max(1, ...) avoids dividing by zero when no pair qualifies, giving 0.
    return {near / std::max(1, nearCount), far / std::max(1, farCount)};
}

} // namespace

void checkElectionFolder(GeosContext &geos, const std::filesystem::path &folder, const std::vector<std::string> &expectedStateFiles,
                         std::vector<std::string> &candidateIds) {
    SCOPED_TRACE(folder.string());
    using Json = nlohmann::ordered_json;
    // Cleared first, so an early return leaves it empty and the caller's emptiness check stops
    // there.
    candidateIds.clear();

    // meta.json: the keys in order, a description that says the data are synthetic, and files
    // whose sizes and digests match.
    std::ifstream in(folder / "meta.json");
    EXPECT_TRUE(in.good());
    if (!in) return;
    const Json meta = Json::parse(in);
    std::vector<std::string> keys;
    for (auto it = meta.begin(); it != meta.end(); ++it) keys.push_back(it.key());
    // ordered_json keeps the file's key order, so the top-level keys must appear in exactly this
    // order.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "candidates", "parties", "dbs"}));
    EXPECT_EQ(meta.at("name").get<std::string>(), folder.filename().string());
    // Lower-cased so that the phrases synthetic and not real match in any capitalisation.
    const std::string description = lower(meta.at("description").get<std::string>());
    EXPECT_NE(description.find("synthetic"), std::string::npos);
    EXPECT_NE(description.find("not real"), std::string::npos);
    std::set<std::string> partyIds;
    for (const Json &p : meta.at("parties")) {
        partyIds.insert(p.at("id").get<std::string>());
        EXPECT_TRUE(p.at("name").is_string());
        // The colour's top byte must be 0xFF, as for parties in the state files.
        EXPECT_EQ(p.at("color").get<std::uint64_t>() >> 24, 0xFFU);
    }
    for (const Json &c : meta.at("candidates")) {
        std::vector<std::string> ck;
        for (auto it = c.begin(); it != c.end(); ++it) ck.push_back(it.key());
        // Each candidate object must have exactly these keys in this order, and its party must be
        // one listed above.
        EXPECT_EQ(ck, (std::vector<std::string>{"id", "office", "name", "party_id"}));
        EXPECT_EQ(partyIds.count(c.at("party_id").get<std::string>()), 1U);
        // Ids are kept in description order; callers treat the first one as the Democrat.
        candidateIds.push_back(c.at("id").get<std::string>());
    }
    std::vector<std::string> listed;
    for (const Json &db : meta.at("dbs")) {
        const std::string url = db.at("url").get<std::string>();
        // The file name is the text after the last '/'; with no '/', rfind gives npos and npos + 1
        // wraps to 0, so the whole URL is taken.
        const std::string file = url.substr(url.rfind('/') + 1);
        listed.push_back(file);
        const std::filesystem::path path = folder / file;
        ASSERT_TRUE(std::filesystem::exists(path)) << file;
        EXPECT_EQ(db.at("size").get<std::uintmax_t>(), std::filesystem::file_size(path)) << file;
        QFile f(QString::fromStdString(path.string()));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&f);
        // Qt's toHex gives lowercase hex, so the stored digest must be lowercase too.
        EXPECT_EQ(db.at("sha256").get<std::string>(), hash.result().toHex().toStdString()) << file;
    }
    std::vector<std::string> wantedFiles{"National.db"};
    wantedFiles.insert(wantedFiles.end(), expectedStateFiles.begin(), expectedStateFiles.end());
    // National.db must be listed first, followed by the state files in expectation order.
    EXPECT_EQ(listed, wantedFiles);

    // National.db: every state with an outline, a centre inside its outline's bounds and a
    // summary over the described candidates; the sample states point at their files, whose
    // presidential totals the summary repeats.
    SQLite::Database national((folder / "National.db").string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(national, "SELECT id, name, boundary, center_lat, center_lon, db_name, vote_summary FROM states");
    int states = 0;
    std::set<std::string> pointedFiles;
    while (q.executeStep()) {
        ++states;
        const std::string name = q.getColumn(1).getString();
        EXPECT_EQ(q.getColumn(0).getType(), SQLITE_INTEGER) << name;
        const Geom shape = readWkb(geos, q.getColumn(2));
        ASSERT_TRUE(shape) << name;
        double minX = 0, minY = 0, maxX = 0, maxY = 0;
        GEOSGeom_getXMin_r(geos.handle(), shape.get(), &minX);
        GEOSGeom_getYMin_r(geos.handle(), shape.get(), &minY);
        GEOSGeom_getXMax_r(geos.handle(), shape.get(), &maxX);
        GEOSGeom_getYMax_r(geos.handle(), shape.get(), &maxY);
        const double lat = q.getColumn(3).getDouble(), lon = q.getColumn(4).getDouble();
        // Only the outline's bounding box is checked, not the outline itself; x is longitude and y
        // is latitude.
        EXPECT_TRUE(lat >= minY && lat <= maxY && lon >= minX && lon <= maxX) << name;
        const Json summary = Json::parse(q.getColumn(6).getString());
        ASSERT_TRUE(summary.is_array()) << name;
        std::map<std::string, std::int64_t> votes;
        for (const Json &item : summary) {
            const std::string id = item.at("candidate_id").get<std::string>();
            EXPECT_NE(std::find(candidateIds.begin(), candidateIds.end(), id), candidateIds.end()) << name << ": " << id;
            votes[id] = item.at("votes").get<std::int64_t>();
            EXPECT_GT(votes[id], 0) << name;
        }
        // States without a db_name are not sample states and get only the summary checks.
        if (q.getColumn(5).isNull()) continue;
        const std::string file = q.getColumn(5).getString();
        pointedFiles.insert(file);
        ASSERT_TRUE(std::filesystem::exists(folder / file)) << file;
        SQLite::Database state((folder / file).string(), SQLite::OPEN_READONLY);
        const bool modern = state.tableExists("elections");
        // candidate_id is cast to text to match the summary's string ids; newer files sum only the
        // regular President contest.
        SQLite::Statement sums(state, modern ? "SELECT CAST(candidate_id AS TEXT), SUM(votes) FROM precinct_results WHERE election_id = "
                                               "(SELECT id FROM elections WHERE office = 'President' AND special = 0) GROUP BY candidate_id"
                                             : "SELECT CAST(candidate_id AS TEXT), SUM(votes) FROM precinct_results GROUP BY candidate_id");
        std::map<std::string, std::int64_t> precinctSums;
        while (sums.executeStep()) precinctSums[sums.getColumn(0).getString()] = sums.getColumn(1).getInt64();
        // The summary and the precinct sums must match as maps: the same candidates with the same
        // totals.
        EXPECT_EQ(votes, precinctSums) << name << ": the national summary differs from the precinct results";
        SQLite::Statement stateName(state, "SELECT value FROM meta WHERE key = 'state_name'");
        ASSERT_TRUE(stateName.executeStep());
        EXPECT_EQ(stateName.getColumn(0).getString(), name);
    }
    EXPECT_EQ(states, 51) << "50 states and the District of Columbia";
    // The states that point at files must be exactly the expected state files.
    EXPECT_EQ(pointedFiles, std::set<std::string>(expectedStateFiles.begin(), expectedStateFiles.end()));
}

void checkElection(const std::filesystem::path &folder, const std::vector<StateFileExpectations> &states) {
    // One context shared by every check of every state in the folder.
    GeosContext geos;
    std::vector<std::string> files;
    for (const auto &s : states) files.push_back(s.file);
    std::vector<std::string> candidates;
    checkElectionFolder(geos, folder, files, candidates);
    // A fatal failure inside checkElectionFolder ends only that call, so an empty candidate list
    // here is what stops the state checks.
    ASSERT_FALSE(candidates.empty());
    for (const auto &s : states) {
        SCOPED_TRACE(s.file);
        // Each state file is read once and then checked in this order; a fatal failure in one
        // check ends only that check.
        const StateDb db = readStateDb(geos, folder / s.file);
        checkSchema(db, s.expected);
        checkSharedBorders(geos, db);
        checkMembership(geos, db, s.expected);
        checkDistricts(geos, db);
        checkSpecialPrecincts(geos, db, s.expected);
        checkResults(db, s.expected, candidates);
        // Smoothness, on the presidential contest.
        std::int64_t president = 0;
        for (const ContestRow &c : db.contests) {
            if (c.office == "President" && !c.special) president = c.id;
        }
        // The first described candidate is taken as the Democrat; president stays 0 for legacy
        // files, whose rows carry no election id and are all counted.
        const auto [near, far] = shareContrast(geos, db, candidates.front(), president);
        // Neighbours must differ by less than 60% of what random pairs differ by: with far at
        // 0.20, near must stay below 0.12.
        EXPECT_LT(near, 0.6 * far) << "neighbouring precincts differ almost as much as random ones";
    }
}

} // namespace ballotra::test
