// The election list's catalog side, as a user meets it: the remote list against a real nginx
// (Retry after a failed fetch, Download All ending in "Downloaded", the cancel question, a
// failed download's notice, progress by bytes, the question before quitting), the details
// pane beside it, the whole window over the catalog, and the upgrade mark, button and menu
// entry of a local database.

#include "core/net/blocking_wait.h"
#include "core/platform/app_paths.h"
#include "modules/elections/download_failure_notice.h"
#include "modules/elections/download_quit_guard.h"
#include "modules/elections/election_list_panel.h"
#include "modules/elections/elections_tab.h"
#include "modules/elections/progress_ring.h"
#include "modules/elections/remote_election_details.h"
#include "modules/elections/remote_election_list.h"
#include "modules/main_shell/ballotra_app.h"
#include "providers/app_settings_store.h"
#include "providers/election_store.h"
#include "providers/stores.h"

#include "support/nginx_server.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace ballotra;

namespace {

// Collects the text of every QLabel under root that is visible relative to root and not empty; an
// empty objectName matches all labels, so tests can read either the whole widget or one named
// part.
QStringList texts(QWidget *root, const QString &objectName = QString()) {
    QStringList all;
    for (QLabel *label : root->findChildren<QLabel *>(objectName)) {
        if (label->isVisibleTo(root) && !label->text().isEmpty()) {
            all << label->text();
        }
    }
    return all;
}

// Returns the first button under root that is visible relative to root and whose text matches
// exactly, or nullptr; tests use nullptr to mean "not shown".
QPushButton *button(QWidget *root, const QString &text) {
    for (QPushButton *b : root->findChildren<QPushButton *>()) {
        if (b->isVisibleTo(root) && b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

// Returns the first visible QDialog found among all application widgets, in whatever order Qt
// lists them, so a test can only rely on it while one question is open at a time.
QDialog *openQuestion() {
    for (QWidget *w : QApplication::allWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(w);
        if (dialog != nullptr && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// With BALLOTRA_SHOTS_DIR set, keeps a picture of the widget there (for a person to look at).
void saveShot(QWidget *widget, const QString &name) {
    const QString dir = qEnvironmentVariable("BALLOTRA_SHOTS_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        widget->grab().save(QDir(dir).filePath(name));
    }
}

// Blocks the test until the coroutine has finished, so its results are in the store before the
// next check.
void run(QCoro::Task<> task) { blockingWait(task); }

// Lowercase hex SHA-256 of the bytes, in the form the catalog JSON below carries in its "sha256"
// fields.
QString sha256(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class RemoteListTest : public ::testing::Test {
protected:
    // One nginx server serves the whole suite, so files put by one test stay visible to later
    // ones; the extra location serves the same root under /slow/ at a limited rate (100k per
    // second), so a 3 MiB file takes about 30 s and a download can be watched and cancelled.
    static void SetUpTestSuite() {
        server = new test::NginxServer;
        // The outcome is kept and checked in SetUp, so a server that fails to start fails every
        // test with its error instead of crashing here.
        started = server->start(QStringLiteral("    location /slow/ { alias %1/; limit_rate 100k; }\n").arg(server->root()));
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // The catalog URL must be in the environment before the store is built and fetches; each test
    // gets a fresh store over its own temporary database folder.
    void SetUp() override {
        ASSERT_TRUE(started) << server->error().toStdString();
        qputenv("BALLOTRA_CATALOG_BASE_URL", server->baseUrl().toUtf8());
        store = std::make_unique<ElectionStore>(helper);
        // Every request from this store uses the test server's CA file and a 30 s timeout.
        store->setHttpOptions(net::HttpOptions{server->caFile(), std::chrono::milliseconds(30000)});
        store->loadLocalDatabases();
    }
    // The panel goes first because it holds a reference to the store; the store is only destroyed
    // after all its running operations end, waiting up to 60 s.
    void TearDown() override {
        panel.reset();
        EXPECT_TRUE(QTest::qWaitFor([this] { return store->runningOperations() == 0; }, 60000));
        store.reset();
        qunsetenv("BALLOTRA_CATALOG_BASE_URL");
    }
    // Builds a fresh panel over the test's store, replacing any earlier one, and flushes it so its
    // first layout is present before the test looks at it.
    ElectionListPanel &showPanel() {
        panel = std::make_unique<ElectionListPanel>(*store);
        panel->resize(320, 600);
        panel->show();
        panel->flush();
        return *panel;
    }
    // Used inside waits: delivers pending events, then makes each remote list under root apply its
    // pending changes, so the widgets match the store when they are read.
    static void flushAll(QWidget *root) {
        QCoreApplication::processEvents();
        for (RemoteElectionList *list : root->findChildren<RemoteElectionList *>()) {
            list->flush();
        }
    }

    static inline test::NginxServer *server = nullptr;
    static inline bool started = false;
    // Declared before helper because helper's options are built from paths inside this temporary
    // folder.
    test::TempDir temp;
    DatabaseHelper helper{DatabaseHelper::Options{temp.file(QStringLiteral("Ballotra")), temp.file(QStringLiteral("none"))}};
    std::unique_ptr<ElectionStore> store;
    std::unique_ptr<ElectionListPanel> panel;
};

// Catalog fails, Retry succeeds, Download All finishes: the election and both of its files end up
// marked downloaded.
TEST_F(RemoteListTest, RetryFetchesAgainAndDownloadAllEndsInDownloaded) {
    // The server is shared across the suite, so a catalog left by an earlier test is deleted to
    // make the first fetch fail.
    QFile::remove(QDir(server->root()).filePath(QStringLiteral("new_elections.json")));
    ElectionListPanel &list = showPanel();
    store->setRemoteMode(true); // starts the fetch, which fails (404)
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(&list); return button(&list, QStringLiteral("Retry")) != nullptr; }, 30000));
    EXPECT_TRUE(texts(&list).contains(QStringLiteral("No remote elections found.")));

    // California carries a checksum and Texas does not; both must finish, so a download is
    // accepted with or without one.
    const QByteArray ca = QByteArray(3000, 'c');
    const QByteArray tx = QByteArray(5000, 't');
    server->put(QStringLiteral("2031/CA.db"), ca);
    server->put(QStringLiteral("2031/TX.db"), tx);
    server->put(QStringLiteral("new_elections.json"),
                QStringLiteral(R"([{"name":"2031","dbs":[{"name":"California","url":"%1","sha256":"%2"},{"name":"Texas","url":"%3"}]}])")
                    .arg(server->baseUrl() + QStringLiteral("2031/CA.db"), sha256(ca), server->baseUrl() + QStringLiteral("2031/TX.db"))
                    .toUtf8());
    button(&list, QStringLiteral("Retry"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(&list); return button(&list, QStringLiteral("Download All")) != nullptr; }, 30000));
    EXPECT_TRUE(texts(&list).contains(QStringLiteral("2031")));
    EXPECT_FALSE(texts(&list).contains(QStringLiteral("California"))); // collapsed at first

    button(&list, QStringLiteral("Download All"))->click();
    // While the group is collapsed only the election's own row shows, so exactly one downloaded
    // mark means the whole election finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(&list); return texts(&list, QStringLiteral("downloadedLabel")).size() == 1; }, 30000));
    EXPECT_EQ(button(&list, QStringLiteral("Download All")), nullptr);
    EXPECT_TRUE(store->localElections().peek().contains(QStringLiteral("2031")));

    // Opening the group shows each file, both present.
    for (QWidget *header : list.findChildren<QWidget *>(QStringLiteral("remoteElectionHeader"))) {
        QTest::mouseClick(header, Qt::LeftButton);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(&list); return texts(&list).contains(QStringLiteral("Texas")); }, 10000));
    // Three marks once opened: the election's own plus one for each of its two files.
    EXPECT_EQ(texts(&list, QStringLiteral("downloadedLabel")).size(), 3);
}

// A rate-limited 3 MiB download shows its ring and percentage; cancelling asks first, keeps the
// partial file and offers Resume or Discard, and Discard removes the election's folder.
TEST_F(RemoteListTest, ARunningDownloadShowsItsRingAndAsksBeforeCancelling) {
    // 3 << 20 is 3,145,728 bytes; served through /slow/ it runs for about 30 s, long enough to see
    // progress and to cancel.
    const QByteArray big(3 << 20, 'b');
    server->put(QStringLiteral("2032/TX.db"), big);
    server->put(QStringLiteral("new_elections.json"),
                QStringLiteral(R"([{"name":"2032","dbs":[{"name":"Texas","url":"%1"}]}])")
                    .arg(server->baseUrl() + QStringLiteral("slow/2032/TX.db"))
                    .toUtf8());
    ElectionListPanel &list = showPanel();
    store->setRemoteMode(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(&list); return button(&list, QStringLiteral("Download All")) != nullptr; }, 30000));
    button(&list, QStringLiteral("Download All"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        flushAll(&list);
        const QStringList percents = texts(&list, QStringLiteral("progressPercent"));
        // Waits until the percentage has moved off 0%, so the download is known to be under way
        // before Cancel is pressed.
        return !percents.isEmpty() && percents.first() != QStringLiteral("0%");
    }, 30000));
    EXPECT_FALSE(list.findChildren<ProgressRing *>().isEmpty());
    auto *cancel = list.findChild<QToolButton *>(QStringLiteral("cancelDownload"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->toolTip(), QStringLiteral("Cancel"));
    cancel->click();
    QDialog *question = nullptr;
    // The question opens asynchronously after the click, so the test polls for it up to 5 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (question = openQuestion()) != nullptr; }, 5000));
    EXPECT_TRUE(texts(question).join(QLatin1Char(' ')).contains(QStringLiteral("Are you sure you want to cancel downloading \"2032\"?")));
    QPushButton *yes = button(question, QStringLiteral("Yes"));
    ASSERT_NE(yes, nullptr);
    EXPECT_NE(button(question, QStringLiteral("No")), nullptr);
    yes->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->runningOperations() == 0; }, 30000));
    // The partial file stays: the election offers to resume it, or to discard it.
    const QString partial = QDir(helper.dbDir()).filePath(QStringLiteral("2032/TX.db.tmp"));
    const qint64 kept = QFileInfo(partial).size();
    EXPECT_GT(kept, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(&list); return button(&list, QStringLiteral("Resume")) != nullptr; }, 10000));
    ASSERT_NE(button(&list, QStringLiteral("Discard")), nullptr);
    saveShot(&list, QStringLiteral("remote_list_cancelled_resume_discard.png"));

    // Resume continues from the kept bytes rather than from the start.
    button(&list, QStringLiteral("Resume"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->runningOperations() > 0; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        flushAll(&list);
        const QStringList percents = texts(&list, QStringLiteral("progressPercent"));
        return !percents.isEmpty();
    }, 30000));
    // The percentage label alone could show the old value; the store's own progress for the
    // election above zero shows the resumed transfer has started.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->electionDownloadProgress().peek().value(QStringLiteral("2032")) > 0.0; }, 30000));
    // At least as large as before, so the resumed download appended to the kept bytes instead of
    // starting the file again.
    EXPECT_GE(QFileInfo(partial).size(), kept) << "the kept bytes were not thrown away";
    saveShot(&list, QStringLiteral("remote_list_resumed.png"));
    // Cancelled through the store directly this time, which asks no question, so only Discard
    // remains to test.
    run(store->cancelElectionDownload(QStringLiteral("2032")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->runningOperations() == 0; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(&list); return button(&list, QStringLiteral("Discard")) != nullptr; }, 10000));
    button(&list, QStringLiteral("Discard"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return (question = openQuestion()) != nullptr; }, 5000));
    // The discard question has its own Discard button; after it the election returns to its
    // not-downloaded state with Download All.
    button(question, QStringLiteral("Discard"))->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { flushAll(&list); return button(&list, QStringLiteral("Download All")) != nullptr; }, 10000));
    EXPECT_FALSE(QFileInfo::exists(QDir(helper.dbDir()).filePath(QStringLiteral("2032"))));
}

// Covers the catalog status line in its three states (fetched, unreachable, not set), the row
// subtitle, and how one failing file is reported.
TEST_F(RemoteListTest, TheListSaysWhenItWasFetchedWhyTheLastFetchFailedAndWhyADownloadFailed) {
    const QByteArray tx(3000, 't');
    server->put(QStringLiteral("2033/TX.db"), tx);
    // Ohio points at a file never put on the server, so its download gets a 404 while Texas
    // succeeds.
    server->put(QStringLiteral("new_elections.json"),
                QStringLiteral(R"([{"name":"2033","description":"General","dbs":[{"name":"Texas","url":"%1","size":3000},)"
                               R"({"name":"Ohio","url":"%2","size":10}]}])")
                    .arg(server->baseUrl() + QStringLiteral("2033/TX.db"), server->baseUrl() + QStringLiteral("2033/missing.db"))
                    .toUtf8());
    ElectionListPanel &list = showPanel();
    store->setRemoteMode(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(&list); return button(&list, QStringLiteral("Download All")) != nullptr; }, 30000));
    EXPECT_TRUE(texts(&list, QStringLiteral("catalogStatusText")).join(QString()).startsWith(QStringLiteral("Catalog fetched at")));
    // Subtitle is the description, the file count and then more text after the last separator.
    EXPECT_TRUE(texts(&list, QStringLiteral("rowSubtitle")).join(QLatin1Char('|')).contains(QStringLiteral("General · 2 files · ")))
        << texts(&list).join(QLatin1Char('|')).toStdString();

    // A file that fails says why on the election.
    button(&list, QStringLiteral("Download All"))->click();
    // Waits both for the operations to end and for an error to be recorded, since either can come
    // first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->runningOperations() == 0 && !store->downloadErrors().peek().isEmpty(); }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(&list); return !texts(&list, QStringLiteral("downloadError")).isEmpty(); }, 10000));
    EXPECT_TRUE(texts(&list, QStringLiteral("downloadError")).first().contains(QStringLiteral("missing.db: the server answered 404")))
        << texts(&list, QStringLiteral("downloadError")).first().toStdString();
    // ... and in one notice over the window, not one per file.
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(&list); return !texts(&list, QStringLiteral("snackBar")).isEmpty(); }, 10000));
    const QStringList notices = texts(&list, QStringLiteral("snackBar"));
    // Exactly one notice for the failed election even though downloads ran per file.
    ASSERT_EQ(notices.size(), 1) << notices.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(notices.first().startsWith(QStringLiteral("Could not download 2033: missing.db: the server answered 404")))
        << notices.first().toStdString();
    saveShot(&list, QStringLiteral("remote_list_download_failed.png"));

    // The catalog becomes unreachable: the list stays, marked as older, with the reason.
    qputenv("BALLOTRA_CATALOG_BASE_URL", "https://127.0.0.1:1/");
    run(store->fetchRemoteElections());
    ASSERT_TRUE(QTest::qWaitFor([&] {
        flushAll(&list);
        return texts(&list, QStringLiteral("catalogStatusText")).join(QString()).startsWith(QStringLiteral("Could not reach the catalog"));
    }, 30000));
    EXPECT_TRUE(texts(&list, QStringLiteral("catalogStatusText")).join(QString()).contains(QStringLiteral("may be out of date")));
    EXPECT_TRUE(texts(&list).contains(QStringLiteral("2033")));
    EXPECT_NE(button(&list, QStringLiteral("Retry")), nullptr);
    saveShot(&list, QStringLiteral("remote_list_unreachable.png"));

    // No catalog at all: it says so and offers the Settings page.
    qunsetenv("BALLOTRA_CATALOG_BASE_URL");
    run(store->fetchRemoteElections());
    ASSERT_TRUE(QTest::qWaitFor([&] {
        flushAll(&list);
        return texts(&list, QStringLiteral("catalogStatusText")).join(QString()).startsWith(QStringLiteral("No catalog is set"));
    }, 30000));
    EXPECT_NE(button(&list, QStringLiteral("Open Settings")), nullptr);
    saveShot(&list, QStringLiteral("remote_list_no_catalog.png"));
}

// A local database whose catalog entry has a different checksum is marked upgradable: the row
// shows a dot, an Upgrade button and a menu entry, and upgrading replaces the file with the
// server's bytes.
TEST_F(RemoteListTest, AnUpgradableDatabaseShowsTheDotTheButtonAndTheMenuEntry) {
    const QByteArray old(2000, 'o');
    const QByteArray newer(2500, 'n');
    // Builds an already downloaded election by hand: a folder with meta.json and an OH.db holding
    // the old bytes, inside the helper's database folder.
    const QString folder = QDir(helper.dbDir()).filePath(QStringLiteral("2033"));
    QDir().mkpath(folder);
    QFile meta(QDir(folder).filePath(QStringLiteral("meta.json")));
    ASSERT_TRUE(meta.open(QIODevice::WriteOnly));
    meta.write(R"({"name":"2033","dbs":[]})");
    meta.close();
    QFile file(QDir(folder).filePath(QStringLiteral("OH.db")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(old);
    file.close();
    server->put(QStringLiteral("2033/OH.db"), newer);
    // This catalog uses the object form, with a version field and the election name as key,
    // instead of the array form of the other tests; the store reads both.
    server->put(QStringLiteral("new_elections.json"),
                QStringLiteral(R"({"version":1,"2033":[{"name":"Ohio","url":"%1","sha256":"%2"}]})")
                    .arg(server->baseUrl() + QStringLiteral("2033/OH.db"), sha256(newer))
                    .toUtf8());
    // The store is reloaded so it sees the folder written above, then compares it against the
    // catalog before the panel is built.
    store->loadLocalDatabases();
    blockingWait(store->checkForUpdates());
    ASSERT_FALSE(store->upgradableDbs().peek().isEmpty());

    ElectionListPanel &list = showPanel();
    QWidget *row = nullptr;
    for (QWidget *candidate : list.findChildren<QWidget *>(QStringLiteral("subItemRow"))) {
        // Rows are told apart by accessible name, here the file name without its extension.
        if (candidate->accessibleName() == QStringLiteral("OH")) {
            row = candidate;
        }
    }
    ASSERT_NE(row, nullptr);
    bool dot = false;
    for (QLabel *label : row->findChildren<QLabel *>()) {
        // The dot is a label identified only by its tooltip, so every label in the row is checked.
        dot = dot || label->toolTip() == QStringLiteral("A newer version is available");
    }
    EXPECT_TRUE(dot);
    auto *upgrade = row->findChild<QToolButton *>(QStringLiteral("upgradeButton"));
    ASSERT_NE(upgrade, nullptr);
    EXPECT_EQ(upgrade->toolTip(), QStringLiteral("Upgrade OH"));

    // The row's menu offers "Upgrade" first.
    QStringList entries;
    bool seen = false;
    // Armed before the event is sent so it runs once the menu is up, including inside a nested
    // event loop the menu may run; it records the visible menu's actions and closes it so the test
    // can go on.
    QTimer::singleShot(0, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *m = qobject_cast<QMenu *>(w); m != nullptr && m->isVisible()) {
                for (QAction *action : m->actions()) {
                    entries << action->text();
                }
                seen = true;
                m->close();
            }
        }
    });
    // The menu is opened with a synthetic mouse context-menu event at a point inside the row, the
    // same way a right click would reach it.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), row->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(row, &event);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen; }, 5000));
    EXPECT_EQ(entries, QStringList({QStringLiteral("Upgrade"), QStringLiteral("Delete")}));

    upgrade->click();
    // Done when no database is upgradable any more and nothing runs; the panel is then flushed so
    // the button's removal shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->upgradableDbs().peek().isEmpty() && store->runningOperations() == 0; }, 30000));
    panel->flush();
    EXPECT_EQ(panel->findChild<QToolButton *>(QStringLiteral("upgradeButton")), nullptr);
    QFile upgraded(QDir(folder).filePath(QStringLiteral("OH.db")));
    ASSERT_TRUE(upgraded.open(QIODevice::ReadOnly));
    EXPECT_EQ(upgraded.readAll(), newer);
}

// Table-driven check of which notices appear when the map of errors changes from before to now,
// with the set of elections still downloading.
TEST(DownloadFailureNoticeTest, OneNoticePerFailedDownload) {
    using Errors = QMap<QString, QString>;
    // A per-file error key is the election name, a slash and the file URL; the notice names the
    // file by the URL's last segment.
    const QString file = QStringLiteral("2040/https://h.example/2040/OH.db");
    struct Case {
        const char *name;
        Errors before;
        Errors now;
        QSet<QString> downloading;
        QStringList notices;
    };
    const Case cases[] = {
        {"a single file", {}, {{file, QStringLiteral("the server answered 404")}}, {},
         {QStringLiteral("Could not download OH.db of 2040: the server answered 404")}},
        {"a file while its election still downloads", {}, {{file, QStringLiteral("cut")}}, {QStringLiteral("2040")}, {}},
        {"an election with its files",
         {},
         {{file, QStringLiteral("cut")}, {QStringLiteral("2040"), QStringLiteral("OH.db: cut\nTX.db: cut\nVT.db: cut")}},
         {},
         {QStringLiteral("Could not download 2040: OH.db: cut (and 2 more files)")}},
        {"told already", {{file, QStringLiteral("cut")}}, {{file, QStringLiteral("cut")}}, {}, {}},
        {"failed again for another reason", {{file, QStringLiteral("cut")}}, {{file, QStringLiteral("404")}}, {},
         {QStringLiteral("Could not download OH.db of 2040: 404")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DownloadFailureNotice::noticesFor(c.before, c.now, c.downloading), c.notices);
    }
}

// Whole-election progress counts bytes: with a small file done and a large one under way, it
// is near the small file's share of the bytes, not half way.
TEST_F(RemoteListTest, WholeElectionProgressIsByBytes) {
    // Small is 1000 bytes, big 3,145,728; total 3,146,728. With big at 30% the whole is (1000 +
    // 0.3 × 3,145,728) / 3,146,728 ≈ 0.300, while the mean of the two fractions would be 0.65.
    const QByteArray small(1000, 's');
    const QByteArray big(3 << 20, 'b');
    server->put(QStringLiteral("2034/A.db"), small);
    server->put(QStringLiteral("2034/B.db"), big);
    server->put(QStringLiteral("new_elections.json"),
                QStringLiteral(R"([{"name":"2034","dbs":[{"name":"A","url":"%1","size":%2},{"name":"B","url":"%3","size":%4}]}])")
                    .arg(server->baseUrl() + QStringLiteral("2034/A.db"))
                    .arg(small.size())
                    .arg(server->baseUrl() + QStringLiteral("slow/2034/B.db"))
                    .arg(big.size())
                    .toUtf8());
    run(store->fetchRemoteElections());
    ASSERT_EQ(store->remoteElections().peek().size(), 1);
    const RemoteElectionItem item = store->remoteElections().peek().first();
    // Key under which the store tracks the big file's own progress, built from the election name
    // and its URL.
    const QString bigKey = ElectionStore::downloadKey(QStringLiteral("2034"), item.dbs[1].url);
    QCoro::Task<> download = store->downloadElection(item);
    double whole = -1.0;
    double bigFraction = -1.0;
    // Waits for A.db to be complete first, so its whole share is counted, then reads both progress
    // values in the same pass while big is between 0 and 40%.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        if (!QFileInfo::exists(QDir(helper.dbDir()).filePath(QStringLiteral("2034/A.db")))) {
            return false;
        }
        bigFraction = store->dbDownloadProgress().peek().value(bigKey, -1.0);
        whole = store->electionDownloadProgress().peek().value(QStringLiteral("2034"), -1.0);
        return bigFraction > 0.0 && bigFraction < 0.4;
    }, 30000));
    const double total = double(small.size() + big.size());
    EXPECT_NEAR(whole, (double(small.size()) + bigFraction * double(big.size())) / total, 1e-9);
    // With A complete and B below 0.4, a mean of fractions would be above 0.5, so any value under
    // 0.45 rules it out.
    EXPECT_LT(whole, 0.45) << "the mean of the files' fractions would be above one half";
    run(store->cancelElectionDownload(QStringLiteral("2034")));
    // The task handle is awaited after cancelling so it ends before TearDown.
    blockingWait(download);
}

// Closing the window while a download runs asks first: Cancel keeps the window and the
// download; Yes closes it, and the partial file stays for the next start.
TEST_F(RemoteListTest, QuittingDuringADownloadAsksFirst) {
    const QByteArray big(3 << 20, 'q');
    server->put(QStringLiteral("2035/TX.db"), big);
    server->put(QStringLiteral("new_elections.json"),
                QStringLiteral(R"([{"name":"2035","dbs":[{"name":"Texas","url":"%1"}]}])")
                    .arg(server->baseUrl() + QStringLiteral("slow/2035/TX.db"))
                    .toUtf8());
    // A bare window with the guard as its close filter, owned by the window, stands in for the
    // main window.
    QWidget window;
    window.resize(400, 300);
    window.installEventFilter(new DownloadQuitGuard(*store, &window));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Nothing running: the window closes without a question.
    {
        // A second guard over an idle store: with nothing running, close returns true and no
        // question appears.
        QWidget idle;
        idle.installEventFilter(new DownloadQuitGuard(*store, &idle));
        idle.show();
        EXPECT_TRUE(idle.close());
    }

    run(store->fetchRemoteElections());
    ASSERT_EQ(store->remoteElections().peek().size(), 1);
    QCoro::Task<> download = store->downloadElection(store->remoteElections().peek().first());
    const QString partial = QDir(helper.dbDir()).filePath(QStringLiteral("2035/TX.db.tmp"));
    // Waits until bytes are on disk so the close below meets a download in progress.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(partial).size() > 0; }, 30000));

    // Answers the question box that the close opens, once it is up.
    QString asked;
    // Arms a timer before close, because close blocks on the modal question; the timer finds the
    // box, stores its text in asked and presses the given button.
    const auto answer = [&asked](QMessageBox::StandardButton choice) {
        QTimer::singleShot(50, [&asked, choice] {
            QMessageBox *box = nullptr;
            if (!QTest::qWaitFor([&] { return (box = qobject_cast<QMessageBox *>(openQuestion())) != nullptr; }, 5000)) {
                return;
            }
            asked = box->text();
            box->button(choice)->click();
        });
    };
    answer(QMessageBox::Cancel);
    // Cancel refuses the close, so close returns false and the window stays.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(asked.startsWith(QStringLiteral("A download is still running. Quit anyway?"))) << asked.toStdString();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(store->downloadingElections().peek().contains(QStringLiteral("2035")));
    const qint64 before = QFileInfo(partial).size();
    // The partial file still grows after the refused close, so the download was left running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(partial).size() > before; }, 30000)) << "the download stopped";

    asked.clear();
    answer(QMessageBox::Yes);
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(asked.isEmpty());
    EXPECT_FALSE(window.isVisible());
    // Quitting ends the stores with the transfer still running: the partial file stays.
    store.reset();
    blockingWait(download);
    QTest::qWait(50);
    EXPECT_GT(QFileInfo(partial).size(), 0);
    // No final file: an interrupted transfer is never renamed into place.
    EXPECT_FALSE(QFileInfo::exists(QDir(helper.dbDir()).filePath(QStringLiteral("2035/TX.db"))));
    // TearDown dereferences the store, so a new one is built over the same helper.
    store = std::make_unique<ElectionStore>(helper); // for TearDown
}

// The pane beside the Remote list names what the selected election holds, and when the
// catalog was published.
TEST_F(RemoteListTest, TheDetailsPaneDescribesTheSelectedElection) {
    // Only PA.db exists on the server; the other entries only need their catalog fields for the
    // details pane.
    server->put(QStringLiteral("2036/PA.db"), QByteArray(2500000, 'p'));
    server->put(QStringLiteral("new_elections.json"),
                QStringLiteral(R"([{"name":"2036","description":"General election","dbs":[)"
                               R"({"name":"National","url":"%1/National.db","size":1200000},)"
                               R"({"name":"Pennsylvania","url":"%1/PA.db","size":2500000},)"
                               R"({"name":"Ohio","url":"%1/OH.db","size":300000}]},)"
                               R"({"name":"2037","dbs":[{"name":"Iowa","url":"%1/IA.db"}]}])")
                    .arg(server->baseUrl() + QStringLiteral("2036"))
                    .toUtf8());
    RemoteElectionDetails details(*store);
    details.resize(700, 500);
    details.show();
    // Before any fetch the pane shows the empty-catalog hint; after the fetch but before a
    // selection it asks for one.
    details.flush();
    QCoreApplication::processEvents();
    EXPECT_EQ(texts(&details, QStringLiteral("rowSubtitle")),
              QStringList{QStringLiteral("The catalog's elections appear in the list on the left.")});
    run(store->fetchRemoteElections());
    ASSERT_EQ(store->remoteElections().peek().size(), 2);
    QTest::qWait(0);
    details.flush();
    QCoreApplication::processEvents();
    EXPECT_EQ(texts(&details, QStringLiteral("rowSubtitle")),
              QStringList{QStringLiteral("Select an election in the list to see what it holds.")});

    store->selectRemoteElection(QStringLiteral("2036"));
    QTest::qWait(0);
    details.flush();
    QCoreApplication::processEvents();
    EXPECT_EQ(texts(&details, QStringLiteral("remoteDetailsTitle")), QStringList{QStringLiteral("2036")});
    EXPECT_EQ(texts(&details, QStringLiteral("remoteDetailsDescription")), QStringList{QStringLiteral("General election")});
    // National is listed in the files but not among the states; only Pennsylvania and Ohio are
    // named.
    EXPECT_EQ(texts(&details, QStringLiteral("remoteDetailsStates")), QStringList{QStringLiteral("States: Pennsylvania, Ohio")});
    // 1,200,000 + 2,500,000 + 300,000 = 4,000,000 bytes, shown as 4.0 MB in decimal units; 300,000
    // alone shows as 300.0 kB.
    EXPECT_EQ(texts(&details, QStringLiteral("remoteDetailsSummary")), QStringList{QStringLiteral("3 files, 4.0 MB")});
    const QString dates = texts(&details, QStringLiteral("remoteDetailsDates")).join(QString());
    EXPECT_TRUE(dates.startsWith(QStringLiteral("Published "))) << dates.toStdString();
    EXPECT_TRUE(dates.contains(QStringLiteral(" · catalog fetched at "))) << dates.toStdString();
    EXPECT_TRUE(store->catalogPublishedAt().peek().isValid());
    // The publication time must be set and within ten minutes of now, in either direction.
    EXPECT_LE(std::abs(store->catalogPublishedAt().peek().secsTo(QDateTime::currentDateTimeUtc())), 600);
    auto *files = details.findChild<QWidget *>(QStringLiteral("remoteDetailsFiles"));
    ASSERT_NE(files, nullptr);
    const QStringList cells = texts(files);
    for (const char *expected : {"Pennsylvania", "PA.db", "2.5 MB", "National.db", "1.2 MB", "OH.db", "300.0 kB", "Not downloaded"}) {
        EXPECT_TRUE(cells.contains(QString::fromLatin1(expected))) << expected << " in " << cells.join(QLatin1Char('|')).toStdString();
    }
    saveShot(&details, QStringLiteral("remote_details.png"));

    // Another election: its own content, sizes not published.
    store->selectRemoteElection(QStringLiteral("2037"));
    QTest::qWait(0);
    details.flush();
    QCoreApplication::processEvents();
    EXPECT_EQ(texts(&details, QStringLiteral("remoteDetailsTitle")), QStringList{QStringLiteral("2037")});
    EXPECT_TRUE(texts(&details, QStringLiteral("remoteDetailsDescription")).isEmpty());
    EXPECT_EQ(texts(&details, QStringLiteral("remoteDetailsSummary")), QStringList{QStringLiteral("1 file")});
    EXPECT_TRUE(texts(details.findChild<QWidget *>(QStringLiteral("remoteDetailsFiles"))).contains(QStringLiteral("size not published")));
}

// The whole window over the catalog: the details beside the Remote list, a download that is
// cancelled and resumed, one that fails (said on the item and in a notice over the window),
// and a catalog that cannot be reached.
TEST_F(RemoteListTest, TheWindowFollowsTheCatalogThroughFailuresAndResumes) {
    const QByteArray big(3 << 20, 'w');
    server->put(QStringLiteral("2041/TX.db"), big);
    server->put(QStringLiteral("2041/OH.db"), QByteArray(2000, 'o'));
    // 2041's Texas is rate-limited; 2039's Ohio reuses 2041/OH.db, which exists, while IA.db is
    // never put, so 2039 fails on Iowa with a 404.
    server->put(QStringLiteral("new_elections.json"),
                QStringLiteral(R"([{"name":"2041","description":"General election","dbs":[)"
                               R"({"name":"Texas","url":"%1","size":%2}]},)"
                               R"({"name":"2039","description":"Special election","dbs":[)"
                               R"({"name":"Ohio","url":"%3","size":2000},{"name":"Iowa","url":"%4","size":500}]}])")
                    .arg(server->baseUrl() + QStringLiteral("slow/2041/TX.db"))
                    .arg(big.size())
                    .arg(server->baseUrl() + QStringLiteral("2041/OH.db"), server->baseUrl() + QStringLiteral("2039/IA.db"))
                    .toUtf8());
    // Points the application's support directory at the test folder so these stores' settings and
    // databases live there; cleared at the end.
    AppPaths::setSupportDirOverride(temp.file(QStringLiteral("window")));
    auto settings = std::make_unique<AppSettingsStore>();
    settings->load(nullptr);
    auto stores = std::make_unique<Stores>(std::move(settings));
    ElectionStore &elections = stores->election();
    elections.setHttpOptions(net::HttpOptions{server->caFile(), std::chrono::milliseconds(30000)});
    auto window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new BallotraApp(*stores, window.get()));
    window->resize(1200, 750);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto *tab = window->findChild<ElectionsTab *>();
    ASSERT_NE(tab, nullptr);
    tab->setShowElectionList(true);
    elections.setRemoteMode(true);
    ElectionListPanel *list = tab->electionList();
    // The list is only reached through the tab once it is shown and remote mode is on.
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(list); return button(list, QStringLiteral("Download All")) != nullptr; }, 30000));

    // Selecting an election fills the pane beside the list.
    for (QWidget *header : list->findChildren<QWidget *>(QStringLiteral("remoteElectionHeader"))) {
        if (texts(header).contains(QStringLiteral("2041"))) {
            QTest::mouseClick(header, Qt::LeftButton);
        }
    }
    auto *details = window->findChild<QWidget *>(QStringLiteral("remoteElectionDetails"));
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return texts(details, QStringLiteral("remoteDetailsTitle")) == QStringList{QStringLiteral("2041")}; }, 10000));
    EXPECT_TRUE(details->isVisible());
    saveShot(window.get(), QStringLiteral("window_remote_details.png"));

    // A download cancelled keeps its partial file and offers Resume, which continues it.
    const auto downloadAllOf = [&](const QString &election) -> QPushButton * {
        for (QWidget *group : list->findChildren<QWidget *>(QStringLiteral("remoteElectionHeader"))) {
            if (texts(group).contains(election)) {
                return button(group, QStringLiteral("Download All"));
            }
        }
        return nullptr;
    };
    ASSERT_NE(downloadAllOf(QStringLiteral("2041")), nullptr);
    downloadAllOf(QStringLiteral("2041"))->click();
    const QString partial = QDir(elections.databases().dbDir()).filePath(QStringLiteral("2041/TX.db.tmp"));
    // Cancels only after more than 200,000 bytes, so the kept part is large enough to show that
    // the resume continues it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(partial).size() > 200000; }, 30000));
    run(elections.cancelElectionDownload(QStringLiteral("2041")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return elections.runningOperations() == 0; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(list); return button(list, QStringLiteral("Resume")) != nullptr; }, 10000));
    const qint64 kept = QFileInfo(partial).size();
    EXPECT_GT(kept, 0);
    saveShot(window.get(), QStringLiteral("window_download_cancelled.png"));
    button(list, QStringLiteral("Resume"))->click();
    // Growth of 100,000 bytes past the kept size shows the resumed transfer writes onto the same
    // partial file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(partial).size() > kept + 100000; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(list); return !texts(list, QStringLiteral("progressPercent")).isEmpty(); }, 10000));
    saveShot(window.get(), QStringLiteral("window_download_resumed.png"));
    // Cancelled again before the next part, so only the failing download runs there.
    run(elections.cancelElectionDownload(QStringLiteral("2041")));

    // A download that fails says why on the election and in a notice over the window.
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(list); return downloadAllOf(QStringLiteral("2039")) != nullptr; }, 10000));
    downloadAllOf(QStringLiteral("2039"))->click();
    // Notices are looked for on the whole window, because they are shown over it and not only
    // inside the list.
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(list); return !texts(window.get(), QStringLiteral("snackBar")).isEmpty(); }, 30000));
    const QStringList notices = texts(window.get(), QStringLiteral("snackBar"));
    ASSERT_EQ(notices.size(), 1) << notices.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(notices.first().startsWith(QStringLiteral("Could not download 2039: IA.db: the server answered 404")))
        << notices.first().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { flushAll(list); return !texts(list, QStringLiteral("downloadError")).isEmpty(); }, 10000));
    saveShot(window.get(), QStringLiteral("window_download_failed.png"));

    // The catalog cannot be reached: the list says so, and that the list shown is older.
    qputenv("BALLOTRA_CATALOG_BASE_URL", "https://127.0.0.1:1/");
    // The tab's reload button triggers the fetch, against the address that cannot be reached.
    auto *reload = tab->findChild<QToolButton *>(QStringLiteral("reloadButton"));
    ASSERT_NE(reload, nullptr);
    reload->click();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        flushAll(list);
        return texts(list, QStringLiteral("catalogStatusText")).join(QString()).startsWith(QStringLiteral("Could not reach the catalog"));
    }, 30000));
    saveShot(window.get(), QStringLiteral("window_remote_unreachable.png"));

    // Waits for the last operations, then destroys the window before the stores it refers to, and
    // restores the default support directory.
    EXPECT_TRUE(QTest::qWaitFor([&] { return elections.runningOperations() == 0; }, 30000));
    window.reset();
    stores.reset();
    AppPaths::setSupportDirOverride(QString());
}

} // namespace
