// Map view figures on the 20,000-precinct benchmark state in a 1200 x 750 view, each set against
// a baseline measured in the same run:
//   click to first  choosing the state with the canvas on screen (the selection in the store)
//   coloured frame  until the canvas has painted its first frame of the new map with the
//                   precincts filled, vs a raw scan of every boundary blob of the state's
//                   database (plain sqlite3) - goal <= 6; also shown for the layers a state
//                   opens with (counties and districts, the districts filled)
//   full render     recording the precinct layer's pictures on the UI thread and rendering them
//                   (fills and borders, anti-aliased, paths simplified for the view) into an
//                   image, vs gdal_rasterize burning the same precincts into a raster of the same
//                   size (process start and reading included; its input is prepared untimed)
//                   - goal <= 0.25
//   pan frame       one paint of the map canvas while the view moves, vs a memcpy of the window's
//                   pixels - goal <= 1.5
//   zoom stall      the longest single event the UI thread handles while the wheel zooms in and
//                   out (pictures re-recorded at new buckets, views re-rendered) - goal <= 16 ms
//   hover hit test  median and 99th percentile of the canvas's hit test at random points of the
//                   map - goals <= 20 us and <= 100 us
//
// Run: build/<preset>/bench/map_view_bench [--db FILE]
// Without --db the benchmark state is first written by ballotra_sample_data into a temporary
// folder (it takes a while). Figures are wall times; medians of several runs where noted.

#include "benchmark_state.h"
#include "core/database/database_helper.h"
#include "core/geometry/map_transform.h"
#include "core/reactive/reactive.h"
#include "modules/elections/map/base_map_painter.h"
#include "modules/elections/map/layer_picture_cache.h"
#include "modules/elections/map/map_canvas.h"
#include "modules/elections/map/map_picture.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"

#include <SQLiteCpp/Database.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "bench_events.h"
#include "bench_stats.h"
#include "raw_scan.h"

using namespace ballotra;
using namespace ballotra::bench;

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 750;

// Writes the precincts' rings (map units, y flipped so north is up) as GeoJSON.
bool writeGeoJson(const RenderableCellList &cells, const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    file.write("{\"type\":\"FeatureCollection\",\"features\":[\n");
    bool firstFeature = true;
    QByteArray line;
    for (const RenderableCell &cell : cells) {
        const QPainterPath &rings = cell.fillPath;
        if (rings.elementCount() == 0) {
            continue;
        }
        line.clear();
        line += firstFeature ? "" : ",\n";
        firstFeature = false;
        line += "{\"type\":\"Feature\",\"properties\":{\"v\":";
        line += QByteArray::number(cell.cell.id % 200 + 20);
        line += "},\"geometry\":{\"type\":\"MultiPolygon\",\"coordinates\":[";
        bool firstRing = true;
        for (int i = 0; i < rings.elementCount(); ++i) {
            const QPainterPath::Element &e = rings.elementAt(i);
            if (e.isMoveTo()) {
                line += firstRing ? "[[" : "]],[[";
                firstRing = false;
            } else {
                line += ',';
            }
            line += '[' + QByteArray::number(e.x, 'g', 10) + ',' + QByteArray::number(-e.y, 'g', 10) + ']';
        }
        line += "]]]}}";
        file.write(line);
    }
    file.write("\n]}\n");
    return true;
}

struct Loaded {
    std::unique_ptr<DatabaseHelper> helper;
    std::unique_ptr<ElectionStore> elections;
    std::unique_ptr<MapStateStore> mapState;
    std::unique_ptr<CustomLayerStore> customLayers;
    std::unique_ptr<MapDataStore> data;
};

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TimingApplication app(argc, argv);
    QString dbFile;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--db") && i + 1 < args.size()) {
            dbFile = args[++i];
        } else {
            std::fprintf(stderr, "usage: map_view_bench [--db FILE]\n");
            return 2;
        }
    }

    QTemporaryDir temp;
    const QString appDir = QDir(temp.path()).filePath(QStringLiteral("Ballotra"));
    const QString electionDir = QDir(appDir).filePath(QStringLiteral("Databases/Bench"));
    QDir().mkpath(electionDir);
    const QString stateDb = QDir(electionDir).filePath(QStringLiteral("CA.db"));
    if (dbFile.isEmpty()) {
        std::printf("writing the benchmark state ...\n");
        std::fflush(stdout);
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(QStringLiteral(BALLOTRA_SAMPLE_DATA_TOOL),
                   {QStringLiteral("--atlas"), QStringLiteral(BALLOTRA_US_ATLAS_FILE), QStringLiteral("--benchmark"),
                    stateDb, QStringLiteral("--state"), QStringLiteral("CA"), QStringLiteral("--precincts"),
                    QStringLiteral("20000"), QStringLiteral("--quiet")});
        if (!tool.waitForFinished(-1) || tool.exitCode() != 0) {
            std::fprintf(stderr, "ballotra_sample_data failed\n");
            return 1;
        }
    } else if (!QFile::copy(dbFile, stateDb)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(dbFile));
        return 1;
    }

    // The library lists an election folder that has a national database.
    {
        SQLite::Database national(QDir(electionDir).filePath(QStringLiteral("National.db")).toStdString(),
                                  SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        national.exec("CREATE TABLE states (id INTEGER NOT NULL, name TEXT NOT NULL, boundary BLOB, center_lat REAL,"
                      " center_lon REAL, db_name TEXT, vote_summary TEXT)");
    }

    // --- Load through the real stores ---------------------------------------------------------
    Loaded s;
    s.helper = std::make_unique<DatabaseHelper>(
        DatabaseHelper::Options{appDir, QDir(temp.path()).filePath(QStringLiteral("no-resources"))});
    s.elections = std::make_unique<ElectionStore>(*s.helper);
    s.elections->setRemoteMode(true);
    s.mapState = std::make_unique<MapStateStore>();
    s.customLayers = std::make_unique<CustomLayerStore>(*s.elections, *s.mapState);
    s.data = std::make_unique<MapDataStore>(*s.elections, *s.mapState, *s.customLayers);
    s.elections->loadLocalDatabases();
    const std::optional<ElectionSubItem> item = bench::listedState(*s.elections, QStringLiteral("Bench"));
    if (!item) {
        return 1;
    }
    const Clock::time_point loadStart = Clock::now();
    s.elections->selectSubItem(QStringLiteral("Bench"), *item);
    if (!waitFor([&] { return !s.data->isBusy() && !s.data->pendingSelection(); }, 600000) || !s.data->bounds().peek()) {
        std::fprintf(stderr, "the benchmark state did not load\n");
        return 1;
    }
    const double loadMs = msSince(loadStart);
    const RenderableCellList precincts = s.data->precinctCells().peek();
    std::size_t vertices = 0;
    for (const RenderableCell &cell : precincts) {
        vertices += static_cast<std::size_t>(cell.fillPath.elementCount());
    }
    std::printf("benchmark state: %zu precincts, %zu vertices, loaded in %.0f ms\n", precincts.size(), vertices,
                loadMs);

    const QSize viewSize(kWidth, kHeight);
    const QRectF bounds = *s.data->bounds().peek();
    const QTransform fit = fitTransform(bounds, QSizeF(viewSize));
    const double fitScale = geometry::MapTransform::fitInView(bounds, QSizeF(viewSize)).scale();

    // --- Full render vs gdal_rasterize ----------------------------------------------------------
    s.mapState->setVisibleLayers({LayerType::precinct});
    std::vector<double> recordMs;
    std::vector<double> coldMs;
    std::vector<double> warmMs;
    for (int run = 0; run < 5; ++run) {
        const Clock::time_point start = Clock::now();
        LayerPictureCache pictures;
        pictures.update(MapSceneState::fromStores(*s.data, *s.mapState, viewSize, 1),
                        [&](LayerType layer, const LayerCacheKey &key, const LayerCacheKey *, const LayerPictures *) {
                            return recordLayerPictures(*s.data, layer, key);
                        });
        recordMs.push_back(msSince(start));
        MapRenderRequest request;
        request.pictures = pictures.composite();
        request.size = viewSize;
        request.mapToImage = fit;
        request.tolerance = 0.5 / fitScale;
        SimplifiedPathCache cache;
        const Clock::time_point render = Clock::now();
        QImage image = renderMapImage(request, &cache);
        coldMs.push_back(msSince(render));
        // A second view of the same pictures (a pan) reuses the simplified paths.
        request.mapToImage = fit * QTransform::fromTranslate(40, 25);
        const Clock::time_point again = Clock::now();
        image = renderMapImage(request, &cache);
        warmMs.push_back(msSince(again));
        if (run == 0) {
            image.save(QDir(temp.path()).filePath(QStringLiteral("render.png")));
        }
    }
    std::vector<double> fullMs;
    for (std::size_t i = 0; i < recordMs.size(); ++i) {
        fullMs.push_back(recordMs[i] + coldMs[i]);
    }

    const QString geojson = QDir(temp.path()).filePath(QStringLiteral("precincts.geojson"));
    const QString shapefile = QDir(temp.path()).filePath(QStringLiteral("precincts.shp"));
    const QString raster = QDir(temp.path()).filePath(QStringLiteral("precincts.tif"));
    std::vector<double> gdalMs;
    if (writeGeoJson(precincts, geojson) &&
        QProcess::execute(QStringLiteral("ogr2ogr"), {QStringLiteral("-q"), QStringLiteral("-f"),
                                                      QStringLiteral("ESRI Shapefile"), shapefile, geojson}) == 0) {
        // The raster covers the same map rectangle as the 1200 x 750 view (y flipped, north up).
        const QRectF view = fit.inverted().mapRect(QRectF(0, 0, kWidth, kHeight));
        const QStringList extent = {QString::number(view.left(), 'g', 12), QString::number(-view.bottom(), 'g', 12),
                                    QString::number(view.right(), 'g', 12), QString::number(-view.top(), 'g', 12)};
        for (int run = 0; run < 5; ++run) {
            QFile::remove(raster);
            const Clock::time_point start = Clock::now();
            const int code = QProcess::execute(
                QStringLiteral("gdal_rasterize"),
                QStringList{QStringLiteral("-q"), QStringLiteral("-a"), QStringLiteral("v"), QStringLiteral("-ts"),
                            QString::number(kWidth), QString::number(kHeight), QStringLiteral("-te")} +
                    extent + QStringList{QStringLiteral("-ot"), QStringLiteral("Byte"), QStringLiteral("-of"),
                                         QStringLiteral("GTiff"), shapefile, raster});
            if (code != 0) {
                gdalMs.clear();
                break;
            }
            gdalMs.push_back(msSince(start));
        }
    }

    // --- Canvas: pan frames, zoom stalls, hover ------------------------------------------------
    s.mapState->setVisibleLayers({LayerType::county, LayerType::congressionalDistrict, LayerType::precinct});
    MapCanvas canvas(*s.data, *s.mapState, *s.elections);
    canvas.resize(viewSize);
    const auto rendered = [&] { return !canvas.viewImage().isNull() && !canvas.isRendering(); };
    int images = 0;
    double firstImageMs = 0;
    const Clock::time_point firstStart = Clock::now();
    QObject::connect(&canvas, &MapCanvas::viewImageChanged, [&] {
        if (images++ == 0) {
            firstImageMs = msSince(firstStart);
        }
    });
    canvas.show();
    canvas.rebuildNow();
    const double firstRebuildMs = msSince(firstStart);
    waitFor(rendered, 60000);
    const double firstRenderMs = msSince(firstStart);
    // Zoomed in by 2 about the centre, so panning shows a part of the map.
    canvas.viewTransform().setTransform(QTransform::fromTranslate(-kWidth / 2.0, -kHeight / 2.0).scale(2, 2));
    pause(MapCanvas::kSettleDelayMs + 50);
    waitFor(rendered, 60000);

    const bench::PanFrames pan = panFrames(canvas);

    canvas.viewTransform().setTransform(QTransform());
    pause(MapCanvas::kSettleDelayMs + 50);
    waitFor(rendered, 60000);
    // Wheel steps 16 ms apart: 24 in, a pause, 24 out, with short pauses that let the view settle.
    app.longest.clear();
    app.recording = true;
    const QPointF centre(kWidth / 2.0, kHeight / 2.0);
    const auto wheelSteps = [&](int steps, int delta) {
        for (int i = 0; i < steps; ++i) {
            QWheelEvent event(centre, canvas.mapToGlobal(centre), QPoint(), QPoint(0, delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(&canvas, &event);
            pause(16);
            if (i % 8 == 7) {
                pause(MapCanvas::kSettleDelayMs + 100);
            }
        }
    };
    const Clock::time_point zoomStart = Clock::now();
    wheelSteps(24, 120);
    pause(600);
    wheelSteps(24, -120);
    pause(600);
    waitFor(rendered, 60000);
    app.recording = false;
    const double zoomMs = msSince(zoomStart);
    int longestType = 0;
    const double longestStall = app.longestStall(&longestType);

    canvas.viewTransform().setTransform(QTransform());
    QRandomGenerator random(7);
    const QRectF mapOnScreen = fit.mapRect(bounds);
    std::vector<double> hitUs;
    int hits = 0;
    for (int i = 0; i < 200000; ++i) {
        const QPointF p(mapOnScreen.left() + random.generateDouble() * mapOnScreen.width(),
                        mapOnScreen.top() + random.generateDouble() * mapOnScreen.height());
        const Clock::time_point start = Clock::now();
        const std::optional<qint64> id = canvas.hitTest(p);
        hitUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        hits += id ? 1 : 0;
    }


    // --- Click -> first coloured frame ------------------------------------------------------------
    // The canvas is on screen with the map cleared; choosing the state again is the click. Timed
    // until the canvas has painted a frame that shows an image of the new map.
    std::vector<double> clickMs[2];
    std::vector<double> clickLoadMs[2];
    std::vector<double> clickScanMs;
    {
        bool withPrecincts = false;
        // A user who keeps the precincts on: they come back, filled, in the batch that
        // publishes the new map (the canvas rebuilds after it).
        reactive::ReactionHandle keepPrecincts = reactive::autorun([&] {
            const QList<LayerType> &layers = s.mapState->visibleLayers().get();
            if (withPrecincts && s.data->bounds().get() && !layers.contains(LayerType::precinct)) {
                reactive::untracked([&] {
                    s.mapState->setLayerVisible(LayerType::precinct, true);
                    s.mapState->setFilledLayer(LayerType::precinct);
                });
            }
        });
        bool imageOfNewMap = false;
        std::optional<Clock::time_point> painted;
        const QMetaObject::Connection shown = QObject::connect(&canvas, &MapCanvas::viewImageChanged, [&] {
            imageOfNewMap = !s.data->isLoading().peek() && s.data->bounds().peek().has_value();
        });
        app.afterEvent = [&](QObject *receiver, QEvent *event) {
            if (receiver == &canvas && event->type() == QEvent::Paint && imageOfNewMap && !painted) {
                painted = Clock::now();
            }
        };
        std::uint64_t checksum = 0;
        for (int run = 0; run < 10; ++run) {
            const int variant = run % 2;
            s.elections->selectSubItem(QString(), ElectionSubItem::national()); // clears
            waitFor([&] { return !s.data->isBusy() && !canvas.isRendering(); }, 60000);
            pause(50);
            if (variant == 0) {
                const Clock::time_point scanStart = Clock::now();
                checksum += bench::rawScan(stateDb);
                clickScanMs.push_back(msSince(scanStart));
            }
            withPrecincts = variant == 0;
            imageOfNewMap = false;
            painted.reset();
            const Clock::time_point start = Clock::now();
            s.elections->selectSubItem(QStringLiteral("Bench"), *item);
            if (!waitFor([&] { return !s.data->isBusy() && !s.data->pendingSelection(); }, 600000)) {
                std::fprintf(stderr, "the benchmark state did not load again\n");
                return 1;
            }
            clickLoadMs[variant].push_back(msSince(start));
            if (!waitFor([&] { return painted.has_value(); }, 60000)) {
                std::fprintf(stderr, "no frame of the new map was painted\n");
                return 1;
            }
            clickMs[variant].push_back(std::chrono::duration<double, std::milli>(*painted - start).count());
            waitFor(rendered, 60000);
        }
        app.afterEvent = nullptr;
        QObject::disconnect(shown);
        withPrecincts = false;
        if (checksum == 0) {
            std::fprintf(stderr, "the raw scan read nothing\n");
        }
    }

    // --- Report ----------------------------------------------------------------------------------
    const double full = median(fullMs);
    const double gdal = median(gdalMs);
    const double frame = median(pan.frameMs);
    const double copy = median(pan.copyMs);
    std::printf("\n");
    std::printf("full render       %8.1f ms  (record %.1f + render %.1f; again with cached paths %.1f)\n", full,
                median(recordMs), median(coldMs), median(warmMs));
    if (gdalMs.empty()) {
        std::printf("gdal_rasterize    not available\n");
    } else {
        std::printf("gdal_rasterize    %8.1f ms\n", gdal);
    }
    std::printf("first canvas view %8.1f ms after the load (%d image(s), idle after %.1f ms; on the UI thread\n"
                "                              %.1f ms: record three layers, build the hit-test index)\n",
                firstImageMs, images, firstRenderMs, firstRebuildMs);
    std::printf("pan frame         %8.3f ms  memcpy of %dx%d pixels %.3f ms\n", frame, kWidth, kHeight, copy);
    std::printf("zoom sequence     %8.0f ms  longest event %.2f ms (event type %d)\n", zoomMs, longestStall,
                longestType);
    std::printf("hover hit test    median %.2f us, p99 %.2f us (%d of %zu points hit a precinct)\n",
                median(hitUs), percentile(hitUs, 0.99), hits, hitUs.size());
    const double scan = median(clickScanMs);
    std::printf("click to first coloured frame, precincts filled %8.1f ms (load %.1f ms), range %.1f-%.1f ms\n",
                median(clickMs[0]), median(clickLoadMs[0]), minimum(clickMs[0]), maximum(clickMs[0]));
    std::printf("  ... counties and districts as a state opens   %8.1f ms (load %.1f ms), range %.1f-%.1f ms\n",
                median(clickMs[1]), median(clickLoadMs[1]), minimum(clickMs[1]), maximum(clickMs[1]));
    std::printf("raw scan of every boundary blob %8.1f ms, range %.1f-%.1f ms\n", scan, minimum(clickScanMs),
                maximum(clickScanMs));
    std::printf("\nRatios and goals, same run (median; range of the runs' ratios to the median baseline):\n");
    std::printf("  click to first frame / raw scan   %6.2f   (%.2f-%.2f; goal <= 6)\n", median(clickMs[0]) / scan,
                minimum(clickMs[0]) / scan, maximum(clickMs[0]) / scan);
    std::printf("    counties and districts          %6.2f   (%.2f-%.2f)\n", median(clickMs[1]) / scan,
                minimum(clickMs[1]) / scan, maximum(clickMs[1]) / scan);
    if (!gdalMs.empty()) {
        std::printf("  full render / gdal_rasterize      %6.2f   (%.2f-%.2f; goal <= 0.25)\n", full / gdal,
                    minimum(fullMs) / gdal, maximum(fullMs) / gdal);
    }
    std::printf("  pan frame / memcpy                %6.2f   (%.2f-%.2f over the frames; goal <= 1.5)\n", frame / copy,
                percentile(pan.frameMs, 0.1) / copy, percentile(pan.frameMs, 0.9) / copy);
    std::printf("  longest UI stall while zooming    %6.2f ms (goal <= 16 ms)\n", longestStall);
    std::printf("  hover hit test median / p99       %6.2f / %.2f us (goals <= 20 / 100 us)\n", median(hitUs),
                percentile(hitUs, 0.99));
    return 0;
}
