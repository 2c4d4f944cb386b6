#pragma once
// The numbers of one map layer as a table (one row per region), and the writers that put it
// into files for spreadsheets and GIS tools: CSV, GeoJSON and GeoPackage.
//
// The table is what the chart panel plots, what the swing arrows are drawn from and what the
// data export writes, so all three show the same values as `ballotra regions --json` and the
// map: the sums come from MapDataStore::aggregateVotesForRegion, the earlier results from
// MapDataStore::comparisonVotesFor, the shares from MapDataStore::partyShareIn and
// RegionPartyVotes::shareOf, the shift as the comparison fill computes it.
//
// Threads: regionDataTable and prepareRegionDataExport read the store and belong to the UI
// thread (20,000 precincts take a few milliseconds); what they give is a plain value
// afterwards, and the writers may run on a worker thread.
//
// Files
// - Columns: id, name, county, district (precinct layer: the names of the counties and
//   districts that list the precinct, joined by "; "; empty on other layers), one column per
//   candidate of the contest (named by the candidate; a repeated name gets " (<id>)"), total,
//   leader (the leader's name), margin (leader minus runner-up over the total, 0 to 1), and
//   while comparing: compared total, "compared <party>" per party of the earlier results,
//   "<A> share", "<A> share before" (and the same for B in the two-party mode) and shift
//   (single party: A's share now minus before; two parties: A−B margin now minus before).
//   A region without data has empty cells (CSV), nulls (GeoJSON, GeoPackage).
// - Outlines are the stored boundaries in longitude/latitude (WGS 84), each written as a
//   MultiPolygon; a custom group is the MultiPolygon of its precincts' polygons. A region
//   without a boundary has a null geometry.
// - Every file is written beside its target and moved over it only when complete: a failed
//   export (full disk, unwritable folder) leaves an earlier file of that name as it was.
// - GeoPackage: a file of our own (application_id "GPKG", version 1.3) with
//   gpkg_spatial_ref_sys, gpkg_contents, gpkg_geometry_columns and one feature table named
//   after the layer; geometries are GeoPackage binary (header with the envelope, then
//   little-endian WKB). Names of columns come from outside (candidate names) and are only
//   ever used as quoted identifiers; every value is a bound parameter.

#include "models/layer_type.h"
#include "providers/comparison_spec.h"
#include "providers/precinct_vote_summary.h"
#include "providers/region_party_votes.h"

#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ballotra {

class MapDataStore;
enum class FillMode;

// One region of the layer.
struct RegionDataRow {
    qint64 id = 0;
    QString name;
    // Precinct layer only: names of the counties and districts listing it.
    QStringList counties;
    QStringList districts;
    // The region's results (none: no data).
    std::optional<PrecinctVoteSummary> summary;
    // The votes of the best candidate after the leader (0 without one).
    qint64 runnerUpVotes = 0;
    // The earlier results while comparing (none: no counterpart).
    std::optional<RegionPartyVotes> compared;
    // Shares (0 to 1) of party A and B now; before: none without a counterpart.
    double shareA = 0;
    double shareB = 0;
    std::optional<double> shareABefore;
    std::optional<double> shareBBefore;
    // Where the region is drawn (map units: stored centre, else the centre of its bounds) and
    // its bounds.
    QPointF position;
    QRectF bounds;
    // The WKB boundaries the outline is made of (one for a region, one per precinct for a
    // custom group; shared, not copied).
    std::vector<QByteArray> boundaries;

    qint64 total() const { return summary ? summary->total : 0; }
    // (leader − runner-up) / total, 0 to 1; none without votes.
    std::optional<double> margin() const;
    // The comparison shift as the map colours it (see the file comment); none without a
    // counterpart (or, two parties, without B).
    std::optional<double> shift(bool twoParty) const;
};

struct RegionDataTable {
    LayerType layer = LayerType::county;
    // Candidates of the contest in column order: id and column name (unique, case-insensitive).
    struct CandidateColumn {
        QString id;
        QString name;
        QString column;
    };
    std::vector<CandidateColumn> candidates;
    // Candidate id → party short name, for the colour and the party sums.
    QHash<QString, QString> partyOfCandidate;
    std::optional<ComparisonSpec> comparison;
    bool twoParty = false;
    // Party names of the earlier results, in order of first appearance.
    QStringList comparedParties;
    std::vector<RegionDataRow> rows;

    bool comparing() const { return comparison.has_value(); }
    // Name of a candidate id (the id itself when unknown).
    QString candidateName(const QString &id) const;
    // The header of the files, in column order (without the geometry).
    QStringList columnNames() const;
};

// How much of a row is filled in: everything the files need, or only the numbers the chart
// and the arrows use (no county and district names, no boundaries; comparedParties stays
// empty).
enum class RegionDataDetail { files, numbers };

// The rows of `layer` in the store's order (custom: the custom cells). `comparison` is the
// resolved comparison (none outside the comparison modes or while it is not ready).
// UI thread.
RegionDataTable regionDataTable(const MapDataStore &data, LayerType layer,
                                const std::optional<ComparisonSpec> &comparison, FillMode mode,
                                RegionDataDetail detail = RegionDataDetail::files);

enum class RegionDataFormat { csv, geojson, gpkg };

// "csv", "geojson" and "gpkg" (also by file suffix: .csv, .geojson/.json, .gpkg); none else.
std::optional<RegionDataFormat> regionDataFormatNamed(const QString &name);
std::optional<RegionDataFormat> regionDataFormatForPath(const QString &path);
QString regionDataFormatName(RegionDataFormat format);

// Called with the share of rows written (0 to 1), now and then; may be empty.
using ExportProgress = std::function<void(double)>;

// Writes the table to `path`; returns the error text on failure, none on success.
std::optional<QString> writeRegionData(const RegionDataTable &table, RegionDataFormat format, const QString &path,
                                       const ExportProgress &progress = {});

// An export of one layer read from the store, ready to be written on any thread: the CSV text
// itself (the bytes writeRegionData writes for regionDataTable's table, read straight from the
// store without the table), or the table GeoJSON and GeoPackage are written from.
struct RegionDataExport {
    RegionDataFormat format = RegionDataFormat::csv;
    // Rows of the file (regions of the layer).
    std::size_t rows = 0;
    std::string csv;
    RegionDataTable table;
};
// Reads the store: UI thread. 20,000 precincts take a few milliseconds.
RegionDataExport prepareRegionDataExport(const MapDataStore &data, LayerType layer,
                                         const std::optional<ComparisonSpec> &comparison, FillMode mode,
                                         RegionDataFormat format);
// Writes a prepared export to `path` as writeRegionData above does.
std::optional<QString> writeRegionData(const RegionDataExport &prepared, const QString &path,
                                       const ExportProgress &progress = {});

// --- Pieces the writers are made of (tests, benchmarks) ----------------------------------------
// A polygon in degrees: rings of (longitude, latitude), the first the outer ring.
using DegreePolygon = std::vector<std::vector<QPointF>>;
// The polygons of a WKB blob (Polygon, MultiPolygon, GeometryCollection; Z/M values dropped;
// other kinds read over). Stops at the first fault, keeping the polygons completed before it.
std::vector<DegreePolygon> polygonsOfWkb(QByteArrayView bytes);
// Little-endian WKB of a MultiPolygon.
QByteArray multiPolygonWkb(const std::vector<DegreePolygon> &polygons);
// The text of a CSV field: quoted when it holds a comma, a quote or a line break, and
// prefixed with ' when it starts with =, +, - or @ and is not a number (so a spreadsheet never
// runs it as a formula).
QString csvCell(const QString &value);

} // namespace ballotra
