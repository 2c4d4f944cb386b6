// import_screens OUTDIR: opens the main window over a fresh data folder, opens "Import
// election…" from the election list, adds a generated Delaware precinct shapefile with VEST
// columns, previews it and saves the dialog as OUTDIR/import-dialog.png; then imports and saves
// the window with the imported election open as OUTDIR/import-opened.png. Run it under a
// display (xvfb-run on a machine without one).

#include "core/platform/app_paths.h"
#include "fixture_writer.h"
#include "geos_context.h"
#include "modules/elections/elections_tab.h"
#include "modules/elections/import_election_dialog.h"
#include "modules/main_shell/ballotra_app.h"
#include "providers/app_settings_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/stores.h"
#include "screen_harness.h"
#include "sample_generator.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <cstdio>

using namespace ballotra;

using screens::settle;
using screens::waitFor;

// Exits with 2 on missing arguments, with 1 when a widget is not found or a bounded wait times
// out, and with 0 after both screenshots are saved.
int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: import_screens OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    // Both temporary folders are removed when main returns; `data` becomes the app's support
    // folder, so the run starts with an empty data folder.
    QTemporaryDir data, inputs;
    // Set from the build-time macro before the dialog can start an import.
    qputenv("BALLOTRA_IMPORT_PROGRAM", BALLOTRA_IMPORT_PROGRAM);

    // The input: the sample generator's Delaware written out as a VEST-style shapefile.
    {
        const sample::ElectionPlan &election = sample::sampleElection("Sample 2020");
        sample::GeosContext geos;
        const sample::Atlas atlas = sample::readAtlas(BALLOTRA_US_ATLAS_PATH);
        const sample::StateBuild state = sample::buildState(geos, atlas, election, sample::sampleStatePlan(election, "DE"));
        const std::string db = inputs.filePath(QStringLiteral("source.db")).toStdString();
        sample::writeStateDatabase(state, election, db);
        importer::fixture::writeVectorFile(importer::fixture::readSourceState(db, "DE"),
                                           inputs.filePath(QStringLiteral("de_2020_precincts.shp")).toStdString(), {}, true);
    }

    // Must precede the settings load and store creation so that both use the temporary folder.
    AppPaths::setSupportDirOverride(data.path());
    auto settings = std::make_unique<AppSettingsStore>();
    settings->load();
    Stores stores(std::move(settings));
    QWidget window;
    screens::showMainWindow(window, stores, QRect(10, 10, 1300, 800));
    ElectionStore &elections = stores.election();
    // Its result is ignored: after 20 s the run carries on even if no election has appeared.
    waitFor([&] { return !elections.localElections().peek().isEmpty(); }, 20000); // the sample elections
    auto *tab = window.findChild<ElectionsTab *>();
    if (tab == nullptr) return 1;
    tab->setShowElectionList(true);
    settle(500);
    auto *button = window.findChild<QPushButton *>(QStringLiteral("importElectionButton"));
    if (button == nullptr) return 1;
    button->click();
    ImportElectionDialog *dialog = nullptr;
    // The predicate assigns `dialog`, so after the wait it holds the found dialog or stays null.
    waitFor([&] { return (dialog = window.findChild<ImportElectionDialog *>()) != nullptr; }, 5000);
    if (dialog == nullptr) return 1;
    dialog->addFiles({inputs.filePath(QStringLiteral("de_2020_precincts.shp"))});
    // Preview only makes sense once the files' format has been detected and no background run is
    // active.
    if (!waitFor([&] { return !dialog->detectedFormat().isEmpty() && !dialog->isRunning(); }, 120000)) return 1;
    dialog->findChild<QLineEdit *>(QStringLiteral("importElectionName"))->setText(QStringLiteral("Delaware 2020 (imported)"));
    dialog->preview();
    // On failure the dialog's error text goes to stderr, so the reason shows in the log.
    if (!waitFor([&] { return !dialog->isRunning() && !dialog->lastPreview().isEmpty(); }, 120000)) {
        std::fprintf(stderr, "no preview: %s\n", qPrintable(dialog->errorText()));
        return 1;
    }
    settle(500);
    dialog->grab().save(out.filePath(QStringLiteral("import-dialog.png")));
    std::printf("%s\n", qPrintable(out.filePath(QStringLiteral("import-dialog.png"))));
    dialog->startImport();
    // The import is finished once the dialog has been destroyed or hidden.
    if (!waitFor([&] { return window.findChild<ImportElectionDialog *>() == nullptr || !dialog->isVisible(); }, 120000)) return 1;
    // No timeout is given here and the result is ignored, so the screenshot below is taken even if
    // the imported election never gets selected.
    waitFor([&] {
        const auto &selected = elections.selectedElection().peek();
        return selected && *selected == QStringLiteral("Delaware 2020 (imported)") && !stores.mapData().isBusy();
    });
    // Extra time for the map to finish drawing before the window is grabbed.
    settle(2500);
    window.grab().save(out.filePath(QStringLiteral("import-opened.png")));
    std::printf("%s\n", qPrintable(out.filePath(QStringLiteral("import-opened.png"))));
    return 0;
}
