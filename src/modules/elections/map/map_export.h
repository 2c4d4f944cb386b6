#pragma once
// Writing the map to a PNG or SVG file: the one routine behind `ballotra render` and the
// window's Export, so both give the same drawing for the same view and size.
//
// The drawing is that of an unzoomed canvas of the chosen size: the background, the recorded
// pictures of the visible layers (LayerPictureCache, as the canvas records them) fitted into
// the image, and, when asked, the legend in the bottom-left corner. PNG output renders with
// paths simplified to half a pixel, as the canvas does; SVG output to a quarter pixel of the
// chosen size (full paths made a 20,000-precinct state a 110 MB file that took seconds).
//
// Two steps: prepareMapExport reads the stores and records the pictures (UI thread, cheap
// next to the rendering); writeMapExport renders and writes, and may run on a worker thread:
// it reads only the job and the cells' path elements and bounds, which nothing changes after
// publication, through a path cache of its own.

#include "modules/elections/map/map_legend.h"
#include "modules/elections/map/map_picture.h"
#include "modules/elections/map/swing_arrow_painter.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QTransform>

#include <optional>

namespace ballotra {

class MapDataStore;
class MapStateStore;

enum class MapExportFormat { png, svg };

struct MapExportJob {
    QString path;
    MapExportFormat format = MapExportFormat::png;
    QSize size;
    MapPictureList pictures;
    QTransform mapToImage;
    double tolerance = 0;    // PNG, map units
    double svgTolerance = 0; // SVG, map units
    MapLegend legend;
    std::optional<LegendStyle> legendStyle; // none: no legend
    // The swing arrows drawn above the map (comparison modes), none: no arrows.
    std::optional<SwingArrowSet> arrows;
};

// The format a file name asks for by its suffix (case-insensitive), none for another suffix.
std::optional<MapExportFormat> exportFormatFor(const QString &path);

// The job for the stores' current map at `size`; none when there is no map to draw (loading
// or no bounds). `legendStyle` none leaves the legend out. `withArrows` adds the swing arrows
// of the layer an unzoomed view of that size shows (nothing outside the comparison modes).
std::optional<MapExportJob> prepareMapExport(const MapDataStore &data, const MapStateStore &mapState,
                                             const QString &path, const QSize &size,
                                             const std::optional<LegendStyle> &legendStyle, bool withArrows = false);

// The PNG drawing of a job (what writeMapExport saves). Safe on a worker thread.
QImage renderMapExportImage(const MapExportJob &job);

// Writes the file (replacing it only once the whole file is written); returns the error text
// on failure, none on success.
std::optional<QString> writeMapExport(const MapExportJob &job);

} // namespace ballotra
