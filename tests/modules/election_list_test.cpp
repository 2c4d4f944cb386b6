/*
 * Widget tests for the election list panel and the elections tab, run over SQLite files written
 * into the fixture's database directory. makeLibrary lays out two election folders, "2016" and
 * "2020". Each holds a national database and two state databases that carry only a state name in a
 * meta table. makePanel then loads that library into the election store before building the panel,
 * so the panel starts from a filled store. The tests click rows, answer question dialogs through
 * their object names and switch the tab between local and remote mode, checking both the store and
 * the files on disk.
 */
#include "modules/elections/election_list_panel.h"
#include "modules/elections/elections_tab.h"

#include "core/database/database_helper.h"
#include "providers/election_store.h"
#include "shell_fixture.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <SQLiteCpp/Database.h>

using namespace ballotra;

namespace {

// mkpath creates missing parent folders. exec runs every statement in sql, and SQLiteCpp throws if
// opening or any statement fails.
void writeDb(const QString &path, const std::string &sql) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(sql);
}

// isVisibleTo judges visibility relative to root. An empty objectName matches every label, and
// labels with empty text are skipped.
QStringList visibleTexts(QWidget *root, const QString &objectName = QString()) {
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>(objectName)) {
        if (label->isVisibleTo(root) && !label->text().isEmpty()) {
            texts << label->text();
        }
    }
    return texts;
}

// Rows are matched by their accessible name. The first match wins, or null is returned if there is
// none.
QWidget *rowNamed(QWidget *root, const QString &name) {
    for (QWidget *row : root->findChildren<QWidget *>(QStringLiteral("subItemRow"))) {
        if (row->accessibleName() == name) {
            return row;
        }
    }
    return nullptr;
}

// Only dialogs that are children of root are found, so a dialog reparented away is missed.
QDialog *openQuestion(QWidget *root) {
    for (QDialog *dialog : root->findChildren<QDialog *>(QStringLiteral("question"))) {
        if (dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

} // namespace

class ElectionListTest : public test::ShellFixture {
protected:
    QString dbDir() const { return DatabaseHelper::instance().dbDir(); }

    // "2016" and "2020", each with a national database and two state databases.
    void makeLibrary() {
        // Both years hold the same state files, so deleting one year's copy can be checked against
        // the other.
        for (const char *year : {"2016", "2020"}) {
            const QString folder = QDir(dbDir()).filePath(QString::fromLatin1(year));
            writeDb(folder + QStringLiteral("/National.db"),
                    "CREATE TABLE states (id, name, boundary BLOB, center_lat REAL, center_lon REAL, db_name, "
                    "vote_summary);");
            for (const auto &[file, state] : {std::pair{"IA.db", "Iowa"}, std::pair{"DE.db", "Delaware"}}) {
                writeDb(folder + QLatin1Char('/') + QString::fromLatin1(file),
                        std::string("CREATE TABLE meta (key, value); INSERT INTO meta VALUES ('state_name', '") +
                            state + "');");
            }
        }
    }

    // Databases are loaded before the panel is built, so it starts with the full list.
    std::unique_ptr<ElectionListPanel> makePanel() {
        stores_->election().loadLocalDatabases();
        auto panel = std::make_unique<ElectionListPanel>(stores_->election());
        panel->resize(250, 600);
        panel->show();
        panel->flush();
        return panel;
    }
};

TEST_F(ElectionListTest, AnEmptyLibrarySaysSo) {
    // makeLibrary is not called, so the database directory holds no elections.
    auto panel = makePanel();
    EXPECT_TRUE(visibleTexts(panel.get()).contains(QStringLiteral("No local databases found.")));
}

TEST_F(ElectionListTest, ClickingARowSelectsItsDatabaseAndShowsItBold) {
    makeLibrary();
    auto panel = makePanel();
    QWidget *iowa = rowNamed(panel.get(), QStringLiteral("Iowa"));
    ASSERT_NE(iowa, nullptr);
    // The first row named "Iowa" belongs to 2016, as the election check below shows.
    QTest::mouseClick(iowa, Qt::LeftButton);
    ASSERT_TRUE(stores_->election().selectedSubItem().peek().has_value());
    EXPECT_EQ(stores_->election().selectedSubItem().peek()->name, QStringLiteral("Iowa"));
    EXPECT_EQ(stores_->election().selectedElection().peek(), QStringLiteral("2016"));

    panel->flush();
    int boldRows = 0;
    for (QWidget *row : panel->findChildren<QWidget *>(QStringLiteral("subItemRow"))) {
        if (row->property("selected").toBool()) {
            ++boldRows;
            EXPECT_EQ(row->accessibleName(), QStringLiteral("Iowa"));
            EXPECT_TRUE(row->findChild<QLabel *>()->font().bold());
        }
    }
    // Only one row may carry the "selected" property, even though Iowa appears in both years.
    EXPECT_EQ(boldRows, 1) << "only the selected database of the selected election is marked";
}

TEST_F(ElectionListTest, DeletingAnElectionAsksFirstAndCancelKeepsIt) {
    makeLibrary();
    auto panel = makePanel();
    const QString folder = QDir(dbDir()).filePath(QStringLiteral("2020"));

    panel->confirmDeleteElection(QStringLiteral("2020"));
    QDialog *dialog = openQuestion(panel.get());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Delete Election"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("questionText"))->text(),
              QStringLiteral("Are you sure you want to delete \"2020\"?"));
    // "No" must leave the folder on disk.
    dialog->findChild<QPushButton *>(QStringLiteral("noButton"))->click();
    EXPECT_TRUE(QDir(folder).exists());

    panel->confirmDeleteElection(QStringLiteral("2020"));
    dialog = openQuestion(panel.get());
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton *>(QStringLiteral("yesButton"))->click();
    // "Yes" removes the whole year folder, and the store then lists only 2016.
    EXPECT_FALSE(QDir(folder).exists());
    EXPECT_EQ(stores_->election().localElections().peek(), QStringList{QStringLiteral("2016")});
}

TEST_F(ElectionListTest, DeletingOneDatabaseNamesItAndItsElection) {
    makeLibrary();
    auto panel = makePanel();
    // The name, national flag and file name identify the database. The last field is left empty.
    const ElectionSubItem iowa{QStringLiteral("Iowa"), false, QStringLiteral("IA.db"), std::nullopt};
    panel->confirmDeleteSubItem(QStringLiteral("2016"), iowa);
    QDialog *dialog = openQuestion(panel.get());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Delete Iowa"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("questionText"))->text(),
              QStringLiteral("Are you sure you want to delete \"Iowa\" from \"2016\"?"));
    dialog->findChild<QPushButton *>(QStringLiteral("yesButton"))->click();
    EXPECT_FALSE(QFile::exists(QDir(dbDir()).filePath(QStringLiteral("2016/IA.db"))));
    // Only the chosen year's IA.db is removed.
    EXPECT_TRUE(QFile::exists(QDir(dbDir()).filePath(QStringLiteral("2020/IA.db"))));
    panel->flush();
    int iowaRows = 0;
    for (QWidget *row : panel->findChildren<QWidget *>(QStringLiteral("subItemRow"))) {
        iowaRows += row->accessibleName() == QStringLiteral("Iowa") ? 1 : 0;
    }
    // The 2020 Iowa row remains.
    EXPECT_EQ(iowaRows, 1);
}

TEST_F(ElectionListTest, AnAnswerArrivingAfterTheListWentAwayIsDropped) {
    makeLibrary();
    auto panel = makePanel();
    panel->confirmDeleteElection(QStringLiteral("2020"));
    QPointer<QDialog> dialog = openQuestion(panel.get());
    ASSERT_NE(dialog, nullptr);
    dialog->setParent(nullptr); // outlive the panel, as a window-modal dialog could
    panel.reset();
    // The panel is gone, so this late answer must delete nothing. QPointer becomes null if the
    // dialog is destroyed.
    dialog->accept();
    EXPECT_TRUE(QDir(QDir(dbDir()).filePath(QStringLiteral("2020"))).exists());
    // The dialog has no parent now, so the test deletes it.
    delete dialog.data();
}

TEST_F(ElectionListTest, TheTabStartsWithMapOnlyAndTogglesListAndInspector) {
    makeLibrary();
    ElectionsTab tab(*stores_);
    tab.resize(1000, 700);
    tab.show();
    // The tab opens with both side panes hidden.
    EXPECT_FALSE(tab.showElectionList());
    EXPECT_FALSE(tab.showInspector());
    EXPECT_FALSE(tab.electionList()->isVisible());
    QTest::mouseClick(tab.findChild<QToolButton *>(QStringLiteral("electionListToggle")), Qt::LeftButton);
    EXPECT_TRUE(tab.electionList()->isVisible());
    QTest::mouseClick(tab.findChild<QToolButton *>(QStringLiteral("inspectorToggle")), Qt::LeftButton);
    EXPECT_TRUE(tab.findChild<QWidget *>(QStringLiteral("inspector"))->isVisible());

    auto *reload = tab.findChild<QToolButton *>(QStringLiteral("reloadButton"));
    EXPECT_EQ(reload->toolTip(), QStringLiteral("Reload local elections and reset map view"));
    stores_->election().setRemoteMode(true);
    // The tooltip changes only after the mode change has been handled, hence the wait.
    ASSERT_TRUE(waitFor([&] { return reload->toolTip() == QStringLiteral("Reload remote elections"); }));
    EXPECT_FALSE(tab.findChild<QWidget *>(QStringLiteral("inspector"))->isVisible())
        << "remote mode hides the inspector";
}

// Remote mode keeps the header's buttons where Local mode has them and fills the map's place
// with the selected catalog election's details.
TEST_F(ElectionListTest, RemoteModeKeepsTheHeaderAndShowsTheSelectedElectionsDetails) {
    makeLibrary();
    QFile manifest(QDir(dbDir()).filePath(QStringLiteral("new_elections.json")));
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    // This is a one-entry catalog: election "2040" with a single Iowa database.
    manifest.write(R"([{"name":"2040","description":"Midterm","dbs":[{"name":"Iowa","url":"https://h.example/2040/IA.db","size":5000}]}])");
    manifest.close();
    stores_->election().loadCachedManifest();
    ASSERT_EQ(stores_->election().remoteElections().peek().size(), 1);

    ElectionsTab tab(*stores_);
    tab.resize(1200, 750);
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    QTest::mouseClick(tab.findChild<QToolButton *>(QStringLiteral("electionListToggle")), Qt::LeftButton);
    // The result is the button's rectangle in tab coordinates, or a null rect when the button is
    // missing or hidden.
    const auto placeOf = [&tab](const char *name) {
        auto *button = tab.findChild<QToolButton *>(QString::fromLatin1(name));
        return button != nullptr && button->isVisible() ? QRect(button->mapTo(&tab, QPoint(0, 0)), button->size()) : QRect();
    };
    QCoreApplication::processEvents();
    const QRect menuLocal = placeOf("electionListToggle");
    const QRect reloadLocal = placeOf("reloadButton");
    ASSERT_FALSE(menuLocal.isNull());
    ASSERT_FALSE(reloadLocal.isNull());

    stores_->election().setRemoteMode(true);
    auto *details = tab.findChild<QWidget *>(QStringLiteral("remoteElectionDetails"));
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(waitFor([&] { return details->isVisible(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(placeOf("electionListToggle"), menuLocal);
    EXPECT_EQ(placeOf("reloadButton"), reloadLocal);
    // The pane takes the map's place: from the list to the window's right edge.
    EXPECT_GT(details->width(), 1200 - 250 - 40);
    EXPECT_GT(details->height(), 500);

    stores_->election().selectRemoteElection(QStringLiteral("2040"));
    // Selecting a catalog election fills the title, description and state list of the details
    // pane.
    ASSERT_TRUE(waitFor([&] { return visibleTexts(details, QStringLiteral("remoteDetailsTitle")) == QStringList{QStringLiteral("2040")}; }));
    EXPECT_EQ(visibleTexts(details, QStringLiteral("remoteDetailsDescription")), QStringList{QStringLiteral("Midterm")});
    EXPECT_EQ(visibleTexts(details, QStringLiteral("remoteDetailsStates")), QStringList{QStringLiteral("States: Iowa")});

    stores_->election().setRemoteMode(false);
    // Returning to local mode hides the pane and leaves the reload button where it was.
    ASSERT_TRUE(waitFor([&] { return !details->isVisible(); }));
    EXPECT_EQ(placeOf("reloadButton"), reloadLocal);
}
