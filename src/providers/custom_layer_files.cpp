#include "providers/custom_layer_files.h"

#include "core/database/db_connection.h"
#include "core/geometry/geometry_parser.h"
#include "core/geometry/region_outline.h"
#include "providers/map_data_store.h"

#include <SQLiteCpp/Statement.h>

#include <QHash>
#include <QPolygonF>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace ballotra {

namespace {

using Json = nlohmann::ordered_json;

std::string text(const QString &value) { return value.toStdString(); }

} // namespace

// --- CSV ------------------------------------------------------------------------------------

std::optional<QList<CsvRecord>> parseCsv(const QString &input, QString &error) {
    QList<CsvRecord> records;
    CsvRecord record;
    QString field;
    int line = 1;
    record.line = 1;
    bool quoted = false;      // inside a quoted field
    bool afterQuote = false;  // a quoted field just closed
    bool fieldStarted = false;
    const auto endField = [&] {
        record.fields.append(field);
        field.clear();
        afterQuote = false;
        fieldStarted = false;
    };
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
                if (i + 1 < n && input[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    quoted = false;
                    afterQuote = true;
                }
            } else {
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
    if (quoted) {
        error = QStringLiteral("line %1: a quoted field is never closed").arg(record.line);
        return std::nullopt;
    }
    if (fieldStarted || afterQuote || !record.fields.isEmpty()) {
        endRecord();
    }
    return records;
}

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

QString colorText(QRgb color) {
    if (qAlpha(color) == 255) {
        return QStringLiteral("#%1").arg(color & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
    }
    return QStringLiteral("#%1").arg(color, 8, 16, QLatin1Char('0')).toUpper();
}

std::optional<QRgb> parseColorText(const QString &value) {
    const QString trimmed = value.trimmed();
    if (!trimmed.startsWith(u'#') || (trimmed.size() != 7 && trimmed.size() != 9)) {
        return std::nullopt;
    }
    bool ok = false;
    const uint number = trimmed.mid(1).toUInt(&ok, 16);
    if (!ok) {
        return std::nullopt;
    }
    return trimmed.size() == 7 ? QRgb(0xFF000000u | number) : QRgb(number);
}

AssignmentFile readAssignmentCsv(const QByteArray &bytes, const QSet<qint64> &knownPrecincts) {
    AssignmentFile result;
    const auto refuse = [&](const QString &why) {
        result.groups.clear();
        result.rows = 0;
        result.error = why;
        return result;
    };
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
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
    if (idColumn < 0 || groupColumn < 0) {
        return refuse(QStringLiteral("line 1: the header must name the columns precinct_id and group (found: ") +
                      header.fields.join(QStringLiteral(", ")) + QStringLiteral(")"));
    }

    QHash<QString, qsizetype> groupIndex;
    QList<std::vector<qint64>> members;
    QList<std::optional<QRgb>> colors;
    QHash<qint64, int> firstLine;
    for (qsizetype r = 1; r < records->size(); ++r) {
        const CsvRecord &record = (*records)[r];
        if (record.fields.size() == 1 && record.fields.first().trimmed().isEmpty()) {
            continue; // a blank line
        }
        if (record.fields.size() != header.fields.size()) {
            return refuse(QStringLiteral("line %1: %2 fields where the header has %3")
                              .arg(record.line)
                              .arg(record.fields.size())
                              .arg(header.fields.size()));
        }
        bool ok = false;
        const qint64 id = record.fields[idColumn].trimmed().toLongLong(&ok);
        if (!ok) {
            return refuse(QStringLiteral("line %1: precinct id \"%2\" is not an integer")
                              .arg(record.line)
                              .arg(record.fields[idColumn]));
        }
        const QString title = record.fields[groupColumn].trimmed();
        if (title.isEmpty()) {
            return refuse(QStringLiteral("line %1: the group is empty").arg(record.line));
        }
        std::optional<QRgb> color;
        if (colorColumn >= 0 && !record.fields[colorColumn].trimmed().isEmpty()) {
            color = parseColorText(record.fields[colorColumn]);
            if (!color) {
                return refuse(QStringLiteral("line %1: colour \"%2\" is not #RRGGBB")
                                  .arg(record.line)
                                  .arg(record.fields[colorColumn]));
            }
        }
        if (!knownPrecincts.contains(id)) {
            result.warnings << QStringLiteral("line %1: unknown precinct id %2, skipped").arg(record.line).arg(id);
            continue;
        }
        if (const auto seen = firstLine.constFind(id); seen != firstLine.cend()) {
            result.warnings << QStringLiteral("line %1: precinct %2 is already listed on line %3, skipped")
                                   .arg(record.line)
                                   .arg(id)
                                   .arg(*seen);
            continue;
        }
        firstLine.insert(id, record.line);
        qsizetype index = groupIndex.value(title, -1);
        if (index < 0) {
            index = members.size();
            groupIndex.insert(title, index);
            members.append(std::vector<qint64>());
            colors.append(std::nullopt);
            result.groups.append(ImportedGroup{title, 0, {}});
        }
        members[index].push_back(id);
        if (color) {
            if (!colors[index]) {
                colors[index] = color;
            } else if (*colors[index] != *color) {
                result.warnings << QStringLiteral("line %1: group \"%2\" already has colour %3; %4 ignored")
                                       .arg(record.line)
                                       .arg(title, colorText(*colors[index]), colorText(*color));
            }
        }
        ++result.rows;
    }
    if (result.rows == 0) {
        return refuse(QStringLiteral("no usable row"));
    }
    const auto &palette = GroupCell::palette();
    for (qsizetype i = 0; i < result.groups.size(); ++i) {
        result.groups[i].precinctIds = PrecinctIdSet(members[i]);
        result.groups[i].color = colors[i].value_or(palette[static_cast<std::size_t>(i) % palette.size()]);
    }
    return result;
}

QByteArray writeAssignmentCsv(const CustomLayer &layer) {
    QString out = QStringLiteral("precinct_id,group,color\r\n");
    for (const GroupCell &group : layer.groups) {
        std::vector<qint64> ids = group.precinctIds.ids();
        std::sort(ids.begin(), ids.end());
        const QString suffix = u',' + csvField(group.title) + u',' + colorText(group.color) + QStringLiteral("\r\n");
        for (const qint64 id : ids) {
            out += QString::number(id) + suffix;
        }
    }
    return out.toUtf8();
}

QSet<qint64> precinctIdsInStateDb(const QString &path) {
    const DbConnectionPtr connection = DbConnection::open(path);
    QSet<qint64> ids;
    {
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

// --- GeoJSON ------------------------------------------------------------------------------------

namespace {

double signedArea(const QPolygonF &ring) {
    double area = 0;
    for (qsizetype i = 0; i + 1 < ring.size(); ++i) {
        area += ring[i].x() * ring[i + 1].y() - ring[i + 1].x() * ring[i].y();
    }
    return area / 2;
}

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
    return Json{{"type", "MultiPolygon"}, {"coordinates", std::move(coordinates)}};
}

} // namespace

QByteArray writeLayerGeoJson(const CustomLayer &layer, const MapDataStore &data) {
    const RenderableCellMap precincts = data.cellsByLayer().peek().value(LayerType::precinct);
    QHash<QString, QString> names;
    for (const Candidate &candidate : data.candidates().peek()) {
        names.insert(candidate.id, candidate.name);
    }
    const std::optional<ElectionContest> &contest = data.selectedContest().peek();
    Json features = Json::array();
    for (const GroupCell &group : layer.groups) {
        const std::optional<PrecinctVoteSummary> summary = reactive::untracked(
            [&] { return data.aggregateVotesForRegion(LayerType::custom, group.id); });
        Json votes = Json::array();
        if (summary) {
            std::vector<std::pair<QString, qint64>> byCandidate(summary->votes.begin(), summary->votes.end());
            std::stable_sort(byCandidate.begin(), byCandidate.end(),
                             [](const auto &a, const auto &b) { return a.second > b.second; });
            for (const auto &[candidate, count] : byCandidate) {
                votes.push_back(Json{{"candidateId", text(candidate)},
                                     {"candidate", text(names.value(candidate, candidate))},
                                     {"votes", count}});
            }
        }
        Json properties = Json{{"title", text(group.title)},
                               {"color", text(colorText(group.color))},
                               {"precincts", group.precinctIds.size()},
                               {"total", summary ? Json(summary->total) : Json(nullptr)},
                               {"votes", std::move(votes)}};
        features.push_back(Json{{"type", "Feature"},
                                {"id", group.id},
                                {"properties", std::move(properties)},
                                {"geometry", outlineGeometry(group, precincts)}});
    }
    const Json document = Json{{"type", "FeatureCollection"},
                               {"name", text(layer.name)},
                               {"election", text(layer.election)},
                               {"db", text(layer.dbName)},
                               {"contest", contest ? Json(text(contest->label())) : Json(nullptr)},
                               {"features", std::move(features)}};
    return QByteArray::fromStdString(document.dump(2)) + '\n';
}

} // namespace ballotra
