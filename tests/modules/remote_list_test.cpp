// The election list's catalog side, as a user meets it: the remote list against a real nginx
// (Retry after a failed fetch, Download All ending in "Downloaded", the cancel question), and
// the upgrade mark, button and menu entry of a local database.

#include "core/net/blocking_wait.h"
#include "modules/elections/election_list_panel.h"
#include "modules/elections/progress_ring.h"
#include "modules/elections/remote_election_list.h"
#include "providers/election_store.h"

#include "support/nginx_server.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace ballotra;

namespace {

QStringList texts(QWidget *root, const QString &objectName = QString()) {
    QStringList all;
    for (QLabel *label : root->findChildren<QLabel *>(objectName)) {
        if (label->isVisibleTo(root) && !label->text().isEmpty()) {
            all << label->text();
        }
    }
    return all;
}

QPushButton *button(QWidget *root, const QString &text) {
    for (QPushButton *b : root->findChildren<QPushButton *>()) {
        if (b->isVisibleTo(root) && b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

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

void run(QCoro::Task<> task) { blockingWait(task); }

QString sha256(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class RemoteListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new test::NginxServer;
        started = server->start(QStringLiteral("    location /slow/ { alias %1/; limit_rate 100k; }\n").arg(server->root()));
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(started) << server->error().toStdString();
        qputenv("BALLOTRA_CATALOG_BASE_URL", server->baseUrl().toUtf8());
        store = std::make_unique<ElectionStore>(helper);
        store->setHttpOptions(net::HttpOptions{server->caFile(), std::chrono::milliseconds(30000)});
        store->loadLocalDatabases();
    }
    void TearDown() override {
        panel.reset();
        QTest::qWaitFor([this] { return store->runningOperations() == 0; }, 60000);
        store.reset();
        qunsetenv("BALLOTRA_CATALOG_BASE_URL");
    }
    ElectionListPanel &showPanel() {
        panel = std::make_unique<ElectionListPanel>(*store);
        panel->resize(320, 600);
        panel->show();
        panel->flush();
        return *panel;
    }
    static void flushAll(QWidget *root) {
        QCoreApplication::processEvents();
        for (RemoteElectionList *list : root->findChildren<RemoteElectionList *>()) {
            list->flush();
        }
    }

    static inline test::NginxServer *server = nullptr;
    static inline bool started = false;
    test::TempDir temp;
    DatabaseHelper helper{DatabaseHelper::Options{temp.file(QStringLiteral("Ballotra")), temp.file(QStringLiteral("none"))}};
    std::unique_ptr<ElectionStore> store;
    std::unique_ptr<ElectionListPanel> panel;
};

TEST_F(RemoteListTest, RetryFetchesAgainAndDownloadAllEndsInDownloaded) {
    QFile::remove(QDir(server->root()).filePath(QStringLiteral("new_elections.json")));
    ElectionListPanel &list = showPanel();
    store->setRemoteMode(true); // starts the fetch, which fails (404)
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(&list); return button(&list, QStringLiteral("Retry")) != nullptr; }, 30000));
    EXPECT_TRUE(texts(&list).contains(QStringLiteral("No remote elections found.")));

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
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(&list); return texts(&list, QStringLiteral("downloadedLabel")).size() == 1; }, 30000));
    EXPECT_EQ(button(&list, QStringLiteral("Download All")), nullptr);
    EXPECT_TRUE(store->localElections().peek().contains(QStringLiteral("2031")));

    // Opening the group shows each file, both present.
    for (QWidget *header : list.findChildren<QWidget *>(QStringLiteral("remoteElectionHeader"))) {
        QTest::mouseClick(header, Qt::LeftButton);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(&list); return texts(&list).contains(QStringLiteral("Texas")); }, 10000));
    EXPECT_EQ(texts(&list, QStringLiteral("downloadedLabel")).size(), 3);
}

TEST_F(RemoteListTest, ARunningDownloadShowsItsRingAndAsksBeforeCancelling) {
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
        return !percents.isEmpty() && percents.first() != QStringLiteral("0%");
    }, 30000));
    EXPECT_FALSE(list.findChildren<ProgressRing *>().isEmpty());
    auto *cancel = list.findChild<QToolButton *>(QStringLiteral("cancelDownload"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->toolTip(), QStringLiteral("Cancel"));
    cancel->click();
    QDialog *question = nullptr;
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->electionDownloadProgress().peek().value(QStringLiteral("2032")) > 0.0; }, 30000));
    EXPECT_GE(QFileInfo(partial).size(), kept) << "the kept bytes were not thrown away";
    saveShot(&list, QStringLiteral("remote_list_resumed.png"));
    run(store->cancelElectionDownload(QStringLiteral("2032")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->runningOperations() == 0; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(&list); return button(&list, QStringLiteral("Discard")) != nullptr; }, 10000));
    button(&list, QStringLiteral("Discard"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return (question = openQuestion()) != nullptr; }, 5000));
    button(question, QStringLiteral("Discard"))->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { flushAll(&list); return button(&list, QStringLiteral("Download All")) != nullptr; }, 10000));
    EXPECT_FALSE(QFileInfo::exists(QDir(helper.dbDir()).filePath(QStringLiteral("2032"))));
}

TEST_F(RemoteListTest, TheListSaysWhenItWasFetchedWhyTheLastFetchFailedAndWhyADownloadFailed) {
    const QByteArray tx(3000, 't');
    server->put(QStringLiteral("2033/TX.db"), tx);
    server->put(QStringLiteral("new_elections.json"),
                QStringLiteral(R"([{"name":"2033","description":"General","dbs":[{"name":"Texas","url":"%1","size":3000},)"
                               R"({"name":"Ohio","url":"%2","size":10}]}])")
                    .arg(server->baseUrl() + QStringLiteral("2033/TX.db"), server->baseUrl() + QStringLiteral("2033/missing.db"))
                    .toUtf8());
    ElectionListPanel &list = showPanel();
    store->setRemoteMode(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(&list); return button(&list, QStringLiteral("Download All")) != nullptr; }, 30000));
    EXPECT_TRUE(texts(&list, QStringLiteral("catalogStatusText")).join(QString()).startsWith(QStringLiteral("Catalog fetched at")));
    EXPECT_TRUE(texts(&list, QStringLiteral("rowSubtitle")).join(QLatin1Char('|')).contains(QStringLiteral("General · 2 files · ")))
        << texts(&list).join(QLatin1Char('|')).toStdString();

    // A file that fails says why on the election.
    button(&list, QStringLiteral("Download All"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->runningOperations() == 0 && !store->downloadErrors().peek().isEmpty(); }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { flushAll(&list); return !texts(&list, QStringLiteral("downloadError")).isEmpty(); }, 10000));
    EXPECT_TRUE(texts(&list, QStringLiteral("downloadError")).first().contains(QStringLiteral("missing.db: the server answered 404")))
        << texts(&list, QStringLiteral("downloadError")).first().toStdString();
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

TEST_F(RemoteListTest, AnUpgradableDatabaseShowsTheDotTheButtonAndTheMenuEntry) {
    const QByteArray old(2000, 'o');
    const QByteArray newer(2500, 'n');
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
    server->put(QStringLiteral("new_elections.json"),
                QStringLiteral(R"({"version":1,"2033":[{"name":"Ohio","url":"%1","sha256":"%2"}]})")
                    .arg(server->baseUrl() + QStringLiteral("2033/OH.db"), sha256(newer))
                    .toUtf8());
    store->loadLocalDatabases();
    blockingWait(store->checkForUpdates());
    ASSERT_FALSE(store->upgradableDbs().peek().isEmpty());

    ElectionListPanel &list = showPanel();
    QWidget *row = nullptr;
    for (QWidget *candidate : list.findChildren<QWidget *>(QStringLiteral("subItemRow"))) {
        if (candidate->accessibleName() == QStringLiteral("OH")) {
            row = candidate;
        }
    }
    ASSERT_NE(row, nullptr);
    bool dot = false;
    for (QLabel *label : row->findChildren<QLabel *>()) {
        dot = dot || label->toolTip() == QStringLiteral("A newer version is available");
    }
    EXPECT_TRUE(dot);
    auto *upgrade = row->findChild<QToolButton *>(QStringLiteral("upgradeButton"));
    ASSERT_NE(upgrade, nullptr);
    EXPECT_EQ(upgrade->toolTip(), QStringLiteral("Upgrade OH"));

    // The row's menu offers "Upgrade" first.
    QStringList entries;
    bool seen = false;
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
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), row->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(row, &event);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen; }, 5000));
    EXPECT_EQ(entries, QStringList({QStringLiteral("Upgrade"), QStringLiteral("Delete")}));

    upgrade->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->upgradableDbs().peek().isEmpty() && store->runningOperations() == 0; }, 30000));
    panel->flush();
    EXPECT_EQ(panel->findChild<QToolButton *>(QStringLiteral("upgradeButton")), nullptr);
    QFile upgraded(QDir(folder).filePath(QStringLiteral("OH.db")));
    ASSERT_TRUE(upgraded.open(QIODevice::ReadOnly));
    EXPECT_EQ(upgraded.readAll(), newer);
}

} // namespace
