/*
 * Reads and writes the files of a custom layer: a CSV that assigns precincts to groups, and
 * GeoJSON whose features name groups and give their precincts either by id or by polygon. Both
 * readers fill an AssignmentFile with groups in order of first appearance, a row count, warnings
 * for rows that are skipped, and a single error that, when set, comes with no groups. The CSV path
 * checks the encoding, splits records with parseCsv, finds the columns in the header and then
 * checks each row. The GeoJSON path first gathers every feature, then places precincts listed by
 * id, and then places the rest by whether their centre, taken from precinctsInStateDb, lies inside
 * a feature's polygon. The writers produce the same formats from a CustomLayer; GeoJSON output
 * also carries a merged outline and the vote totals of each group, taken from MapDataStore.
 */
#include "providers/custom_layer_files.h"

#include "core/database/db_connection.h"
#include "core/geometry/geometry_parser.h"
#include "core/geometry/region_outline.h"
#include "providers/map_data_store.h"

#include <SQLiteCpp/Statement.h>

#include <QHash>
#include <QPolygonF>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace ballotra {

namespace {

using Json = nlohmann::ordered_json;

// Converts to UTF-8 bytes, which is how nlohmann::json holds its strings.
std::string text(const QString &value) { return value.toStdString(); }

// The first line (1-based, counted by line feeds) holding bytes that are not UTF-8; none
// when every byte is.
std::optional<int> firstNonUtf8Line(const QByteArray &bytes) {
    {
        // Decoding the whole buffer once settles the common valid case; only a failure pays for
        // the line-by-line scan below. The decoded text is discarded and only hasError is used.
        QStringDecoder whole(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = whole.decode(bytes);
        if (!whole.hasError()) {
            return std::nullopt;
        }
    }
    int line = 1;
    qsizetype start = 0;
    // `<=` lets the text after the last line feed be checked as its own line. For "a\nb" the
    // slices are [0,1) and [2,3); for "a\n" the second slice is empty and cannot fail.
    while (start <= bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) {
            end = bytes.size();
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // Each line gets a fresh decoder so an error is put on the line that holds it. Splitting
        // at 0x0A cannot cut a valid UTF-8 sequence, because continuation bytes are always
        // 0x80–0xBF.
        const QString decoded = decoder.decode(QByteArrayView(bytes).sliced(start, end - start));
        if (decoder.hasError()) {
            return line;
        }
        ++line;
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace

// Copies at most `limit` UTF-16 units and turns control characters such as tab or line feed into
// U+FFFD, so a quoted value cannot break a one-line message. Longer text ends in U+2026: with
// limit 3, "abcdef" gives "abc…", while "abc" comes back unchanged with no ellipsis.
QString excerpt(const QString &text, qsizetype limit) {
    QString out;
    // The +1 leaves room for the ellipsis.
    out.reserve(std::min(text.size(), limit) + 1);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (out.size() >= limit) {
            // A high surrogate as the last kept unit would be half of a pair, so it is dropped
            // before the ellipsis goes on.
            if (out.back().isHighSurrogate()) {
                out.chop(1);
            }
            out += QChar(0x2026);
            break;
        }
        const QChar c = text[i];
        out += c.category() == QChar::Other_Control ? QChar(QChar::ReplacementCharacter) : c;
    }
    return out;
}

// Case does not matter and surrounding spaces are ignored, so " UTF-8 ", "Latin1" and "ISO-8859-1"
// are all accepted; any other name gives none.
std::optional<TextEncoding> textEncodingNamed(const QString &name) {
    const QString key = name.trimmed().toLower();
    if (key == QLatin1String("utf8") || key == QLatin1String("utf-8")) {
        return TextEncoding::utf8;
    }
    if (key == QLatin1String("latin1") || key == QLatin1String("latin-1") || key == QLatin1String("iso-8859-1")) {
        return TextEncoding::latin1;
    }
    return std::nullopt;
}

// --- CSV ------------------------------------------------------------------------------------

std::optional<QList<CsvRecord>> parseCsv(const QString &input, QString &error) {
    // A single pass over the text with three flags. Each record's line is the line on which it
    // starts, so a message about a record that runs over several lines points to its first line.
    QList<CsvRecord> records;
    CsvRecord record;
    QString field;
    int line = 1;
    record.line = 1;
    bool quoted = false;      // inside a quoted field
    bool afterQuote = false;  // a quoted field just closed
    // Marks an unquoted field that already has text, so a quote that comes later (a"b) is refused
    // and does not open a quoted part.
    bool fieldStarted = false;
    const auto endField = [&] {
        record.fields.append(field);
        field.clear();
        afterQuote = false;
        fieldStarted = false;
    };
    // By the time endRecord runs, `line` has already moved past the line break, so the next record
    // starts on the following line.
    const auto endRecord = [&] {
        endField();
        records.append(record);
        record = CsvRecord{};
        record.line = line;
    };
    const qsizetype n = input.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = input[i];
        if (quoted) {
            if (c == u'"') {
                // A doubled quote inside quotes stands for one literal quote: "a""b" reads as a"b.
                if (i + 1 < n && input[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                    afterQuote = true;
                }
            } else {
                // A line break inside quotes stays in the field but is still counted, so later
                // records report the lines they really have in the file.
                if (c == u'\n') {
                    ++line;
                }
                field += c;
            }
            continue;
        }
        if (c == u',') {
            endField();
        } else if (c == u'\r' || c == u'\n') {
            // CRLF is treated as one break, and a lone CR also ends the record. An empty line
            // becomes a record with one empty field, which readAssignmentCsv skips as blank.
            if (c == u'\r' && i + 1 < n && input[i + 1] == u'\n') {
                ++i;
            }
            ++line;
            endRecord();
        } else if (afterQuote) {
            error = QStringLiteral("line %1: text after a closing quote").arg(line);
            return std::nullopt;
        } else if (c == u'"') {
            if (fieldStarted) {
                error = QStringLiteral("line %1: a quote inside an unquoted field").arg(line);
                return std::nullopt;
            }
            quoted = true;
            fieldStarted = true;
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    // An unclosed quote is reported at the line where its record began.
    if (quoted) {
        error = QStringLiteral("line %1: a quoted field is never closed").arg(record.line);
        return std::nullopt;
    }
    // Keeps a last record that has no trailing line break. "a,b\n" gives one record and no empty
    // one after it, while a text ending "a," gives ["a", ""].
    if (fieldStarted || afterQuote || !record.fields.isEmpty()) {
        endRecord();
    }
    return records;
}

// Quotes a value that holds a comma, a quote, CR or LF, or that starts or ends with whitespace,
// and doubles the quotes inside it: He said "hi" becomes "He said ""hi""".
QString csvField(const QString &value) {
    const bool needsQuotes = value.contains(u',') || value.contains(u'"') || value.contains(u'\n') ||
                             value.contains(u'\r') || (!value.isEmpty() && (value.front().isSpace() || value.back().isSpace()));
    if (!needsQuotes) {
        return value;
    }
    QString quotedValue = value;
    quotedValue.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quotedValue + u'"';
}

// Writes opaque colours as #RRGGBB and any others as #AARRGGBB, in upper-case hex: 0xFF1A2B3C
// gives "#1A2B3C" and 0x801A2B3C gives "#801A2B3C".
QString colorText(QRgb color) {
    if (qAlpha(color) == 255) {
        return QStringLiteral("#%1").arg(color & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
    }
    return QStringLiteral("#%1").arg(color, 8, 16, QLatin1Char('0')).toUpper();
}

// Reverses colorText. Seven characters are read as RGB with alpha forced to FF, nine as AARRGGBB,
// and any other length or a missing '#' gives none.
std::optional<QRgb> parseColorText(const QString &value) {
    const QString trimmed = value.trimmed();
    if (!trimmed.startsWith(u'#') || (trimmed.size() != 7 && trimmed.size() != 9)) {
        return std::nullopt;
    }
    bool ok = false;
    // Eight hex digits always fit in a uint, so ok only fails on text that is not a hex number.
    const uint number = trimmed.mid(1).toUInt(&ok, 16);
    if (!ok) {
        return std::nullopt;
    }
    return trimmed.size() == 7 ? QRgb(0xFF000000u | number) : QRgb(number);
}

AssignmentFile readAssignmentCsv(const QByteArray &bytes, const QSet<qint64> &knownPrecincts, TextEncoding encoding) {
    AssignmentFile result;
    // Clears partial groups and rows so a refused file carries only its error; warnings gathered
    // so far are kept. Each call returns a copy of result.
    const auto refuse = [&](const QString &why) {
        result.groups.clear();
        result.rows = 0;
        result.error = why;
        return result;
    };
    QString text;
    if (encoding == TextEncoding::latin1) {
        text = QString::fromLatin1(bytes);
    } else {
        // In UTF-8 mode, bad bytes refuse the whole file and the message names the first line that
        // holds them, so no byte is silently replaced.
        if (const std::optional<int> line = firstNonUtf8Line(bytes)) {
            return refuse(QStringLiteral("line %1: the text is not UTF-8 (read it as Latin-1 if it was written so)")
                              .arg(*line));
        }
        text = QString::fromUtf8(bytes);
        // Drops a byte order mark so it does not end up as part of the first header name.
        if (text.startsWith(QChar(0xFEFF))) {
            text.remove(0, 1);
        }
    }
    QString csvError;
    const std::optional<QList<CsvRecord>> records = parseCsv(text, csvError);
    if (!records) {
        return refuse(QStringLiteral("malformed CSV: ") + csvError);
    }
    if (records->isEmpty()) {
        return refuse(QStringLiteral("the file is empty"));
    }
    const CsvRecord &header = records->first();
    qsizetype idColumn = -1;
    qsizetype groupColumn = -1;
    qsizetype colorColumn = -1;
    for (qsizetype i = 0; i < header.fields.size(); ++i) {
        const QString name = header.fields[i].trimmed();
        // Header names are compared after trimming and are case-sensitive; `column` points at the
        // index slot that this name fills.
        qsizetype *column = name == QLatin1String("precinct_id") ? &idColumn
                            : name == QLatin1String("group")     ? &groupColumn
                            : name == QLatin1String("color")     ? &colorColumn
                                                                 : nullptr;
        if (!column) {
            continue; // an extra column is ignored
        }
        if (*column >= 0) {
            return refuse(QStringLiteral("line 1: the column ") + name + QStringLiteral(" appears twice"));
        }
        *column = i;
    }
    // The color column is optional; the other two must be there.
    if (idColumn < 0 || groupColumn < 0) {
        return refuse(QStringLiteral("line 1: the header must name the columns precinct_id and group (found: \"") +
                      excerpt(header.fields.join(QStringLiteral(", "))) + QStringLiteral("\")"));
    }

    QHash<QString, qsizetype> groupIndex;
    QList<std::vector<qint64>> members;
    QList<std::optional<QRgb>> colors;
    QHash<qint64, int> firstLine;
    for (qsizetype r = 1; r < records->size(); ++r) {
        const CsvRecord &record = (*records)[r];
        // This is the shape parseCsv gives an empty line.
        if (record.fields.size() == 1 && record.fields.first().trimmed().isEmpty()) {
            continue; // a blank line
        }
        if (record.fields.size() != header.fields.size()) {
            return refuse(QStringLiteral("line %1: %2 fields where the header has %3")
                              .arg(record.line)
                              .arg(record.fields.size())
                              .arg(header.fields.size()));
        }
        const QString idText = record.fields[idColumn].trimmed();
        // An empty id is allowed: ok starts true, and the row only declares its group, and perhaps
        // that group's colour, with no precinct in it.
        bool ok = idText.isEmpty();
        const qint64 id = idText.isEmpty() ? 0 : idText.toLongLong(&ok);
        if (!ok) {
            return refuse(QStringLiteral("line %1: precinct id \"%2\" is not an integer")
                              .arg(record.line)
                              .arg(excerpt(record.fields[idColumn])));
        }
        const QString title = record.fields[groupColumn].trimmed();
        if (title.isEmpty()) {
            return refuse(QStringLiteral("line %1: the group is empty").arg(record.line));
        }
        std::optional<QRgb> color;
        // An empty colour field means the row gives no colour.
        if (colorColumn >= 0 && !record.fields[colorColumn].trimmed().isEmpty()) {
            color = parseColorText(record.fields[colorColumn]);
            if (!color) {
                return refuse(QStringLiteral("line %1: colour \"%2\" is not #RRGGBB")
                                  .arg(record.line)
                                  .arg(excerpt(record.fields[colorColumn])));
            }
        }
        // An unknown or repeated id is only a warning, but the whole row is skipped, so it neither
        // creates its group nor sets its colour.
        if (!idText.isEmpty()) {
            if (!knownPrecincts.contains(id)) {
                result.warnings << QStringLiteral("line %1: unknown precinct id %2, skipped").arg(record.line).arg(id);
                continue;
            }
            // The first listing of a precinct wins, and the warning names the line that listed it
            // first.
            if (const auto seen = firstLine.constFind(id); seen != firstLine.cend()) {
                result.warnings << QStringLiteral("line %1: precinct %2 is already listed on line %3, skipped")
                                       .arg(record.line)
                                       .arg(id)
                                       .arg(*seen);
                continue;
            }
            firstLine.insert(id, record.line);
        }
        // Groups are matched by their trimmed title, case-sensitively; a new title is appended, so
        // groups keep the order in which they first appear.
        qsizetype index = groupIndex.value(title, -1);
        if (index < 0) {
            index = members.size();
            groupIndex.insert(title, index);
            members.append(std::vector<qint64>());
            colors.append(std::nullopt);
            result.groups.append(ImportedGroup{title, 0, {}});
        }
        // The first colour given for a group wins; a later, different colour is warned about and
        // ignored, while the same colour again is accepted silently.
        if (color) {
            if (!colors[index]) {
                colors[index] = color;
            } else if (*colors[index] != *color) {
                result.warnings << QStringLiteral("line %1: group \"%2\" already has colour %3; %4 ignored")
                                       .arg(record.line)
                                       .arg(excerpt(title), colorText(*colors[index]), colorText(*color));
            }
        }
        if (idText.isEmpty()) {
            continue; // a group without precincts
        }
        members[index].push_back(id);
        ++result.rows;
    }
    // This also refuses a file whose every row was skipped as unknown or repeated.
    if (result.groups.isEmpty()) {
        return refuse(QStringLiteral("no usable row"));
    }
    // A group with no colour takes the palette entry at its own index, wrapping round: if the
    // palette held 8 colours, the tenth group (index 9) would take entry 1.
    const auto &palette = GroupCell::palette();
    for (qsizetype i = 0; i < result.groups.size(); ++i) {
        result.groups[i].precinctIds = PrecinctIdSet(members[i]);
        result.groups[i].color = colors[i].value_or(palette[static_cast<std::size_t>(i) % palette.size()]);
    }
    return result;
}

// Writes one row per precinct, groups in layer order and ids ascending within each group. The
// colour is always written, so reading the file back keeps it.
QByteArray writeAssignmentCsv(const CustomLayer &layer) {
    QString out = QStringLiteral("precinct_id,group,color\r\n");
    for (const GroupCell &group : layer.groups) {
        std::vector<qint64> ids = group.precinctIds.ids();
        std::sort(ids.begin(), ids.end());
        const QString suffix = u',' + csvField(group.title) + u',' + colorText(group.color) + QStringLiteral("\r\n");
        // A single row with an empty id, which readAssignmentCsv reads back as a group with no
        // precincts, so empty groups survive a round trip.
        if (ids.empty()) {
            out += suffix; // the group, without precincts
        }
        for (const qint64 id : ids) {
            out += QString::number(id) + suffix;
        }
    }
    // The output is UTF-8 with no byte order mark.
    return out.toUtf8();
}

// Collects the id of each row in the precincts table; rows whose id is not stored as an integer
// are left out.
QSet<qint64> precinctIdsInStateDb(const QString &path) {
    const DbConnectionPtr connection = DbConnection::open(path);
    QSet<qint64> ids;
    {
        // The block ends the Use and the statement before close() runs.
        DbConnection::Use use = connection->use();
        SQLite::Statement query(use.db(), "SELECT id FROM precincts");
        while (query.executeStep()) {
            if (query.getColumn(0).isInteger()) {
                ids.insert(query.getColumn(0).getInt64());
            }
        }
    }
    connection->close();
    return ids;
}

// Gives each precinct a centre from center_lon/center_lat when both are numeric, or else from the
// middle of its boundary's bounding box. With neither, the centre stays empty, and
// readLayerGeoJson can then place that precinct only by id.
std::vector<StatePrecinct> precinctsInStateDb(const QString &path) {
    const DbConnectionPtr connection = DbConnection::open(path);
    std::vector<StatePrecinct> precincts;
    {
        DbConnection::Use use = connection->use();
        SQLite::Statement query(use.db(), "SELECT id, center_lon, center_lat, boundary FROM precincts");
        while (query.executeStep()) {
            if (!query.getColumn(0).isInteger()) {
                continue;
            }
            StatePrecinct precinct;
            precinct.id = query.getColumn(0).getInt64();
            const SQLite::Column lon = query.getColumn(1);
            const SQLite::Column lat = query.getColumn(2);
            const SQLite::Column boundary = query.getColumn(3);
            if ((lon.isInteger() || lon.isFloat()) && (lat.isInteger() || lat.isFloat())) {
                precinct.centre = QPointF(lon.getDouble(), lat.getDouble());
            } else if (boundary.isBlob() && boundary.getBytes() > 0) {
                // The empty projection gives (longitude, -latitude).
                const geometry::GeoCoordData coords = geometry::GeometryParser::parseWkbToCoords(
                    QByteArrayView(static_cast<const char *>(boundary.getBlob()), boundary.getBytes()),
                    geometry::MapProjection());
                if (!coords.outerRings.isEmpty()) {
                    // The Y values are negated latitudes, so the midpoint is negated back:
                    // latitudes 40..42 become Y -42..-40, giving a mid of -41 and a centre
                    // latitude of 41.
                    precinct.centre = QPointF((coords.minX + coords.maxX) / 2, -(coords.minY + coords.maxY) / 2);
                }
            }
            precincts.push_back(precinct);
        }
    }
    connection->close();
    return precincts;
}

// --- GeoJSON in ---------------------------------------------------------------------------------

namespace {

// One polygon of a feature, in longitude/latitude.
struct ImportPolygon {
    // The first ring of the GeoJSON polygon; holes holds the rest, and box is its slightly widened
    // bounding box.
    QPolygonF outer;
    QList<QPolygonF> holes;
    QRectF box;

    // The box test rejects far points cheaply before the odd-even ring tests; a point inside any
    // hole is outside.
    bool holds(const QPointF &point) const {
        if (!box.contains(point) || !outer.containsPoint(point, Qt::OddEvenFill)) {
            return false;
        }
        return std::none_of(holes.cbegin(), holes.cend(),
                            [&](const QPolygonF &hole) { return hole.containsPoint(point, Qt::OddEvenFill); });
    }
};

// Needs at least four positions, the smallest closed ring, each with two finite numbers. A third
// coordinate such as altitude is ignored; any bad position refuses the whole ring.
std::optional<QPolygonF> ringFrom(const Json &ring) {
    if (!ring.is_array() || ring.size() < 4) {
        return std::nullopt;
    }
    QPolygonF polygon;
    polygon.reserve(static_cast<qsizetype>(ring.size()));
    for (const Json &position : ring) {
        if (!position.is_array() || position.size() < 2 || !position[0].is_number() || !position[1].is_number()) {
            return std::nullopt;
        }
        const double x = position[0].get<double>();
        const double y = position[1].get<double>();
        if (!std::isfinite(x) || !std::isfinite(y)) {
            return std::nullopt;
        }
        polygon.append(QPointF(x, y));
    }
    return polygon;
}

// The first ring becomes the outer one and every later ring a hole; one unreadable ring refuses
// the polygon.
std::optional<ImportPolygon> polygonFrom(const Json &rings) {
    if (!rings.is_array() || rings.empty()) {
        return std::nullopt;
    }
    ImportPolygon polygon;
    for (std::size_t i = 0; i < rings.size(); ++i) {
        std::optional<QPolygonF> ring = ringFrom(rings[i]);
        if (!ring) {
            return std::nullopt;
        }
        if (i == 0) {
            polygon.outer = std::move(*ring);
        } else {
            polygon.holes.append(std::move(*ring));
        }
    }
    polygon.box = polygon.outer.boundingRect();
    // containsPoint leaves out the right and bottom edges; the box must not cut them off.
    polygon.box.adjust(0, 0, 1e-12, 1e-12);
    return polygon;
}

// The polygons of a Polygon or MultiPolygon geometry; none for anything else or a malformed one.
std::optional<std::vector<ImportPolygon>> polygonsFrom(const Json &geometry) {
    // The members are read by reference only after both are known to exist.
    if (!geometry.is_object() || !geometry.contains("type") || !geometry.contains("coordinates")) {
        return std::nullopt;
    }
    const Json &type = geometry["type"];
    const Json &coordinates = geometry["coordinates"];
    std::vector<ImportPolygon> polygons;
    if (type == "Polygon") {
        std::optional<ImportPolygon> polygon = polygonFrom(coordinates);
        if (!polygon) {
            return std::nullopt;
        }
        polygons.push_back(std::move(*polygon));
    } else if (type == "MultiPolygon" && coordinates.is_array()) {
        for (const Json &rings : coordinates) {
            std::optional<ImportPolygon> polygon = polygonFrom(rings);
            if (!polygon) {
                return std::nullopt;
            }
            polygons.push_back(std::move(*polygon));
        }
    } else {
        return std::nullopt;
    }
    return polygons;
}

// A precinct id given as a JSON integer or as a text of digits.
std::optional<qint64> precinctIdFrom(const Json &value) {
    // Integers are taken as they are. Floats are taken only when whole, so 12.0 gives 12 and 12.5
    // none. Strings are trimmed and parsed, so " 42 " gives 42.
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 9e15 lies below 2^53, so every whole double under that bound converts to qint64 exactly.
        if (std::isfinite(number) && number == std::floor(number) && std::abs(number) < 9.0e15) {
            return static_cast<qint64>(number);
        }
        return std::nullopt;
    }
    if (value.is_string()) {
        bool ok = false;
        const qint64 id = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(id) : std::nullopt;
    }
    return std::nullopt;
}

// A compact JSON dump of the value, shortened and made one-line by excerpt.
QString jsonExcerpt(const Json &value) { return excerpt(QString::fromStdString(value.dump())); }

} // namespace

AssignmentFile readLayerGeoJson(const QByteArray &bytes, const std::vector<StatePrecinct> &precincts) {
    AssignmentFile result;
    // Unlike the CSV reader, a refusal here also drops the warnings gathered so far.
    const auto refuse = [&](const QString &why) {
        result.groups.clear();
        result.warnings.clear();
        result.rows = 0;
        result.error = why;
        return result;
    };
    // Parsing with exceptions turned off returns a discarded value on bad input, which is checked
    // next.
    const Json document = Json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    if (document.is_discarded()) {
        return refuse(QStringLiteral("not valid JSON"));
    }
    std::vector<const Json *> features;
    // The input is either a FeatureCollection with a features array or a single Feature; features
    // holds pointers into document, which lives until the end of the call.
    if (document.is_object() && document.value("type", Json()) == "FeatureCollection" && document.contains("features") &&
        document["features"].is_array()) {
        for (const Json &feature : document["features"]) {
            features.push_back(&feature);
        }
    } else if (document.is_object() && document.value("type", Json()) == "Feature") {
        features.push_back(&document);
    } else {
        return refuse(QStringLiteral("not a GeoJSON FeatureCollection or Feature"));
    }

    // One per feature: its group index, its ids when it lists any, and otherwise its polygons.
    struct Entry {
        qsizetype group = -1;
        std::optional<std::vector<qint64>> ids;
        std::vector<ImportPolygon> polygons;
    };
    std::vector<Entry> entries;
    QHash<QString, qsizetype> groupIndex;
    QList<std::vector<qint64>> members;
    QList<std::optional<QRgb>> colors;
    for (std::size_t i = 0; i < features.size(); ++i) {
        const Json &feature = *features[i];
        // Features are numbered from 1 in messages.
        const int number = static_cast<int>(i) + 1;
        if (!feature.is_object() || feature.value("type", Json()) != "Feature") {
            return refuse(QStringLiteral("feature %1 is not a Feature").arg(number));
        }
        // Missing or non-object properties act as an empty object.
        const Json properties = feature.contains("properties") && feature["properties"].is_object() ? feature["properties"]
                                                                                                     : Json::object();
        // "group" takes precedence over "title". A group property that is null or an object leaves
        // the title empty and refuses the feature, even if a title is present.
        const Json *named = properties.contains("group")   ? &properties["group"]
                            : properties.contains("title") ? &properties["title"]
                                                           : nullptr;
        QString title;
        if (named && named->is_string()) {
            title = QString::fromStdString(named->get<std::string>()).trimmed();
        } else if (named && named->is_number()) {
            title = QString::fromStdString(named->dump());
        }
        if (title.isEmpty()) {
            return refuse(QStringLiteral("feature %1: no group (the property \"group\" names the feature's group)").arg(number));
        }
        std::optional<QRgb> color;
        // A null colour means none; a colour that is not a string, or not valid colour text,
        // refuses the feature.
        if (properties.contains("color") && !properties["color"].is_null()) {
            if (properties["color"].is_string()) {
                color = parseColorText(QString::fromStdString(properties["color"].get<std::string>()));
            }
            if (!color) {
                return refuse(QStringLiteral("feature %1: colour %2 is not #RRGGBB").arg(number).arg(jsonExcerpt(properties["color"])));
            }
        }
        Entry entry;
        // The order of precedence is precinct_ids, then precinct_id, then geometry; a feature that
        // lists ids never uses its polygon. An empty list still sets ids, which gives the group no
        // precincts and raises no warning.
        if (properties.contains("precinct_ids") && !properties["precinct_ids"].is_null()) {
            const Json &list = properties["precinct_ids"];
            if (!list.is_array()) {
                return refuse(QStringLiteral("feature %1: precinct_ids is not a list").arg(number));
            }
            entry.ids.emplace();
            for (const Json &value : list) {
                const std::optional<qint64> id = precinctIdFrom(value);
                if (!id) {
                    return refuse(QStringLiteral("feature %1: precinct id %2 is not an integer").arg(number).arg(jsonExcerpt(value)));
                }
                entry.ids->push_back(*id);
            }
        } else if (properties.contains("precinct_id") && !properties["precinct_id"].is_null()) {
            const std::optional<qint64> id = precinctIdFrom(properties["precinct_id"]);
            if (!id) {
                return refuse(QStringLiteral("feature %1: precinct id %2 is not an integer")
                                  .arg(number)
                                  .arg(jsonExcerpt(properties["precinct_id"])));
            }
            entry.ids = std::vector<qint64>{*id};
        } else if (feature.contains("geometry") && !feature["geometry"].is_null()) {
            std::optional<std::vector<ImportPolygon>> polygons = polygonsFrom(feature["geometry"]);
            if (!polygons) {
                return refuse(QStringLiteral("feature %1: the geometry is not a readable Polygon or MultiPolygon").arg(number));
            }
            // An empty MultiPolygon leaves the feature with neither ids nor polygons; it then
            // places nothing and gets no warning.
            entry.polygons = std::move(*polygons);
        } else {
            // The feature still creates its group, so an empty group can be declared this way.
            result.warnings << QStringLiteral("feature %1: neither precinct ids nor a polygon; group \"%2\" gets no precincts from it")
                                   .arg(number)
                                   .arg(excerpt(title));
        }
        // Groups are merged by title and colours are resolved exactly as in readAssignmentCsv.
        qsizetype index = groupIndex.value(title, -1);
        if (index < 0) {
            index = members.size();
            groupIndex.insert(title, index);
            members.append(std::vector<qint64>());
            colors.append(std::nullopt);
            result.groups.append(ImportedGroup{title, 0, {}});
        }
        if (color) {
            if (!colors[index]) {
                colors[index] = color;
            } else if (*colors[index] != *color) {
                result.warnings << QStringLiteral("feature %1: group \"%2\" already has colour %3; %4 ignored")
                                       .arg(number)
                                       .arg(excerpt(title), colorText(*colors[index]), colorText(*color));
            }
        }
        entry.group = index;
        entries.push_back(std::move(entry));
    }

    // Precincts listed by id first, then the rest by centre, each feature in order.
    QSet<qint64> known;
    known.reserve(static_cast<qsizetype>(precincts.size()));
    for (const StatePrecinct &precinct : precincts) {
        known.insert(precinct.id);
    }
    QHash<qint64, int> takenBy;
    // Ids are placed first, for all features, so an explicit listing always beats a polygon.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries[i];
        const int number = static_cast<int>(i) + 1;
        if (!entry.ids) {
            continue;
        }
        for (const qint64 id : *entry.ids) {
            if (!known.contains(id)) {
                result.warnings << QStringLiteral("feature %1: unknown precinct id %2, skipped").arg(number).arg(id);
                continue;
            }
            if (const auto seen = takenBy.constFind(id); seen != takenBy.cend()) {
                // A precinct taken by another feature is warned about and skipped; the same id
                // repeated within one feature is skipped silently.
                if (*seen != number) {
                    result.warnings << QStringLiteral("feature %1: precinct %2 is already in feature %3, skipped")
                                           .arg(number)
                                           .arg(id)
                                           .arg(*seen);
                }
                continue;
            }
            takenBy.insert(id, number);
            members[entry.group].push_back(id);
            ++result.rows;
        }
    }
    // Counts what each polygon feature took, for the warning below.
    std::vector<int> placedByFeature(entries.size(), 0);
    // Precincts are visited in the order of the vector; each one still free goes to the first
    // feature in file order whose polygon holds its centre, so where polygons overlap the earlier
    // feature wins.
    for (const StatePrecinct &precinct : precincts) {
        if (!precinct.centre || takenBy.contains(precinct.id)) {
            continue;
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry &entry = entries[i];
            // Features that list ids are passed over here even if they also carry a geometry.
            if (entry.ids || entry.polygons.empty()) {
                continue;
            }
            if (std::any_of(entry.polygons.cbegin(), entry.polygons.cend(),
                            [&](const ImportPolygon &polygon) { return polygon.holds(*precinct.centre); })) {
                takenBy.insert(precinct.id, static_cast<int>(i) + 1);
                members[entry.group].push_back(precinct.id);
                ++placedByFeature[i];
                ++result.rows;
                break;
            }
        }
    }
    // This also warns about a polygon whose precincts were all taken already, by ids or by earlier
    // features.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].ids && !entries[i].polygons.empty() && placedByFeature[i] == 0) {
            result.warnings << QStringLiteral("feature %1: no precinct of the state has its centre inside").arg(i + 1);
        }
    }
    // Every feature either creates a group or refuses, so this is reached only when the file had
    // no features.
    if (result.groups.isEmpty()) {
        return refuse(QStringLiteral("no feature"));
    }
    const auto &palette = GroupCell::palette();
    for (qsizetype i = 0; i < result.groups.size(); ++i) {
        result.groups[i].precinctIds = PrecinctIdSet(members[i]);
        result.groups[i].color = colors[i].value_or(palette[static_cast<std::size_t>(i) % palette.size()]);
    }
    return result;
}

// --- GeoJSON out ----------------------------------------------------------------------------------

namespace {

// The shoelace sum over consecutive points; rings here are closed, so the closing edge is
// included. The unit square (0,0),(1,0),(1,1),(0,1),(0,0) gives terms 0,1,1,0, so an area of +1:
// counter-clockwise is positive with Y pointing up.
double signedArea(const QPolygonF &ring) {
    double area = 0;
    for (qsizetype i = 0; i + 1 < ring.size(); ++i) {
        area += ring[i].x() * ring[i + 1].y() - ring[i + 1].x() * ring[i].y();
    }
    return area / 2;
}

// Each point becomes a [longitude, latitude] pair.
Json ringJson(const QPolygonF &ring) {
    Json points = Json::array();
    for (const QPointF &point : ring) {
        points.push_back(Json::array({point.x(), point.y()}));
    }
    return points;
}

// The merged outline of the group's precincts as a GeoJSON MultiPolygon in longitude/latitude,
// or null when none of its precincts has a boundary.
Json outlineGeometry(const GroupCell &group, const RenderableCellMap &precincts) {
    // Ids missing from the map, and cells without a boundary, add nothing to the outline.
    std::vector<geometry::GeoCoordData> decoded;
    for (const qint64 id : group.precinctIds) {
        const RenderableCell *cell = precincts.find(id);
        if (cell && cell->cell.boundary) {
            // The empty projection gives (longitude, -latitude).
            decoded.push_back(geometry::GeometryParser::parseWkbToCoords(*cell->cell.boundary, geometry::MapProjection()));
        }
    }
    const QPainterPath outline = geometry::RegionOutline::outlineOf(decoded);
    QList<QPolygonF> loops;
    // Each moveTo starts a new loop, and every element's point joins the current loop with Y
    // negated back to latitude.
    for (int i = 0; i < outline.elementCount(); ++i) {
        const QPainterPath::Element element = outline.elementAt(i);
        if (element.isMoveTo()) {
            loops.append(QPolygonF());
        }
        if (!loops.isEmpty()) {
            loops.last().append(QPointF(element.x, -element.y));
        }
    }
    QList<QPolygonF> rings;
    for (QPolygonF &loop : loops) {
        // Each loop is closed, and any with fewer than four points (under a triangle) is dropped.
        if (!loop.isEmpty() && loop.first() != loop.last()) {
            loop.append(loop.first());
        }
        if (loop.size() >= 4) {
            rings.append(loop);
        }
    }
    if (rings.isEmpty()) {
        return nullptr;
    }
    // Nesting depth by a point of each ring's first edge: even = exterior, odd = hole.
    const qsizetype n = rings.size();
    // A ring's depth is how many larger rings contain the midpoint of its first edge. Only larger
    // rings count, so a ring is never taken to be inside one it encloses. For a 100-unit square
    // with a 4-unit hole around a 1-unit island, the depths are 0, 1 and 2, so the island is an
    // exterior again.
    std::vector<int> depth(static_cast<std::size_t>(n), 0);
    std::vector<double> area(static_cast<std::size_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
        area[i] = signedArea(rings[i]);
        const QPointF probe = (rings[i][0] + rings[i][1]) / 2;
        for (qsizetype j = 0; j < n; ++j) {
            if (i != j && std::abs(signedArea(rings[j])) > std::abs(area[i]) &&
                rings[j].containsPoint(probe, Qt::OddEvenFill)) {
                ++depth[i];
            }
        }
    }
    std::vector<Json> polygons;
    QHash<qsizetype, std::size_t> polygonOf;
    for (qsizetype i = 0; i < n; ++i) {
        if (depth[i] % 2 == 0) {
            QPolygonF ring = rings[i];
            // Exteriors are written counter-clockwise (positive area), the GeoJSON right-hand
            // rule; holes are reversed to clockwise below.
            if (area[i] < 0) {
                std::reverse(ring.begin(), ring.end());
            }
            polygonOf.insert(i, polygons.size());
            polygons.push_back(Json::array({ringJson(ring)}));
        }
    }
    for (qsizetype i = 0; i < n; ++i) {
        if (depth[i] % 2 == 0) {
            continue;
        }
        // The smallest exterior ring around it.
        qsizetype parent = -1;
        const QPointF probe = (rings[i][0] + rings[i][1]) / 2;
        for (qsizetype j = 0; j < n; ++j) {
            if (depth[j] == depth[i] - 1 && rings[j].containsPoint(probe, Qt::OddEvenFill) &&
                (parent < 0 || std::abs(area[j]) < std::abs(area[parent]))) {
                parent = j;
            }
        }
        if (parent < 0) {
            continue;
        }
        QPolygonF ring = rings[i];
        if (area[i] > 0) {
            std::reverse(ring.begin(), ring.end());
        }
        polygons[polygonOf.value(parent)].push_back(ringJson(ring));
    }
    Json coordinates = Json::array();
    for (Json &polygon : polygons) {
        coordinates.push_back(std::move(polygon));
    }
    // Always a MultiPolygon, even for a single exterior.
    return Json{{"type", "MultiPolygon"}, {"coordinates", std::move(coordinates)}};
}

} // namespace

QByteArray writeLayerGeoJson(const CustomLayer &layer, const MapDataStore &data) {
    // value() gives an empty map when there is no precinct layer, and then every geometry is null.
    const RenderableCellMap precincts = data.cellsByLayer().peek().value(LayerType::precinct);
    // Candidate ids mapped to names; an id with no name is written as the id itself.
    QHash<QString, QString> names;
    for (const Candidate &candidate : data.candidates().peek()) {
        names.insert(candidate.id, candidate.name);
    }
    const std::optional<ElectionContest> &contest = data.selectedContest().peek();
    const VoteSummaryMap &summaries = data.voteSummaries().peek();
    Json features = Json::array();
    for (const GroupCell &group : layer.groups) {
        // Only the precincts the state has: a stored membership may name one it does not.
        std::vector<qint64> ids;
        for (const qint64 id : group.precinctIds) {
            // An id is kept if either the precinct cells or the vote summaries know it.
            if (precincts.contains(id) || summaries.contains(id)) {
                ids.push_back(id);
            }
        }
        std::sort(ids.begin(), ids.end());
        const std::optional<PrecinctVoteSummary> summary = reactive::untracked(
            [&] { return data.aggregateVotesForRegion(LayerType::custom, group.id); });
        Json votes = Json::array();
        if (summary) {
            std::vector<std::pair<QString, qint64>> byCandidate(summary->votes.begin(), summary->votes.end());
            // Candidates with the most votes come first; the stable sort keeps the summary's order
            // among ties.
            std::stable_sort(byCandidate.begin(), byCandidate.end(),
                             [](const auto &a, const auto &b) { return a.second > b.second; });
            for (const auto &[candidate, count] : byCandidate) {
                votes.push_back(Json{{"candidateId", text(candidate)},
                                     {"candidate", text(names.value(candidate, candidate))},
                                     {"votes", count}});
            }
        }
        // Writing both "group" and "title" lets readLayerGeoJson, which looks for group first,
        // find the name. Because precinct_ids is written, reading the file back places precincts
        // by id and not by the outline.
        Json properties = Json{{"group", text(group.title)},
                               {"title", text(group.title)},
                               {"color", text(colorText(group.color))},
                               {"precincts", ids.size()},
                               {"precinct_ids", ids},
                               {"total", summary ? Json(summary->total) : Json(nullptr)},
                               {"votes", std::move(votes)}};
        // The feature id is the group's id; geometry is null when none of the group's precincts
        // has a boundary.
        features.push_back(Json{{"type", "Feature"},
                                {"id", group.id},
                                {"properties", std::move(properties)},
                                {"geometry", outlineGeometry(group, precincts)}});
    }
    // Layer and contest metadata sit on the collection; readLayerGeoJson does not read them.
    const Json document = Json{{"type", "FeatureCollection"},
                               {"name", text(layer.name)},
                               {"election", text(layer.election)},
                               {"db", text(layer.dbName)},
                               {"contest", contest ? Json(text(contest->label())) : Json(nullptr)},
                               {"features", std::move(features)}};
    // Indented by two spaces; ordered_json keeps the keys in the order written above, and a final
    // line feed ends the file.
    return QByteArray::fromStdString(document.dump(2)) + '\n';
}

} // namespace ballotra
