// Progress of the slower work a user starts besides the map load: rebuilding the merged
// outlines of custom groups, switching the contest, rescanning the library. Each reports a
// fraction that starts at 0, never goes back, reaches 1 and turns none when the work ends.

#include "map_data_fixture.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <functional>

namespace ballotra {
namespace {

using test::MapDataFixture;

// Every value an observable fraction takes, none included, in order.
class FractionRecorder {
public:
    explicit FractionRecorder(std::function<std::optional<double>()> read) {
        reaction_ = reactive::autorun([this, read = std::move(read)] {
            const std::optional<double> value = read();
            reactive::untracked([&] { seen.push_back(value); });
        });
        seen.clear();
    }
    std::vector<double> values() const {
        std::vector<double> out;
        for (const std::optional<double> &v : seen) {
            if (v) {
                out.push_back(*v);
            }
        }
        return out;
    }
    // The reported values rose from 0 to 1 and the fraction turned none after them.
    void expectFullRun(const char *what) const {
        SCOPED_TRACE(what);
        const std::vector<double> v = values();
        ASSERT_FALSE(v.empty()) << "no progress reported";
        EXPECT_EQ(v.front(), 0.0);
        EXPECT_EQ(v.back(), 1.0) << "progress stopped short of the end";
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end())) << "progress went backwards";
        ASSERT_FALSE(seen.empty());
        EXPECT_FALSE(seen.back().has_value()) << "progress left over after the work";
    }

    std::vector<std::optional<double>> seen;

private:
    reactive::ReactionHandle reaction_;
};

class WorkProgressTest : public MapDataFixture {
protected:
    void SetUp() override {
        MapDataFixture::SetUp();
        writeNational();
        writeDelaware();
        scan();
        selectAndWait(QStringLiteral("2020"), QStringLiteral("DE.db"));
        QCoro::waitFor(customLayers->whenLoaded());
        layer = *QCoro::waitFor(customLayers->createLayer());
    }
    qint64 addGroup(const QString &title, std::initializer_list<qint64> precincts) {
        const std::optional<GroupCell> group = QCoro::waitFor(customLayers->addGroup(layer.id, title));
        EXPECT_TRUE(group);
        customLayers->assignPrecincts(layer.id, group->id, PrecinctIdSet::of(precincts));
        return group->id;
    }
    bool waitForPublish(qint64 since) {
        return QTest::qWaitFor([&] { return store->customVersion().peek() > since; }, 10000);
    }
    CustomLayer layer;
};

TEST_F(WorkProgressTest, GroupOutlineRebuildsReportTheShareOfGroupsMerged) {
    // A table of layers: how many groups are built, and so how many steps the bar has.
    struct Case {
        const char *what;
        std::vector<std::vector<qint64>> groups;
    };
    const Case cases[] = {
        {"one group", {{100, 101}}},
        {"four groups, one empty and one of an unknown precinct", {{100}, {101, 102}, {}, {999}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        customLayers->setActiveLayer(std::nullopt);
        layer = *QCoro::waitFor(customLayers->createLayer());
        for (std::size_t i = 0; i < c.groups.size(); ++i) {
            const std::optional<GroupCell> group =
                QCoro::waitFor(customLayers->addGroup(layer.id, QStringLiteral("G%1").arg(i)));
            ASSERT_TRUE(group);
            customLayers->assignPrecincts(layer.id, group->id, PrecinctIdSet(c.groups[i]));
        }
        QCoro::waitFor(customLayers->whenWritesDone());
        FractionRecorder progress([this] { return store->customRebuildProgress().get(); });
        // The cells are published in the same batch that clears the progress.
        std::vector<bool> publishedWhileReporting;
        reactive::ReactionHandle published = reactive::autorun([&] {
            (void)store->customVersion().get();
            reactive::untracked([&] { publishedWhileReporting.push_back(store->customRebuildProgress().peek().has_value()); });
        });
        publishedWhileReporting.clear();
        const qint64 before = store->customVersion().peek();
        customLayers->setActiveLayer(layer.id);
        ASSERT_TRUE(waitForPublish(before));
        ASSERT_EQ(store->customCells().peek().size(), c.groups.size());
        progress.expectFullRun(c.what);
        // One value per group finished at most, plus the start.
        EXPECT_LE(progress.values().size(), c.groups.size() + 2);
        ASSERT_FALSE(publishedWhileReporting.empty());
        EXPECT_FALSE(publishedWhileReporting.back()) << "the cells came out while the bar still ran";
    }
}

TEST_F(WorkProgressTest, ARebuildThatReusesEveryCellReportsNothing) {
    const qint64 group = addGroup(QStringLiteral("West"), {100, 101});
    qint64 before = store->customVersion().peek();
    customLayers->setActiveLayer(layer.id);
    ASSERT_TRUE(waitForPublish(before));

    FractionRecorder progress([this] { return store->customRebuildProgress().get(); });
    before = store->customVersion().peek();
    // A colour change rebuilds no outline.
    customLayers->setGroupColor(layer.id, group, GroupCell::palette()[5]);
    ASSERT_TRUE(waitForPublish(before));
    EXPECT_TRUE(progress.values().empty()) << "a bar for work that merged nothing";
    EXPECT_FALSE(store->customRebuildProgress().peek().has_value());
}

TEST_F(WorkProgressTest, AContestSwitchReportsItsStepsAndLeavesTheLoadProgressAlone) {
    FractionRecorder progress([this] { return store->switchProgress().get(); });
    FractionRecorder load([this] { return store->loadProgress().get(); });
    const struct {
        const char *office;
        bool special;
    } cases[] = {{"US House", false}, {"President", true}, {"President", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.office);
        progress.seen.clear();
        const qint64 version = store->dataVersion().peek();
        store->setContest(contest(QString::fromLatin1(c.office), c.special));
        EXPECT_EQ(store->switchProgress().peek(), 0.0) << "the switch starts at 0 at once";
        ASSERT_TRUE(waitIdle());
        EXPECT_GT(store->dataVersion().peek(), version);
        EXPECT_EQ(store->selectedContest().peek()->office, QString::fromLatin1(c.office));
        progress.expectFullRun(c.office);
        EXPECT_EQ(progress.values(), (std::vector<double>{0.0, 0.1, 1.0}));
    }
    EXPECT_TRUE(load.values().empty()) << "a switch is no map load";
}

TEST_F(WorkProgressTest, AFailedContestSwitchStillClearsItsProgress) {
    // The results table is gone: the switch fails after reading the candidates.
    test::writeDb(dbPath(QStringLiteral("2020/DE.db")), "DROP TABLE precinct_results;");
    FractionRecorder progress([this] { return store->switchProgress().get(); });
    store->setContest(contest(QStringLiteral("US House")));
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(store->lastError().has_value());
    const std::vector<double> values = progress.values();
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front(), 0.0);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_FALSE(store->switchProgress().peek().has_value()) << "a bar left running after a failure";
}

class LibraryScanProgressTest : public ::testing::Test {
protected:
    test::TempDir temp;
    DatabaseHelper helper{DatabaseHelper::Options{temp.file(QStringLiteral("Ballotra")),
                                                  temp.file(QStringLiteral("no-resources"))}};

    QString dbPath(const QString &relative) const { return QDir(helper.dbDir()).filePath(relative); }
    // Lets the scan that the store's construction queued run to its end, with nothing selected.
    static void settle(ElectionStore &store) {
        store.setRemoteMode(true);
        QCoreApplication::processEvents();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store.libraryScanProgress().peek(); }, 10000));
    }
    // `elections` elections "E1".."En", each with `files` state databases.
    void makeLibrary(int elections, int files) {
        for (int e = 1; e <= elections; ++e) {
            test::writeFile(dbPath(QStringLiteral("E%1/meta.json").arg(e)),
                            QStringLiteral(R"({"name":"E%1","dbs":[]})").arg(e).toUtf8());
            for (int f = 1; f <= files; ++f) {
                test::writeDb(dbPath(QStringLiteral("E%1/S%2.db").arg(e).arg(f)),
                              "CREATE TABLE meta (key, value); INSERT INTO meta VALUES ('state_name', 'State " +
                                  std::to_string(f) + "');");
            }
        }
    }
};

TEST_F(LibraryScanProgressTest, AScanReportsTheShareOfElectionsReadUpToOneThenPublishes) {
    const struct {
        const char *what;
        int elections;
        int files;
    } cases[] = {{"an empty library", 0, 0}, {"one election of one file", 1, 1}, {"six elections of four files", 6, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case in a folder of its own.
        test::TempDir dir;
        DatabaseHelper databases{DatabaseHelper::Options{dir.file(QStringLiteral("Ballotra")),
                                                         dir.file(QStringLiteral("no-resources"))}};
        for (int e = 1; e <= c.elections; ++e) {
            test::writeFile(QDir(databases.dbDir()).filePath(QStringLiteral("E%1/meta.json").arg(e)),
                            QStringLiteral(R"({"name":"E%1","dbs":[]})").arg(e).toUtf8());
            for (int f = 1; f <= c.files; ++f) {
                test::writeDb(QDir(databases.dbDir()).filePath(QStringLiteral("E%1/S%2.db").arg(e).arg(f)),
                              "CREATE TABLE meta (key, value);");
            }
        }
        ElectionStore store(databases);
        settle(store);
        // An election that arrived since: the recorded scan publishes a list of its own.
        test::writeFile(QDir(databases.dbDir()).filePath(QStringLiteral("New/meta.json")),
                        R"({"name":"New","dbs":[]})");
        FractionRecorder progress([&] { return store.libraryScanProgress().get(); });
        // Whether the list was already published while the bar said less than 1.
        std::optional<double> atPublish;
        reactive::ReactionHandle published = reactive::autorun([&] {
            (void)store.subItemsByElection().get();
            reactive::untracked([&] { atPublish = store.libraryScanProgress().peek(); });
        });
        QCoro::waitFor(store.refreshLocalDatabases());
        progress.expectFullRun(c.what);
        EXPECT_EQ(store.localElections().peek().size(), c.elections + 1);
        EXPECT_EQ(atPublish, 1.0) << "published before the bar reached its end";
    }
}

TEST_F(LibraryScanProgressTest, AnOvertakenScanReportsNoMore) {
    makeLibrary(60, 4);
    ElectionStore store(helper);
    settle(store);
    // A worker scan that ends before the next statement cannot be overtaken: try again until
    // one is caught running (the scan of 240 files nearly always is).
    bool caught = false;
    for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
        FractionRecorder progress([&] { return store.libraryScanProgress().get(); });
        QCoro::Task<> worker = store.refreshLocalDatabases();
        if (!store.libraryScanProgress().peek()) {
            QCoro::waitFor(std::move(worker));
            continue;
        }
        caught = true;
        EXPECT_EQ(store.libraryScanProgress().peek(), 0.0);
        // The immediate scan takes over: the worker's later reports and its end change nothing.
        store.loadLocalDatabases();
        EXPECT_FALSE(store.libraryScanProgress().peek().has_value());
        const std::size_t seenAtTakeover = progress.seen.size();
        QCoro::waitFor(std::move(worker));
        QTest::qWait(50);
        QCoreApplication::processEvents();
        EXPECT_EQ(progress.seen.size(), seenAtTakeover) << "the overtaken scan still reported";
        EXPECT_FALSE(store.libraryScanProgress().peek().has_value());
        EXPECT_EQ(store.localElections().peek().size(), 60);
    }
    EXPECT_TRUE(caught) << "no scan was still running after it started";
}

} // namespace
} // namespace ballotra
