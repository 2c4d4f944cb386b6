/*
 * Inspects a set of input files before an import and reports, as ordered JSON, what each one holds
 * and which format the set looks like. Each path is first sorted into a results table (by
 * extension, or a zip that vectorLayers refuses) or a vector file. A table has only its header
 * read; a vector file is read whole, for its fields, its feature count and one point inside each
 * geometry. formatOfColumns matches the column names against the MEDSL and OpenElections headers,
 * the NYT columns or the VEST naming pattern. The points from every file are then matched against
 * the atlas to find the state holding most of them, and describeInspection turns the same JSON
 * into readable lines.
 */
#include "inspection.h"

#include "csv_table.h"
#include "formats.h"
#include "geometry_ops.h"
#include "regions.h"
#include "state_catalog.h"
#include "topo_atlas.h"
#include "vector_source.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>

namespace ballotra::importer {

namespace {

using Json = nlohmann::ordered_json;

std::string lowerText(std::string text) {
    // Each byte goes through unsigned char so that bytes above 127 never reach tolower as negative
    // values; the text is taken by value and returned lowered.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isTableFile(const std::string &path) {
    const std::string lower = lowerText(path);
    auto ends = [&](const char *tail) {
        const std::string t(tail);
        // The size test keeps compare from starting before the text when the path is shorter than
        // the tail.
        return lower.size() >= t.size() && lower.compare(lower.size() - t.size(), t.size(), t) == 0;
    };
    // The match ignores case, so "Results.CSV" and "returns.TAB" both count as tables.
    if (ends(".csv") || ends(".tab") || ends(".txt")) return true;
    if (!ends(".zip")) return false;
    // A zip is a results table when it holds a CSV and no shapefile.
    try {
        (void)vectorLayers(path);
        return false;
    } catch (const ImportError &) {
        // Any ImportError from vectorLayers marks the zip a table; csvHeader then reads it, and
        // its own failure becomes the file's "error" in inspectFiles.
        return true;
    }
}

// The header of a CSV file without reading all of it (a zip's CSV is read whole).
std::vector<std::string> csvHeader(const std::string &path, long &rows) {
    // Stays -1 for a plain CSV, because only its first block is read, so inspectFiles writes no
    // "rows" for it.
    rows = -1;
    if (lowerText(path).size() > 4 && lowerText(path).compare(lowerText(path).size() - 4, 4, ".zip") == 0) {
        const CsvTable t = readResultsTable(path);
        rows = static_cast<long>(t.rows.size());
        return t.header;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ImportError(path + ": cannot read");
    // At most 65536 bytes are read; the header must end within them.
    std::string head(1 << 16, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (head.empty()) throw ImportError(path + ": the file is empty");
    // With no newline in the block, end is npos and substr takes the whole block as the header
    // line.
    std::size_t end = head.find('\n');
    return parseCsv(head.substr(0, end), path).header;
}

} // namespace

std::string formatOfColumns(const std::vector<std::string> &columns, bool table) {
    std::set<std::string> names;
    // Names are trimmed and lowered before matching, so " Votes" still counts as "votes".
    for (const std::string &c : columns) names.insert(lowerText(trimmed(c)));
    auto has = [&](std::initializer_list<const char *> wanted) {
        return std::all_of(wanted.begin(), wanted.end(), [&](const char *w) { return names.count(w) != 0; });
    };
    if (table) {
        // MEDSL is tried first; its header uses county_name, so it is told apart by state_po and
        // county_name.
        if (has({"state_po", "county_name", "precinct", "office", "candidate", "votes"})) return "medsl";
        if (has({"county", "precinct", "office", "candidate", "votes"})) return "openelections";
        // A table without a county column still counts as OpenElections; the join can then use the
        // precinct alone.
        if (has({"precinct", "office", "candidate", "votes"})) return "openelections";
        return "";
    }
    // NYT needs only the three vote columns; GEOID is not checked.
    if (has({"votes_dem", "votes_rep", "votes_total"})) return "nyt";
    // G20PREDBID: election type, year, office, party letter, candidate.
    auto isVest = [](const std::string &name) {
        // Ten characters, checked after uppercasing: "g20predbid" becomes "G20PREDBID": G is a
        // type letter, 2 and 0 are digits, PRE is letters or digits, D is a letter, BID is letters
        // or digits, so it passes. Unlike the names set, these are the untrimmed names.
        if (name.size() != 10) return false;
        auto upperOrDigit = [](char c) { return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)); };
        std::string u = name;
        std::transform(u.begin(), u.end(), u.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
        return std::string("GSPR").find(u[0]) != std::string::npos && std::isdigit(static_cast<unsigned char>(u[1])) &&
               std::isdigit(static_cast<unsigned char>(u[2])) && upperOrDigit(u[3]) && upperOrDigit(u[4]) && upperOrDigit(u[5]) &&
               std::isupper(static_cast<unsigned char>(u[6])) && upperOrDigit(u[7]) && upperOrDigit(u[8]) && upperOrDigit(u[9]);
    };
    for (const std::string &c : columns) {
        // One matching column is enough to call the file VEST.
        if (isVest(c)) return "vest";
    }
    return "";
}

Json inspectFiles(const std::vector<std::string> &paths, const std::string &layer, const std::string &sourceCrs, const std::string &atlasPath) {
    Json out;
    out["files"] = Json::array();
    std::vector<Point> centres;
    std::set<std::string> vectorFormats;
    bool anyTable = false, anyVector = false;
    std::string tableFormat;
    // One GEOS context serves every read, every point inside a geometry and the state lookup.
    GeosContext geos;
    for (const std::string &path : paths) {
        Json file = {{"file", path}};
        try {
            if (isTableFile(path)) {
                anyTable = true;
                long rows = -1;
                const std::vector<std::string> header = csvHeader(path, rows);
                file["kind"] = "table";
                Json fields = Json::array();
                for (const std::string &h : header) fields.push_back({{"name", h}, {"numeric", false}});
                file["fields"] = fields;
                if (rows >= 0) file["rows"] = rows;
                const std::string f = formatOfColumns(header, true);
                file["format"] = f;
                file["recognised"] = f == "medsl" ? "MEDSL precinct returns (state_po, county_name, precinct, office, candidate, votes)"
                                     : f == "openelections" ? "OpenElections precinct results (county, precinct, office, candidate, votes)"
                                                            : "a table this program does not know";
                // The last recognised table sets the format; an unrecognised table leaves it as it
                // was.
                if (!f.empty()) tableFormat = f;
            } else {
                anyVector = true;
                file["kind"] = "vector";
                const std::vector<std::string> layers = vectorLayers(path);
                file["layers"] = layers;
                // A file with several layers and no --layer is not read; it is pushed here because
                // continue skips the push at the loop's end.
                if (layers.size() > 1 && layer.empty()) {
                    file["error"] = "holds " + std::to_string(layers.size()) + " layers; pick one";
                    out["files"].push_back(file);
                    continue;
                }
                VectorReadOptions options;
                options.layer = layer;
                options.sourceCrs = sourceCrs;
                // A local report: refusals during the read do not throw, and only the first of
                // them is kept, as the file's error.
                ImportReport report;
                const VectorTable table = readVectorFile(path, options, geos, report);
                Json fields = Json::array();
                for (std::size_t i = 0; i < table.fieldNames.size(); ++i) {
                    // numericFields runs parallel to fieldNames, one flag per field.
                    fields.push_back({{"name", table.fieldNames[i]}, {"numeric", static_cast<bool>(table.numericFields[i])}});
                }
                file["fields"] = fields;
                file["features"] = table.features.size();
                for (const VectorFeature &f : table.features) {
                    // Features without geometry give no point, so "precincts" can be fewer than
                    // the features.
                    if (f.geometry) centres.push_back(pointInside(geos, f.geometry.get()));
                }
                const std::string f = formatOfColumns(table.fieldNames, false);
                file["format"] = f.empty() ? "columns" : f;
                file["recognised"] = f == "vest"  ? "VEST precinct results (columns like G20PREDBID)"
                                     : f == "nyt" ? "NYT precinct results (GEOID, votes_dem, votes_rep, votes_total)"
                                                  : "precinct boundaries; map its numeric columns to candidates, or join a results table";
                vectorFormats.insert(file["format"].get<std::string>());
                // The file keeps its fields, features and format beside the error, and its points
                // still count toward the state.
                if (report.refusalCount() > 0) file["error"] = report.refusals().front();
            }
        } catch (const std::exception &e) {
            // The keys written before the throw stay in the entry next to the error.
            file["error"] = e.what();
        }
        out["files"].push_back(file);
    }
    // The format of the whole set: a results table with boundaries is a join.
    std::string format;
    // A table format wins when any table was recognised; with no tables, the vector files must all
    // share one format. A VEST file with a "columns" file gives "", as does an unrecognised table.
    if (anyTable && !tableFormat.empty()) format = tableFormat;
    else if (!anyTable && vectorFormats.size() == 1) format = *vectorFormats.begin();
    out["format"] = format;
    // True for any table plus any vector file, whatever their formats.
    out["joined"] = anyTable && anyVector;
    out["precincts"] = centres.size();
    // These defaults keep the keys present for describeInspection, which reads them without
    // checking.
    out["state"] = "";
    out["stateName"] = "";
    out["stateShare"] = 0.0;
    // The state is looked up only when some precinct has a point and an atlas path is given.
    if (!centres.empty() && !atlasPath.empty()) {
        try {
            const sample::Atlas atlas = sample::readAtlas(atlasPath);
            const auto [code, count] = stateOfMost(geos, atlas, centres);
            if (!code.empty()) {
                out["state"] = code;
                char id[3];
                // %02d pads the state's FIPS number to two digits (6 gives "06") before it is
                // compared with each atlas state's id; id holds two digits and the terminator.
                std::snprintf(id, sizeof id, "%02d", sample::stateByCode(code).fips);
                for (const sample::AtlasFeature &s : atlas.states) {
                    if (s.id == id) out["stateName"] = s.name;
                }
                // Share of all the points that lie in that state: 950 of 1000 gives 0.95.
                out["stateShare"] = double(count) / double(centres.size());
            }
        } catch (const std::exception &) {
        }
    }
    return out;
}

std::string describeInspection(const Json &inspection) {
    std::string text;
    for (const Json &f : inspection["files"]) {
        text += f["file"].get<std::string>() + ":\n";
        // Layers are listed only for a file with more than one, which also covers the file refused
        // for lacking --layer.
        if (f.contains("layers") && f["layers"].size() > 1) {
            std::string list;
            for (const Json &l : f["layers"]) list += (list.empty() ? "" : ", ") + l.get<std::string>();
            text += "  layers: " + list + "\n";
        }
        if (f.contains("error")) {
            text += "  cannot be used: " + f["error"].get<std::string>() + "\n";
            // A file with an error shows only its layers and the reason; its fields and features
            // are skipped.
            continue;
        }
        if (f.contains("recognised")) text += "  " + f["recognised"].get<std::string>() + "\n";
        if (f.contains("features")) text += "  " + std::to_string(f["features"].get<long>()) + " features\n";
        if (f.contains("fields")) {
            std::string list;
            // Numeric fields are marked " (number)"; table fields never are, since only their
            // header is read.
            for (const Json &field : f["fields"]) list += (list.empty() ? "" : ", ") + field["name"].get<std::string>() + (field["numeric"].get<bool>() ? " (number)" : "");
            text += "  fields: " + list + "\n";
        }
    }
    if (!inspection["state"].get<std::string>().empty()) {
        char share[32];
        // %.0f rounds the share to a whole percent: 0.954 prints as "95%".
        std::snprintf(share, sizeof share, "%.0f%%", inspection["stateShare"].get<double>() * 100);
        text += "The precincts lie in " + inspection["stateName"].get<std::string>() + " (" + inspection["state"].get<std::string>() + ", " + share + " of them).\n";
    }
    // No format line when the set as a whole matched no single format.
    if (!inspection["format"].get<std::string>().empty()) text += "Format: " + inspection["format"].get<std::string>() + "\n";
    return text;
}

} // namespace ballotra::importer
