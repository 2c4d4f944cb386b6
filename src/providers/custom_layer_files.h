#pragma once
// Custom layers in and out of files, in the forms redistricting tools exchange plans in.
//
// Assignment CSV (RFC 4180): a header row naming the columns `precinct_id` and `group` (the
// group's title) and optionally `color` (#RRGGBB, or #AARRGGBB for a colour that is not
// opaque), in any order; one row per precinct. Reading it:
// - refuses the whole file (and so writes nothing) when it is not well-formed CSV, lacks a
//   column, has a row with another number of fields, a precinct id that is not an integer, an
//   empty group title or a colour it cannot read, or when no row is usable;
// - skips, with a warning naming the line, rows whose precinct the state does not have and
//   rows repeating a precinct already listed (the first row wins);
// - makes one group per title, in order of first appearance; a group's colour is the first
//   colour given on one of its rows, else the palette colour of its position (1st, 2nd, ...,
//   wrapping after 24). A later, different colour for the same group is warned about.
// Writing gives every group's rows sorted by group order, then precinct id, with the colour
// on every row, so that reading it back gives the same groups, colours and precincts.
//
// GeoJSON (RFC 7946): a FeatureCollection with one Feature per group: the merged outline as a
// MultiPolygon in longitude/latitude (exterior rings counter-clockwise, holes clockwise; null
// for a group without drawable precincts), and the properties `title`, `color`, `precincts`
// (the member count), `total` and `votes` (the selected contest's votes by candidate).

#include "models/custom_layer.h"
#include "repositories/custom_layer_repository.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace ballotra {

class MapDataStore;

struct AssignmentFile {
    QList<ImportedGroup> groups;
    // "line <n>: ..." for every skipped row or ignored colour.
    QStringList warnings;
    // Why the file was refused; when set, `groups` is empty.
    std::optional<QString> error;
    // Rows taken.
    qint64 rows = 0;
};

// Splits RFC 4180 text into records of fields; none (and `error` set) for malformed text
// (a quote inside an unquoted field, text after a closing quote, an unterminated quote).
// A final line break does not start a record; empty lines are records of one empty field.
// Each record carries the line it starts on (1-based).
struct CsvRecord {
    int line = 0;
    QStringList fields;
};
std::optional<QList<CsvRecord>> parseCsv(const QString &text, QString &error);
// A field quoted when it holds a comma, a quote, a line break or leading/trailing blanks.
QString csvField(const QString &value);

// `knownPrecincts`: the precinct ids of the state.
AssignmentFile readAssignmentCsv(const QByteArray &bytes, const QSet<qint64> &knownPrecincts);
QByteArray writeAssignmentCsv(const CustomLayer &layer);

// "#RRGGBB" for an opaque colour, else "#AARRGGBB".
QString colorText(QRgb color);
std::optional<QRgb> parseColorText(const QString &text);

// The layer as GeoJSON, with the outlines built from the precinct cells of `data` and the
// totals from its aggregation (the layer must be the active one, its cells published).
QByteArray writeLayerGeoJson(const CustomLayer &layer, const MapDataStore &data);

// The precinct ids of a state database file (every row of `precincts`). Throws on failure.
QSet<qint64> precinctIdsInStateDb(const QString &path);

} // namespace ballotra
