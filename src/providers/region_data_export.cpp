/*
 * Exports the results of one map layer as CSV, GeoJSON or GeoPackage. regionDataTable walks the
 * layer's cells into a RegionDataRow each (summary, runner-up, earlier results and party shares,
 * county and district names, WKB boundaries). writeCsv, writeGeoJson and writeGeoPackage turn that
 * table into a file, most through valuesOf. For CSV, prepareRegionDataExport calls csvFromStore
 * instead, which reads the store straight into finished text that writeText writes later. Each
 * writer builds its file beside the target and puts it in place only when complete, reporting
 * progress through the optional callback.
 */
#include "providers/region_data_export.h"

#include "providers/map_data_store.h"
#include "providers/map_state_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>
#include <QtEndian>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace ballotra {

namespace {

// The real of a Value of any other kind. Being NaN, it can never be written, since appendNumber
// and putReal test isfinite first.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Shortest text that reads back as the same double.
void appendNumber(std::string &out, double value) {
    // JSON has no NaN or infinity, so those become null. CSV callers test isfinite themselves and
    // leave the cell empty instead.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // std::to_chars without a format writes the shortest text that reads back to the same double,
    // e.g. 0.1 rather than 0.1000000000000000055. Its longest outputs stay under the 32 characters
    // here.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendInteger(std::string &out, qint64 value) {
    // The widest qint64, -9223372036854775808, takes 20 characters, so 24 always suffices.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendJsonString(std::string &out, const QString &value) {
    const QByteArray utf8 = value.toUtf8();
    out += '"';
    // Escapes only the quote, backslash and control bytes. Every other byte, UTF-8 multibyte
    // sequences included, is copied as it is, which JSON strings allow.
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
}

// A column name not yet taken (case-insensitive, as SQLite compares them).
QString uniqueColumn(const QString &wanted, QSet<QString> &taken, const QString &suffix) {
    // A blank name falls back to the suffix, which tableHeading passes as the candidate id.
    // Example: "id", "total" and the other fixed names are already taken, so a candidate named
    // Total with id c7 becomes "Total (c7)". Two candidates named Smith, ids c1 and c2, give
    // "Smith", then "Smith (c2)".
    QString name = wanted.trimmed().isEmpty() ? suffix : wanted.trimmed();
    if (taken.contains(name.toLower())) {
        name = name + QStringLiteral(" (") + suffix + QLatin1Char(')');
    }
    // Only reached when the name with its suffix is taken too. Counting from 2 gives e.g. "Smith
    // (c2 2)" for a third Smith whose id is also c2.
    for (int n = 2; taken.contains(name.toLower()); ++n) {
        name = wanted + QStringLiteral(" (") + suffix + QLatin1Char(' ') + QString::number(n) + QLatin1Char(')');
    }
    // Stored in lower case, so every later check ignores case as SQLite column names do.
    taken.insert(name.toLower());
    return name;
}

// --- Row numbers --------------------------------------------------------------------------------

// The votes of the best candidate after the leader; 0 without a leader.
qint64 runnerUpOf(const PrecinctVoteSummary &summary) {
    // Skips only the first entry carrying the leader's id; every other count competes. Example: A
    // 50, B 30, C 20 with leader A give 30. A tie A 40, B 40 with leader A gives 40, so the margin
    // is 0.
    qint64 runnerUp = 0;
    if (summary.leaderId) {
        bool leaderSeen = false;
        for (const auto &[candidate, votes] : summary.votes) {
            if (candidate == *summary.leaderId && !leaderSeen) {
                leaderSeen = true;
                continue;
            }
            runnerUp = std::max(runnerUp, votes);
        }
    }
    return runnerUp;
}

// (leader − runner-up) / total; none without votes or without a leader.
std::optional<double> marginOf(const PrecinctVoteSummary *summary, qint64 runnerUpVotes) {
    // total <= 0 covers the empty summary, and without a leader no candidate has votes. Example:
    // leader 50, runner-up 30, total 100 give (50 − 30) / 100 = 0.2.
    if (!summary || summary->total <= 0 || !summary->leaderId) {
        return std::nullopt;
    }
    return double(summary->leaderVotes - runnerUpVotes) / double(summary->total);
}

// Single party: A's share now minus before; two parties: the A−B margin now minus before.
std::optional<double> shiftOf(bool twoParty, double shareA, double shareB, std::optional<double> shareABefore,
                              std::optional<double> shareBBefore) {
    // No earlier share for A means no shift. Single party: A at 0.55 now and 0.50 before gives
    // 0.05. Two parties: A 0.55, B 0.40 now and 0.50, 0.45 before give 0.15 − 0.05 = 0.10.
    if (!shareABefore) {
        return std::nullopt;
    }
    if (!twoParty) {
        return shareA - *shareABefore;
    }
    if (!shareBBefore) {
        return std::nullopt;
    }
    return (shareA - shareB) - (*shareABefore - *shareBBefore);
}

// The earlier results of a layer's regions, where comparisonVotesFor finds them. Untracked, as
// is cellsOfLayer.
const RegionVotesMap *comparedRecordsOf(const MapDataStore &data, LayerType layer) {
    // Precinct records sit in their own map, other layers in a per-layer map. A layer absent there
    // gives null, so its rows get no earlier results. The pointer refers into the store's current
    // value.
    if (layer == LayerType::precinct) {
        return &data.comparisonPrecinctVotes().peek();
    }
    const QMap<LayerType, RegionVotesMap> &layers = data.comparisonVotesByLayer().peek();
    const auto it = layers.constFind(layer);
    return it == layers.cend() ? nullptr : &*it;
}

const RenderableCellList &cellsOfLayer(const MapDataStore &data, LayerType layer) {
    // Every layer not named here, custom included, reads customCells.
    return layer == LayerType::state                   ? data.stateCells().peek()
           : layer == LayerType::county                ? data.countyCells().peek()
           : layer == LayerType::congressionalDistrict ? data.districtCells().peek()
           : layer == LayerType::precinct              ? data.precinctCells().peek()
                                                       : data.customCells().peek();
}

// The table without rows: layer, comparison, candidates and their columns. The compared
// parties are the rows' to add.
RegionDataTable tableHeading(const MapDataStore &data, LayerType layer, const std::optional<ComparisonSpec> &comparison,
                             FillMode mode) {
    // Builds the part shared by regionDataTable and csvFromStore, so both export paths get the
    // same candidate columns and names.
    RegionDataTable table;
    table.layer = layer;
    table.comparison = comparison;
    // twoParty needs a comparison, the two-party fill mode and a party B. Otherwise only party A's
    // share and its change are exported.
    table.twoParty = comparison && mode == FillMode::twoPartyComparison && comparison->partyB.has_value();
    QSet<QString> taken;
    // The fixed column names are reserved, along with fid and geom, which the GeoPackage table
    // adds. A candidate named like one of them gets its id appended by uniqueColumn.
    for (const QString &fixed : {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("county"),
                                 QStringLiteral("district"), QStringLiteral("total"), QStringLiteral("leader"),
                                 QStringLiteral("margin"), QStringLiteral("compared total"), QStringLiteral("shift"),
                                 QStringLiteral("fid"), QStringLiteral("geom")}) {
        taken.insert(fixed.toLower());
    }
    const QHash<QString, QString> &partyIds = data.candidatePartyIds().peek();
    const PartiesById &parties = data.parties().peek();
    // Candidates keep the store's order, which is the order of their vote columns.
    for (const Candidate &candidate : data.candidates().peek()) {
        table.candidates.push_back({candidate.id, candidate.name, uniqueColumn(candidate.name, taken, candidate.id)});
        // A candidate without a party id, or whose party id has no party, gets no partyOfCandidate
        // entry.
        if (const auto partyId = partyIds.constFind(candidate.id); partyId != partyIds.cend()) {
            if (const Party *party = parties.find(*partyId)) {
                table.partyOfCandidate.insert(candidate.id, party->name);
            }
        }
    }
    return table;
}

// --- Cell values --------------------------------------------------------------------------------

// One cell of a row: empty, an integer, a real or a text.
struct Value {
    // kind says which field holds the value; the other fields keep their defaults.
    enum class Kind { null, integer, real, text } kind = Kind::null;
    qint64 integer = 0;
    double real = kNan;
    QString text;

    static Value of(qint64 v) { return Value{Kind::integer, v, kNan, {}}; }
    static Value of(std::optional<double> v) {
        // An absent or non-finite real becomes null, so a NaN or infinite share never reaches a
        // file.
        return v && std::isfinite(*v) ? Value{Kind::real, 0, *v, {}} : Value{};
    }
    static Value of(const QString &v) { return Value{Kind::text, 0, kNan, v}; }
};

// The row's values in the order of columnNames().
std::vector<Value> valuesOf(const RegionDataTable &table, const RegionDataRow &row) {
    std::vector<Value> values;
    // 16 covers the 13 columns besides the candidates and compared parties: four before the votes,
    // three after them and at most six of the comparison.
    values.reserve(16 + table.candidates.size() + std::size_t(table.comparedParties.size()));
    values.push_back(Value::of(row.id));
    values.push_back(Value::of(row.name));
    values.push_back(Value::of(row.counties.join(QStringLiteral("; "))));
    values.push_back(Value::of(row.districts.join(QStringLiteral("; "))));
    for (const RegionDataTable::CandidateColumn &candidate : table.candidates) {
        // Without a summary (no data) each vote cell is null. With one, a candidate missing from
        // it counts 0.
        values.push_back(row.summary ? Value::of(row.summary->votes.value(candidate.id, 0)) : Value{});
    }
    values.push_back(row.summary ? Value::of(row.summary->total) : Value{});
    // The leader is written by name through candidateName, which falls back to the id itself.
    values.push_back(row.summary && row.summary->leaderId ? Value::of(table.candidateName(*row.summary->leaderId))
                                                          : Value{});
    values.push_back(Value::of(row.margin()));
    if (table.comparing()) {
        // The earlier total and party votes are null for a region without an earlier record. A
        // party the record lacks counts 0.
        values.push_back(row.compared ? Value::of(row.compared->total) : Value{});
        for (const QString &party : table.comparedParties) {
            values.push_back(row.compared ? Value::of(row.compared->votesByParty.value(party, 0)) : Value{});
        }
        // shareA is a plain double, 0 without a summary. The null keeps a region with no data from
        // reading as 0%.
        values.push_back(row.summary ? Value::of(std::optional<double>(row.shareA)) : Value{});
        values.push_back(Value::of(row.shareABefore));
        if (table.twoParty) {
            values.push_back(row.summary ? Value::of(std::optional<double>(row.shareB)) : Value{});
            values.push_back(Value::of(row.shareBBefore));
        }
        // The shift is null without a summary; shiftOf also gives none when an earlier share is
        // missing.
        values.push_back(row.summary ? Value::of(row.shift(table.twoParty)) : Value{});
    }
    return values;
}

// --- WKB ----------------------------------------------------------------------------------------

class WkbReader {
public:
    // Holds a view only, so the bytes must outlive the reader.
    explicit WkbReader(QByteArrayView bytes) : bytes_(bytes) {}

    // Reads one geometry, appending its polygons; false at a fault.
    bool geometry(std::vector<DegreePolygon> &out, int depth) {
        // Caps how deeply collections may nest, so deeply nested input fails instead of recursing
        // without end.
        if (depth > 32) {
            return false;
        }
        quint8 order = 0;
        quint32 type = 0;
        // Byte order 0 is big-endian and 1 little-endian; anything else is not WKB. Each nested
        // geometry sets the order for its own fields.
        if (!byte(order) || order > 1) {
            return false;
        }
        little_ = order == 1;
        if (!u32(type)) {
            return false;
        }
        // ISO (1000s) and EWKB (high flags) forms of Z and M.
        bool hasZ = (type & 0x80000000u) != 0;
        bool hasM = (type & 0x40000000u) != 0;
        // An EWKB SRID is read past and not kept; coordinates are taken as they are.
        if (type & 0x20000000u) { // EWKB SRID
            quint32 srid = 0;
            if (!u32(srid)) {
                return false;
            }
        }
        // Example: ISO type 3003 (polygon with Z and M) gives dims 3 and type 3, so both are set
        // and a point takes 32 bytes. EWKB 0x80000003 gives a polygon with Z, 24 bytes a point.
        type &= 0x0FFFFFFFu;
        const quint32 dims = type / 1000;
        type %= 1000;
        hasZ = hasZ || dims == 1 || dims == 3;
        hasM = hasM || dims == 2 || dims == 3;
        // Bytes per point; only the first two doubles, x and y, are kept.
        const std::size_t stride = 16 + (hasZ ? 8 : 0) + (hasM ? 8 : 0);
        switch (type) {
        case 1: // point
            // Points and line strings have no area. They are skipped so that their bytes are used
            // up and the next geometry starts in the right place.
            return skip(stride);
        case 2: { // line string
            quint32 count = 0;
            // The product is taken in size_t, so a huge count makes skip fail rather than wrap.
            return u32(count) && skip(std::size_t(count) * stride);
        }
        case 3: {
            DegreePolygon polygon;
            // A polygon is appended only if at least its outer ring was usable. Its result still
            // decides whether reading goes on.
            const bool ok = polygonBody(polygon, stride);
            if (!polygon.empty()) {
                out.push_back(std::move(polygon));
            }
            return ok;
        }
        // Types 4 to 7 (multipoint, multilinestring, multipolygon, collection) hold a count of
        // complete nested geometries, each with its own byte order and type.
        case 4:
        case 5:
        case 6:
        case 7: {
            quint32 count = 0;
            if (!u32(count)) {
                return false;
            }
            for (quint32 i = 0; i < count; ++i) {
                if (!geometry(out, depth + 1)) {
                    return false;
                }
            }
            return true;
        }
        default:
            return false;
        }
    }

private:
    bool byte(quint8 &value) {
        // No byte is left once at_ reaches the size.
        if (at_ + 1 > std::size_t(bytes_.size())) {
            return false;
        }
        value = static_cast<quint8>(bytes_[qsizetype(at_)]);
        ++at_;
        return true;
    }
    bool u32(quint32 &value) {
        if (at_ + 4 > std::size_t(bytes_.size())) {
            return false;
        }
        // The byte order read last for this geometry picks the decoding. qFromLittleEndian and
        // qFromBigEndian read from any alignment.
        value = little_ ? qFromLittleEndian<quint32>(bytes_.data() + at_) : qFromBigEndian<quint32>(bytes_.data() + at_);
        at_ += 4;
        return true;
    }
    // Checks no bounds. The caller must leave 16 bytes from offset, as polygonBody does through
    // `available`.
    double f64(std::size_t offset) const {
        const quint64 bits = little_ ? qFromLittleEndian<quint64>(bytes_.data() + offset)
                                     : qFromBigEndian<quint64>(bytes_.data() + offset);
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    bool skip(std::size_t count) {
        // Written as count > size − at_ so the test cannot overflow; at_ never passes the size.
        if (count > std::size_t(bytes_.size()) - at_) {
            return false;
        }
        at_ += count;
        return true;
    }
    bool polygonBody(DegreePolygon &polygon, std::size_t stride) {
        quint32 rings = 0;
        if (!u32(rings)) {
            return false;
        }
        for (quint32 r = 0; r < rings; ++r) {
            quint32 count = 0;
            if (!u32(count)) {
                return false;
            }
            // A count larger than the bytes left reads what is there, as a truncation does.
            const std::size_t available = (std::size_t(bytes_.size()) - at_) / stride;
            // Example: 10 points of stride 16 with 100 bytes left give available 6. Six points are
            // read, then the shortfall ends the read.
            const std::size_t n = std::min<std::size_t>(count, available);
            std::vector<QPointF> ring;
            ring.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                const double x = f64(at_);
                const double y = f64(at_ + 8);
                at_ += stride;
                // A point with a NaN or infinite coordinate is dropped from its ring; the ring is
                // kept.
                if (std::isfinite(x) && std::isfinite(y)) {
                    ring.emplace_back(x, y);
                }
            }
            // Four points is the least that closes a ring (a triangle plus its repeated first
            // point). A shorter hole is dropped on its own.
            if (ring.size() >= 4) {
                polygon.push_back(std::move(ring));
            } else if (r == 0) {
                return n == count; // no usable outer ring: drop the polygon
            }
            // A ring cut by the end of the bytes is kept if long enough, but the whole read then
            // reports a fault.
            if (n < count) {
                return false;
            }
        }
        return true;
    }

    QByteArrayView bytes_;
    std::size_t at_ = 0;
    bool little_ = true;
};

// Always little-endian, matching the byte-order byte 1 that multiPolygonWkb writes.
void putU32(QByteArray &out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}
void putF64(QByteArray &out, double value) {
    quint64 bits = 0;
    // The double's bits are swapped as an integer, then appended as 8 bytes.
    std::memcpy(&bits, &value, sizeof bits);
    char bytes[8];
    qToLittleEndian(bits, bytes);
    out.append(bytes, 8);
}

// A row can carry several blobs (a custom region's member precincts). Their polygons are
// concatenated, so the row becomes one multipolygon.
std::vector<DegreePolygon> polygonsOfRow(const RegionDataRow &row) {
    std::vector<DegreePolygon> polygons;
    for (const QByteArray &blob : row.boundaries) {
        std::vector<DegreePolygon> part = polygonsOfWkb(blob);
        std::move(part.begin(), part.end(), std::back_inserter(polygons));
    }
    return polygons;
}

struct Envelope {
    // Starts inverted, min at +infinity and max at −infinity, so the first point sets all four
    // bounds. isEmpty holds until then, and also for NaN bounds, since the comparison fails.
    double minX = std::numeric_limits<double>::infinity();
    double minY = std::numeric_limits<double>::infinity();
    double maxX = -std::numeric_limits<double>::infinity();
    double maxY = -std::numeric_limits<double>::infinity();
    bool isEmpty() const { return !(minX <= maxX); }
    void add(const QPointF &p) {
        minX = std::min(minX, p.x());
        minY = std::min(minY, p.y());
        maxX = std::max(maxX, p.x());
        maxY = std::max(maxY, p.y());
    }
    void add(const Envelope &e) {
        if (!e.isEmpty()) {
            add(QPointF(e.minX, e.minY));
            add(QPointF(e.maxX, e.maxY));
        }
    }
};

Envelope envelopeOf(const std::vector<DegreePolygon> &polygons) {
    Envelope envelope;
    for (const DegreePolygon &polygon : polygons) {
        // Only outer rings are measured, since holes lie within them. Every polygon from
        // polygonsOfWkb has an outer ring, so front() exists.
        for (const QPointF &point : polygon.front()) {
            envelope.add(point);
        }
    }
    return envelope;
}

// A CSV field as csvCell gives it, in UTF-8. Most names need neither quotes nor the formula
// guard and are plain ASCII: those are copied as they are, without a QString in between.
void appendCsvText(std::string &out, const QString &value) {
    // Works on UTF-16 units. A first unit of =, +, -, @, tab or CR, or any non-ASCII unit, comma,
    // quote or line break sends the value through csvCell. Otherwise each unit is narrowed to one
    // byte.
    const QChar *text = value.constData();
    const qsizetype size = value.size();
    bool plain = true;
    if (size > 0) {
        const char16_t first = text[0].unicode();
        // Empty text counts as plain and writes nothing, an empty cell.
        plain = !(first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' || first == u'\r');
    }
    for (qsizetype i = 0; plain && i < size; ++i) {
        const char16_t c = text[i].unicode();
        plain = c < 0x80 && c != u',' && c != u'"' && c != u'\n' && c != u'\r';
    }
    if (!plain) {
        // Example: "Ada County" is copied as its 10 bytes, while "-5", "Dona Ana, NM" and names
        // with accents go through csvCell.
        const QByteArray utf8 = csvCell(value).toUtf8();
        out.append(utf8.constData(), std::size_t(utf8.size()));
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + std::size_t(size));
    for (qsizetype i = 0; i < size; ++i) {
        out[at + std::size_t(i)] = char(text[i].unicode());
    }
}

void appendCsvList(std::string &out, const QStringList &values) {
    // One name is written as is. Several are joined with "; " and then quoted if needed. None
    // leaves the cell empty.
    if (values.size() == 1) {
        appendCsvText(out, values.front());
    } else if (!values.isEmpty()) {
        appendCsvText(out, values.join(QStringLiteral("; ")));
    }
}

void appendCsvReal(std::string &out, std::optional<double> value) {
    // An absent or non-finite real leaves the cell empty, where GeoJSON writes null.
    if (value && std::isfinite(*value)) {
        appendNumber(out, *value);
    }
}

// The sorted names of the regions (of one layer) that list a precinct.
class RegionNamesOfPrecinct {
public:
    // inverse maps a precinct id to the ids of the regions that list it. With an empty inverse, no
    // name table is built and every lookup finds nothing.
    RegionNamesOfPrecinct(PrecinctRegionIds inverse, const RenderableCellList &regions)
        : inverse_(std::move(inverse)) {
        if (inverse_.isEmpty()) {
            return;
        }
        names_.reserve(qsizetype(regions.size()));
        for (const RenderableCell &region : regions) {
            names_.insert(region.cell.id, region.cell.name);
        }
    }
    // Region ids without a cell in `regions` are skipped. The names are sorted, so the output does
    // not depend on the order of the lists.
    QStringList of(qint64 precinct) const {
        QStringList names;
        const auto it = inverse_.constFind(precinct);
        if (it == inverse_.cend()) {
            return names;
        }
        for (const qint64 id : *it) {
            if (const auto name = names_.constFind(id); name != names_.cend()) {
                names.append(*name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The CSV cell of of(precinct) joined by "; ". A precinct listed by one region (most are)
    // takes that region's cell, formatted once for the layer.
    void appendCsv(std::string &out, qint64 precinct) {
        const auto it = inverse_.constFind(precinct);
        if (it == inverse_.cend() || it->isEmpty()) {
            return;
        }
        // The single-region cell is cached per region id, so a county listing thousands of
        // precincts is formatted once.
        if (it->size() == 1) {
            const auto name = names_.constFind(it->front());
            if (name == names_.cend()) {
                return;
            }
            auto cell = cells_.find(it->front());
            if (cell == cells_.end()) {
                std::string text;
                appendCsvText(text, *name);
                cell = cells_.insert(it->front(), std::move(text));
            }
            out += *cell;
            return;
        }
        // A precinct in several regions is sorted, joined and formatted on every call.
        appendCsvList(out, of(precinct));
    }

private:
    PrecinctRegionIds inverse_;
    QHash<qint64, QString> names_;
    QHash<qint64, std::string> cells_;
};

// The position of each cell of a list by its id: an array over the range of the ids when they
// are dense (they are row numbers in most databases), else a hash. `unique` is false when an id
// repeats, and then nothing is found.
class PositionOfId {
public:
    explicit PositionOfId(const RenderableCellList &cells) {
        if (cells.empty()) {
            return;
        }
        qint64 low = cells[0].cell.id;
        qint64 high = low;
        for (const RenderableCell &cell : cells) {
            low = std::min(low, cell.cell.id);
            high = std::max(high, cell.cell.id);
        }
        const auto count = qint64(cells.size());
        // Dense when the id range is under four slots per cell plus 1024. Example: 1,000 cells
        // with ids 1 to 1,000 span 999 < 5,024 and use a 1,000-slot array; ids spread over
        // millions use the hash.
        dense_ = high - low < 4 * count + 1024;
        low_ = low;
        if (dense_) {
            positions_.assign(std::size_t(high - low + 1), -1);
        } else {
            index_.reserve(qsizetype(count));
        }
        // Stops at the first repeated id, leaving unique_ false, so find() then answers -1 for
        // every id.
        for (std::size_t i = 0; i < cells.size() && unique_; ++i) {
            const qint64 id = cells[i].cell.id;
            int &slot = dense_ ? positions_[std::size_t(id - low)] : index_[id];
            // In the array, a slot already at 0 or more is a repeat. In the hash, operator[] has
            // just inserted, so a size that did not reach i + 1 means the id was there before.
            if (dense_ ? slot >= 0 : index_.size() <= qsizetype(i)) {
                unique_ = false;
            }
            slot = int(i);
        }
    }
    bool unique() const { return unique_; }
    // The cell's position, -1 for an id not in the list.
    int find(qint64 id) const {
        if (!unique_) {
            return -1;
        }
        if (dense_) {
            // Ids below low_ or past the array's end are absent; inside the range an unused slot
            // still holds -1.
            return id >= low_ && id - low_ < qint64(positions_.size()) ? positions_[std::size_t(id - low_)] : -1;
        }
        return index_.value(id, -1);
    }

private:
    bool dense_ = false;
    bool unique_ = true;
    qint64 low_ = 0;
    std::vector<int> positions_;
    QHash<qint64, int> index_;
};

// The CSV cell of the regions (of one layer) listing each precinct, worked out for all rows at
// once by walking the regions' precinct lists: what RegionNamesOfPrecinct gives, without a
// lookup per row. A row listed by one region takes that region's cell, formatted once; a row
// listed more than once is left to RegionNamesOfPrecinct, which joins the names.
class RegionCellOfRow {
public:
    // regionOfRow_ holds per row kNone, an index into cells_, or kSeveral. Regions without a cell
    // in `regions` are skipped, and a region's cell is formatted only once one of its precincts is
    // found among the rows.
    RegionCellOfRow(const RegionPrecinctMap &lists, const RenderableCellList &regions, const PositionOfId &rows,
                    std::size_t rowCount)
        : regionOfRow_(rowCount, kNone) {
        QHash<qint64, QString> names;
        names.reserve(qsizetype(regions.size()));
        for (const RenderableCell &region : regions) {
            names.insert(region.cell.id, region.cell.name);
        }
        for (const auto &[region, precincts] : lists) {
            const auto name = names.constFind(region);
            if (name == names.cend()) {
                continue;
            }
            int index = -1;
            for (const qint64 precinct : precincts) {
                const int row = rows.find(precinct);
                if (row < 0) {
                    continue;
                }
                if (index < 0) {
                    index = int(cells_.size());
                    cells_.emplace_back();
                    appendCsvText(cells_.back(), *name);
                }
                int &slot = regionOfRow_[std::size_t(row)];
                // Example: precinct row 5 listed by county 7 takes 7's cell. Listed again by
                // county 9, or twice by county 7, it becomes kSeveral and is left to
                // RegionNamesOfPrecinct.
                slot = slot == kNone ? index : kSeveral;
            }
        }
    }
    // Appends the cell of the row at `position`; false when several regions list it.
    template <typename Out>
    bool append(Out &out, std::size_t position) const {
        // `position` must be below the rowCount given. A row no region lists writes nothing and
        // returns true: an empty cell.
        const int region = regionOfRow_[position];
        if (region >= 0) {
            out.putBytes(cells_[std::size_t(region)]);
        }
        return region != kSeveral;
    }

private:
    static constexpr int kNone = -1;
    static constexpr int kSeveral = -2;
    std::vector<int> regionOfRow_;
    std::vector<std::string> cells_;
};

// --- Writers ------------------------------------------------------------------------------------

// A file written beside its target under a name of its own and renamed over the target once
// complete, so a failed write leaves an earlier file as it was. No sync to disk: a crash
// during the write leaves the earlier file (and the partial one beside it), never a cut
// target. Text is handed over in pieces, so a large export never sits whole in memory.
class StagedFile {
public:
    explicit StagedFile(const QString &path) : path_(path) {}

    bool open() {
        const QFileInfo target(path_);
        // A missing folder is reported by name rather than through the temporary file's error
        // text.
        if (!target.dir().exists()) {
            error_ = QStringLiteral("no such folder");
            return false;
        }
        // QTemporaryFile replaces XXXXXX with a unique part, e.g. results.csv.a1B2c3.part. The
        // file sits in the target's own folder, so the final rename stays within one file system.
        file_.setFileTemplate(target.dir().filePath(target.fileName() + QStringLiteral(".XXXXXX.part")));
        if (!file_.open()) {
            error_ = file_.errorString();
            return false;
        }
        // QTemporaryFile creates its file readable and writable by the owner only. This widens
        // reading to group and others, like an ordinary file.
        file_.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                             QFileDevice::ReadOther);
        return true;
    }
    // Writes `size` bytes; false once a write failed.
    bool write(const char *data, std::size_t size) {
        // After the first failure later writes are skipped, so the kept error text is the first
        // one.
        if (error_.isEmpty() && size > 0 && file_.write(data, qint64(size)) != qint64(size)) {
            error_ = file_.errorString();
        }
        return error_.isEmpty();
    }
    // Writes and empties `text`; false once a write failed.
    bool write(std::string &text) {
        // The text is cleared even after a failure, so a caller's buffer never holds more than one
        // piece.
        write(text.data(), text.size());
        text.clear();
        return error_.isEmpty();
    }
    // Puts the file in place; the error text on failure.
    std::optional<QString> commit() {
        // Flushed before closing, so an error from buffered data is caught and the rename skipped.
        if (error_.isEmpty() && !file_.flush()) {
            error_ = file_.errorString();
        }
        file_.close();
        // Catches an error that close() met while writing out what was left.
        if (error_.isEmpty() && file_.error() != QFileDevice::NoError) {
            error_ = file_.errorString();
        }
        // rename(2) replaces the target in one step.
        if (error_.isEmpty() &&
            std::rename(QFile::encodeName(file_.fileName()).constData(), QFile::encodeName(path_).constData()) != 0) {
            // std::rename reports through errno, which becomes the error text.
            error_ = QString::fromLocal8Bit(std::strerror(errno));
        }
        if (!error_.isEmpty()) {
            return failure();
        }
        // The temporary name no longer exists after the rename. Turning off auto-removal keeps the
        // destructor away from it; on every failure path the destructor deletes the partial file.
        file_.setAutoRemove(false);
        return std::nullopt;
    }
    // Example: "cannot write C:\out\a.csv: no such folder", with the path in the platform's
    // separators.
    QString failure() const { return QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(path_), error_); }

private:
    QString path_;
    QTemporaryFile file_;
    QString error_;
};

// Text is handed to the file in pieces of about this size.
constexpr std::size_t kWritePiece = 1 << 18;

// The whole text is already built; this only stages and commits it. A failed open returns before
// anything is written.
std::optional<QString> saveText(const QString &path, std::string &text) {
    StagedFile file(path);
    if (!file.open()) {
        return file.failure();
    }
    file.write(text);
    return file.commit();
}

void report(const ExportProgress &progress, std::size_t done, std::size_t total) {
    // The callback may be empty. It fires every 512 rows and at the last, so a 100,000-row export
    // calls it 196 times with the share done.
    if (progress && total > 0 && (done % 512 == 0 || done == total)) {
        progress(double(done) / double(total));
    }
}

// The header line of the table's CSV file.
void appendCsvHeader(std::string &out, const RegionDataTable &table) {
    // Header cells pass through appendCsvText, so a candidate column like "-Smith" gets csvCell's
    // apostrophe, and one with a comma gets quotes.
    const QStringList header = table.columnNames();
    for (qsizetype i = 0; i < header.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        appendCsvText(out, header[i]);
    }
    out += "\r\n";
}

// The same cells as valuesOf, written straight into the text.
std::optional<QString> writeCsv(const RegionDataTable &table, const QString &path, const ExportProgress &progress) {
    StagedFile file(path);
    if (!file.open()) {
        return file.failure();
    }
    std::string out;
    out.reserve(kWritePiece + 4096);
    appendCsvHeader(out, table);
    // The leader's cell of each candidate, formatted once.
    QHash<QString, std::string> leaderCells;
    // The leader cell is built once per candidate id rather than once per row.
    for (const RegionDataTable::CandidateColumn &candidate : table.candidates) {
        std::string cell;
        appendCsvText(cell, table.candidateName(candidate.id));
        leaderCells.insert(candidate.id, std::move(cell));
    }
    // The columns of each candidate id: a row's votes are walked once instead of looked up
    // once per column.
    QHash<QString, std::vector<std::size_t>> columnsOf;
    // A candidate id listed twice owns two columns, and each gets the count.
    for (std::size_t column = 0; column < table.candidates.size(); ++column) {
        columnsOf[table.candidates[column].id].push_back(column);
    }
    std::vector<qint64> votes(table.candidates.size(), 0);
    std::size_t done = 0;
    for (const RegionDataRow &row : table.rows) {
        appendInteger(out, row.id);
        out += ',';
        appendCsvText(out, row.name);
        out += ',';
        appendCsvList(out, row.counties);
        out += ',';
        appendCsvList(out, row.districts);
        const PrecinctVoteSummary *summary = row.summary ? &*row.summary : nullptr;
        if (summary) {
            // Reset for each row, so a candidate missing from this summary writes 0, as valuesOf
            // does.
            std::fill(votes.begin(), votes.end(), 0);
            for (const auto &[candidate, count] : summary->votes) {
                if (const auto it = columnsOf.constFind(candidate); it != columnsOf.cend()) {
                    for (const std::size_t column : *it) {
                        votes[column] = count;
                    }
                }
            }
        }
        for (std::size_t column = 0; column < votes.size(); ++column) {
            out += ',';
            // Without a summary only the commas are written, leaving every vote cell empty.
            if (summary) {
                appendInteger(out, votes[column]);
            }
        }
        out += ',';
        if (summary) {
            appendInteger(out, summary->total);
        }
        out += ',';
        if (summary && summary->leaderId) {
            // A leader with no column is written by its id, as candidateName would give it.
            if (const auto cell = leaderCells.constFind(*summary->leaderId); cell != leaderCells.cend()) {
                out += *cell;
            } else {
                appendCsvText(out, *summary->leaderId);
            }
        }
        out += ',';
        appendCsvReal(out, row.margin());
        if (table.comparing()) {
            out += ',';
            if (row.compared) {
                appendInteger(out, row.compared->total);
            }
            for (const QString &party : table.comparedParties) {
                out += ',';
                if (row.compared) {
                    appendInteger(out, row.compared->votesByParty.value(party, 0));
                }
            }
            out += ',';
            appendCsvReal(out, summary ? std::optional<double>(row.shareA) : std::nullopt);
            out += ',';
            appendCsvReal(out, row.shareABefore);
            if (table.twoParty) {
                out += ',';
                appendCsvReal(out, summary ? std::optional<double>(row.shareB) : std::nullopt);
                out += ',';
                appendCsvReal(out, row.shareBBefore);
            }
            out += ',';
            appendCsvReal(out, summary ? row.shift(table.twoParty) : std::nullopt);
        }
        out += "\r\n";
        // After a failed piece, commit() returns the stored error and leaves the target as it was.
        if (out.size() >= kWritePiece && !file.write(out)) {
            return file.commit();
        }
        report(progress, ++done, table.rows.size());
    }
    file.write(out);
    return file.commit();
}

// CSV text written through a pointer into room made beforehand: a check of the room per group of
// cells rather than per character.
class CsvText {
public:
    // Starts with the header text and grows to room for `expected` bytes more, or 4096 in all at
    // least. at_ writes into the string's own storage, and take() trims it to what was written.
    explicit CsvText(std::string start, std::size_t expected) : text_(std::move(start)) {
        const std::size_t used = text_.size();
        text_.resize(std::max(used + expected, std::size_t(4096)));
        at_ = text_.data() + used;
    }
    // At least `bytes` free from here.
    void room(std::size_t bytes) {
        // Grows to double the size or to what is asked, whichever is more. at_ is then rebased,
        // since resize may move the storage. Each put that is not putText or putBytes must have
        // its room made beforehand.
        if (std::size_t(text_.data() + text_.size() - at_) < bytes) {
            const std::size_t used = std::size_t(at_ - text_.data());
            text_.resize(std::max(text_.size() * 2, used + bytes));
            at_ = text_.data() + used;
        }
    }
    // Room each number below needs.
    static constexpr std::size_t kNumber = 32;
    void put(char c) { *at_++ = c; }
    void put(std::string_view bytes) {
        std::memcpy(at_, bytes.data(), bytes.size());
        at_ += bytes.size();
    }
    // Needs kNumber bytes of room; a qint64 takes at most 20 of them.
    void putInteger(qint64 value) { at_ = std::to_chars(at_, at_ + kNumber, value).ptr; }
    // As appendCsvReal.
    void putReal(std::optional<double> value) {
        if (value && std::isfinite(*value)) {
            // Shortest round-trip form as in appendNumber, which stays under kNumber bytes. A
            // non-finite value writes nothing, an empty cell.
            at_ = std::to_chars(at_, at_ + kNumber, *value).ptr;
        }
    }
    // A cell of text as appendCsvText writes it; makes its own room.
    void putText(const QString &value) {
        const qsizetype size = value.size();
        // One byte per UTF-16 unit is made free, then units are narrowed into it while being
        // tested. A plain ASCII name thus lands in one pass.
        room(std::size_t(size));
        const char16_t *text = reinterpret_cast<const char16_t *>(value.constData());
        bool plain = size == 0 || !(text[0] == u'=' || text[0] == u'+' || text[0] == u'-' || text[0] == u'@' ||
                                    text[0] == u'\t' || text[0] == u'\r');
        char *out = at_;
        for (qsizetype i = 0; plain && i < size; ++i) {
            const char16_t c = text[i];
            plain = c < 0x80 && c != u',' && c != u'"' && c != u'\n' && c != u'\r';
            // The unit is stored even when it ends the plain run. at_ moves only when every unit
            // was plain; otherwise the bytes past at_ are overwritten by the appendCsvText cell.
            out[i] = char(c);
        }
        if (plain) {
            at_ += size;
            return;
        }
        std::string cell;
        appendCsvText(cell, value);
        putBytes(cell);
    }
    // Bytes with their own room.
    void putBytes(std::string_view bytes) {
        room(bytes.size());
        put(bytes);
    }
    std::size_t size() const { return std::size_t(at_ - text_.data()); }
    // Trims the unused room and hands the text over; the object is spent afterwards.
    std::string take() {
        text_.resize(std::size_t(at_ - text_.data()));
        return std::move(text_);
    }

private:
    std::string text_;
    char *at_ = nullptr;
};

// Equal texts; most compared here share their characters, which are then not read.
bool sameText(const QString &a, const QString &b) {
    // Equal pointers and sizes mean the same characters, so the compare is skipped; otherwise a
    // full comparison decides.
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// What writeCsv writes for regionDataTable(data, layer, comparison, mode), read straight from
// the store: no row objects, the votes taken from the summaries where they are kept, and every
// cell formatted once into the text.
std::string csvFromStore(const MapDataStore &data, LayerType layer, const std::optional<ComparisonSpec> &comparison,
                         FillMode mode) {
    RegionDataTable table = tableHeading(data, layer, comparison, mode);
    // The walk below goes through these cells in order, one CSV row each, and `position` indexes
    // this list.
    const RenderableCellList cells = cellsOfLayer(data, layer);
    const RegionVotesMap *comparedRecords = comparison ? comparedRecordsOf(data, layer) : nullptr;
    // Null when not comparing or when the layer has no earlier records, so later reads need no
    // separate check.
    const auto comparedOf = [&](qint64 id) { return comparedRecords ? comparedRecords->find(id) : nullptr; };
    // The earlier results' parties come first in the header: one pass over the records for them.
    if (comparedRecords) {
        // Parties are listed in the order first met while walking the cells, so the header is
        // complete before any row is written.
        QSet<QString> seen;
        for (const RenderableCell &cell : cells) {
            if (const RegionPartyVotes *compared = comparedOf(cell.cell.id)) {
                for (const auto &entry : compared->votesByParty) {
                    if (!seen.contains(entry.first)) {
                        seen.insert(entry.first);
                        table.comparedParties << entry.first;
                    }
                }
            }
        }
    }

    std::string heading;
    appendCsvHeader(heading, table);
    // Room for a row's numbers (and the commas and line end): 4 + candidates + 2 before the
    // leader, at most 7 + compared parties after it.
    const std::size_t numbersBefore = (6 + table.candidates.size()) * CsvText::kNumber;
    const std::size_t numbersAfter = (8 + std::size_t(table.comparedParties.size())) * CsvText::kNumber;
    // First guess at the text: 40 bytes a row plus 8 per candidate and compared party. Example:
    // 1,000 rows with 5 such columns give 80,000 bytes.
    CsvText out(std::move(heading), cells.size() * (40 + 8 * (table.candidates.size() +
                                                                std::size_t(table.comparedParties.size()))));

    // Per candidate id: its columns and its cell as the leader.
    struct CandidateSlot {
        std::vector<std::size_t> columns;
        std::string leaderCell;
    };
    QHash<QString, CandidateSlot> slotsById;
    for (std::size_t column = 0; column < table.candidates.size(); ++column) {
        CandidateSlot &slot = slotsById[table.candidates[column].id];
        // An id repeated in the candidate list keeps its first name as the leader cell and gains a
        // further column.
        if (slot.columns.empty()) {
            appendCsvText(slot.leaderCell, table.candidates[column].name);
        }
        slot.columns.push_back(column);
    }
    // Precincts list their candidates in much the same order: the slot found at each place of
    // the last summary is tried first, a string comparison instead of a hash lookup.
    std::vector<std::pair<QString, const CandidateSlot *>> recent;
    // recent[place] remembers the id and slot last seen at that place of a summary. A hit skips
    // the hash; a miss looks up and replaces the entry. An unknown id is cached too, as a null
    // slot. Example: if every precinct lists A, B, C in that order, every lookup after the first
    // row hits.
    const auto slotOf = [&](std::size_t place, const QString &candidate) -> const CandidateSlot * {
        if (place < recent.size() && sameText(recent[place].first, candidate)) {
            return recent[place].second;
        }
        const auto it = slotsById.constFind(candidate);
        const CandidateSlot *slot = it == slotsById.cend() ? nullptr : &*it;
        if (place < recent.size()) {
            recent[place] = {candidate, slot};
        } else {
            recent.emplace_back(candidate, slot);
        }
        return slot;
    };

    // County and district names: precinct layer only. Where the precinct ids repeat, or a
    // precinct is listed more than once, the names are looked up per row.
    const bool precincts = layer == LayerType::precinct;
    // Only the precinct layer fills these. Other layers pass an empty list and empty maps, so
    // every row of both RegionCellOfRow stays kNone.
    const PositionOfId positions(precincts ? cells : RenderableCellList());
    const RegionCellOfRow countyCells(precincts ? data.countyPrecinctIds().peek() : RegionPrecinctMap(),
                                      data.countyCells().peek(), positions, cells.size());
    const RegionCellOfRow districtCells(precincts ? data.districtPrecinctIds().peek() : RegionPrecinctMap(),
                                        data.districtCells().peek(), positions, cells.size());
    std::optional<RegionNamesOfPrecinct> countyNames;
    std::optional<RegionNamesOfPrecinct> districtNames;
    // Other layers write nothing. The fast path needs unique row ids and a row listed by at most
    // one region. Otherwise the inverse map is fetched with a tracked get() and the name table
    // built, on the first such row only.
    const auto appendRegions = [&](const RegionCellOfRow &byRow, std::optional<RegionNamesOfPrecinct> &byId,
                                   const reactive::Derived<PrecinctRegionIds> &inverse, const RenderableCellList &regions,
                                   std::size_t position, qint64 id) {
        if (!precincts || (positions.unique() && byRow.append(out, position))) {
            return;
        }
        if (!byId) {
            byId.emplace(inverse.get(), regions);
        }
        std::string names;
        byId->appendCsv(names, id);
        out.putBytes(names);
    };
    // A precinct's own summary is its row's unless a district is focused (aggregateVotesForRegion
    // has the rules); other layers sum theirs there. The summaries are mostly in the order of the
    // cells: the one after the last found is tried first.
    const VoteSummaryMap &summaries = data.voteSummaries().peek();
    // focusPrecincts is a tracked read. While it is set, every precinct goes through
    // aggregateVotesForRegion instead of its own summary.
    const bool ownSummaries = precincts && !data.focusPrecincts().get();
    std::size_t nextSummary = 0;
    const auto ownSummaryOf = [&](qint64 id) -> const PrecinctVoteSummary * {
        // A hit takes the entry after the last one found and moves on.
        if (nextSummary < summaries.size() && summaries.keyAt(nextSummary) == id) {
            return &summaries.entries()[qsizetype(nextSummary++)].second;
        }
        const PrecinctVoteSummary *found = summaries.find(id);
        if (found) {
            // Its place in the entries, which lie in one array.
            const auto *entries = summaries.entries().constData();
            // On a miss, find() points into entries(), one contiguous array of pairs, so the
            // address gives the index. Example: finding entry 7's summary sets nextSummary to 8.
            nextSummary = std::size_t(reinterpret_cast<const char *>(found) -
                                      reinterpret_cast<const char *>(&entries->second)) /
                              sizeof(*entries) +
                          1;
        }
        return found;
    };
    std::vector<qint64> votes(table.candidates.size(), 0);
    // The names and the votes lie scattered in memory: those of a few rows ahead are asked for
    // while this row is written.
    constexpr std::size_t kAhead = 4;
    constexpr std::size_t kSampleRows = 64;
    const std::size_t headingSize = out.size();
    for (std::size_t position = 0; position < cells.size(); ++position) {
        const RenderableCell &cell = cells[position];
        const qint64 id = cell.cell.id;
        if (position + kAhead < cells.size()) {
            // __builtin_prefetch is only a hint to the cache and changes no output.
            __builtin_prefetch(cells[position + kAhead].cell.name.constData());
        }
        if (ownSummaries && nextSummary + kAhead < summaries.size()) {
            const CandidateVotes &ahead = summaries.entries()[qsizetype(nextSummary + kAhead)].second.votes;
            if (!ahead.empty()) {
                __builtin_prefetch(ahead.entries().constData());
                __builtin_prefetch(ahead.keyAt(0).constData());
            }
        }
        if (position == kSampleRows) {
            // Room for the rest, as long as the rows so far: one growth instead of several.
            out.room((out.size() - headingSize) / kSampleRows * (cells.size() - kSampleRows) * 9 / 8);
        }
        // Room for the id; the name's room is made by putText.
        out.room(CsvText::kNumber);
        out.putInteger(id);
        out.put(',');
        out.putText(cell.cell.name);
        out.room(1);
        out.put(',');
        appendRegions(countyCells, countyNames, data.precinctCounties(), data.countyCells().peek(), position, id);
        out.room(1);
        out.put(',');
        appendRegions(districtCells, districtNames, data.precinctDistricts(), data.districtCells().peek(), position,
                      id);

        const PrecinctVoteSummary *summary = ownSummaries ? ownSummaryOf(id) : nullptr;
        std::optional<PrecinctVoteSummary> summed;
        // No own summary (another layer, a focused district, or a precinct missing from the map)
        // falls back to the store's aggregate. `summed` keeps that value alive for the row.
        if (!summary) {
            summed = data.aggregateVotesForRegion(layer, id);
            summary = summed ? &*summed : nullptr;
        }
        qint64 runnerUp = 0;
        const CandidateSlot *leader = nullptr;
        bool leaderSeen = false;
        if (summary) {
            std::fill(votes.begin(), votes.end(), 0);
            std::size_t place = 0;
            // One pass fills the vote columns and finds the runner-up. The first entry matching
            // the leader's votes and id is skipped, and every other count competes, as in
            // runnerUpOf.
            for (const auto &[candidate, count] : summary->votes) {
                const CandidateSlot *slot = slotOf(place++, candidate);
                if (slot) {
                    for (const std::size_t column : slot->columns) {
                        votes[column] = count;
                    }
                }
                // The vote count is tested first as a cheap filter before the text compare.
                if (!leaderSeen && count == summary->leaderVotes && summary->leaderId &&
                    sameText(candidate, *summary->leaderId)) {
                    leaderSeen = true;
                    leader = slot;
                    continue;
                }
                runnerUp = std::max(runnerUp, count);
            }
        }
        // Room for every vote, the total and their commas; the leader cell makes its own.
        out.room(numbersBefore);
        for (const qint64 count : votes) {
            out.put(',');
            if (summary) {
                out.putInteger(count);
            }
        }
        out.put(',');
        if (summary) {
            out.putInteger(summary->total);
        }
        out.put(',');
        if (summary && summary->leaderId) {
            // leader is the slot the pass found. Without one, the id is looked up once more, and
            // an unknown leader is written by its id.
            if (leader) {
                out.putBytes(leader->leaderCell);
            } else if (const auto it = slotsById.constFind(*summary->leaderId); it != slotsById.cend()) {
                out.putBytes(it->leaderCell);
            } else {
                out.putText(*summary->leaderId);
            }
        }
        out.room(numbersAfter);
        out.put(',');
        // With no leader the 0 is never used, since marginOf gives none then.
        out.putReal(marginOf(summary, summary && summary->leaderId ? runnerUp : 0));
        if (table.comparing()) {
            const RegionPartyVotes *compared = comparedOf(id);
            out.put(',');
            if (compared) {
                out.putInteger(compared->total);
            }
            for (const QString &party : table.comparedParties) {
                out.put(',');
                if (compared) {
                    out.putInteger(compared->votesByParty.value(party, 0));
                }
            }
            std::optional<double> shareABefore;
            std::optional<double> shareBBefore;
            // Earlier shares exist only with an earlier record; B's is read only for a two-party
            // export.
            if (compared) {
                shareABefore = compared->shareOf(comparison->partyA);
                if (table.twoParty) {
                    shareBBefore = compared->shareOf(*comparison->partyB);
                }
            }
            double shareA = 0;
            double shareB = 0;
            // shareA and shareB stay 0 without a summary, but are then not written.
            if (summary) {
                shareA = data.partyShareIn(*summary, comparison->partyA);
                if (table.twoParty) {
                    shareB = data.partyShareIn(*summary, *comparison->partyB);
                }
            }
            out.put(',');
            out.putReal(summary ? std::optional<double>(shareA) : std::nullopt);
            out.put(',');
            out.putReal(shareABefore);
            if (table.twoParty) {
                out.put(',');
                out.putReal(summary ? std::optional<double>(shareB) : std::nullopt);
                out.put(',');
                out.putReal(shareBBefore);
            }
            out.put(',');
            // shiftOf gives none when an earlier share is missing, which leaves the cell empty.
            out.putReal(summary ? shiftOf(table.twoParty, shareA, shareB, shareABefore, shareBBefore) : std::nullopt);
        }
        out.put('\r');
        out.put('\n');
    }
    return out.take();
}

// Writes `text` in pieces, reporting the share written.
std::optional<QString> writeText(const std::string &text, const QString &path, const ExportProgress &progress) {
    // Writes in 1 MiB pieces (four times kWritePiece). A failed piece stops the loop, and commit()
    // returns its error. Empty text commits an empty file.
    StagedFile file(path);
    if (!file.open()) {
        return file.failure();
    }
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t piece = std::min(kWritePiece * 4, text.size() - at);
        if (!file.write(text.data() + at, piece)) {
            break;
        }
        at += piece;
        if (progress) {
            progress(double(at) / double(text.size()));
        }
    }
    return file.commit();
}

void appendCoordinates(std::string &out, const std::vector<DegreePolygon> &polygons) {
    // Nests the MultiPolygon coordinates as polygons, rings, then [x, y] points, e.g.
    // [[[[0,0],[1,0],[1,1],[0,0]]]] for one triangle.
    out += '[';
    for (std::size_t p = 0; p < polygons.size(); ++p) {
        out += p ? ",[" : "[";
        for (std::size_t r = 0; r < polygons[p].size(); ++r) {
            out += r ? ",[" : "[";
            const std::vector<QPointF> &ring = polygons[p][r];
            for (std::size_t i = 0; i < ring.size(); ++i) {
                out += i ? ",[" : "[";
                appendNumber(out, ring[i].x());
                out += ',';
                appendNumber(out, ring[i].y());
                out += ']';
            }
            out += ']';
        }
        out += ']';
    }
    out += ']';
}

std::optional<QString> writeGeoJson(const RegionDataTable &table, const QString &path,
                                    const ExportProgress &progress) {
    // The whole document is built in memory, with 2 KiB reserved a row, then saved at once.
    // Progress covers the building only.
    std::string out;
    out.reserve(table.rows.size() * 2048);
    out += "{\"type\":\"FeatureCollection\",\"name\":";
    appendJsonString(out, layerTypeName(table.layer));
    out += ",\"features\":[\n";
    // Column names are escaped once, not once per row.
    std::vector<std::string> keys;
    for (const QString &column : table.columnNames()) {
        std::string key;
        appendJsonString(key, column);
        keys.push_back(std::move(key));
    }
    std::size_t done = 0;
    for (const RegionDataRow &row : table.rows) {
        if (done > 0) {
            out += ",\n";
        }
        out += "{\"type\":\"Feature\",\"id\":";
        appendInteger(out, row.id);
        out += ",\"properties\":{";
        // valuesOf gives the cells in the order of columnNames(), so keys[i] names values[i].
        const std::vector<Value> values = valuesOf(table, row);
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            out += keys[i];
            out += ':';
            const Value &value = values[i];
            switch (value.kind) {
            case Value::Kind::null:
                out += "null";
                break;
            case Value::Kind::integer:
                appendInteger(out, value.integer);
                break;
            case Value::Kind::real:
                appendNumber(out, value.real);
                break;
            case Value::Kind::text:
                appendJsonString(out, value.text);
                break;
            }
        }
        out += "},\"geometry\":";
        const std::vector<DegreePolygon> polygons = polygonsOfRow(row);
        // A row with no readable polygon gets a null geometry, which GeoJSON allows.
        if (polygons.empty()) {
            out += "null";
        } else {
            out += "{\"type\":\"MultiPolygon\",\"coordinates\":";
            appendCoordinates(out, polygons);
            out += '}';
        }
        out += '}';
        report(progress, ++done, table.rows.size());
    }
    out += "\n]}\n";
    return saveText(path, out);
}

QString quotedIdentifier(const QString &name) {
    // Inner quotes are doubled, so a"b becomes "a""b" and any name can be a column or table name.
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// GeoPackage binary: "GP", version 0, flags (little-endian, xy envelope), SRS id, envelope,
// then the WKB.
QByteArray geoPackageGeometry(const std::vector<DegreePolygon> &polygons, const Envelope &envelope) {
    QByteArray out;
    const QByteArray wkb = multiPolygonWkb(polygons);
    // 8 header bytes and 32 for the envelope; the four bounds follow in the order minX, maxX,
    // minY, maxY.
    out.reserve(8 + 32 + wkb.size());
    out.append('G');
    out.append('P');
    out.append(char(0));
    out.append(char(0x03));
    char srs[4];
    qToLittleEndian<qint32>(4326, srs);
    out.append(srs, 4);
    putF64(out, envelope.minX);
    putF64(out, envelope.maxX);
    putF64(out, envelope.minY);
    putF64(out, envelope.maxY);
    out.append(wkb);
    return out;
}

std::optional<QString> writeGeoPackage(const RegionDataTable &table, const QString &path,
                                       const ExportProgress &progress) {
    const QFileInfo target(path);
    if (!target.dir().exists()) {
        return QStringLiteral("cannot write %1: no such folder").arg(QDir::toNativeSeparators(path));
    }
    // Made beside the target under a name of its own, renamed over it when complete.
    QString scratch;
    {
        // The temporary file only reserves a unique name. It is closed at the end of this scope,
        // with auto-removal off, and SQLite opens that path as a new database.
        QTemporaryFile reserve(target.dir().filePath(target.fileName() + QStringLiteral(".XXXXXX.part")));
        reserve.setAutoRemove(false);
        if (!reserve.open()) {
            return QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(path), reserve.errorString());
        }
        scratch = reserve.fileName();
    }
    // Deletes the scratch database and any rollback journal SQLite left beside it.
    const auto discard = [&] {
        QFile::remove(scratch);
        QFile::remove(scratch + QStringLiteral("-journal"));
    };
    const QString layer = layerTypeName(table.layer);
    const QStringList columns = table.columnNames();
    try {
        SQLite::Database db(scratch.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // With journal and sync off, a failure discards the whole scratch file rather than rolling
        // it back.
        db.exec("PRAGMA application_id = 1196444487; PRAGMA user_version = 10300; PRAGMA journal_mode = OFF;"
                "PRAGMA synchronous = OFF;");
        // The GeoPackage metadata tables, with the three reference systems inserted; 4326 is the
        // WGS 84 entry the features use.
        db.exec(R"(
CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER PRIMARY KEY, organization TEXT NOT NULL,
    organization_coordsys_id INTEGER NOT NULL, definition TEXT NOT NULL, description TEXT);
CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT NULL, identifier TEXT UNIQUE,
    description TEXT DEFAULT '', last_change DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
    min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE, srs_id INTEGER,
    CONSTRAINT fk_gc_r_srs_id FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys(srs_id));
CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL,
    geometry_type_name TEXT NOT NULL, srs_id INTEGER NOT NULL, z TINYINT NOT NULL, m TINYINT NOT NULL,
    CONSTRAINT pk_geom_cols PRIMARY KEY (table_name, column_name),
    CONSTRAINT uk_gc_table_name UNIQUE (table_name),
    CONSTRAINT fk_gc_tn FOREIGN KEY (table_name) REFERENCES gpkg_contents(table_name),
    CONSTRAINT fk_gc_srs FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys (srs_id));
INSERT INTO gpkg_spatial_ref_sys VALUES
    ('Undefined cartesian SRS', -1, 'NONE', -1, 'undefined', 'undefined cartesian coordinate reference system'),
    ('Undefined geographic SRS', 0, 'NONE', 0, 'undefined', 'undefined geographic coordinate reference system'),
    ('WGS 84 geodetic', 4326, 'EPSG', 4326,
     'GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AXIS["Latitude",NORTH],AXIS["Longitude",EAST],AUTHORITY["EPSG","4326"]]',
     'longitude/latitude coordinates in decimal degrees on the WGS 84 spheroid');
)");
        QString create = QStringLiteral("CREATE TABLE %1 (fid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, geom MULTIPOLYGON")
                             .arg(quotedIdentifier(layer));
        QString insert = QStringLiteral("INSERT INTO %1 (geom").arg(quotedIdentifier(layer));
        QString placeholders = QStringLiteral("?");
        const qsizetype candidates = qsizetype(table.candidates.size());
        const qsizetype comparedParties = table.comparedParties.size();
        for (qsizetype i = 0; i < columns.size(); ++i) {
            // id, votes and counts are integers; the other numbers (margin, shares, shift) reals.
            const bool text = (i >= 1 && i <= 3) || i == 5 + candidates;
            const bool integer = i == 0 || (i >= 4 && i <= 4 + candidates) ||
                                 (i >= 7 + candidates && i < 8 + candidates + comparedParties);
            const QString type = text ? QStringLiteral("TEXT") : integer ? QStringLiteral("INTEGER") : QStringLiteral("REAL");
            create += QStringLiteral(", ") + quotedIdentifier(columns[i]) + QLatin1Char(' ') + type;
            insert += QStringLiteral(", ") + quotedIdentifier(columns[i]);
            placeholders += QStringLiteral(", ?");
        }
        create += QLatin1Char(')');
        insert += QStringLiteral(") VALUES (") + placeholders + QLatin1Char(')');
        // All rows go in one transaction. An exception skips commit(), the Transaction destructor
        // rolls back, and the scratch file is discarded.
        SQLite::Transaction transaction(db);
        db.exec(create.toStdString());
        SQLite::Statement statement(db, insert.toStdString());
        Envelope all;
        std::size_t done = 0;
        for (const RegionDataRow &row : table.rows) {
            const std::vector<DegreePolygon> polygons = polygonsOfRow(row);
            const Envelope envelope = envelopeOf(polygons);
            all.add(envelope);
            int index = 1;
            // geom is the first placeholder. A row without polygons binds NULL there.
            if (polygons.empty()) {
                statement.bind(index++);
            } else {
                const QByteArray blob = geoPackageGeometry(polygons, envelope);
                // A pointer and size bind a blob: the GeoPackage header followed by the WKB.
                statement.bind(index++, blob.constData(), int(blob.size()));
            }
            for (const Value &value : valuesOf(table, row)) {
                switch (value.kind) {
                case Value::Kind::null:
                    statement.bind(index++);
                    break;
                case Value::Kind::integer:
                    statement.bind(index++, static_cast<int64_t>(value.integer));
                    break;
                case Value::Kind::real:
                    statement.bind(index++, value.real);
                    break;
                case Value::Kind::text:
                    // Text is bound as the UTF-8 bytes of toStdString().
                    statement.bind(index++, value.text.toStdString());
                    break;
                }
            }
            statement.exec();
            // Reset and cleared so the statement is reused for the next row without old values.
            statement.reset();
            statement.clearBindings();
            report(progress, ++done, table.rows.size());
        }
        SQLite::Statement contents(db, "INSERT INTO gpkg_contents (table_name, data_type, identifier, description, "
                                       "min_x, min_y, max_x, max_y, srs_id) VALUES (?, 'features', ?, ?, ?, ?, ?, ?, 4326)");
        contents.bind(1, layer.toStdString());
        contents.bind(2, layer.toStdString());
        contents.bind(3, std::string("Ballotra export"));
        // When no row had a geometry, the layer's bounds are stored as NULL.
        if (all.isEmpty()) {
            for (int i = 4; i <= 7; ++i) {
                contents.bind(i);
            }
        } else {
            contents.bind(4, all.minX);
            contents.bind(5, all.minY);
            contents.bind(6, all.maxX);
            contents.bind(7, all.maxY);
        }
        contents.exec();
        // Registers geom as a 2D MULTIPOLYGON column in WGS 84; the two zeros are z and m.
        SQLite::Statement geometry(db, "INSERT INTO gpkg_geometry_columns VALUES (?, 'geom', 'MULTIPOLYGON', 4326, 0, 0)");
        geometry.bind(1, layer.toStdString());
        geometry.exec();
        transaction.commit();
    } catch (const std::exception &error) {
        discard();
        // Example: "cannot write C:\out\a.gpkg: " followed by the SQLite error text.
        return QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(path), QString::fromUtf8(error.what()));
    }
    // Replace the target only now, in one rename where the platform allows.
    QFile::remove(path + QStringLiteral(".old"));
    // The replacement takes three steps. The old target moves to .old, the scratch is renamed in,
    // then .old is removed. If the second rename fails, .old is moved back. A .old left earlier is
    // removed first.
    const bool hadTarget = QFile::exists(path);
    if (hadTarget && !QFile::rename(path, path + QStringLiteral(".old"))) {
        discard();
        return QStringLiteral("cannot replace %1").arg(QDir::toNativeSeparators(path));
    }
    if (!QFile::rename(scratch, path)) {
        if (hadTarget) {
            QFile::rename(path + QStringLiteral(".old"), path);
        }
        discard();
        return QStringLiteral("cannot write %1").arg(QDir::toNativeSeparators(path));
    }
    QFile::remove(path + QStringLiteral(".old"));
    return std::nullopt;
}

} // namespace

// --- Rows and table -----------------------------------------------------------------------------

std::optional<double> RegionDataRow::margin() const {
    // runnerUpVotes is set by regionDataTable through runnerUpOf; a row without a summary gives
    // none.
    return marginOf(summary ? &*summary : nullptr, runnerUpVotes);
}

std::optional<double> RegionDataRow::shift(bool twoParty) const {
    // The shares are those regionDataTable stored on the row.
    return shiftOf(twoParty, shareA, shareB, shareABefore, shareBBefore);
}

QString RegionDataTable::candidateName(const QString &id) const {
    // Linear search of the columns; an unknown id is its own name, so a leader outside the list
    // still prints.
    for (const CandidateColumn &candidate : candidates) {
        if (candidate.id == id) {
            return candidate.name;
        }
    }
    return id;
}

QStringList RegionDataTable::columnNames() const {
    QStringList names = {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("county"),
                         QStringLiteral("district")};
    for (const CandidateColumn &candidate : candidates) {
        names << candidate.column;
    }
    names << QStringLiteral("total") << QStringLiteral("leader") << QStringLiteral("margin");
    if (comparison) {
        names << QStringLiteral("compared total");
        for (const QString &party : comparedParties) {
            names << QStringLiteral("compared ") + party;
        }
        names << comparison->partyA + QStringLiteral(" share") << comparison->partyA + QStringLiteral(" share before");
        if (twoParty && comparison->partyB) {
            names << *comparison->partyB + QStringLiteral(" share")
                  << *comparison->partyB + QStringLiteral(" share before");
        }
        names << QStringLiteral("shift");
    }
    // Party names come from the data and may repeat another column's name.
    QSet<QString> seen;
    for (QString &name : names) {
        const QString wanted = name;
        // Names are compared in lower case. Example: a compared party named "total" gives a second
        // "compared total", which becomes "compared total (2)".
        for (int n = 2; seen.contains(name.toLower()); ++n) {
            name = wanted + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
        }
        seen.insert(name.toLower());
    }
    return names;
}

RegionDataTable regionDataTable(const MapDataStore &data, LayerType layer,
                                const std::optional<ComparisonSpec> &comparison, FillMode mode,
                                RegionDataDetail detail) {
    // Only a file export fills the county and district names and the boundaries, which cost the
    // most.
    const bool files = detail == RegionDataDetail::files;
    RegionDataTable table = tableHeading(data, layer, comparison, mode);
    const RenderableCellList cells = cellsOfLayer(data, layer);
    // The precinct cells, used to find the boundaries of a custom region's member precincts.
    const RenderableCellMap precincts = data.cellsByLayer().peek().value(LayerType::precinct);
    const RegionPrecinctMap &groups = data.precinctsByGroup().peek();
    // The names MapDataStore::regionsOfPrecinct gives, with each region's name looked up once
    // for the whole layer rather than once per precinct.
    const bool precinctFiles = files && layer == LayerType::precinct;
    // The inverse maps are read, tracked, only for a precinct file export. Every other case passes
    // empty maps, and the name tables stay unbuilt.
    const RegionNamesOfPrecinct countyNames(precinctFiles ? data.precinctCounties().get() : PrecinctRegionIds(),
                                            data.countyCells().peek());
    const RegionNamesOfPrecinct districtNames(precinctFiles ? data.precinctDistricts().get() : PrecinctRegionIds(),
                                              data.districtCells().peek());
    const geometry::MapProjection &projection = data.projection();
    table.rows.reserve(cells.size());
    QSet<QString> comparedSeen;
    for (const RenderableCell &cell : cells) {
        RegionDataRow row;
        row.id = cell.cell.id;
        row.name = cell.cell.name;
        row.bounds = cell.bounds;
        // Position is the placed center if any, else the projected longitude and latitude of the
        // cell's center, else the middle of its bounds.
        if (cell.placedCenter) {
            row.position = *cell.placedCenter;
        } else if (cell.cell.centerLon && cell.cell.centerLat && !projection.isEmpty()) {
            row.position = projection.project(*cell.cell.centerLon, *cell.cell.centerLat);
        } else {
            row.position = cell.bounds.center();
        }
        if (files && layer == LayerType::precinct) {
            row.counties = countyNames.of(cell.cell.id);
            row.districts = districtNames.of(cell.cell.id);
        }
        // A cell's own boundary comes first. A custom region without one takes its member
        // precincts' boundaries, one WKB blob each.
        if (files && cell.cell.boundary) {
            row.boundaries.push_back(*cell.cell.boundary);
        } else if (files && layer == LayerType::custom) {
            if (const std::vector<qint64> *members = groups.find(cell.cell.id)) {
                for (const qint64 precinct : *members) {
                    if (const RenderableCell *member = precincts.find(precinct); member && member->cell.boundary) {
                        row.boundaries.push_back(*member->cell.boundary);
                    }
                }
            }
        }
        // The summary comes from the store's aggregate for every layer.
        row.summary = data.aggregateVotesForRegion(layer, cell.cell.id);
        if (row.summary) {
            row.runnerUpVotes = runnerUpOf(*row.summary);
        }
        if (comparison) {
            row.compared = data.comparisonVotesFor(layer, cell.cell.id);
            if (row.compared) {
                for (const auto &entry : row.compared->votesByParty) {
                    // Compared parties are collected in the order first met, for file exports
                    // only.
                    if (files && !comparedSeen.contains(entry.first)) {
                        comparedSeen.insert(entry.first);
                        table.comparedParties << entry.first;
                    }
                }
                // Earlier shares exist only with an earlier record; B's is read only for a
                // two-party export.
                row.shareABefore = row.compared->shareOf(comparison->partyA);
                if (table.twoParty) {
                    row.shareBBefore = row.compared->shareOf(*comparison->partyB);
                }
            }
            if (row.summary) {
                // Current shares need a summary; without one they stay at their defaults and
                // valuesOf writes null.
                row.shareA = data.partyShareIn(*row.summary, comparison->partyA);
                if (table.twoParty) {
                    row.shareB = data.partyShareIn(*row.summary, *comparison->partyB);
                }
            }
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

// --- Formats ------------------------------------------------------------------------------------

std::optional<RegionDataFormat> regionDataFormatNamed(const QString &name) {
    // Ignores case, and "json" also means GeoJSON; an unknown name gives none.
    const QString lower = name.toLower();
    if (lower == QLatin1String("csv")) {
        return RegionDataFormat::csv;
    }
    if (lower == QLatin1String("geojson") || lower == QLatin1String("json")) {
        return RegionDataFormat::geojson;
    }
    if (lower == QLatin1String("gpkg")) {
        return RegionDataFormat::gpkg;
    }
    return std::nullopt;
}

std::optional<RegionDataFormat> regionDataFormatForPath(const QString &path) {
    // suffix() is the text after the last dot, e.g. a.b.CSV gives CSV, hence csv. A path without a
    // dot gives an empty suffix and none.
    return regionDataFormatNamed(QFileInfo(path).suffix());
}

QString regionDataFormatName(RegionDataFormat format) {
    switch (format) {
    case RegionDataFormat::csv:
        return QStringLiteral("csv");
    case RegionDataFormat::geojson:
        return QStringLiteral("geojson");
    case RegionDataFormat::gpkg:
        return QStringLiteral("gpkg");
    }
    // Reached only for a value outside the enum; it gives an empty name.
    return {};
}

std::optional<QString> writeRegionData(const RegionDataTable &table, RegionDataFormat format, const QString &path,
                                       const ExportProgress &progress) {
    switch (format) {
    case RegionDataFormat::csv:
        return writeCsv(table, path, progress);
    case RegionDataFormat::geojson:
        return writeGeoJson(table, path, progress);
    case RegionDataFormat::gpkg:
        return writeGeoPackage(table, path, progress);
    }
    // Reached only for a value outside the enum.
    return QStringLiteral("unknown format");
}

RegionDataExport prepareRegionDataExport(const MapDataStore &data, LayerType layer,
                                         const std::optional<ComparisonSpec> &comparison, FillMode mode,
                                         RegionDataFormat format) {
    RegionDataExport prepared;
    prepared.format = format;
    // CSV is formatted in full here, so writing later only copies bytes. The other formats build
    // the row table, which is formatted when written. rows counts the layer's cells either way.
    if (format == RegionDataFormat::csv) {
        prepared.csv = csvFromStore(data, layer, comparison, mode);
        prepared.rows = cellsOfLayer(data, layer).size();
    } else {
        prepared.table = regionDataTable(data, layer, comparison, mode);
        prepared.rows = prepared.table.rows.size();
    }
    return prepared;
}

std::optional<QString> writeRegionData(const RegionDataExport &prepared, const QString &path,
                                       const ExportProgress &progress) {
    if (prepared.format == RegionDataFormat::csv) {
        // prepared.csv already holds the header and every row.
        return writeText(prepared.csv, path, progress);
    }
    return writeRegionData(prepared.table, prepared.format, path, progress);
}

std::vector<DegreePolygon> polygonsOfWkb(QByteArrayView bytes) {
    std::vector<DegreePolygon> polygons;
    // Whatever was read before a fault is kept: a blob cut midway yields the polygons read so far,
    // the last possibly missing rings.
    WkbReader(bytes).geometry(polygons, 0);
    return polygons;
}

QByteArray multiPolygonWkb(const std::vector<DegreePolygon> &polygons) {
    QByteArray out;
    std::size_t points = 0;
    for (const DegreePolygon &polygon : polygons) {
        for (const auto &ring : polygon) {
            points += ring.size();
        }
    }
    // Estimate: 9 header bytes, then per polygon 9 bytes plus 8 for ring counts, and 16 a point.
    out.reserve(qsizetype(9 + polygons.size() * 9 + points * 16 + polygons.size() * 8));
    out.append(char(1));
    // Always little-endian and 2D: type 6 with its count, then each polygon as type 3, each ring
    // as its count followed by x, y doubles. An empty list gives a multipolygon of 0 polygons.
    putU32(out, 6);
    putU32(out, quint32(polygons.size()));
    for (const DegreePolygon &polygon : polygons) {
        out.append(char(1));
        putU32(out, 3);
        putU32(out, quint32(polygon.size()));
        for (const auto &ring : polygon) {
            putU32(out, quint32(ring.size()));
            for (const QPointF &point : ring) {
                putF64(out, point.x());
                putF64(out, point.y());
            }
        }
    }
    return out;
}

QString csvCell(const QString &value) {
    QString text = value;
    if (!text.isEmpty() && (text.front() == u'=' || text.front() == u'+' || text.front() == u'-' ||
                            text.front() == u'@' || text.front() == u'\t' || text.front() == u'\r')) {
        // A leading sign that reads as a number, e.g. -12.5, is left alone. Other such text, e.g.
        // =SUM(A1) or -Smith, gets a leading apostrophe so that a spreadsheet does not take it as
        // a formula.
        bool number = false;
        text.toDouble(&number);
        if (!number) {
            text.prepend(QLatin1Char('\''));
        }
    }
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n')) ||
        text.contains(QLatin1Char('\r'))) {
        // Quotes are doubled and the cell is wrapped. Example: He said "hi", ok becomes "He said
        // ""hi"", ok".
        text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        return QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

} // namespace ballotra
