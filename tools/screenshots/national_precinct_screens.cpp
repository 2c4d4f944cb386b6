// national_precinct_screens ELECTIONDIR OUTDIR [COMPAREDIR]: opens the main window over a fresh data folder
// holding the election folder ELECTIONDIR (linked, not copied; for example the all-states
// election that `ballotra_sample_data --national` writes), shows its national map with the
// precinct layer and saves the window as OUTDIR/national-precincts.png; then hovers and
// clicks a precinct in Alaska's inset (OUTDIR/national-precincts-alaska.png) and zooms into
// the state the view is centred on (OUTDIR/national-precincts-zoom.png). With COMPAREDIR (another
// all-states election, linked as "Earlier Nation"), it then compares the whole country with it,
// Democratic share (OUTDIR/national-precincts-comparison.png) and margin
// (OUTDIR/national-precincts-comparison-margin.png), unzoomed. Run it under a display (xvfb-run
// on a machine without one).

#include "core/database/database_helper.h"
#include "core/platform/app_paths.h"
#include "modules/elections/elections_tab.h"
#include "modules/elections/map/base_map_painter.h"
#include "modules/elections/map/map_canvas.h"
#include "providers/app_settings_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "providers/stores.h"
#include "screen_harness.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QTemporaryDir>

#include <cstdio>

using namespace ballotra;
using screens::settle;
using screens::waitFor;

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: national_precinct_screens ELECTIONDIR OUTDIR [COMPAREDIR]\n");
        return 2;
    }
    const QFileInfo source(QString::fromLocal8Bit(argv[1]));
    const QString election = source.fileName();
    const QDir out(QString::fromLocal8Bit(argv[2]));
    QDir().mkpath(out.path());
    QTemporaryDir data;
    const std::unique_ptr<Stores> ownStores = screens::storesIn(data.path());
    Stores &stores = *ownStores;
    ElectionStore &elections = stores.election();
    MapStateStore &state = stores.mapState();
    MapDataStore &mapData = stores.mapData();
    if (!QFile::link(source.absoluteFilePath(), QDir(elections.databases().dbDir()).filePath(election))) {
        std::fprintf(stderr, "cannot link %s\n", qPrintable(source.absoluteFilePath()));
        return 1;
    }
    const QString earlier = QStringLiteral("Earlier Nation");
    if (argc > 3 && !QFile::link(QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath(),
                                 QDir(elections.databases().dbDir()).filePath(earlier))) {
        std::fprintf(stderr, "cannot link %s\n", argv[3]);
        return 1;
    }

    QWidget window;
    screens::showMainWindow(window, stores, QRect(10, 10, 1300, 800));
    elections.loadLocalDatabases();
    if (!waitFor([&] { return elections.subItemsByElection().peek().contains(election); })) {
        std::fprintf(stderr, "the election did not appear\n");
        return 1;
    }
    if (auto *tab = window.findChild<ElectionsTab *>()) {
        tab->setShowElectionList(true);
    }
    const auto save = [&](const QString &name, int settleMs = 3000) {
        settle(settleMs);
        const QString path = out.filePath(name);
        window.grab().save(path);
        std::printf("%s\n", qPrintable(path));
    };
    for (const ElectionSubItem &item : elections.subItemsByElection().peek().value(election)) {
        if (item.isNational) {
            elections.selectSubItem(election, item);
        }
    }
    waitFor([&] { return !mapData.isBusy() && !mapData.stateCells().peek().empty(); }, 120000);
    state.setVisibleLayers({LayerType::state, LayerType::precinct});
    if (waitFor([&] { return mapData.loadProgress().peek().value_or(0) > 0.3; }, 60000)) {
        save(QStringLiteral("national-precincts-loading.png"), 0);
    }
    waitFor([&] { return !mapData.isBusy(); }, 600000);
    save(QStringLiteral("national-precincts.png"), 6000);

    auto *canvas = window.findChild<MapCanvas *>();
    const RenderableCell *alaska = mapData.cellsByLayer().peek().value(LayerType::state).find(2);
    if (canvas != nullptr && alaska != nullptr) {
        const QTransform fit = fitTransform(*mapData.bounds().peek(), QSizeF(canvas->size()));
        const QPointF at = fit.map(alaska->placedCenter.value_or(alaska->bounds.center()));
        screens::clickAt(*canvas, at);
        save(QStringLiteral("national-precincts-alaska.png"));
        // Zoomed in four times about the canvas's centre-right (the eastern states).
        const QPointF centre(canvas->width() * 0.72, canvas->height() * 0.42);
        for (int step = 0; step < 4; ++step) {
            QWheelEvent wheel(centre, canvas->mapToGlobal(centre), QPoint(), QPoint(0, 240), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(canvas, &wheel);
            settle(50);
        }
        save(QStringLiteral("national-precincts-zoom.png"), 5000);
        if (argc > 3) {
            canvas->viewTransform().setTransform(QTransform());
            state.setSelectedRegionId(std::nullopt);
            state.setFillMode(FillMode::singlePartyComparison);
            state.setComparisonElection(earlier);
            state.setComparisonPartyA(QStringLiteral("DEM"));
            const auto compared = [&] {
                return mapData.resolveComparison().spec.has_value() && !mapData.comparisonLoading().peek();
            };
            waitFor(compared, 600000);
            save(QStringLiteral("national-precincts-comparison.png"), 6000);
            state.setFillMode(FillMode::twoPartyComparison);
            state.setComparisonPartyB(QStringLiteral("REP"));
            waitFor(compared, 600000);
            save(QStringLiteral("national-precincts-comparison-margin.png"), 6000);
        }
    }
    return 0;
}
