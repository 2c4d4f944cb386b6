/*
 * Tests CustomLayerRepository on real SQLite files: the schema of a new file, round trips of
 * layers, groups and memberships, scoping by the state code in a file name, moving precincts
 * between groups, chunked writes, updates and cascading deletes, and files that must be moved
 * aside. Two tests use other processes: one holds locks on the file, and a child writer is killed
 * again and again to check that each assignment lands wholly or not at all. Checks read the file
 * through separate SQLiteCpp connections, so they see only committed rows.
 */
#include "repositories/custom_layer_repository.h"

#include "custom_layer_script.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <numeric>

namespace ballotra {
namespace {

// `count` consecutive ids starting at `from`: range(1000, 401) gives 1000..1400, and a count of 0
// gives an empty vector.
std::vector<qint64> range(qint64 from, qint64 count) {
    std::vector<qint64> ids(static_cast<std::size_t>(count));
    std::iota(ids.begin(), ids.end(), from);
    return ids;
}

// Every membership row as "group:precinct", sorted.
std::vector<std::pair<qint64, qint64>> memberships(const QString &path) {
    // A separate read-only connection sees only committed data. The ORDER BY makes the result
    // comparable with literal lists.
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement query(db, "SELECT group_id, precinct_id FROM group_cell_precincts ORDER BY group_id, precinct_id");
    std::vector<std::pair<qint64, qint64>> rows;
    while (query.executeStep()) {
        rows.emplace_back(query.getColumn(0).getInt64(), query.getColumn(1).getInt64());
    }
    return rows;
}

class CustomLayerRepositoryTest : public ::testing::Test {
protected:
    // Every open() makes a new repository on this same file; tests reset the previous one first
    // when they reopen it.
    QString path() const { return dir_.file(QStringLiteral("app/custom_layers.db")); }
    std::unique_ptr<CustomLayerRepository> open() { return CustomLayerRepository::open(path()); }

    test::TempDir dir_;
};

// A new file must carry user_version 1, WAL journaling, the three tables and the scope index.
// Membership rows use WITHOUT ROWID, and group_cells cascades deletes.
TEST_F(CustomLayerRepositoryTest, NewFileHasTheSchemaWalAndForeignKeys) {
    auto repository = open();
    EXPECT_FALSE(repository->movedAsideTo());
    SQLite::Database db(path().toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), 1);
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
    SQLite::Statement tables(db, "SELECT name, sql FROM sqlite_master ORDER BY name");
    std::map<std::string, std::string> sql;
    while (tables.executeStep()) {
        // Indexes SQLite creates on its own have NULL sql, stored here as an empty string.
        sql[tables.getColumn(0).getString()] = tables.getColumn(1).isNull() ? "" : tables.getColumn(1).getString();
    }
    ASSERT_TRUE(sql.count("custom_layers"));
    ASSERT_TRUE(sql.count("group_cells"));
    ASSERT_TRUE(sql.count("idx_custom_layers_scope"));
    ASSERT_TRUE(sql.count("group_cell_precincts"));
    EXPECT_NE(sql["group_cell_precincts"].find("WITHOUT ROWID"), std::string::npos);
    EXPECT_NE(sql["group_cells"].find("ON DELETE CASCADE"), std::string::npos);

    // Reopening a good file keeps it.
    const qint64 id = repository->insertLayer(QStringLiteral("E"), QStringLiteral("PA.db"), QStringLiteral("L"), 5);
    // The first repository is closed before reopening, so the second open finds the existing file
    // and does not move it aside.
    repository.reset();
    repository = open();
    EXPECT_FALSE(repository->movedAsideTo());
    ASSERT_EQ(repository->loadLayers(QStringLiteral("E"), QStringLiteral("PA.db")).size(), 1);
    EXPECT_EQ(repository->loadLayers(QStringLiteral("E"), QStringLiteral("PA.db")).first().id, id);
}

// Layers load ordered by their last argument (100, 200, 300 gives First, Second, Empty), not by
// insertion order. Groups load by sort order (A at 0 before B at 1), and colours keep all 32 bits,
// the top byte included.
TEST_F(CustomLayerRepositoryTest, RoundTripKeepsOrderColoursAndMembers) {
    auto repository = open();
    const QString e = QStringLiteral("Sample 2020");
    const qint64 second = repository->insertLayer(e, QStringLiteral("PA.db"), QStringLiteral("Second"), 200);
    const qint64 first = repository->insertLayer(e, QStringLiteral("PA.db"), QStringLiteral("First"), 100);
    const qint64 empty = repository->insertLayer(e, QStringLiteral("PA.db"), QStringLiteral("Empty"), 300);
    const qint64 b = repository->insertGroup(first, QStringLiteral("B"), 0xFFE53935, 1);
    const qint64 a = repository->insertGroup(first, QStringLiteral("A"), 0x80FFFFFF, 0);
    const qint64 c = repository->insertGroup(second, QStringLiteral("C"), 0xFF000000, 0);
    repository->assignPrecincts(first, a, PrecinctIdSet::of({30, 10, 20}));
    repository->assignPrecincts(second, c, PrecinctIdSet::of({10}));

    const QList<CustomLayer> layers = repository->loadLayers(e, QStringLiteral("PA.db"));
    ASSERT_EQ(layers.size(), 3);
    EXPECT_EQ(layers[0].id, first);
    EXPECT_EQ(layers[0].name, QStringLiteral("First"));
    EXPECT_EQ(layers[1].id, second);
    EXPECT_EQ(layers[2].id, empty);
    EXPECT_TRUE(layers[2].groups.isEmpty());
    ASSERT_EQ(layers[0].groups.size(), 2);
    EXPECT_EQ(layers[0].groups[0].id, a);
    EXPECT_EQ(layers[0].groups[0].color, 0x80FFFFFFu);
    EXPECT_EQ(layers[0].groups[1].id, b);
    EXPECT_EQ(layers[0].groups[1].color, 0xFFE53935u);
    EXPECT_TRUE(layers[0].groups[1].precinctIds.empty());
    std::vector<qint64> members = layers[0].groups[0].precinctIds.ids();
    // Sorted first, because the set's order is not what is being tested.
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<qint64>{10, 20, 30}));
    // The same precinct in a group of another layer stays.
    EXPECT_EQ(layers[1].groups[0].precinctIds.ids(), (std::vector<qint64>{10}));
}

// Layers match on election and on the state code in the file name, whatever its case or suffix:
// "pa-2020.db" and "PA-v2.db" both match PA, TX matches nothing, and National matches only the
// national layer.
TEST_F(CustomLayerRepositoryTest, ScopeFollowsTheStateCodeOfTheFileName) {
    auto repository = open();
    const QString e = QStringLiteral("E");
    repository->insertLayer(e, QStringLiteral("PA.db"), QStringLiteral("plain"), 1);
    repository->insertLayer(e, QStringLiteral("pa-2020.db"), QStringLiteral("dated"), 2);
    repository->insertLayer(e, QStringLiteral("OH.db"), QStringLiteral("other state"), 3);
    repository->insertLayer(QStringLiteral("F"), QStringLiteral("PA.db"), QStringLiteral("other election"), 4);
    repository->insertLayer(e, QStringLiteral("National.db"), QStringLiteral("national"), 5);

    struct Case {
        QString dbName;
        QStringList names;
    };
    const Case cases[] = {
        {QStringLiteral("PA.db"), {QStringLiteral("plain"), QStringLiteral("dated")}},
        {QStringLiteral("PA-v2.db"), {QStringLiteral("plain"), QStringLiteral("dated")}},
        {QStringLiteral("OH.db"), {QStringLiteral("other state")}},
        {QStringLiteral("TX.db"), {}},
        {QStringLiteral("National.db"), {QStringLiteral("national")}},
    };
    for (const Case &c : cases) {
        QStringList names;
        for (const CustomLayer &layer : repository->loadLayers(e, c.dbName)) {
            names << layer.name;
            EXPECT_EQ(layer.dbName, c.dbName) << "a layer carries the requested file name";
            EXPECT_EQ(layer.election, e);
        }
        EXPECT_EQ(names, c.names) << c.dbName.toStdString();
    }
}

// Assigning to g2 takes precinct 2 out of g1 in the same layer but not out of h in the other
// layer. Re-assigning a member keeps one row, and removing an absent id (99) is ignored.
TEST_F(CustomLayerRepositoryTest, AssigningMovesPrecinctsWithinTheLayerOnly) {
    auto repository = open();
    const qint64 layer = repository->insertLayer(QStringLiteral("E"), QStringLiteral("PA.db"), QStringLiteral("L"), 1);
    const qint64 other = repository->insertLayer(QStringLiteral("E"), QStringLiteral("PA.db"), QStringLiteral("M"), 2);
    const qint64 g1 = repository->insertGroup(layer, QStringLiteral("1"), 1, 0);
    const qint64 g2 = repository->insertGroup(layer, QStringLiteral("2"), 2, 1);
    const qint64 h = repository->insertGroup(other, QStringLiteral("h"), 3, 0);
    repository->assignPrecincts(layer, g1, PrecinctIdSet::of({1, 2, 3}));
    repository->assignPrecincts(other, h, PrecinctIdSet::of({2}));
    repository->assignPrecincts(layer, g2, PrecinctIdSet::of({2, 4}));
    repository->assignPrecincts(layer, g2, PrecinctIdSet::of({2})); // already there: one row stays
    using Rows = std::vector<std::pair<qint64, qint64>>;
    EXPECT_EQ(memberships(path()), (Rows{{g1, 1}, {g1, 3}, {g2, 2}, {g2, 4}, {h, 2}}));

    repository->removePrecincts(g2, PrecinctIdSet::of({4, 99}));
    EXPECT_EQ(memberships(path()), (Rows{{g1, 1}, {g1, 3}, {g2, 2}, {h, 2}}));
}

// chunks() splits a list into spans of at most 400 in list order: 401 gives 400 + 1, and 0 gives
// no span. The move of 401 ids afterwards spans two chunks but counts as one membership
// transaction.
TEST_F(CustomLayerRepositoryTest, LongListsAreWrittenInRunsOf400) {
    struct Case {
        qint64 count;
        std::vector<std::size_t> runs;
    };
    const Case cases[] = {{0, {}}, {1, {1}}, {400, {400}}, {401, {400, 1}}, {1200, {400, 400, 400}}};
    for (const Case &c : cases) {
        const std::vector<qint64> ids = range(1, c.count);
        std::vector<std::size_t> sizes;
        qint64 next = 1;
        for (const std::span<const qint64> run : CustomLayerRepository::chunks(ids)) {
            sizes.push_back(run.size());
            EXPECT_EQ(run.front(), next) << "runs keep the list order";
            next += static_cast<qint64>(run.size());
        }
        EXPECT_EQ(sizes, c.runs) << c.count;
    }

    // 401 precincts moved from one group to another: every one moves, in one transaction.
    auto repository = open();
    const qint64 layer = repository->insertLayer(QStringLiteral("E"), QStringLiteral("PA.db"), QStringLiteral("L"), 1);
    const qint64 g1 = repository->insertGroup(layer, QStringLiteral("1"), 1, 0);
    const qint64 g2 = repository->insertGroup(layer, QStringLiteral("2"), 2, 1);
    const std::vector<qint64> ids = range(1000, 401);
    repository->assignPrecincts(layer, g1, PrecinctIdSet(ids));
    const qint64 before = repository->membershipTransactions();
    repository->assignPrecincts(layer, g2, PrecinctIdSet(ids));
    EXPECT_EQ(repository->membershipTransactions(), before + 1);
    const auto rows = memberships(path());
    ASSERT_EQ(rows.size(), 401u);
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [&](const auto &row) { return row.first == g2; }));

    // Empty sets open no transaction.
    repository->assignPrecincts(layer, g1, PrecinctIdSet());
    repository->removePrecincts(g1, PrecinctIdSet());
    EXPECT_EQ(repository->membershipTransactions(), before + 1);
}

TEST_F(CustomLayerRepositoryTest, FailedAssignmentLeavesTheFileAsItWas) {
    auto repository = open();
    const qint64 layer = repository->insertLayer(QStringLiteral("E"), QStringLiteral("PA.db"), QStringLiteral("L"), 1);
    const qint64 g1 = repository->insertGroup(layer, QStringLiteral("1"), 1, 0);
    const qint64 g2 = repository->insertGroup(layer, QStringLiteral("2"), 2, 1);
    // With 900 ids the runs are 1–400, 401–800 and 801–900, so precinct 850 falls in the third.
    repository->assignPrecincts(layer, g1, PrecinctIdSet(range(1, 900)));
    const auto before = memberships(path());
    {
        // Fault injection: the insert of precinct 850 (third run) fails.
        SQLite::Database db(path().toStdString(), SQLite::OPEN_READWRITE);
        // The trigger is added through another connection, closed at the end of this block. The
        // whole move must roll back, so the first two runs leave nothing behind either.
        db.exec("CREATE TRIGGER refuse BEFORE INSERT ON group_cell_precincts WHEN NEW.precinct_id = 850 "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    EXPECT_THROW(repository->assignPrecincts(layer, g2, PrecinctIdSet(range(1, 900))), std::exception);
    EXPECT_EQ(memberships(path()), before);
    // Removing is not refused by the trigger: the file still works after the failed call.
    repository->removePrecincts(g1, PrecinctIdSet::of({1, 2}));
    EXPECT_EQ(memberships(path()).size(), before.size() - 2);
}

// updateGroup changes only the fields it is given: nullopt for both changes nothing, then the
// title alone, then the colour alone. Deleting a group removes its memberships,
// deleteLayersOfElection spares layers of election K, and deleteLayer also removes the layer's
// groups.
TEST_F(CustomLayerRepositoryTest, UpdatesAndCascadingDeletes) {
    auto repository = open();
    const QString e = QStringLiteral("E");
    const qint64 layer = repository->insertLayer(e, QStringLiteral("PA.db"), QStringLiteral("L"), 1);
    const qint64 kept = repository->insertLayer(QStringLiteral("K"), QStringLiteral("PA.db"), QStringLiteral("K"), 1);
    const qint64 g1 = repository->insertGroup(layer, QStringLiteral("one"), 1, 0);
    const qint64 g2 = repository->insertGroup(layer, QStringLiteral("two"), 2, 1);
    const qint64 k1 = repository->insertGroup(kept, QStringLiteral("k"), 2, 1);
    repository->assignPrecincts(layer, g1, PrecinctIdSet::of({1}));
    repository->assignPrecincts(layer, g2, PrecinctIdSet::of({2}));
    repository->assignPrecincts(kept, k1, PrecinctIdSet::of({3}));

    repository->updateGroup(g1, std::nullopt, std::nullopt);
    repository->updateGroup(g1, QStringLiteral("renamed"), std::nullopt);
    repository->updateGroup(g2, std::nullopt, 0xFF123456);
    repository->renameLayer(layer, QStringLiteral("Wards"));
    QList<CustomLayer> layers = repository->loadLayers(e, QStringLiteral("PA.db"));
    ASSERT_EQ(layers.size(), 1);
    EXPECT_EQ(layers[0].name, QStringLiteral("Wards"));
    EXPECT_EQ(layers[0].groups[0].title, QStringLiteral("renamed"));
    EXPECT_EQ(layers[0].groups[0].color, 1u);
    EXPECT_EQ(layers[0].groups[1].title, QStringLiteral("two"));
    EXPECT_EQ(layers[0].groups[1].color, 0xFF123456u);

    repository->deleteGroup(g1);
    using Rows = std::vector<std::pair<qint64, qint64>>;
    EXPECT_EQ(memberships(path()), (Rows{{g2, 2}, {k1, 3}}));
    repository->deleteLayersOfElection(e);
    EXPECT_EQ(memberships(path()), (Rows{{k1, 3}}));
    EXPECT_TRUE(repository->loadLayers(e, QStringLiteral("PA.db")).isEmpty());
    repository->deleteLayer(kept);
    EXPECT_TRUE(memberships(path()).empty());
    SQLite::Database db(path().toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM group_cells").getInt(), 0);
}

// A file we must not use is moved aside with its bytes intact, and a fresh one takes its place.
TEST_F(CustomLayerRepositoryTest, BrokenOrNewerFileIsMovedAsideNeverOverwritten) {
    struct Case {
        const char *name;
        std::function<void(const QString &)> make;
    };
    // The bytes are read before open(), so the moved-aside copy can be compared with them byte for
    // byte.
    const Case cases[] = {
        {"not a database",
         [](const QString &p) {
             QFile file(p);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(QByteArray(8192, 'x'));
         }},
        {"newer schema",
         [](const QString &p) {
             SQLite::Database db(p.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             // user_version 2 is above the 1 a new file gets, so the file counts as newer.
             db.exec("CREATE TABLE future (x); PRAGMA user_version = 2;");
         }},
        {"corrupt pages",
         [](const QString &p) {
             {
                 SQLite::Database db(p.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
                 db.exec("CREATE TABLE t (x TEXT); PRAGMA user_version = 1;");
                 // 200 rows of 400 hex characters spread over several pages, so pages 2 and 3
                 // exist to be damaged.
                 for (int i = 0; i < 200; ++i) {
                     db.exec("INSERT INTO t VALUES (hex(randomblob(200)))");
                 }
             }
             // The b-tree page headers of pages 2 and 3 overwritten.
             QFile file(p);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // Offsets 4096 and 8192 are the starts of pages 2 and 3 at SQLite's default page size
             // of 4096 bytes.
             file.seek(4096);
             file.write(QByteArray(16, '\x07'));
             file.seek(8192);
             file.write(QByteArray(16, '\x07'));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const QString p = dir.file(QStringLiteral("custom_layers.db"));
        c.make(p);
        QFile original(p);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        const QByteArray bytes = original.readAll();
        original.close();

        auto repository = CustomLayerRepository::open(p);
        ASSERT_TRUE(repository->movedAsideTo());
        // The moved file keeps the original path and adds ".broken-" and a suffix.
        EXPECT_TRUE(repository->movedAsideTo()->startsWith(p + QStringLiteral(".broken-")));
        QFile moved(*repository->movedAsideTo());
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
        EXPECT_EQ(moved.readAll(), bytes);
        // The fresh file works.
        const qint64 id = repository->insertLayer(QStringLiteral("E"), QStringLiteral("PA.db"), QStringLiteral("L"), 1);
        EXPECT_EQ(repository->loadLayers(QStringLiteral("E"), QStringLiteral("PA.db")).first().id, id);
    }
}


// A file another process holds is busy, not broken: opening it either works (a running copy of
// ours writing through the log never keeps readers out) or fails as busy, and it is never set
// aside while the other process still writes to it.
TEST_F(CustomLayerRepositoryTest, AFileHeldByAnotherProcessIsNeverSetAside) {
    // One layer with one group is committed and the repository closed before any holder starts;
    // after every case exactly that layer and group must remain.
    qint64 layerId = 0;
    {
        auto repository = open();
        layerId = repository->insertLayer(QStringLiteral("E"), QStringLiteral("PA.db"), QStringLiteral("Kept"), 1);
        repository->insertGroup(layerId, QStringLiteral("G"), 0xff112233, 0);
    }
    struct Case {
        const char *name;
        const char *statements; // run by the other process, which then holds its lock
        bool opens;
    };
    // A WAL writer leaves readers free, so the open must work. Exclusive locking mode, or a
    // rollback journal under an exclusive transaction, keeps readers out, so the open must fail as
    // busy.
    const Case cases[] = {
        {"a running copy writing through the log", "BEGIN IMMEDIATE; INSERT INTO custom_layers "
                                                   "(election, db_name, name, created_at) VALUES ('E', 'PA.db', 'x', 2)",
         true},
        {"a program in exclusive locking mode",
         "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE custom_layers SET name = name", false},
        {"a program that turned the log off",
         "PRAGMA journal_mode = DELETE; BEGIN EXCLUSIVE; UPDATE custom_layers SET name = name", false},
    };
    // The holder prints "held" once it has its lock, and lets go when its input closes.
    const QString holder = QStringLiteral(R"(import sqlite3, sys
c = sqlite3.connect(sys.argv[1], isolation_level=None)
for s in sys.argv[2].split(';'):
    c.execute(s).fetchall()
print('held', flush=True)
sys.stdin.read()
c.execute('ROLLBACK')
c.execute('PRAGMA journal_mode = WAL')
)");
    // A short busy timeout makes the refused opens fail quickly; Restore's destructor puts 5000
    // back even when an ASSERT leaves the test early.
    CustomLayerRepository::setBusyTimeout(200);
    const struct Restore {
        ~Restore() { CustomLayerRepository::setBusyTimeout(5000); }
    } restore;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess other;
        other.start(QStringLiteral("python3"), {QStringLiteral("-c"), holder, path(), QString::fromUtf8(c.statements)});
        ASSERT_TRUE(other.waitForStarted(10000)) << other.errorString().toStdString();
        // Waiting for "held" makes sure the lock is taken before the repository tries to open the
        // file.
        ASSERT_TRUE(other.waitForReadyRead(10000)) << other.readAllStandardError().toStdString();
        ASSERT_EQ(other.readAllStandardOutput().trimmed(), QByteArray("held"));

        try {
            auto repository = open();
            EXPECT_TRUE(c.opens) << "opened a file another process holds exclusively";
            EXPECT_FALSE(repository->movedAsideTo()) << repository->movedAsideTo()->toStdString();
            EXPECT_EQ(repository->loadLayers(QStringLiteral("E"), QStringLiteral("PA.db")).size(), 1);
        } catch (const SQLite::Exception &error) {
            EXPECT_FALSE(c.opens) << error.what();
            // Masking with 0xFF keeps SQLite's primary result code, so extended busy codes also
            // compare equal to SQLITE_BUSY.
            EXPECT_EQ(error.getErrorCode() & 0xFF, SQLITE_BUSY) << error.what();
        }
        // Closing its input lets the holder roll back, switch back to WAL, and exit with code 0.
        other.closeWriteChannel();
        ASSERT_TRUE(other.waitForFinished(10000));
        EXPECT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();

        // No case may leave a ".broken-" file beside the database.
        EXPECT_TRUE(QDir(QFileInfo(path()).absolutePath())
                        .entryList({QStringLiteral("*.broken-*")}, QDir::Files)
                        .isEmpty());
        auto after = open();
        EXPECT_FALSE(after->movedAsideTo());
        const QList<CustomLayer> layers = after->loadLayers(QStringLiteral("E"), QStringLiteral("PA.db"));
        ASSERT_EQ(layers.size(), 1);
        EXPECT_EQ(layers.first().id, layerId);
        EXPECT_EQ(layers.first().groups.size(), 1);
    }
}
// A child process applies the scripted assignments and is killed with SIGKILL at random moments.
// After every kill the file is sound, every assignment it reported done is there, and the one
// that was running is either wholly there or not at all.
TEST(CustomLayerCrashTest, KilledWriterLeavesWholeAssignments) {
    test::TempDir dir;
    const QString p = dir.file(QStringLiteral("custom_layers.db"));
    constexpr int kKills = 200;
    QElapsedTimer clock;
    clock.start();
    // Steps known to be committed, passed to each child as its first step so it resumes where the
    // file stands.
    qint64 applied = 0;
    // Expected state: precinct id to group index after `applied` steps.
    QHash<qint64, int> model;
    int kills = 0;
    int midStep = 0;
    QRandomGenerator random(20260101);
    while (kills < kKills) {
        ASSERT_LT(clock.elapsed(), 600'000) << "crash loop took too long after " << kills << " kills";
        QProcess child;
        child.start(QStringLiteral(BALLOTRA_CRASH_CHILD), {p, QString::number(applied)});
        ASSERT_TRUE(child.waitForStarted(30'000));
        // Most kills land while it writes (after its first report); one in five at any moment
        // of its start, opening and creating the file included.
        if (random.bounded(5) != 0) {
            child.waitForReadyRead(30'000);
        }
        // A further random delay of up to 30 ms before the kill.
        QThread::usleep(random.bounded(0, 30'000));
        child.kill();
        ASSERT_TRUE(child.waitForFinished(30'000));
        ++kills;
        if (!QFile::exists(p)) {
            continue; // killed before it created the file
        }
        // One past the highest step the child reported done; every step below it is committed and
        // is added to the model.
        qint64 reported = applied;
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith("done ")) {
                reported = std::max(reported, line.mid(5).toLongLong() + 1);
            }
        }
        for (; applied < reported; ++applied) {
            test::applyScriptStep(model, applied);
        }

        SQLite::Database db(p.toStdString(), SQLite::OPEN_READWRITE);
        // Integrity and foreign key checks run before the contents are compared.
        ASSERT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok") << "after kill " << kills;
        SQLite::Statement fk(db, "PRAGMA foreign_key_check");
        ASSERT_FALSE(fk.executeStep()) << "after kill " << kills;

        // Group index by id (groups are created in order).
        QHash<qint64, int> groupIndex;
        // Group ids map to positions 0, 1, … in sort order, the indices the script uses.
        SQLite::Statement groups(db, "SELECT id FROM group_cells ORDER BY sort_order, id");
        while (groups.executeStep()) {
            groupIndex.insert(groups.getColumn(0).getInt64(), static_cast<int>(groupIndex.size()));
        }
        QHash<qint64, int> stored;
        SQLite::Statement rows(db, "SELECT group_id, precinct_id FROM group_cell_precincts");
        while (rows.executeStep()) {
            ASSERT_FALSE(stored.contains(rows.getColumn(1).getInt64())) << "a precinct in two groups of one layer";
            stored.insert(rows.getColumn(1).getInt64(), groupIndex.value(rows.getColumn(0).getInt64(), -1));
        }
        // Matching the model means no step was running when the kill came.
        if (stored == model) {
            continue;
        }
        // Otherwise the running step committed before it was reported: the file must equal the
        // model plus exactly that step, which is then counted as applied and as a kill between
        // commit and report.
        QHash<qint64, int> next = model;
        test::applyScriptStep(next, applied);
        ASSERT_EQ(stored, next) << "after kill " << kills << ": step " << applied
                                << " is partly applied, or a step reported done is missing";
        model = std::move(next);
        ++applied;
        ++midStep;
    }
    std::printf("[ crash test ] %d kills, %lld assignments survived, %d kills between commit and report, %.1f s\n",
                kills, static_cast<long long>(applied), midStep, static_cast<double>(clock.elapsed()) / 1000.0);
    EXPECT_GT(applied, 0) << "the child never got to write";
}

} // namespace
} // namespace ballotra
