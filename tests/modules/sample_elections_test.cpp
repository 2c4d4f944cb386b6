// Deleting a sample election (or one of its databases) in the list sticks across rescans;
// the Settings tab brings the samples back.

#include "modules/elections/election_list_panel.h"
#include "modules/settings/sample_elections_section.h"
#include "modules/settings/settings_tab.h"

#include "core/database/database_helper.h"
#include "providers/election_store.h"
#include "shell_fixture.h"

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <SQLiteCpp/Database.h>

using namespace ballotra;

namespace {

// Makes any missing parent folders first, then opens with OPEN_CREATE so a missing file is
// created, and runs the whole SQL string in one exec, so several statements may be passed. The
// database closes when `db` leaves scope, so the file is complete before the next call.
void writeDb(const QString &path, const std::string &sql) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(sql);
}

// Returns the first visible dialog named "question" under root, or nullptr. Hidden dialogs left
// over from earlier prompts are skipped, so a second confirmation in the same test finds the one
// now showing.
QDialog *openQuestion(QWidget *root) {
    for (QDialog *dialog : root->findChildren<QDialog *>(QStringLiteral("question"))) {
        if (dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// Returns whether a question was open, so the caller's ASSERT_TRUE fails when no confirmation
// appeared. The button found by name is clicked without a null check, so that name must exist on
// the dialog.
bool answer(QWidget *root, const char *button) {
    QDialog *dialog = openQuestion(root);
    if (dialog == nullptr) {
        return false;
    }
    dialog->findChild<QPushButton *>(QString::fromLatin1(button))->click();
    return true;
}

// Sorting makes comparisons independent of widget order: rows Pennsylvania, Iowa, National come
// back as Iowa, National, Pennsylvania.
QStringList rowNames(QWidget *panel) {
    QStringList names;
    for (QWidget *row : panel->findChildren<QWidget *>(QStringLiteral("subItemRow"))) {
        names << row->accessibleName();
    }
    names.sort();
    return names;
}

// Matches the tooltip exactly, e.g. "Delete Iowa". isVisibleTo(panel) skips buttons hidden within
// the panel, and nullptr is returned when nothing matches.
QToolButton *deleteButton(QWidget *panel, const QString &tooltip) {
    for (QToolButton *button : panel->findChildren<QToolButton *>()) {
        if (button->toolTip() == tooltip && button->isVisibleTo(panel)) {
            return button;
        }
    }
    return nullptr;
}

} // namespace

class SampleElectionsTest : public test::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // The built-in "Sample 2020": a national database and two states.
        const std::string states =
            "CREATE TABLE states (id, name, boundary BLOB, center_lat REAL, center_lon REAL, db_name, "
            "vote_summary); INSERT INTO states (id, name, db_name) VALUES (19, 'Iowa', 'IA.db'), "
            "(42, 'Pennsylvania', 'PA.db');";
        // The national database names the two state files through db_name, and those two files are
        // written next. All three go into the resources folder before the helper is built.
        writeDb(resource(QStringLiteral("Sample 2020/National.db")), states);
        writeDb(resource(QStringLiteral("Sample 2020/IA.db")), "CREATE TABLE meta (key, value);");
        writeDb(resource(QStringLiteral("Sample 2020/PA.db")), "CREATE TABLE meta (key, value);");
        // The helper is given the "app" folder and the resources folder holding the samples. The
        // tests then check files under its dbDir, never under resources.
        helper_ = std::make_unique<DatabaseHelper>(
            DatabaseHelper::Options{dir_.file(QStringLiteral("app")), dir_.file(QStringLiteral("resources"))});
        store_ = std::make_unique<ElectionStore>(*helper_);
        // Scanning before the panel exists means its first rows already list all three databases.
        store_->loadLocalDatabases();
        panel_ = std::make_unique<ElectionListPanel>(*store_);
        panel_->resize(250, 600);
        panel_->show();
        panel_->flush();
    }
    // Reverse order of construction: the panel was built on the store and the store on the helper,
    // so each goes before what it was built on, and the base fixture comes last.
    void TearDown() override {
        panel_.reset();
        store_.reset();
        helper_.reset();
        ShellFixture::TearDown();
    }
    QString resource(const QString &relative) const { return dir_.file(QStringLiteral("resources/") + relative); }
    // Deletions and restores are checked here, under the helper's dbDir, while resource() points
    // at the sample files themselves.
    QString onDisk(const QString &relative) const { return QDir(helper_->dbDir()).filePath(relative); }
    // What the user sees after pressing reload: a fresh scan, rows rebuilt.
    QStringList rowsAfterRescan() {
        store_->loadLocalDatabases();
        panel_->flush();
        return rowNames(panel_.get());
    }

    std::unique_ptr<DatabaseHelper> helper_;
    std::unique_ptr<ElectionStore> store_;
    std::unique_ptr<ElectionListPanel> panel_;
};

TEST_F(SampleElectionsTest, DeletingASampleDatabaseOrElectionSticks) {
    // Listed in sorted order because rowNames sorts.
    const QStringList all{QStringLiteral("Iowa"), QStringLiteral("National"), QStringLiteral("Pennsylvania")};
    ASSERT_EQ(rowNames(panel_.get()), all);

    QToolButton *deleteIowa = deleteButton(panel_.get(), QStringLiteral("Delete Iowa"));
    ASSERT_NE(deleteIowa, nullptr);
    QTest::mouseClick(deleteIowa, Qt::LeftButton);
    ASSERT_TRUE(answer(panel_.get(), "yesButton"));
    panel_->flush();
    // The row goes at once. The rescan below shows the deletion is kept, even though the sample
    // file still exists in resources.
    EXPECT_EQ(rowNames(panel_.get()), (QStringList{QStringLiteral("National"), QStringLiteral("Pennsylvania")}));
    EXPECT_EQ(rowsAfterRescan(), (QStringList{QStringLiteral("National"), QStringLiteral("Pennsylvania")}));
    EXPECT_FALSE(QFileInfo::exists(onDisk(QStringLiteral("Sample 2020/IA.db"))));

    // With only National and Pennsylvania left, the election-wide button removes the store's
    // entries and the whole election folder.
    QToolButton *deleteElection = deleteButton(panel_.get(), QStringLiteral("Delete Election"));
    ASSERT_NE(deleteElection, nullptr);
    QTest::mouseClick(deleteElection, Qt::LeftButton);
    ASSERT_TRUE(answer(panel_.get(), "yesButton"));
    EXPECT_TRUE(store_->localElections().peek().isEmpty());
    EXPECT_TRUE(rowsAfterRescan().isEmpty());
    EXPECT_FALSE(QDir(onDisk(QStringLiteral("Sample 2020"))).exists());
    // Opening the election by name (as a comparison or a stale selection would) copies nothing either.
    EXPECT_EQ(helper_->openElection(QStringLiteral("Sample 2020")), nullptr);
    // Checked again after openElection, which must not bring the folder back.
    EXPECT_FALSE(QDir(onDisk(QStringLiteral("Sample 2020"))).exists());
}

TEST_F(SampleElectionsTest, SettingsRestoresTheSamplesAfterAConfirmation) {
    QTest::mouseClick(deleteButton(panel_.get(), QStringLiteral("Delete Pennsylvania")), Qt::LeftButton);
    ASSERT_TRUE(answer(panel_.get(), "yesButton"));
    ASSERT_EQ(rowsAfterRescan(), (QStringList{QStringLiteral("Iowa"), QStringLiteral("National")}));

    // The tab is given this test's election store, so a restore can rescan the same store the
    // panel shows.
    SettingsTab tab(stores_->appSettings(), stores_->appUpdate(), nullptr, store_.get());
    tab.show();
    auto *restore = tab.findChild<QPushButton *>(QStringLiteral("restoreSamplesButton"));
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(restore->text(), QStringLiteral("Restore sample elections"));

    // Cancel changes nothing.
    QTest::mouseClick(restore, Qt::LeftButton);
    // Cancelling leaves the deleted Pennsylvania file absent.
    ASSERT_TRUE(answer(&tab, "noButton"));
    EXPECT_FALSE(QFileInfo::exists(onDisk(QStringLiteral("Sample 2020/PA.db"))));

    QTest::mouseClick(restore, Qt::LeftButton);
    ASSERT_TRUE(answer(&tab, "yesButton"));
    EXPECT_TRUE(QFileInfo::exists(onDisk(QStringLiteral("Sample 2020/PA.db"))));
    panel_->flush();
    EXPECT_EQ(rowNames(panel_.get()),
              (QStringList{QStringLiteral("Iowa"), QStringLiteral("National"), QStringLiteral("Pennsylvania")}))
        << "the library is rescanned at once";
    // The snack bar appears asynchronously, so it is polled for rather than read at once.
    ASSERT_TRUE(waitFor([&] { return tab.window()->findChild<QLabel *>(QStringLiteral("snackBar")) != nullptr; }));
    EXPECT_EQ(tab.window()->findChild<QLabel *>(QStringLiteral("snackBar"))->text(),
              QStringLiteral("Sample elections restored: Sample 2020"));

    // A second restore has nothing to do and says so.
    delete tab.window()->findChild<QLabel *>(QStringLiteral("snackBar"));
    // The old snack bar was deleted just above; otherwise the wait would find it at once and read
    // stale text.
    QTest::mouseClick(restore, Qt::LeftButton);
    ASSERT_TRUE(answer(&tab, "yesButton"));
    ASSERT_TRUE(waitFor([&] { return tab.window()->findChild<QLabel *>(QStringLiteral("snackBar")) != nullptr; }));
    EXPECT_EQ(tab.window()->findChild<QLabel *>(QStringLiteral("snackBar"))->text(),
              QStringLiteral("The sample elections are complete; nothing needed restoring."));
}

TEST_F(SampleElectionsTest, ARecordThatCannotBeWrittenKeepsTheDatabase) {
    // A folder at the record's path means no file can be written there. The delete must then keep
    // Iowa's database on disk and in the list after a rescan.
    QDir().mkpath(onDisk(DatabaseHelper::kRemovedSamplesFile));
    QTest::mouseClick(deleteButton(panel_.get(), QStringLiteral("Delete Iowa")), Qt::LeftButton);
    ASSERT_TRUE(answer(panel_.get(), "yesButton"));
    EXPECT_TRUE(QFileInfo::exists(onDisk(QStringLiteral("Sample 2020/IA.db"))));
    EXPECT_TRUE(rowsAfterRescan().contains(QStringLiteral("Iowa")));
}
