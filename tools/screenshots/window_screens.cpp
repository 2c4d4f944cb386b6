// window_screens OUTDIR: opens the main window at 1200 × 750 over a fresh data folder (the
// sample elections) and saves, for reviewing by eye:
//   01-inspector-us-house.png    Pennsylvania's US House overview in the inspector
//   02-inspector-precinct.png    a precinct of it selected
//   03-editor-12-groups.png      the custom layer editor with 12 long-named groups
//   04-partial-coverage.png      an election with the precincts of part of the state only
//                                (one county whole, half of another), that county selected
//   05-national-one-state.png    that election's national map: one state of its own, the
//                                others from the Census outlines
// The partial election is made from the sample's Pennsylvania by deleting precincts. Run it
// under a display (xvfb-run on a machine without one).

#include "core/database/database_helper.h"
#include "core/platform/app_paths.h"
#include "modules/elections/custom_layers/custom_layer_editor.h"
#include "modules/elections/elections_tab.h"
#include "modules/main_shell/ballotra_app.h"
#include "providers/app_settings_store.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "providers/stores.h"
#include "screen_harness.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdio>

using namespace ballotra;
using screens::settle;
using screens::waitFor;

namespace {

bool selectState(ElectionStore &elections, const QString &election, const QString &code) {
    for (const ElectionSubItem &item : elections.subItemsByElection().peek().value(election)) {
        if (code.isEmpty() ? item.isNational : item.stateCode() == code) {
            elections.selectSubItem(election, item);
            return true;
        }
    }
    return false;
}

// "City 2020": Pennsylvania of Sample 2020 with the precincts of one county and half of those
// of a second one only; its National.db lists Pennsylvania alone. Returns the county whose
// precincts were halved.
std::optional<qint64> writePartialElection(const QString &databases) {
    const QString from = databases + QStringLiteral("/Sample 2020");
    const QString to = databases + QStringLiteral("/City 2020");
    QDir().mkpath(to);
    if (!QFile::copy(from + QStringLiteral("/National.db"), to + QStringLiteral("/National.db")) ||
        !QFile::copy(from + QStringLiteral("/PA.db"), to + QStringLiteral("/PA.db"))) {
        return std::nullopt;
    }
    SQLite::Database national(QString(to + QStringLiteral("/National.db")).toStdString(), SQLite::OPEN_READWRITE);
    national.exec("DELETE FROM states WHERE db_name IS NULL OR db_name <> 'PA.db'");
    SQLite::Database state(QString(to + QStringLiteral("/PA.db")).toStdString(), SQLite::OPEN_READWRITE);
    SQLite::Statement counties(state, "SELECT county_id FROM county_precincts GROUP BY county_id "
                                      "ORDER BY count(*) DESC LIMIT 2");
    std::vector<qint64> kept;
    while (counties.executeStep()) {
        kept.push_back(counties.getColumn(0).getInt64());
    }
    if (kept.size() < 2) {
        return std::nullopt;
    }
    state.exec("CREATE TEMP TABLE keep AS SELECT precinct_id FROM county_precincts WHERE county_id = " +
               std::to_string(kept[0]) + " UNION SELECT precinct_id FROM county_precincts WHERE county_id = " +
               std::to_string(kept[1]) + " AND precinct_id % 2 = 0");
    state.exec("DELETE FROM precincts WHERE id NOT IN (SELECT precinct_id FROM keep)");
    state.exec("DELETE FROM precinct_results WHERE precinct_id NOT IN (SELECT precinct_id FROM keep)");
    state.exec("DELETE FROM county_precincts WHERE precinct_id NOT IN (SELECT precinct_id FROM keep)");
    state.exec("DELETE FROM congressional_district_precincts WHERE precinct_id NOT IN (SELECT precinct_id FROM keep)");
    return kept[1];
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_screens OUTDIR\n");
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
    screens::showMainWindow(window, stores, QRect(10, 10, 1200, 750));

    ElectionStore &elections = stores.election();
    MapStateStore &state = stores.mapState();
    MapDataStore &mapData = stores.mapData();
    const auto save = [&](QWidget *what, const char *name) {
        settle(2000);
        const QString path = out.filePath(QString::fromLatin1(name));
        what->grab().save(path);
        std::printf("%s\n", qPrintable(path));
    };
    const auto loaded = [&] { return waitFor([&] { return !mapData.isBusy() && !mapData.pendingSelection(); }); };

    if (!waitFor([&] { return elections.subItemsByElection().peek().contains(QStringLiteral("Sample 2020")); })) {
        std::fprintf(stderr, "the sample elections did not appear\n");
        return 1;
    }
    auto *tab = window.findChild<ElectionsTab *>();
    if (tab) {
        tab->setShowInspector(true);
        tab->setShowElectionList(true);
    }
    selectState(elections, QStringLiteral("Sample 2020"), QStringLiteral("PA"));
    loaded();
    for (const ElectionContest &contest : mapData.contests().peek()) {
        if (contest.office == QStringLiteral("US House")) {
            mapData.setContest(contest);
        }
    }
    loaded();
    save(&window, "01-inspector-us-house.png");
    state.setLayerVisible(LayerType::precinct, true);
    const RenderableCellList &precincts = mapData.precinctCells().peek();
    if (!precincts.empty()) {
        state.setSelectedRegionId(precincts[precincts.size() / 3].cell.id);
    }
    save(&window, "02-inspector-precinct.png");
    state.setSelectedRegionId(std::nullopt);

    // The editor with twelve groups with long names.
    CustomLayerStore &layers = stores.customLayers();
    QCoro::waitFor(layers.whenLoaded());
    if (const std::optional<CustomLayer> layer = QCoro::waitFor(layers.createLayer())) {
        layers.renameLayer(layer->id, QStringLiteral("Wards of the northern river counties and the hundreds beyond"));
        std::size_t next = 0;
        for (int i = 1; i <= 12; ++i) {
            const std::optional<GroupCell> group = QCoro::waitFor(layers.addGroup(
                layer->id, QStringLiteral("Group %1: the river wards, the unincorporated hundreds and the creek").arg(i)));
            if (group && next + 40 <= precincts.size()) {
                std::vector<qint64> ids;
                for (std::size_t k = 0; k < 40; ++k) {
                    ids.push_back(precincts[next + k].cell.id);
                }
                next += 40;
                layers.assignPrecincts(layer->id, group->id, PrecinctIdSet(ids));
            }
        }
        layers.setActiveLayer(layer->id);
        CustomLayerEditor *editor = showCustomLayerEditor(&window, stores, layer->id);
        const std::optional<CustomLayer> filled = layers.layerById(layer->id);
        if (filled && filled->groups.size() > 5) {
            editor->selectGroup(filled->groups[5].id);
        }
        settle(3000);
        save(editor, "03-editor-12-groups.png");
        editor->accept();
        settle(300);
    }
    layers.setActiveLayer(std::nullopt);

    // Data for part of the state only.
    const std::optional<qint64> halved = writePartialElection(DatabaseHelper::instance().dbDir());
    if (!halved) {
        std::fprintf(stderr, "could not write the partial election\n");
        return 1;
    }
    elections.loadLocalDatabases();
    selectState(elections, QStringLiteral("City 2020"), QStringLiteral("PA"));
    loaded();
    state.setSelectedRegionId(*halved);
    save(&window, "04-partial-coverage.png");
    state.setSelectedRegionId(std::nullopt);
    selectState(elections, QStringLiteral("City 2020"), QString());
    loaded();
    save(&window, "05-national-one-state.png");
    return 0;
}
