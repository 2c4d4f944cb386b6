#pragma once
// Custom layers in and out of files, in the forms redistricting tools exchange plans in.
//
// Assignment CSV (RFC 4180): a header row naming the columns `precinct_id` and `group` (the
// group's title) and optionally `color` (#RRGGBB, or #AARRGGBB for a colour that is not
// opaque), in any order; one row per precinct. A row with an empty `precinct_id` names a group
// without precincts (so that an empty group survives a round trip). Reading it:
// - takes the bytes as UTF-8 (a leading byte-order mark is dropped) or, when asked, as
//   Latin-1; bytes that are not UTF-8 refuse the file naming the first such line, rather than
//   turning distinct names into one;
// - refuses the whole file (and so writes nothing) when it is not well-formed CSV, lacks a
//   column, has a row with another number of fields, a precinct id that is not an integer, an
//   empty group title or a colour it cannot read, or when it names no group;
// - skips, with a warning naming the line, rows whose precinct the state does not have and
//   rows repeating a precinct already listed (the first row wins);
// - makes one group per title, in order of first appearance; a group's colour is the first
//   colour given on one of its rows, else the palette colour of its position (1st, 2nd, ...,
//   wrapping after 24). A later, different colour for the same group is warned about.
// Messages quote at most 80 characters of what the file holds.
// Writing gives every group's rows sorted by group order, then precinct id, with the colour
// on every row (one row with an empty precinct id for a group without precincts), so that
// reading it back gives the same groups, colours and precincts.
//
// GeoJSON (RFC 7946) out: a FeatureCollection with one Feature per group: the merged outline
// as a MultiPolygon in longitude/latitude (exterior rings counter-clockwise, holes clockwise;
// null for a group without drawable precincts), and the properties `group` and `title` (the
// group's title), `color`, `precincts` (how many of its precincts the state has),
// `precinct_ids` (those precincts, ascending), `total` and `votes` (the selected contest's votes
// by candidate).
// GeoJSON in: a FeatureCollection (or one Feature). Each feature names its group in the
// property `group` (else `title`), optionally a `color`, and its precincts either by id (the
// property `precinct_ids`, an array, or `precinct_id`, one id) or, without ids, by its
// Polygon or MultiPolygon geometry in longitude/latitude: every precinct of the state whose
// centre lies inside (holes excluded) and that no feature listed by id or placed before takes.
// Features of the same group are one group. Warnings and refusals as for the CSV, naming the
// feature (1-based).

#include "models/custom_layer.h"
#include "repositories/custom_layer_repository.h"

#include <QByteArray>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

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

enum class TextEncoding { utf8, latin1 };
// "utf8" / "latin1" (also "utf-8", "latin-1", "iso-8859-1"); none for anything else.
std::optional<TextEncoding> textEncodingNamed(const QString &name);

// `knownPrecincts`: the precinct ids of the state.
AssignmentFile readAssignmentCsv(const QByteArray &bytes, const QSet<qint64> &knownPrecincts,
                                 TextEncoding encoding = TextEncoding::utf8);

// A precinct of the state as GeoJSON import places it: its centre in (longitude, latitude),
// the stored centre, else the centre of its boundary's bounds; none without either.
struct StatePrecinct {
    qint64 id = 0;
    std::optional<QPointF> centre;
};
AssignmentFile readLayerGeoJson(const QByteArray &bytes, const std::vector<StatePrecinct> &precincts);

// At most `limit` characters of `text` for a message, control characters shown as U+FFFD,
// "…" where it was cut.
QString excerpt(const QString &text, qsizetype limit = 80);
QByteArray writeAssignmentCsv(const CustomLayer &layer);

// "#RRGGBB" for an opaque colour, else "#AARRGGBB".
QString colorText(QRgb color);
std::optional<QRgb> parseColorText(const QString &text);

// The layer as GeoJSON, with the outlines built from the precinct cells of `data` and the
// totals from its aggregation (the layer must be the active one, its cells published).
QByteArray writeLayerGeoJson(const CustomLayer &layer, const MapDataStore &data);

// The precinct ids of a state database file (every row of `precincts`). Throws on failure.
QSet<qint64> precinctIdsInStateDb(const QString &path);
// Every precinct of a state database file with its centre (see StatePrecinct). Throws on failure.
std::vector<StatePrecinct> precinctsInStateDb(const QString &path);

} // namespace ballotra
