/*
 * Builds test input files for the importer from a source SQLite state database. readSourceState
 * loads counties, precincts, district links, contests, candidates and per-precinct votes into one
 * SourceState, and addDerivedContests can extend it with extra contests. The writers then render
 * that one state as a GDAL vector file, a GeoJSON holding party totals, or one of two CSV layouts.
 * Votes are keyed by precinct id and then by the candidate's index in its contest's list, so every
 * writer finds names and parties through that index. precinctById depends on the precincts staying
 * sorted by id.
 */
#include "fixture_writer.h"

#include "vector_source.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace ballotra::importer::fixture {

namespace {

// Passes each char through unsigned char, because std::toupper is undefined for negative values.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The four named offices get fixed codes; any other office keeps its first three characters, e.g.
// "ATG" stays "ATG" and "Treasurer" becomes "Tre".
std::string officeCode(const std::string &office) {
    if (office == "President") return "PRE";
    if (office == "US Senate") return "USS";
    if (office == "US House") return "CON";
    if (office == "Governor") return "GOV";
    return office.substr(0, 3);
}

// Any party other than the five listed becomes 'O'.
char partyLetter(const std::string &party) {
    if (party == "DEM") return 'D';
    if (party == "REP") return 'R';
    if (party == "LIB") return 'L';
    if (party == "GRN") return 'G';
    if (party == "IND") return 'I';
    return 'O';
}

// Always quotes the field and doubles embedded quotes, so a"b is written as "a""b".
std::string csvField(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += "\"\"";
        else out.push_back(c);
    }
    return out + "\"";
}

// Lets unique_ptr close a dataset with GDALClose on every exit path, including when an exception
// is thrown midway.
struct DatasetCloser {
    void operator()(GDALDataset *ds) const { GDALClose(ds); }
};

} // namespace

// Reads the tables in dependency order: counties, then the precinct links, then precincts, then
// contests, candidates and results. Each step looks up maps filled by earlier steps with at(), so
// a precinct without a county or a result naming an unknown contest or candidate throws
// std::out_of_range.
SourceState readSourceState(const std::string &path, const std::string &code) {
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    SourceState state;
    state.code = code;
    {
        SQLite::Statement q(db, "SELECT id, name FROM counties");
        while (q.executeStep()) state.countyNames[q.getColumn(0).getInt64()] = q.getColumn(1).getString();
    }
    std::map<std::int64_t, std::vector<std::int64_t>> countiesOf;
    {
        // ORDER BY rowid keeps each precinct's counties in insertion order, so the front entry
        // taken below as the main county is the first one linked.
        SQLite::Statement q(db, "SELECT county_id, precinct_id FROM county_precincts ORDER BY rowid");
        while (q.executeStep()) countiesOf[q.getColumn(1).getInt64()].push_back(q.getColumn(0).getInt64());
    }
    std::map<std::int64_t, int> districtOf;
    {
        // Only the district id modulo 100 is kept, e.g. 3605 becomes 5; if a precinct has several
        // rows, the last one read wins.
        SQLite::Statement q(db, "SELECT congressional_district_id, precinct_id FROM congressional_district_precincts");
        while (q.executeStep()) districtOf[q.getColumn(1).getInt64()] = static_cast<int>(q.getColumn(0).getInt64() % 100);
    }
    {
        // ORDER BY id keeps state.precincts sorted, which the binary search in precinctById
        // requires.
        SQLite::Statement q(db, "SELECT id, name, boundary FROM precincts ORDER BY id");
        while (q.executeStep()) {
            SourcePrecinct p;
            p.id = q.getColumn(0).getInt64();
            p.name = q.getColumn(1).getString();
            const SQLite::Column blob = q.getColumn(2);
            // Copies the boundary blob byte for byte; it is parsed as WKB only when a writer needs
            // geometry.
            p.wkb.assign(static_cast<const char *>(blob.getBlob()), static_cast<std::size_t>(blob.getBytes()));
            p.counties = countiesOf.at(p.id);
            p.county = p.counties.front();
            p.countyName = state.countyNames.at(p.county);
            // A precinct with no district row keeps SourcePrecinct's default district.
            if (auto it = districtOf.find(p.id); it != districtOf.end()) p.district = it->second;
            state.precincts.push_back(std::move(p));
        }
    }
    std::map<std::int64_t, std::size_t> contestIndex;
    {
        SQLite::Statement q(db, "SELECT id, office, special FROM elections ORDER BY id");
        while (q.executeStep()) {
            SourceContest c;
            c.office = q.getColumn(1).getString();
            c.special = q.getColumn(2).getInt() != 0;
            // The index is recorded before push_back, so it equals the contest's position in
            // state.contests.
            contestIndex[q.getColumn(0).getInt64()] = state.contests.size();
            state.contests.push_back(std::move(c));
        }
    }
    // Keyed by (election id, candidate id), because the same candidate id may appear in several
    // elections.
    std::map<std::pair<std::int64_t, std::string>, int> candidateIndex;
    {
        // Ordering by election and then rowid gives each contest's candidates their insertion
        // order, which fixes their indices.
        SQLite::Statement q(db, "SELECT id, name, party_id, district, election_id FROM candidates ORDER BY election_id, rowid");
        while (q.executeStep()) {
            SourceContest &c = state.contests[contestIndex.at(q.getColumn(4).getInt64())];
            const std::string id = q.getColumn(0).getString();
            candidateIndex[{q.getColumn(4).getInt64(), id}] = static_cast<int>(c.candidates.size());
            c.candidates.push_back({id, q.getColumn(1).getString(), q.getColumn(2).getString(),
                                    q.getColumn(3).isNull() ? std::string() : q.getColumn(3).getString()});
        }
    }
    {
        SQLite::Statement q(db, "SELECT precinct_id, candidate_id, votes, election_id FROM precinct_results");
        while (q.executeStep()) {
            const std::int64_t contest = q.getColumn(3).getInt64();
            SourceContest &c = state.contests[contestIndex.at(contest)];
            const int k = candidateIndex.at({contest, q.getColumn(1).getString()});
            // Uses += so that repeated rows for the same precinct and candidate add up rather than
            // overwrite.
            c.votes[q.getColumn(0).getInt64()][k] += q.getColumn(2).getInt64();
        }
    }
    return state;
}

// Adds up to six contests (count is capped at 6), each copying the first contest's parties and
// moving its votes in a rotation. Contest k gives candidate i's votes to candidate (i+k+1) mod n,
// e.g. with n = 3 and k = 0: 0→1, 1→2, 2→0, so each derived contest has a different winner pattern
// but the same precinct totals.
void addDerivedContests(SourceState &state, int count) {
    static const char *const offices[] = {"Governor", "ATG", "SOS", "AUD", "TRE", "AGR"};
    const SourceContest president = state.contests.front(); // a copy: the list grows below
    for (int k = 0; k < count && k < 6; ++k) {
        SourceContest c;
        c.office = offices[k];
        for (const SourceCandidate &p : president.candidates) {
            // Derived candidates get ids such as "Governor-DEM", a generated name and no district.
            c.candidates.push_back({c.office + "-" + p.party, p.party + " " + c.office + " candidate", p.party, ""});
        }
        const int n = static_cast<int>(president.candidates.size());
        for (const auto &[precinct, byCandidate] : president.votes) {
            for (const auto &[candidate, votes] : byCandidate) c.votes[precinct][(candidate + k + 1) % n] += votes;
        }
        state.contests.push_back(std::move(c));
    }
}

// Builds a column name from "G", or "S" for a special contest, then "20", the office code, the
// party letter and three surname letters. Example: President, DEM, "Jane Q. Doe" gives "G20PRED" +
// "DOE" = "G20PREDDOE". For US House every candidate gets "CAN", so all candidates of one party
// share a column, e.g. "G20CONDCAN".
std::string vestColumn(const SourceContest &contest, const SourceCandidate &candidate) {
    std::string surname = "CAN";
    if (contest.office != "US House") {
        // The surname is the text after the last space, or the whole name if there is none; only
        // letters are kept, uppercased and padded with X, so "Li" becomes "LIX".
        std::string last = candidate.name.substr(candidate.name.find_last_of(' ') == std::string::npos ? 0 : candidate.name.find_last_of(' ') + 1);
        std::string letters;
        for (char c : last) {
            if (std::isalpha(static_cast<unsigned char>(c))) letters.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
        while (letters.size() < 3) letters.push_back('X');
        surname = letters.substr(0, 3);
    }
    return std::string(contest.special ? "S" : "G") + "20" + officeCode(contest.office) + partyLetter(candidate.party) + surname;
}

// Writes one feature per precinct with identity fields, and with withResults one vote column per
// distinct column name. Several (contest, candidate) pairs that map to the same name, after
// renameColumns, are summed into it.
void writeVectorFile(const SourceState &state, const std::string &path, const VectorOptions &options, bool withResults) {
    ensureGdal();
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName(options.driver.c_str());
    if (driver == nullptr) throw std::runtime_error("no GDAL driver " + options.driver);
    std::unique_ptr<GDALDataset, DatasetCloser> ds;
    // Append mode opens the existing file for update; GDAL picks its driver from the file, but the
    // named driver must still exist.
    if (options.append) {
        ds.reset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr));
    } else {
        // Otherwise any existing file is deleted first, so the dataset is always created fresh.
        std::filesystem::remove(path);
        ds.reset(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    }
    if (!ds) throw std::runtime_error("cannot create " + path + ": " + CPLGetLastErrorMsg());
    OGRSpatialReference wgs84, target;
    wgs84.importFromEPSG(4326);
    // Traditional GIS order keeps coordinates as longitude then latitude in both systems, matching
    // how the WKB is read.
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    target.importFromEPSG(options.epsg);
    target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> transform;
    // No transformation is made for EPSG 4326; geometries are then written exactly as read.
    if (options.epsg != 4326) transform.reset(OGRCreateCoordinateTransformation(&wgs84, &target));
    OGRLayer *layer = ds->CreateLayer(options.layerName.c_str(), &target, wkbMultiPolygon, nullptr);
    if (layer == nullptr) throw std::runtime_error("cannot create a layer in " + path);
    auto addField = [&](const char *name, OGRFieldType type) {
        OGRFieldDefn field(name, type);
        if (layer->CreateField(&field) != OGRERR_NONE) throw std::runtime_error(std::string("cannot create field ") + name);
    };
    addField("PRECINCTID", OFTInteger64);
    addField("NAME", OFTString);
    addField("COUNTY", OFTString);
    addField("COUNTYFP", options.countyAsReal ? OFTReal : OFTString);
    addField("CD", OFTInteger);
    // One column per contest and party (candidates of one party in a districted contest share it).
    std::vector<std::string> columns;
    // Runs parallel to columns: for each column, the (contest index, candidate index) pairs whose
    // votes it sums.
    std::vector<std::vector<std::pair<std::size_t, int>>> sourcesOfColumn; // (contest, candidate)
    if (withResults) {
        for (std::size_t c = 0; c < state.contests.size(); ++c) {
            const SourceContest &contest = state.contests[c];
            for (std::size_t k = 0; k < contest.candidates.size(); ++k) {
                std::string column = vestColumn(contest, contest.candidates[k]);
                // The rename is applied before the duplicate check, so two names renamed to the
                // same target share one column.
                if (auto renamed = options.renameColumns.find(column); renamed != options.renameColumns.end()) column = renamed->second;
                auto it = std::find(columns.begin(), columns.end(), column);
                if (it == columns.end()) {
                    columns.push_back(column);
                    sourcesOfColumn.emplace_back();
                    addField(column.c_str(), options.realVotes ? OFTReal : OFTInteger64);
                    it = columns.end() - 1;
                }
                sourcesOfColumn[static_cast<std::size_t>(it - columns.begin())].push_back({c, static_cast<int>(k)});
            }
        }
    }
    // One transaction for all features (a GeoPackage otherwise commits each one).
    const bool transaction = ds->StartTransaction() == OGRERR_NONE;
    for (const SourcePrecinct &p : state.precincts) {
        OGRFeatureUniquePtr feature(OGRFeature::CreateFeature(layer->GetLayerDefn()));
        feature->SetField("PRECINCTID", static_cast<GIntBig>(p.id));
        feature->SetField("NAME", p.name.c_str());
        feature->SetField("COUNTY", p.countyName.c_str());
        char fips[16];
        // The county id is padded to five digits, e.g. 6001 gives "06001"; the real variant keeps
        // only the last three digits, giving 1.0.
        std::snprintf(fips, sizeof fips, "%05lld", static_cast<long long>(p.county));
        if (options.countyAsReal) feature->SetField("COUNTYFP", static_cast<double>(p.county % 1000));
        else feature->SetField("COUNTYFP", fips);
        feature->SetField("CD", p.district);
        for (std::size_t col = 0; col < columns.size(); ++col) {
            std::int64_t votes = 0;
            for (const auto &[c, k] : sourcesOfColumn[col]) {
                const auto &byPrecinct = state.contests[c].votes;
                // A precinct with no votes for a source adds nothing, so its column is written as
                // 0.
                if (auto it = byPrecinct.find(p.id); it != byPrecinct.end()) {
                    if (auto v = it->second.find(k); v != it->second.end()) votes += v->second;
                }
            }
            if (options.realVotes) feature->SetField(columns[col].c_str(), static_cast<double>(votes));
            else feature->SetField(columns[col].c_str(), static_cast<GIntBig>(votes));
        }
        OGRGeometry *geometry = nullptr;
        if (OGRGeometryFactory::createFromWkb(p.wkb.data(), &wgs84, &geometry, p.wkb.size()) != OGRERR_NONE) {
            throw std::runtime_error("bad WKB in precinct " + std::to_string(p.id));
        }
        // forceToMultiPolygon takes ownership and may return a new object, matching the layer's
        // multipolygon type.
        geometry = OGRGeometryFactory::forceToMultiPolygon(geometry);
        if (transform && geometry->transform(transform.get()) != OGRERR_NONE) throw std::runtime_error("cannot reproject");
        // The feature takes ownership of the geometry, so it is not freed here.
        feature->SetGeometryDirectly(geometry);
        if (layer->CreateFeature(feature.get()) != OGRERR_NONE) throw std::runtime_error("cannot write a feature to " + path);
    }
    if (transaction && ds->CommitTransaction() != OGRERR_NONE) throw std::runtime_error("cannot commit " + path);
    // Closing the dataset first flushes all files to disk before the .prj is deleted.
    ds.reset();
    // Deleting the .prj sidecar leaves the file with no stored coordinate system.
    if (options.withoutCrs) {
        std::filesystem::path prj = path;
        prj.replace_extension(".prj");
        std::filesystem::remove(prj);
    }
}

// Always writes GeoJSON in WGS84, using only the first contest: GEOID is the precinct id as text,
// votes_dem and votes_rep sum candidates of those parties, and votes_total sums every candidate in
// the precinct.
void writeNytGeoJson(const SourceState &state, const std::string &path) {
    ensureGdal();
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("GeoJSON");
    std::filesystem::remove(path);
    std::unique_ptr<GDALDataset, DatasetCloser> ds(driver->Create(path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!ds) throw std::runtime_error("cannot create " + path);
    OGRSpatialReference wgs84;
    wgs84.importFromEPSG(4326);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRLayer *layer = ds->CreateLayer("precincts", &wgs84, wkbMultiPolygon, nullptr);
    for (const char *name : {"GEOID"}) {
        OGRFieldDefn field(name, OFTString);
        layer->CreateField(&field);
    }
    for (const char *name : {"votes_dem", "votes_rep", "votes_total"}) {
        OGRFieldDefn field(name, OFTInteger64);
        layer->CreateField(&field);
    }
    const SourceContest &president = state.contests.front();
    for (const SourcePrecinct &p : state.precincts) {
        std::int64_t dem = 0, rep = 0, total = 0;
        if (auto it = president.votes.find(p.id); it != president.votes.end()) {
            for (const auto &[k, v] : it->second) {
                total += v;
                // Party is checked per candidate, so several candidates of one party add into the
                // same total.
                if (president.candidates[static_cast<std::size_t>(k)].party == "DEM") dem += v;
                if (president.candidates[static_cast<std::size_t>(k)].party == "REP") rep += v;
            }
        }
        OGRFeatureUniquePtr feature(OGRFeature::CreateFeature(layer->GetLayerDefn()));
        feature->SetField("GEOID", std::to_string(p.id).c_str());
        feature->SetField("votes_dem", static_cast<GIntBig>(dem));
        feature->SetField("votes_rep", static_cast<GIntBig>(rep));
        feature->SetField("votes_total", static_cast<GIntBig>(total));
        OGRGeometry *geometry = nullptr;
        OGRGeometryFactory::createFromWkb(p.wkb.data(), &wgs84, &geometry, p.wkb.size());
        feature->SetGeometryDirectly(OGRGeometryFactory::forceToMultiPolygon(geometry));
        if (layer->CreateFeature(feature.get()) != OGRERR_NONE) throw std::runtime_error("cannot write " + path);
    }
}

namespace {

// Binary search over precincts sorted by id; returns nullptr when the id is absent.
const SourcePrecinct *precinctById(const SourceState &state, std::int64_t id) {
    auto it = std::lower_bound(state.precincts.begin(), state.precincts.end(), id, [](const SourcePrecinct &p, std::int64_t v) { return p.id < v; });
    return it != state.precincts.end() && it->id == id ? &*it : nullptr;
}

} // namespace

// Writes CRLF lines: one turnout row per precinct first, then one row per contest, precinct and
// candidate. Votes are split into election_day = votes/2 rounded down and absentee = the rest,
// e.g. 7 gives 3 and 4.
void writeOpenElectionsCsv(const SourceState &state, const std::string &path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "county,precinct,office,district,party,candidate,votes,election_day,absentee\r\n";
    for (const SourcePrecinct &p : state.precincts) {
        // Turnout rows as OpenElections files carry them; the importer skips them.
        out << csvField(p.countyName) << ',' << csvField(p.name) << ",Registered Voters,,,,1000,,\r\n";
    }
    for (const SourceContest &contest : state.contests) {
        if (contest.special) continue; // the format has no way to mark a special contest
        // Only the two federal offices are renamed; every other office is written unchanged.
        const std::string office = contest.office == "US Senate" ? "U.S. Senate" : contest.office == "US House" ? "U.S. House" : contest.office;
        for (const auto &[precinctId, byCandidate] : contest.votes) {
            const SourcePrecinct *p = precinctById(state, precinctId);
            for (const auto &[k, votes] : byCandidate) {
                const SourceCandidate &c = contest.candidates[static_cast<std::size_t>(k)];
                // District and party are written unquoted; a statewide candidate leaves district
                // empty.
                out << csvField(p->countyName) << ',' << csvField(p->name) << ',' << csvField(office) << ',' << c.district << ','
                    << c.party << ',' << csvField(c.name) << ',' << votes << ',' << votes / 2 << ',' << votes - votes / 2 << "\r\n";
            }
        }
    }
    // A failed write sets the stream's state and keeps it set, so one check after all output
    // catches any failure.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Writes LF lines, two rows per contest, precinct and candidate (ELECTION DAY and ABSENTEE) that
// sum to the votes, e.g. 7 gives 2 and 5, plus a final row for another state.
void writeMedslCsv(const SourceState &state, const std::string &path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "precinct,office,party_detailed,party_simplified,mode,votes,county_name,county_fips,jurisdiction_name,candidate,district,"
           "dataverse,year,stage,state,special,writein,state_po,state_fips,state_cf,state_ic,date,readme_check,magnitude\n";
    for (const SourceContest &contest : state.contests) {
        // The three federal offices get fixed names; any other office is uppercased.
        const std::string office = contest.office == "President" ? "US PRESIDENT" : contest.office == "US Senate" ? "US SENATE"
                                   : contest.office == "US House"  ? "US HOUSE"
                                                                   : upper(contest.office);
        for (const auto &[precinctId, byCandidate] : contest.votes) {
            const SourcePrecinct *p = precinctById(state, precinctId);
            for (const auto &[k, votes] : byCandidate) {
                const SourceCandidate &c = contest.candidates[static_cast<std::size_t>(k)];
                // Parties other than DEM, REP and LIB, including GRN and IND, become OTHER.
                const std::string simplified = c.party == "DEM" ? "DEMOCRAT" : c.party == "REP" ? "REPUBLICAN" : c.party == "LIB" ? "LIBERTARIAN" : "OTHER";
                char district[16] = "STATEWIDE";
                // A district is padded to three digits, e.g. "7" becomes "007"; an empty district
                // keeps STATEWIDE.
                if (!c.district.empty()) std::snprintf(district, sizeof district, "%03d", std::stoi(c.district));
                // Two vote modes per candidate and precinct; the importer sums them.
                const std::int64_t modes[2] = {votes / 3, votes - votes / 3};
                const char *modeNames[2] = {"ELECTION DAY", "ABSENTEE"};
                for (int m = 0; m < 2; ++m) {
                    out << csvField(p->name) << ',' << csvField(office) << ",," << simplified << ',' << modeNames[m] << ',' << modes[m] << ','
                        << csvField(upper(p->countyName)) << ",,," << csvField(upper(c.name)) << ',' << district << ",,2020,GEN,,"
                        << (contest.special ? "TRUE" : "FALSE") << ",FALSE," << state.code << ",,,,2020-11-03,FALSE,1\n";
                }
            }
        }
    }
    // A row of another state, which the importer must ignore.
    out << "\"X\",\"US PRESIDENT\",,DEMOCRAT,TOTAL,5,\"ELSEWHERE\",,,\"SOMEONE\",STATEWIDE,,2020,GEN,,FALSE,FALSE,ZZ,,,,2020-11-03,FALSE,1\n";
    // Checked once at the end, because the stream's failure state persists from any earlier failed
    // write.
    if (!out) throw std::runtime_error("cannot write " + path);
}

} // namespace ballotra::importer::fixture
