/*
 * Decides which county and congressional district each imported precinct belongs to, and builds
 * the outlines of counties, districts and the state. A precinct's county comes from its county
 * value, its results' county hint, or its centre tested against the state's Census county outlines
 * in the atlas. Its district comes from a district field or from the polygons of a district file,
 * and districtIdentity turns each value into an id of the form fips*100+n. checkPrecinctsInState
 * refuses an import whose precinct centres mostly fall outside the named state.
 * buildRegionBoundaries indexes by each precinct's county, so counties must be assigned before it
 * runs.
 */
#include "regions.h"

#include "geometry_ops.h"

#include "state_catalog.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <exception>
#include <optional>
#include <thread>

namespace ballotra::importer {

namespace {

// True only for a non-empty run of characters std::isdigit accepts. Rejecting the empty string
// lets integerText treat ".0" as not a number.
bool allDigits(const std::string &text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// "Adams County" and "adams" name the same county; so do "St. Louis city" and "st louis city".
std::string countyKey(const std::string &name) {
    // Cuts at most one suffix: the first in list order that the name ends with, and only if some
    // text remains before it. For example, "adams county" loses " county" and becomes "adams". A
    // name that is exactly " county" is kept whole, because its size does not exceed the suffix.
    std::string f = folded(name);
    static const char *const suffixes[] = {" county", " parish", " borough", " census area", " city and borough", " municipality"};
    for (const char *suffix : suffixes) {
        const std::string s(suffix);
        if (f.size() > s.size() && f.compare(f.size() - s.size(), s.size(), s) == 0) {
            f.erase(f.size() - s.size());
            break;
        }
    }
    std::string out;
    // Apostrophes are dropped along with dots, so "o'brien" and "obrien" give the same key.
    for (char c : f) {
        if (c != '.' && c != '\'') out.push_back(c);
    }
    return out;
}

// One Census county of the state, held together with its GEOS geometry, a prepared form for fast
// point tests, and its bounding box for a cheap pre-check. The feature points into the atlas, so
// the atlas must outlive these records.
struct AtlasCounty {
    const sample::AtlasFeature *feature;
    GeosContext::Geom geometry;
    GeosContext::Prepared prepared;
    sample::Box box;
};

// Keeps atlas counties whose id has five characters and starts with the two-digit state FIPS,
// skipping any with no shape. For example, fips 6 gives prefix "06" and keeps "06037".
std::vector<AtlasCounty> atlasCountiesOf(GeosContext &geos, const sample::Atlas &atlas, int fips) {
    char prefix[3];
    std::snprintf(prefix, sizeof prefix, "%02d", fips);
    std::vector<AtlasCounty> counties;
    for (const sample::AtlasFeature &c : atlas.counties) {
        if (c.id.size() != 5 || c.id.compare(0, 2, prefix) != 0 || c.shape.empty()) continue;
        AtlasCounty county{&c, geos.multiPolygon(c.shape), {}, sample::boundsOf(c.shape)};
        county.prepared = geos.prepare(county.geometry.get());
        counties.push_back(std::move(county));
    }
    // Sorting by id makes the index order independent of atlas order. It therefore also fixes
    // which county countyAt picks for a centre lying on a shared border.
    std::sort(counties.begin(), counties.end(), [](const AtlasCounty &a, const AtlasCounty &b) { return a.feature->id < b.feature->id; });
    return counties;
}

// The atlas county that holds the point, else the nearest one; -1 when the state has none.
int countyAt(GeosContext &geos, const std::vector<AtlasCounty> &counties, const Point &p, bool &outside) {
    outside = false;
    const GeosContext::Geom point = geos.point(p);
    for (std::size_t i = 0; i < counties.size(); ++i) {
        // The box test skips the GEOS call for counties that cannot hold the point. Because the
        // test is intersects rather than contains, a centre exactly on a border goes to the county
        // with the lower id.
        if (counties[i].box.contains(p) && GEOSPreparedIntersects_r(geos.handle(), counties[i].prepared.get(), point.get()) == 1) {
            return static_cast<int>(i);
        }
    }
    // Reached only when no outline holds the point. On equal distances, the strict less-than keeps
    // the earlier, lower-id county.
    outside = true;
    int best = -1;
    double bestDistance = 0;
    for (std::size_t i = 0; i < counties.size(); ++i) {
        double d = 0;
        // A distance call that does not return 1 just leaves that county out of the comparison.
        if (GEOSDistance_r(geos.handle(), counties[i].geometry.get(), point.get(), &d) == 1 && (best < 0 || d < bestDistance)) {
            best = static_cast<int>(i);
            bestDistance = d;
        }
    }
    return best;
}

} // namespace

RegionIdentity districtIdentity(int fips, const std::string &value, int ordinal) {
    const std::string v = trimmed(value);
    const std::string f = folded(v);
    // Every at-large spelling gives id fips*100. For fips 42 that is 4200, named "At-Large" with
    // number "0".
    if (f == "al" || f == "at-large" || f == "at large" || f == "atlarge") return {fips * 100LL, "At-Large", "0"};
    std::size_t end = v.size();
    std::size_t begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(v[begin - 1]))) --begin;
    // Only trailing digits count, and at most four of them. So "PA-03" yields 3 and id 4203 for
    // fips 42, while a value with no trailing digits or more than four falls through to the text
    // case.
    if (begin < end && end - begin <= 4) {
        const int n = std::stoi(v.substr(begin));
        // "0" and "00" are at-large too.
        if (n == 0) return {fips * 100LL, "At-Large", "0"};
        // Numbers 1 to 49 map straight onto fips*100+n. Numbers of 50 or more would land in the
        // range used for text values, so they are treated as text.
        if (n < 50) return {fips * 100LL + n, "District " + std::to_string(n), std::to_string(n)};
    }
    // Anything else gets fips*100+50+ordinal and keeps its own text as both name and number. For
    // example, the third distinct text value in fips 6 has ordinal 2 and gets id 652.
    return {fips * 100LL + 50 + ordinal, v, v};
}

namespace {

// "173", "173.0", "173.000000" → "173"; anything else "".
std::string integerText(const std::string &value) {
    const std::size_t dot = value.find('.');
    const std::string whole = value.substr(0, dot);
    // An empty whole part, a sign or any other character makes the value non-numeric, as with "-3"
    // or ".5".
    if (!allDigits(whole)) return "";
    if (dot != std::string::npos) {
        const std::string fraction = value.substr(dot + 1);
        // Only zeros may follow the dot. So "173.5" gives "", while "173." keeps "173" because an
        // empty fraction passes all_of.
        if (!std::all_of(fraction.begin(), fraction.end(), [](char c) { return c == '0'; })) return "";
    }
    return whole;
}

// The atlas county a county value names, or -1.
int countyOfValue(const std::vector<AtlasCounty> &counties, int stateFips, const std::string &value) {
    std::int64_t id = -1;
    const std::string digits = integerText(value);
    if (!digits.empty()) {
        // More than six digits cannot be a state+county code, and this check also keeps std::stoll
        // within range.
        if (digits.size() > 6) return -1;
        const std::int64_t n = std::stoll(digits);
        // Up to three digits is a county code within the state: "37" in fips 6 becomes 6037. Four
        // to six digits must carry this state's code, since 6037/1000 = 6; a code for another
        // state returns -1 without trying names.
        if (digits.size() <= 3) id = stateFips * 1000LL + n;
        else if (n / 1000 == stateFips) id = n;
        else return -1;
        char text[24];
        // Zero-padding to five digits matches the atlas ids, so 6037 is looked up as "06037".
        std::snprintf(text, sizeof text, "%05lld", static_cast<long long>(id));
        for (std::size_t i = 0; i < counties.size(); ++i) {
            if (counties[i].feature->id == text) return static_cast<int>(i);
        }
        return -1;
    }
    // Only a value with no integer reading is compared by countyKey. The first county in id order
    // with an equal key wins.
    const std::string wanted = countyKey(value);
    for (std::size_t i = 0; i < counties.size(); ++i) {
        if (countyKey(counties[i].feature->name) == wanted) return static_cast<int>(i);
    }
    return -1;
}

// The atlas state whose id is the two-digit FIPS, or null when the atlas has none.
const sample::AtlasFeature *atlasState(const sample::Atlas &atlas, int fips) {
    char id[3];
    std::snprintf(id, sizeof id, "%02d", fips);
    for (const sample::AtlasFeature &s : atlas.states) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

} // namespace

void assignCounties(GeosContext &geos, const sample::Atlas &atlas, ImportedState &state, bool fromField, ImportReport &report) {
    const std::vector<AtlasCounty> atlasCounties = atlasCountiesOf(geos, atlas, state.fips);
    // Without county outlines no precinct could be placed by its centre, so the import stops here.
    if (atlasCounties.empty()) throw ImportError("no county outlines for state " + state.code + " in the Census outlines");
    // Maps a five-digit county id to its index in state.counties. Regions are created only when
    // some precinct first reaches them, and in that order, so each county appears once.
    std::map<std::int64_t, int> regionById;
    auto regionFor = [&](int atlasIndex) {
        const sample::AtlasFeature &f = *atlasCounties[static_cast<std::size_t>(atlasIndex)].feature;
        const std::int64_t id = std::stoll(f.id);
        if (auto it = regionById.find(id); it != regionById.end()) return it->second;
        state.counties.push_back({id, f.name, {}, {}});
        const int index = static_cast<int>(state.counties.size()) - 1;
        regionById[id] = index;
        return index;
    };
    int outsideCount = 0;
    // Placement by centre. Precincts whose centre lies in no outline are counted for the report.
    auto byCentre = [&](const ImportedPrecinct &p) {
        bool outside = false;
        const int c = countyAt(geos, atlasCounties, p.centre, outside);
        if (outside) ++outsideCount;
        return regionFor(c);
    };
    std::map<std::string, int> atlasByValue; // folded value → atlas index or -1
    auto lookUp = [&](const std::string &value) {
        const std::string key = folded(value);
        auto it = atlasByValue.find(key);
        // Each distinct folded value is resolved once. Misses are cached as -1 too, so a repeated
        // bad value does not repeat the search.
        if (it == atlasByValue.end()) it = atlasByValue.emplace(key, countyOfValue(atlasCounties, state.fips, value)).first;
        return it->second;
    };
    int emptyValues = 0, byHint = 0;
    long unmatched = 0;
    std::vector<std::string> unmatchedExamples;
    for (ImportedPrecinct &p : state.precincts) {
        throwIfCancelled();
        if (fromField) {
            const std::string value = trimmed(p.countyValue);
            if (value.empty()) {
                ++emptyValues;
            } else if (const int c = lookUp(value); c >= 0) {
                p.county = regionFor(c);
                continue;
            } else {
                // Every unmatched precinct is counted, but only the first five are kept as
                // examples, each with where it comes from.
                if (unmatched++ < 5) unmatchedExamples.push_back("\"" + value + "\" (" + p.where + ")");
            }
        } else if (!p.countyHint.empty()) {
            // The results' county name is used only when there is no county field. A hint that
            // names no county falls through to placement by centre.
            if (const int c = lookUp(p.countyHint); c >= 0) {
                p.county = regionFor(c);
                ++byHint;
                continue;
            }
        }
        // Reached for an empty field value, an unmatched value, a missing hint, or a hint that
        // names no county of the state.
        p.county = byCentre(p);
    }
    if (unmatched > 0) {
        std::string list;
        for (const std::string &e : unmatchedExamples) list += (list.empty() ? "" : ", ") + e;
        // The trailing ", ..." marks that more than the five quoted examples exist.
        report.note(withCommas(unmatched) + " precinct(s) have a county value that names no county of " + state.name + " (" + list +
                    (unmatched > 5 ? ", ..." : "") + "); each was placed by its centre");
    }
    if (byHint > 0) report.note(withCommas(byHint) + " precinct(s) placed in the county the results name");
    if (outsideCount > 0) {
        report.note(withCommas(outsideCount) + " precinct(s) have their centre outside every county of " + state.name +
                    "; each was put in the nearest county");
    }
    if (emptyValues > 0) {
        report.note(withCommas(emptyValues) + " precinct(s) have an empty county field; their county was taken from their centre");
    }
}

std::pair<std::string, int> stateOfMost(GeosContext &geos, const sample::Atlas &atlas, const std::vector<Point> &points) {
    std::map<std::string, int> counts;
    // Each state is tested only against the points inside its bounding box. Its GEOS geometry is
    // built only when at least one point falls in that box.
    for (const sample::AtlasFeature &s : atlas.states) {
        if (s.shape.empty()) continue;
        const sample::Box box = sample::boundsOf(s.shape);
        std::vector<const Point *> inBox;
        for (const Point &p : points) {
            if (box.contains(p)) inBox.push_back(&p);
        }
        if (inBox.empty()) continue;
        const GeosContext::Geom shape = geos.multiPolygon(s.shape);
        const GeosContext::Prepared prepared = geos.prepare(shape.get());
        int n = 0;
        for (const Point *p : inBox) {
            const GeosContext::Geom point = geos.point(*p);
            if (GEOSPreparedIntersects_r(geos.handle(), prepared.get(), point.get()) == 1) ++n;
        }
        if (n > 0) counts[s.id] = n;
    }
    std::string best;
    int most = 0;
    // On a tie the lowest state id wins, since std::map iterates in key order and only a strictly
    // larger count replaces the current best.
    for (const auto &[id, n] : counts) {
        if (n > most) {
            best = id;
            most = n;
        }
    }
    if (best.empty()) return {"", 0};
    for (const sample::StateFacts &f : sample::allStates()) {
        // Maps the winning atlas id back to a postal code through the state catalogue, by numeric
        // FIPS.
        if (f.fips == std::stoi(best)) return {f.code, most};
    }
    return {"", 0};
}

void checkPrecinctsInState(GeosContext &geos, const sample::Atlas &atlas, const ImportedState &state) {
    const sample::AtlasFeature *outline = atlasState(atlas, state.fips);
    // With no outline or no precincts there is nothing to check, and the import goes on.
    if (outline == nullptr || outline->shape.empty() || state.precincts.empty()) return;
    const GeosContext::Geom shape = geos.multiPolygon(outline->shape);
    const GeosContext::Prepared prepared = geos.prepare(shape.get());
    const sample::Box box = sample::boundsOf(outline->shape);
    std::vector<Point> outside;
    for (const ImportedPrecinct &p : state.precincts) {
        // A centre outside the bounding box counts as outside without a GEOS test.
        if (box.contains(p.centre)) {
            const GeosContext::Geom point = geos.point(p.centre);
            if (GEOSPreparedIntersects_r(geos.handle(), prepared.get(), point.get()) == 1) continue;
        }
        outside.push_back(p.centre);
    }
    const std::size_t total = state.precincts.size();
    // Up to 5% outside is allowed. With 1,000 precincts, 50 outside passes (5000 <= 5000) and 51
    // refuses.
    if (outside.size() * 100 <= total * 5) return;
    const auto [code, count] = stateOfMost(geos, atlas, outside);
    const std::string all = withCommas(static_cast<std::int64_t>(total));
    if (!code.empty()) {
        std::string name = code;
        for (const sample::AtlasFeature &s : atlas.states) {
            // Finds the atlas display name of the suspected state. Without a match the postal code
            // serves as the name.
            if (std::stoi(s.id) == sample::stateByCode(code).fips) name = s.name;
        }
        throw ImportError(withCommas(count) + " of " + all + " precincts lie in " + name + ", not " + state.name +
                          "; check --state (" + code + "?)");
    }
    // No state holds any of the outside centres. That points at the coordinates or their reference
    // system rather than at a wrong state.
    throw ImportError(withCommas(static_cast<std::int64_t>(outside.size())) + " of " + all + " precinct centres lie outside " + state.name +
                      " and every other state; check --state and the coordinate reference system (--source-crs)");
}

void assignDistrictsFromField(ImportedState &state) {
    // byValue caches each folded value's district index. byId merges different values that map to
    // one id.
    std::map<std::string, int> byValue;
    std::map<std::int64_t, int> byId;
    int ordinal = 0;
    for (ImportedPrecinct &p : state.precincts) {
        const std::string value = trimmed(p.districtValue);
        // A precinct with an empty value keeps whatever district it already had.
        if (value.empty()) continue;
        const std::string key = folded(value);
        if (auto it = byValue.find(key); it != byValue.end()) {
            p.district = it->second;
            continue;
        }
        RegionIdentity identity = districtIdentity(state.fips, value, ordinal);
        // The ordinal advances only for values given a text id. Numbered districts therefore do
        // not shift the ids of later text values.
        if (identity.id >= state.fips * 100LL + 50) ++ordinal;
        int index = -1;
        if (auto it = byId.find(identity.id); it != byId.end()) {
            index = it->second; // "3" and "03" are the same district
        } else {
            state.districts.push_back({identity.id, identity.name, {}, identity.number});
            index = static_cast<int>(state.districts.size()) - 1;
            byId[identity.id] = index;
        }
        byValue[key] = index;
        p.district = index;
    }
}

void assignDistrictsFromFile(GeosContext &geos, ImportedState &state, VectorTable districts, ImportReport &report) {
    int nameField = -1;
    // The first of these field names present in the table, matched case-insensitively, names each
    // district. With none of them present, the feature number does.
    for (const char *candidate : {"district", "cd", "cd118fp", "cd117fp", "cd116fp", "cd115fp", "cdfp", "namelsad", "name", "id"}) {
        nameField = districts.fieldIndex(candidate);
        if (nameField >= 0) break;
    }
    std::vector<GeosContext::Prepared> prepared;
    std::vector<int> regionOf;
    int ordinal = 0;
    for (VectorFeature &f : districts.features) {
        // Features without geometry are skipped and do not use up an ordinal.
        if (!f.geometry) continue;
        const std::string value = nameField >= 0 ? f.values[static_cast<std::size_t>(nameField)] : std::to_string(f.number);
        RegionIdentity identity = districtIdentity(state.fips, value.empty() ? std::to_string(f.number) : value, ordinal);
        if (identity.id >= state.fips * 100LL + 50) ++ordinal;
        // Scans the districts already added. A repeated id, as with "3" and "03", is refused here,
        // whereas a district field merges the two.
        for (const ImportedRegion &existing : state.districts) {
            if (existing.id == identity.id) {
                throw ImportError(districts.file + ": feature " + std::to_string(f.number) + ": district \"" + value +
                                  "\" appears twice");
            }
        }
        // Preparing before the move works because moving the owning handle keeps the geometry at
        // the same address.
        prepared.push_back(geos.prepare(f.geometry.get()));
        state.districts.push_back({identity.id, identity.name, std::move(f.geometry), identity.number});
        // regionOf maps each prepared polygon to its index in state.districts, which differ when
        // the list was not empty at the start.
        regionOf.push_back(static_cast<int>(state.districts.size()) - 1);
    }
    if (state.districts.empty()) throw ImportError(districts.file + ": no district polygons");
    int outside = 0;
    for (ImportedPrecinct &p : state.precincts) {
        const GeosContext::Geom point = geos.point(p.centre);
        // Stops at the first district in file order that holds the centre. A precinct whose
        // district is already set keeps it.
        for (std::size_t i = 0; i < prepared.size() && p.district < 0; ++i) {
            if (GEOSPreparedIntersects_r(geos.handle(), prepared[i].get(), point.get()) == 1) p.district = regionOf[i];
        }
        if (p.district >= 0) continue;
        double best = 0;
        for (std::size_t i = 0; i < state.districts.size(); ++i) {
            double d = 0;
            // A centre in no district goes to the district whose boundary is nearest. Distance
            // calls that fail are ignored.
            if (GEOSDistance_r(geos.handle(), state.districts[i].boundary.get(), point.get(), &d) == 1 && (p.district < 0 || d < best)) {
                p.district = static_cast<int>(i);
                best = d;
            }
        }
        ++outside;
    }
    if (outside > 0) {
        report.note(districts.file + ": " + std::to_string(outside) + " precinct(s) have their centre outside every district; each was put in the nearest one");
    }
}

void buildRegionBoundaries(GeosContext &geos, const sample::Atlas &atlas, ImportedState &state, bool countiesFromField) {
    // Counties from the Census outlines keep those outlines; counties made from a field, and
    // districts made from a field, are the outlines of their precincts, and the state is the
    // outline of its counties (or of all precincts). Outlines come from the precincts' shared
    // edges; only a group whose edges do not match exactly takes the general union.
    std::vector<sample::MultiPolygon> shapes(state.precincts.size());
    // Groups precinct indices by county and by district, for building outlines from members.
    std::vector<std::vector<int>> byCounty(state.counties.size()), byDistrict(state.districts.size());
    for (std::size_t i = 0; i < state.precincts.size(); ++i) {
        const ImportedPrecinct &p = state.precincts[i];
        if (!p.shape.empty()) {
            // The precinct's rings are taken by move and handed back to each precinct as the last
            // step.
            shapes[i] = std::move(state.precincts[i].shape);
        } else {
            // A precinct without stored rings gets them from its GEOS boundary, with orientation
            // normalised to match.
            shapes[i] = geos.polygonsOf(p.boundary.get());
            sample::normaliseOrientation(shapes[i]);
        }
        // Every precinct must hold a county index within state.counties. A district is optional
        // (negative means none).
        byCounty[static_cast<std::size_t>(p.county)].push_back(static_cast<int>(i));
        if (p.district >= 0) byDistrict[static_cast<std::size_t>(p.district)].push_back(static_cast<int>(i));
    }
    // The outline of some precincts, as a shape with shells counter-clockwise.
    auto outlineOf = [&](const std::vector<int> &members) {
        std::vector<const sample::MultiPolygon *> parts;
        parts.reserve(members.size());
        for (int m : members) parts.push_back(&shapes[static_cast<std::size_t>(m)]);
        // Neighbours whose edges meet without sharing their vertices leave edges that cancel
        // nothing; the outline is then not valid (polygons that touch along a line) and the
        // general union nodes them.
        if (std::optional<sample::MultiPolygon> outline = sharedEdgeOutline(parts)) {
            // Only a shared-edge outline that GEOS accepts as valid is used.
            if (GEOSisValid_r(geos.handle(), geos.multiPolygon(*outline).get()) == 1) return *outline;
        }
        std::vector<const GEOSGeometry *> geometries;
        for (int m : members) geometries.push_back(state.precincts[static_cast<std::size_t>(m)].boundary.get());
        // The fallback unions the precincts' GEOS boundaries rather than their rings.
        sample::MultiPolygon shape = geos.polygonsOf(unionOf(geos, geometries).get());
        sample::normaliseOrientation(shape);
        return shape;
    };
    // The districts' shared-edge outlines are worked out on a second thread while this one
    // builds the counties' (plain rings only: GEOS work stays on this thread and its context).
    std::vector<std::optional<sample::MultiPolygon>> districtOutlines(state.districts.size());
    // An exception in the worker is captured here and rethrown on this thread after the join.
    std::exception_ptr districtFailure;
    std::thread districtWorker([&] {
        try {
            for (std::size_t d = 0; d < state.districts.size(); ++d) {
                // Skips districts that already have a boundary, such as those from a district
                // file, and districts no precinct belongs to.
                if (state.districts[d].boundary || byDistrict[d].empty()) continue;
                std::vector<const sample::MultiPolygon *> parts;
                parts.reserve(byDistrict[d].size());
                for (int m : byDistrict[d]) parts.push_back(&shapes[static_cast<std::size_t>(m)]);
                districtOutlines[d] = sharedEdgeOutline(parts);
            }
        } catch (...) {
            districtFailure = std::current_exception();
        }
    });
    // Joins the worker if this thread leaves by an exception such as throwIfCancelled. Destroying
    // a joinable std::thread would otherwise call std::terminate.
    struct Joiner {
        std::thread &thread;
        ~Joiner() {
            if (thread.joinable()) thread.join();
        }
    } joiner{districtWorker};
    // The county outlines are kept so the state outline can be built from them below.
    std::vector<sample::MultiPolygon> countyShapes;
    for (std::size_t c = 0; c < state.counties.size(); ++c) {
        throwIfCancelled();
        if (countiesFromField) {
            countyShapes.push_back(outlineOf(byCounty[c]));
            state.counties[c].boundary = geos.multiPolygon(countyShapes.back());
        } else {
            char text[24];
            // Census counties keep their atlas outline, found by the same zero-padded five-digit
            // id they were created from.
            std::snprintf(text, sizeof text, "%05lld", static_cast<long long>(state.counties[c].id));
            for (const sample::AtlasFeature &f : atlas.counties) {
                if (f.id == text) state.counties[c].boundary = geos.multiPolygon(f.shape);
            }
        }
    }
    // Joined before districtOutlines is read. Until then this thread only reads shapes and does
    // not touch the districts.
    districtWorker.join();
    if (districtFailure) std::rethrow_exception(districtFailure);
    for (std::size_t d = 0; d < state.districts.size(); ++d) {
        throwIfCancelled();
        if (state.districts[d].boundary) continue;
        // A worker outline is used only if GEOS finds it valid; otherwise outlineOf tries again
        // with the general union as fallback.
        if (const std::optional<sample::MultiPolygon> &outline = districtOutlines[d]) {
            GeosContext::Geom boundary = geos.multiPolygon(*outline);
            if (GEOSisValid_r(geos.handle(), boundary.get()) == 1) {
                state.districts[d].boundary = std::move(boundary);
                continue;
            }
        }
        state.districts[d].boundary = geos.multiPolygon(outlineOf(byDistrict[d]));
    }
    std::optional<sample::MultiPolygon> stateShape;
    if (countiesFromField) {
        std::vector<const sample::MultiPolygon *> parts;
        for (const sample::MultiPolygon &c : countyShapes) parts.push_back(&c);
        stateShape = sharedEdgeOutline(parts);
        // An invalid state outline built from counties is dropped, so the union of all precincts
        // is used instead.
        if (stateShape && GEOSisValid_r(geos.handle(), geos.multiPolygon(*stateShape).get()) != 1) stateShape.reset();
    }
    if (!stateShape) {
        std::vector<int> all(state.precincts.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
        stateShape = outlineOf(all);
    }
    state.boundary = geos.multiPolygon(*stateShape);
    // Each precinct gets back the rings taken at the start, including any rebuilt from its
    // boundary.
    for (std::size_t i = 0; i < state.precincts.size(); ++i) state.precincts[i].shape = std::move(shapes[i]);
}

} // namespace ballotra::importer
