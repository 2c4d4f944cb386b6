// comparison_screens OUTDIR: opens the main window over a fresh data folder (the sample
// elections), selects Sample 2020 Pennsylvania, enters the single-party comparison (the
// pickers choose Sample 2016 and a party), selects a county, then switches to the two-party
// mode and to another contest, saving the window to OUTDIR/01-….png after each step.
// Run it under a display (xvfb-run on a machine without one).

#include "core/platform/app_paths.h"
#include "modules/main_shell/ballotra_app.h"
#include "providers/app_settings_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "providers/stores.h"
#include "screen_harness.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>

using namespace ballotra;
using screens::settle;
using screens::waitFor;

// Drives the program's stores and window step by step, polling their state between steps instead
// of waiting fixed times. The support folder is pointed at a temporary directory before the
// settings load and the stores are built. A comparison counts as ready once it has a resolved spec
// and is no longer loading; the last wait allows 10 s instead of the default minute. The county is
// the middle entry of the county cells, and the other contest is the first whose office is not
// President. Exits 2 without OUTDIR and 1 when the samples never appear.
int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: comparison_screens OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    QTemporaryDir data;
    AppPaths::setSupportDirOverride(data.path());
    auto settings = std::make_unique<AppSettingsStore>();
    settings->load();
    Stores stores(std::move(settings));

    QWidget window;
    screens::showMainWindow(window, stores, QRect(10, 10, 1380, 860));

    ElectionStore &elections = stores.election();
    MapStateStore &state = stores.mapState();
    MapDataStore &mapData = stores.mapData();
    const auto save = [&](const char *name) {
        settle(2500);
        const QString path = out.filePath(QString::fromLatin1(name));
        window.grab().save(path);
        std::printf("%s\n", qPrintable(path));
    };

    if (!waitFor([&] { return elections.subItemsByElection().peek().contains(QStringLiteral("Sample 2016")); })) {
        std::fprintf(stderr, "the sample elections did not appear\n");
        return 1;
    }
    for (const ElectionSubItem &item : elections.subItemsByElection().peek().value(QStringLiteral("Sample 2020"))) {
        if (item.stateCode() == QStringLiteral("PA")) {
            elections.selectSubItem(QStringLiteral("Sample 2020"), item);
        }
    }
    waitFor([&] { return !mapData.isBusy() && mapData.loadedStateDb(); });

    state.setFillMode(FillMode::singlePartyComparison);
    waitFor([&] { return mapData.resolveComparison().spec.has_value() && !mapData.comparisonLoading().peek(); });
    save("01-single-party.png");

    const RenderableCellList &counties = mapData.countyCells().peek();
    if (!counties.empty()) {
        state.setSelectedRegionId(counties[counties.size() / 2].cell.id);
    }
    save("02-single-party-county.png");

    state.setFillMode(FillMode::twoPartyComparison);
    waitFor([&] { return mapData.resolveComparison().spec.has_value() && !mapData.comparisonLoading().peek(); });
    save("03-two-party-county.png");

    state.setSelectedRegionId(std::nullopt);
    for (const ElectionContest &contest : mapData.contests().peek()) {
        if (contest.office != QStringLiteral("President")) {
            mapData.setContest(contest);
            break;
        }
    }
    waitFor([&] { return !mapData.isBusy(); });
    waitFor([&] { return mapData.resolveComparison().spec.has_value() && !mapData.comparisonLoading().peek(); }, 10000);
    save("04-two-party-other-contest.png");
    return 0;
}
