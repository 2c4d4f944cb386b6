/*
 * Turns the stores' current map into a self-contained MapExportJob, then writes that job out as
 * PNG or SVG. prepareMapExport reads the data and state stores and records the layer pictures
 * through a fresh LayerPictureCache. It also stores the fit transform, the two simplification
 * tolerances, the optional legend and the optional swing arrows in the job. writeMapExport
 * dispatches on the job's format: PNG renders through renderMapExportImage with arrows and then
 * the legend painted on top, and SVG goes to writeMapSvg. Both formats write through QSaveFile and
 * return an error text or nothing.
 */
#include "modules/elections/map/map_export.h"

#include "core/geometry/map_transform.h"
#include "modules/elections/map/base_map_painter.h"
#include "modules/elections/map/layer_picture_cache.h"
#include "modules/elections/map/map_svg_writer.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"

#include <QFileInfo>
#include <QPainter>
#include <QSaveFile>

namespace ballotra {

namespace {

// Simplification tolerance for PNG, in image pixels; prepareMapExport divides it by the fit scale
// to turn it into map units.
constexpr double kSimplifyPixels = 0.5;
// The SVG keeps more detail, for viewers that zoom in: a quarter pixel of the chosen size.
constexpr double kSvgSimplifyPixels = 0.25;

// The arrows get job.mapToImage passed explicitly, so the transform is reset first and only that
// mapping places them.
void drawArrowsOf(QPainter &painter, const MapExportJob &job) {
    if (job.arrows) {
        painter.resetTransform();
        paintSwingArrows(painter, *job.arrows, job.mapToImage);
    }
}

// Drawn only when there is both a style and a non-empty legend; the transform is reset so
// legendPosition's bottom-left point is in image pixels of the job's size.
void drawLegendOf(QPainter &painter, const MapExportJob &job) {
    if (job.legendStyle && !job.legend.isEmpty()) {
        painter.resetTransform();
        paintLegend(painter, job.legend, *job.legendStyle, legendPosition(job.legend, QSizeF(job.size)));
    }
}

std::optional<QString> writeSvg(const MapExportJob &job) {
    // Written beside the target and renamed over it at the end: a failed export leaves an
    // earlier file of that name as it was.
    QSaveFile file(job.path);
    // Opening, writing the SVG and committing all fail with the same message; an uncommitted
    // QSaveFile discards its temporary file when destroyed.
    if (!file.open(QIODevice::WriteOnly) || !writeMapSvg(job, file) || !file.commit()) {
        return QStringLiteral("cannot write ") + job.path;
    }
    return std::nullopt;
}

} // namespace

// Only the last suffix counts, lowercased: "map.PNG" gives png, while "map.svg.bak" and a name
// without a suffix give nothing.
std::optional<MapExportFormat> exportFormatFor(const QString &path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("png")) {
        return MapExportFormat::png;
    }
    if (suffix == QLatin1String("svg")) {
        return MapExportFormat::svg;
    }
    return std::nullopt;
}

std::optional<MapExportJob> prepareMapExport(const MapDataStore &data, const MapStateStore &mapState,
                                             const QString &path, const QSize &size,
                                             const std::optional<LegendStyle> &legendStyle, bool withArrows) {
    const std::optional<QRectF> &bounds = data.bounds().peek();
    const std::optional<MapExportFormat> format = exportFormatFor(path);
    // A job needs bounds to fit, a finished load, a known format and a non-empty size; without any
    // one of these there is no job.
    if (!bounds || data.isLoading().peek() || !format || size.isEmpty()) {
        return std::nullopt;
    }
    MapExportJob job;
    job.path = path;
    job.format = *format;
    job.size = size;
    // The same pictures as the canvas records for an unzoomed view of this size.
    LayerPictureCache pictures;
    // Scale 1 is the unzoomed view. The cache is new, so each layer is recorded from scratch and
    // the previous key and pictures handed to the callback go unused.
    pictures.update(MapSceneState::fromStores(data, mapState, size, 1),
                    [&](LayerType layer, const LayerCacheKey &key, const LayerCacheKey *, const LayerPictures *) {
                        return recordLayerPictures(data, layer, key);
                    });
    job.pictures = pictures.composite();
    job.mapToImage = fitTransform(*bounds, QSizeF(size));
    const double fitScale = geometry::MapTransform::fitInView(*bounds, QSizeF(size)).scale();
    // The tolerances are in map units: with a fit scale of 2, PNG gets 0.5 / 2 = 0.25 and SVG gets
    // 0.25 / 2 = 0.125.
    job.tolerance = kSimplifyPixels / fitScale;
    job.svgTolerance = kSvgSimplifyPixels / fitScale;
    job.legendStyle = legendStyle;
    // Arrows are added only in comparison fill modes; arrowLayerFor picks their layer from the fit
    // scale and the filled layer.
    if (withArrows && isComparisonFillMode(mapState.fillMode().peek())) {
        job.arrows = swingArrowsFromStores(data, mapState,
                                           arrowLayerFor(data, fitScale, mapState.filledLayer().peek()));
    }
    if (legendStyle) {
        // The comparison spec is read through reactive::untracked, so this read is not recorded as
        // a dependency.
        job.legend = legendFor(data, mapState, reactive::untracked([&] { return data.resolveComparison().spec; }));
    }
    return job;
}

QImage renderMapExportImage(const MapExportJob &job) {
    MapRenderRequest request;
    request.pictures = job.pictures;
    request.size = job.size;
    request.mapToImage = job.mapToImage;
    request.tolerance = job.tolerance;
    request.background = kMapBackground;
    // The path cache is local to this call, so rendering shares no cache with the canvas.
    SimplifiedPathCache cache;
    QImage image = renderMapImage(request, &cache);
    // A painter is opened only when there is something to draw over the map; a null image is
    // returned as it is, and writeMapExport reports it as a failure.
    if (!image.isNull() && (job.arrows || (job.legendStyle && !job.legend.isEmpty()))) {
        QPainter painter(&image);
        drawArrowsOf(painter, job);
        drawLegendOf(painter, job);
    }
    return image;
}

std::optional<QString> writeMapExport(const MapExportJob &job) {
    if (job.format == MapExportFormat::svg) {
        return writeSvg(job);
    }
    const QImage image = renderMapExportImage(job);
    QSaveFile file(job.path);
    // A null image counts as a write failure. The PNG is encoded straight into the save file, and
    // the target is replaced only on commit.
    if (image.isNull() || !file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        return QStringLiteral("cannot write ") + job.path;
    }
    return std::nullopt;
}

} // namespace ballotra
