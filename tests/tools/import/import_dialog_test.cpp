// "Import election…" under the offscreen platform: it recognises the files, maps columns,
// previews, imports, shows refusals and cancels, all through the real ballotra-import run as a
// child process. Two cases use a small fake importer, where the real one cannot be made to do
// what they need: crash, and ignore a terminate request.

#include "import_fixture.h"

#include "modules/elections/import_election_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

using namespace ballotra;
using namespace ballotra::importer::test;
namespace fixture = ballotra::importer::fixture;

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder. data is the data folder handed to the dialog, and
// databases is the folder under it that holds election folders; tests check databases for
// existence and take snapshots of data.
class ImportDialogTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    // Members are initialised in declaration order, so temp must come first, then dir before data
    // and data before databases.
    fs::path dir{temp.path().toStdString()};
    fs::path data{dir / "data"};
    fs::path databases{data / "Ballotra" / "Databases"};

    // The program and killAfterMs are passed straight into Options; the stuck-child test gives 300
    // instead of 8000.
    std::unique_ptr<ImportElectionDialog> makeDialog(const QString &program = QStringLiteral(BALLOTRA_IMPORT_PROGRAM), int killAfterMs = 8000) {
        return std::make_unique<ImportElectionDialog>(
            ImportElectionDialog::Options{program, QString::fromStdString(data.string()), QStringLiteral(BALLOTRA_US_ATLAS_PATH), killAfterMs});
    }

    // An ASSERT failure here only returns from this helper, so a timeout after 60 s still lets the
    // calling test go on.
    static void addAndInspect(ImportElectionDialog &dialog, const QStringList &files) {
        QSignalSpy inspected(&dialog, &ImportElectionDialog::inspected);
        dialog.addFiles(files);
        ASSERT_TRUE(inspected.wait(60000));
    }

    // Returns the first argument of the first previewed signal. A 120 s timeout also returns
    // false, so a refusal and a timeout look the same to callers, who print errorText to tell them
    // apart.
    static bool previewOk(ImportElectionDialog &dialog) {
        QSignalSpy previewed(&dialog, &ImportElectionDialog::previewed);
        dialog.findChild<QPushButton *>(QStringLiteral("previewButton"))->click();
        if (!previewed.wait(120000)) return false;
        return previewed.front().front().toBool();
    }

    // owner_all sets the permissions to owner read, write and execute only, which is enough to run
    // the file as the importer program.
    QString writeScript(const std::string &name, const std::string &body) {
        const fs::path path = dir / name;
        writeText(path, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all);
        return QString::fromStdString(path.string());
    }
};

TEST_F(ImportDialogTest, RecognisesPreviewsAndImportsAVestShapefile) {
    fixture::writeVectorFile(sourceState("DE"), (dir / "de_2020.shp").string(), {}, true);
    auto dialog = makeDialog();
    addAndInspect(*dialog, {QString::fromStdString((dir / "de_2020.shp").string())});
    // Recognition comes from the inspect run, which also fills the state box, the field choices
    // and the default election name from the file's base name.
    EXPECT_EQ(dialog->detectedFormat(), QStringLiteral("vest"));
    EXPECT_EQ(dialog->detectedState(), QStringLiteral("DE"));
    EXPECT_EQ(dialog->findChild<QComboBox *>(QStringLiteral("importState"))->currentData().toString(), QStringLiteral("DE"));
    EXPECT_TRUE(dialog->findChild<QLabel *>(QStringLiteral("recognisedLabel"))->text().contains(QStringLiteral("VEST")));
    EXPECT_TRUE(dialog->findChild<QLabel *>(QStringLiteral("recognisedLabel"))->text().contains(QStringLiteral("Delaware")));
    EXPECT_EQ(dialog->findChild<QComboBox *>(QStringLiteral("importCountyField"))->currentText(), QStringLiteral("COUNTYFP"));
    EXPECT_EQ(dialog->findChild<QComboBox *>(QStringLiteral("importDistrictField"))->currentText(), QStringLiteral("CD"));
    EXPECT_EQ(dialog->findChild<QLineEdit *>(QStringLiteral("importElectionName"))->text(), QStringLiteral("de_2020"));
    auto *importButton = dialog->findChild<QPushButton *>(QStringLiteral("importButton"));
    EXPECT_FALSE(importButton->isEnabled()); // only after a preview

    ASSERT_TRUE(previewOk(*dialog)) << dialog->errorText().toStdString();
    // A preview must not even create the Databases folder.
    EXPECT_FALSE(fs::exists(databases)); // a preview writes nothing
    const QJsonObject preview = dialog->lastPreview();
    EXPECT_EQ(preview.value(QStringLiteral("precincts")).toInt(), static_cast<int>(sourceState("DE").precincts.size()));
    const Expected expected = expectedTotals(sourceState("DE"), {}, false, false);
    std::int64_t presidentVotes = 0;
    // Sums the President votes over every party, so that the tree's third row can be compared with
    // the English-grouped number, e.g. 1234567 shown as "1,234,567".
    for (const auto &[party, votes] : expected.byState.at("President")) presidentVotes += votes;
    auto *tree = dialog->findChild<QTreeWidget *>(QStringLiteral("importPreview"));
    ASSERT_GE(tree->topLevelItemCount(), 3);
    EXPECT_TRUE(tree->topLevelItem(2)->text(0).contains(QStringLiteral("President")));
    EXPECT_EQ(tree->topLevelItem(2)->text(1), QLocale(QLocale::English).toString(static_cast<qint64>(presidentVotes)));
    EXPECT_TRUE(importButton->isEnabled());

    QSignalSpy imported(dialog.get(), &ImportElectionDialog::imported);
    QSignalSpy progress(dialog.get(), &ImportElectionDialog::progressChanged);
    importButton->click();
    ASSERT_TRUE(imported.wait(120000)) << dialog->errorText().toStdString();
    EXPECT_EQ(imported.front().at(0).toString(), QStringLiteral("de_2020"));
    EXPECT_EQ(imported.front().at(1).toString(), QStringLiteral("DE.db"));
    // More than one progress signal shows that the child's progress lines reached the dialog while
    // it ran.
    EXPECT_GT(progress.count(), 1);
    const ReadBack back = readBack(data, "de_2020", "DE.db", 10);
    // Totals read back from the written state file must match the fixture's totals contest by
    // contest.
    EXPECT_EQ(back.byState, expected.byState);
}

TEST_F(ImportDialogTest, MapsColumnsOfAnUnknownLayoutAndSavesTheMap) {
    const fixture::SourceState &source = sourceState("DE");
    fixture::VectorOptions v;
    v.realVotes = true;
    const fixture::SourceContest &president = source.contests.front();
    nlohmann::json contest = {{"office", "President"}, {"candidates", nlohmann::json::array()}};
    int n = 0;
    for (const fixture::SourceCandidate &c : president.candidates) {
        // President columns become PRES1, PRES2 and so on, and the map written below names the
        // same columns.
        const std::string column = "PRES" + std::to_string(++n);
        v.renameColumns[fixture::vestColumn(president, c)] = column;
        contest["candidates"].push_back({{"column", column}, {"party", c.party}, {"name", c.name}});
    }
    // The other contests keep VEST-like names that this map leaves out; rename them too so the
    // file is not recognised as VEST.
    for (std::size_t k = 1; k < source.contests.size(); ++k) {
        // n continues from the President count, so with three candidates the other columns start
        // at OTHER4 and never clash with a PRES name.
        for (const fixture::SourceCandidate &c : source.contests[k].candidates) v.renameColumns[fixture::vestColumn(source.contests[k], c)] = "OTHER" + std::to_string(++n);
    }
    fixture::writeVectorFile(source, (dir / "layout.shp").string(), v, true);
    // The map names the id and county fields and the President contest only, so only those columns
    // are imported.
    writeText(dir / "map.json", nlohmann::json{{"id", "PRECINCTID"}, {"county", "COUNTYFP"}, {"contests", {contest}}}.dump());

    auto dialog = makeDialog();
    addAndInspect(*dialog, {QString::fromStdString((dir / "layout.shp").string())});
    EXPECT_EQ(dialog->detectedFormat(), QStringLiteral("columns"));
    auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("columnMapping"));
    ASSERT_TRUE(table->isVisibleTo(dialog.get()));
    QStringList columns;
    for (int r = 0; r < table->rowCount(); ++r) columns << table->item(r, 1)->text();
    EXPECT_TRUE(columns.contains(QStringLiteral("PRES1"))) << columns.join(QLatin1Char(',')).toStdString();
    // Until a column is mapped, there is nothing to preview.
    EXPECT_FALSE(dialog->findChild<QPushButton *>(QStringLiteral("previewButton"))->isEnabled()); // nothing mapped yet

    ASSERT_TRUE(dialog->loadMap(QString::fromStdString((dir / "map.json").string())));
    int checked = 0;
    // Column 0 holds the check box; loading the map must tick exactly one row per President
    // candidate.
    for (int r = 0; r < table->rowCount(); ++r) checked += table->item(r, 0)->checkState() == Qt::Checked ? 1 : 0;
    EXPECT_EQ(checked, static_cast<int>(president.candidates.size()));
    ASSERT_TRUE(dialog->saveMap(QString::fromStdString((dir / "saved.json").string())));
    const nlohmann::json saved = nlohmann::json::parse(readText(dir / "saved.json"));
    // The saved map must round-trip the contest exactly as it was written, candidate order
    // included.
    EXPECT_EQ(saved["contests"], nlohmann::json::array({contest}));
    EXPECT_EQ(saved["id"], "PRECINCTID");

    ASSERT_TRUE(previewOk(*dialog)) << dialog->errorText().toStdString();
    QSignalSpy finished(dialog.get(), &ImportElectionDialog::importFinished);
    dialog->findChild<QPushButton *>(QStringLiteral("importButton"))->click();
    ASSERT_TRUE(finished.wait(120000));
    ASSERT_TRUE(finished.front().front().toBool()) << dialog->errorText().toStdString();
    const ReadBack back = readBack(data, "layout", "DE.db", 10);
    EXPECT_EQ(back.byState.at("President"), expectedTotals(source, {}, false, true).byState.at("President"));
}

TEST_F(ImportDialogTest, ShowsARefusalWithTheFileAndFeature) {
    // The second feature has a null vote, so the preview must refuse and name that file and
    // feature, and the option that allows it.
    writeText(dir / "bad.geojson", featureCollection({squareFeature(-75.5, 39.1, "\"ID\":\"p1\",\"G20PREDBID\":5"),
                                                      squareFeature(-75.49, 39.1, "\"ID\":\"p2\",\"G20PREDBID\":null")}));
    auto dialog = makeDialog();
    addAndInspect(*dialog, {QString::fromStdString((dir / "bad.geojson").string())});
    dialog->findChild<QComboBox *>(QStringLiteral("importIdField"))->setCurrentText(QStringLiteral("ID"));
    EXPECT_FALSE(previewOk(*dialog));
    EXPECT_TRUE(dialog->errorText().contains(QStringLiteral("bad.geojson: feature 2"))) << dialog->errorText().toStdString();
    EXPECT_TRUE(dialog->errorText().contains(QStringLiteral("--missing-votes zero"))) << dialog->errorText().toStdString();
    // The choice the message names is in the window too.
    dialog->findChild<QCheckBox *>(QStringLiteral("importMissingZero"))->setChecked(true);
    // Ticking the box the refusal pointed to lets the same preview pass.
    EXPECT_TRUE(previewOk(*dialog)) << dialog->errorText().toStdString();
}

TEST_F(ImportDialogTest, CancelLeavesTheDataFolderAsItWas) {
    fixture::writeVectorFile(sourceState("DE"), (dir / "de.shp").string(), {}, true);
    // The existing election gives the snapshot more than an empty folder to compare.
    fs::create_directories(databases / "Existing");
    writeText(databases / "Existing" / "meta.json", "{\"name\": \"Existing\", \"description\": \"\", \"candidates\": [], \"parties\": [], \"dbs\": []}\n");
    auto dialog = makeDialog();
    addAndInspect(*dialog, {QString::fromStdString((dir / "de.shp").string())});
    dialog->findChild<QLineEdit *>(QStringLiteral("importElectionName"))->setText(QStringLiteral("Existing"));
    ASSERT_TRUE(previewOk(*dialog)) << dialog->errorText().toStdString();
    const auto before = snapshot(data);
    QSignalSpy finished(dialog.get(), &ImportElectionDialog::importFinished);
    bool cancelled = false;
    QObject::connect(dialog.get(), &ImportElectionDialog::progressChanged, dialog.get(), [&] {
        // progressChanged fires many times; the flag makes the cancel happen on the first one
        // only.
        if (cancelled) return;
        cancelled = true;
        // Hold the child still so that the request reaches it mid-import.
        const auto pid = static_cast<pid_t>(dialog->childProcessId());
        ::kill(pid, SIGSTOP);
        dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        ::kill(pid, SIGCONT);
    });
    dialog->findChild<QPushButton *>(QStringLiteral("importButton"))->click();
    ASSERT_TRUE(finished.wait(120000));
    EXPECT_FALSE(finished.front().front().toBool());
    EXPECT_TRUE(dialog->errorText().contains(QStringLiteral("cancelled"))) << dialog->errorText().toStdString();
    // The data folder must match the snapshot taken after the preview, the existing election
    // included.
    EXPECT_EQ(snapshot(data), before);
    EXPECT_FALSE(dialog->isRunning());
}

// Answers the next message box with `button` once it shows, keeping its text.
void answerNextQuestion(QWidget *owner, QMessageBox::StandardButton button, QString *text) {
    // importButton->click() blocks in the message box's own event loop, so the answer has to come
    // from a timer that fires inside that loop. Parenting the timer to owner ties its lifetime to
    // the dialog.
    auto *timer = new QTimer(owner);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, button, text] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // Retries every 20 ms until a modal message box with the wanted button shows.
        if (box == nullptr || box->button(button) == nullptr) return;
        // Stopping and deleting the timer means it answers only one box; text is written before
        // the click, while the box still exists.
        timer->stop();
        timer->deleteLater();
        *text = box->text();
        box->button(button)->click();
    });
    timer->start();
}

TEST_F(ImportDialogTest, AsksBeforeReplacingAStateTheElectionHolds) {
    const fixture::SourceState &source = sourceState("DE");
    fixture::writeVectorFile(source, (dir / "de.shp").string(), {}, true);
    // The election holds Delaware with its President contest only.
    ballotra::importer::ImportOptions first = baseOptions(ballotra::importer::InputFormat::Vest, data, "Existing", "DE");
    first.inputs = {(dir / "de.shp").string()};
    first.idField = "PRECINCTID";
    first.countyField = "COUNTYFP";
    first.districtField = "CD";
    first.offices = {"President"};
    ballotra::importer::ImportReport report;
    // A first import limited to President gives the election a Delaware state with one contest,
    // which the check below confirms.
    ballotra::importer::runImport(first, report);
    ASSERT_EQ(readBack(data, "Existing", "DE.db", 10).contestLabels.size(), 1u);

    auto dialog = makeDialog();
    addAndInspect(*dialog, {QString::fromStdString((dir / "de.shp").string())});
    dialog->findChild<QLineEdit *>(QStringLiteral("importElectionName"))->setText(QStringLiteral("Existing"));
    ASSERT_TRUE(previewOk(*dialog)) << dialog->errorText().toStdString();
    const auto before = snapshot(data);
    // The question has to name the state and its precinct count, e.g. "Delaware: 1,234 precincts".
    const QString replaces = QStringLiteral("Delaware: %1 precincts").arg(QLocale(QLocale::English).toString(static_cast<qint64>(source.precincts.size())));
    auto *importButton = dialog->findChild<QPushButton *>(QStringLiteral("importButton"));

    // Cancel: nothing runs, nothing changes.
    QSignalSpy finished(dialog.get(), &ImportElectionDialog::importFinished);
    QString question;
    answerNextQuestion(dialog.get(), QMessageBox::Cancel, &question);
    importButton->click();
    EXPECT_TRUE(question.contains(replaces)) << question.toStdString();
    EXPECT_TRUE(question.contains(QStringLiteral("Existing"))) << question.toStdString();
    EXPECT_FALSE(dialog->isRunning());
    // Waits 200 ms so a finish signal arriving late would still be counted.
    QTest::qWait(200);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(snapshot(data), before);

    // Yes: the state is replaced by the import's (every contest now).
    QSignalSpy imported(dialog.get(), &ImportElectionDialog::imported);
    question.clear();
    answerNextQuestion(dialog.get(), QMessageBox::Yes, &question);
    importButton->click();
    EXPECT_TRUE(question.contains(replaces)) << question.toStdString();
    ASSERT_TRUE(imported.wait(120000)) << dialog->errorText().toStdString();
    const ReadBack back = readBack(data, "Existing", "DE.db", 10);
    // After Yes, the state holds every contest the file carries, not just President.
    EXPECT_EQ(back.contestLabels.size(), source.contests.size());
    EXPECT_EQ(back.byState, expectedTotals(source, {}, false, false).byState);
}

TEST_F(ImportDialogTest, AnImporterThatCrashesOnlyEndsItsOwnRun) {
    // What a hostile file could make GDAL do: the child dies of a signal.
    const QString crashing = writeScript("crashing-import", "case \" $* \" in *\" inspect \"*) echo '{\"files\":[{\"file\":\"x.shp\",\"kind\":\"vector\",\"fields\":[],\"format\":\"vest\"}],"
                                                             "\"format\":\"vest\",\"state\":\"DE\",\"stateName\":\"Delaware\",\"stateShare\":1.0}'; exit 0;; esac\n"
                                                             "kill -SEGV $$\n");
    auto dialog = makeDialog(crashing);
    addAndInspect(*dialog, {QString::fromStdString((dir / "x.shp").string())});
    EXPECT_FALSE(previewOk(*dialog));
    // Death by a signal is reported as "stopped unexpectedly", and the dialog must not stay in a
    // running state.
    EXPECT_TRUE(dialog->errorText().contains(QStringLiteral("stopped unexpectedly"))) << dialog->errorText().toStdString();
    EXPECT_FALSE(dialog->isRunning());
}

TEST_F(ImportDialogTest, AChildThatIgnoresCancelIsKilledAndItsStagedFilesRemoved) {
    // An importer stuck in a long step (here: one that ignores the terminate request) after it
    // staged a file into a new election folder.
    const std::string folder = (databases / "Stuck").string();
    // Inspect and dry-run get fixed JSON answers. The real import ignores TERM, creates the
    // election folder with a staged .importing file, prints one progress line and then loops
    // forever.
    const QString stuck = writeScript(
        "stuck-import",
        "case \" $* \" in *\" inspect \"*) echo '{\"files\":[{\"file\":\"x.shp\",\"kind\":\"vector\",\"fields\":[],\"format\":\"vest\"}],"
        "\"format\":\"vest\",\"state\":\"DE\",\"stateName\":\"Delaware\",\"stateShare\":1.0}'; exit 0;; esac\n"
        "case \" $* \" in *\" --dry-run \"*) echo '{\"ok\":true,\"dryRun\":true,\"election\":\"Stuck\",\"stateName\":\"Delaware\",\"stateFile\":\"DE.db\","
        "\"precincts\":1,\"counties\":1,\"districts\":0,\"contests\":[],\"replaces\":null,\"notes\":[],\"summary\":\"\"}'; exit 0;; esac\n"
        "trap '' TERM\nmkdir -p '" + folder + "'\n: > '" + folder + "/DE.db.importing'\n"
        "echo '{\"step\":\"writing\",\"progress\":0.8}'\nwhile :; do sleep 0.05; done\n");
    // A 300 ms kill delay keeps the wait short once TERM is ignored.
    auto dialog = makeDialog(stuck, 300);
    addAndInspect(*dialog, {QString::fromStdString((dir / "x.shp").string())});
    dialog->findChild<QLineEdit *>(QStringLiteral("importElectionName"))->setText(QStringLiteral("Stuck"));
    ASSERT_TRUE(previewOk(*dialog)) << dialog->errorText().toStdString();
    QSignalSpy finished(dialog.get(), &ImportElectionDialog::importFinished);
    QSignalSpy progress(dialog.get(), &ImportElectionDialog::progressChanged);
    dialog->findChild<QPushButton *>(QStringLiteral("importButton"))->click();
    // The progress line comes after the staged file is written, so the file must already exist
    // here.
    ASSERT_TRUE(progress.wait(30000));
    ASSERT_TRUE(fs::exists(folder + "/DE.db.importing"));
    // The child ignores this request, so the run can only finish once it is killed, and finished
    // reports failure.
    dialog->cancel();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_FALSE(finished.front().front().toBool());
    // Both the staged file and the folder this import made must be removed.
    EXPECT_FALSE(fs::exists(folder)); // the staged file and the folder this import made are gone
    EXPECT_TRUE(dialog->errorText().contains(QStringLiteral("cancelled"))) << dialog->errorText().toStdString();
}

} // namespace

#include "modules/elections/election_list_panel.h"
#include "modules/elections/elections_tab.h"
#include "modules/shell_fixture.h"
#include "providers/election_store.h"

namespace {

// ShellFixture supplies the stores_ and dir_ used below.
class ImportInTheWindow : public ballotra::test::ShellFixture {};

// The list's "Import election…" opens the dialog, and an imported election opens in the list.
TEST_F(ImportInTheWindow, TheListOpensTheDialogAndTheImportedElectionOpens) {
    ElectionsTab tab(*stores_);
    tab.setShowElectionList(true);
    tab.show();
    auto *button = tab.findChild<QPushButton *>(QStringLiteral("importElectionButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisibleTo(&tab));
    button->click();
    // The dialog is found as a child of the tab, which is how the click's result is observed.
    auto *dialog = tab.findChild<ImportElectionDialog *>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    dialog->close();

    // What the dialog does when the child reports success: the library is scanned again and
    // the imported state selected.
    const fs::path dir = dir_.path().toStdString();
    fixture::writeVectorFile(sourceState("DE"), (dir / "in.shp").string(), {}, true);
    // Imports straight into dir_ with runImport, then calls openImportedElection, as the dialog
    // would after a successful child run.
    ballotra::importer::ImportOptions o = baseOptions(ballotra::importer::InputFormat::Vest, dir, "Mine", "DE");
    o.inputs = {(dir / "in.shp").string()};
    o.countyField = "COUNTYFP";
    o.districtField = "CD";
    ballotra::importer::ImportReport report;
    ballotra::importer::runImport(o, report);
    ElectionStore &elections = stores_->election();
    openImportedElection(elections, QStringLiteral("Mine"), QStringLiteral("DE.db"));
    // The rescan may first select the election's first item; the state follows once it is listed.
    const auto stateSelected = [&] {
        // Both the selected election and the selected sub-item's database name must match.
        const std::optional<ElectionSubItem> &item = elections.selectedSubItem().peek();
        return elections.selectedElection().peek() == std::optional<QString>(QStringLiteral("Mine")) && item &&
               item->dbName == std::optional<QString>(QStringLiteral("DE.db"));
    };
    EXPECT_TRUE(waitFor(stateSelected));
    QTest::qWait(200);
    // Still true 200 ms later shows that no later selection replaced the imported state.
    EXPECT_TRUE(stateSelected()) << "nothing selects another item after the imported state";
}

} // namespace
