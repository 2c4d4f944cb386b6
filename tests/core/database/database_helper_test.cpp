/*
 * Google Test cases for DatabaseHelper, each run against a fresh temporary folder that holds an
 * application folder and a resources folder. The first group pins down how elections are listed
 * from the Databases folder and how built-in resource files are copied in without overwriting. It
 * also shows how deleted built-in files are recorded so that they stay deleted until restored. The
 * later cases cover the connection cache: national, state and single comparison connections, and
 * which calls close them. The last cases check that names with path parts are refused and that
 * connections are read-only and defensive.
 */
#include "core/database/database_error.h"
#include "core/database/database_helper.h"
#include "core/database/sqlite_fixture.h"
#include "support/temp_dir.h"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace ballotra {
namespace {

using test::LogCapture;
using test::readFile;
using test::writeDb;
using test::writeFile;

// A national database whose one row points California at CA.db, built on the shared
// `test::kStatesTable` definition.
const std::string kNationalSql = std::string(test::kStatesTable) +
                                 "INSERT INTO states (id, name, db_name) VALUES (6, 'California', 'CA.db');";
// The smallest state database: a meta table whose `state_name` row `readStateDbMeta` can return.
const std::string kStateSql = "CREATE TABLE meta (key TEXT, value TEXT);"
                              "INSERT INTO meta VALUES ('state_name', 'California');";

// Each test gets its own TempDir. `helper` is declared after `temp` and members are initialized in
// declaration order, so both of its folders lie inside the temporary folder.
class DatabaseHelperTest : public ::testing::Test {
protected:
    test::TempDir temp;
    DatabaseHelper helper{DatabaseHelper::Options{temp.file(QStringLiteral("Ballotra")),
                                                  temp.file(QStringLiteral("resources"))}};

    QString dbPath(const QString &relative) const { return QDir(helper.dbDir()).filePath(relative); }
    QString resourcePath(const QString &relative) const { return temp.file(QStringLiteral("resources/") + relative); }
    // Every election made here gets National.db, and each file named in `stateFiles` gets the same
    // meta table from `kStateSql`.
    void makeElection(const QString &election, const QStringList &stateFiles = {}) {
        writeDb(dbPath(election + QStringLiteral("/National.db")), kNationalSql);
        for (const QString &file : stateFiles) {
            writeDb(dbPath(election + QLatin1Char('/') + file), kStateSql);
        }
    }
};

TEST_F(DatabaseHelperTest, FoldersLieUnderTheApplicationFolder) {
    const QString app = temp.file(QStringLiteral("Ballotra"));
    EXPECT_EQ(helper.dbDir(), QDir::toNativeSeparators(app + QStringLiteral("/Databases")));
    // Nothing but the constructor has run, so building the helper is what creates the Databases
    // folder.
    EXPECT_TRUE(QFileInfo(helper.dbDir()).isDir());
    EXPECT_EQ(helper.customLayerDbPath(), QDir::toNativeSeparators(app + QStringLiteral("/custom_layers.db")));
}

TEST_F(DatabaseHelperTest, LocalElectionsFollowThePresenceRules) {
    writeFile(dbPath(QStringLiteral("meta only/meta.json")), "{}");
    writeFile(dbPath(QStringLiteral("partial/National.db")), "x");
    writeFile(dbPath(QStringLiteral("partial/National.db.tmp")), "x");
    writeFile(dbPath(QStringLiteral("partial with meta/National.db.tmp")), "x");
    writeFile(dbPath(QStringLiteral("partial with meta/meta.json")), "{}");
    writeFile(dbPath(QStringLiteral("complete/National.db")), "x");
    writeFile(dbPath(QStringLiteral("states only/CA.db")), "x");
    QDir().mkpath(dbPath(QStringLiteral("empty")));
    QDir().mkpath(dbPath(QStringLiteral("meta is a folder/meta.json")));
    writeFile(dbPath(QStringLiteral("Zeta/meta.json")), "{}");
    writeFile(dbPath(QStringLiteral("loose file.db")), "x");

    // Only folders with a meta.json file, or with National.db and no pending National.db.tmp, are
    // elections. The expected order puts "Zeta" before "complete", a case-sensitive sort with
    // capitals first. A meta.json folder, a lone state file, an empty folder and a loose file are
    // all left out.
    EXPECT_EQ(helper.ensureDefaultAndListDatabases(),
              (QStringList{QStringLiteral("Zeta"), QStringLiteral("complete"), QStringLiteral("meta only"),
                           QStringLiteral("partial with meta")}));

    // `hasNationalDb` is false for "partial" because its National.db.tmp marks an unfinished
    // download, and a meta.json alone does not count either.
    EXPECT_TRUE(helper.hasNationalDb(QStringLiteral("complete")));
    EXPECT_FALSE(helper.hasNationalDb(QStringLiteral("partial")));
    EXPECT_FALSE(helper.hasNationalDb(QStringLiteral("meta only")));
    EXPECT_FALSE(helper.hasNationalDb(QStringLiteral("missing")));
}

TEST_F(DatabaseHelperTest, DownloadedDatabasesSkipPartialFilesAndOtherExtensions) {
    for (const char *name : {"CA.db", "CA.db.tmp", "National.db", "notes.DB", "b.db", "TX.db", "TX.db.update",
                             "versions.json", "NV.db.tmp"}) {
        writeFile(dbPath(QStringLiteral("2024/") + QString::fromLatin1(name)), "x");
    }
    QDir().mkpath(dbPath(QStringLiteral("2024/folder.db")));
    // Only files ending exactly in ".db" are kept, and the list is sorted case-sensitively. CA.db
    // is dropped because CA.db.tmp sits beside it, while TX.db.update does not hide TX.db.
    // "notes.DB" and the folder named folder.db are excluded.
    EXPECT_EQ(helper.getDownloadedDbNames(QStringLiteral("2024")),
              (QStringList{QStringLiteral("National.db"), QStringLiteral("TX.db"), QStringLiteral("b.db")}));
    // An election folder that does not exist gives an empty list rather than an error.
    EXPECT_EQ(helper.getDownloadedDbNames(QStringLiteral("missing")), QStringList());
}

TEST_F(DatabaseHelperTest, ResourceKeysMapIntoTheDatabasesFolder) {
    struct Case {
        const char *key;
        std::optional<QString> target;
    } const cases[] = {
        {"assets/db/2020/National.db", QDir::toNativeSeparators(QStringLiteral("2020/National.db"))},
        {"assets/db/2020/CA.db", QDir::toNativeSeparators(QStringLiteral("2020/CA.db"))},
        {"assets/db/readme.txt", QStringLiteral("readme.txt")},
        {"assets/db/", std::nullopt},
        {"assets/db/2020/", std::nullopt},
        {"assets/help/help.md", std::nullopt},
        {"assets/dbx/2020/National.db", std::nullopt},
        {"assets/db/../escape.db", std::nullopt},
        {"assets/db/2020/../../escape.db", std::nullopt},
        {"assets/db//National.db", std::nullopt},
    };
    // Only keys under "assets/db/" that name a file map to a target: the prefix is stripped and
    // the rest is given in native separators. Keys that are the bare folder, end in a slash, climb
    // out with "..", contain an empty segment or use a lookalike prefix give nullopt.
    for (const Case &c : cases) {
        EXPECT_EQ(DatabaseHelper::resourceTargetFor(QString::fromLatin1(c.key)), c.target) << c.key;
    }
}

TEST_F(DatabaseHelperTest, ResourceCopyNeverOverwritesAnExistingFile) {
    writeFile(resourcePath(QStringLiteral("2020/National.db")), "built-in national");
    writeFile(resourcePath(QStringLiteral("2020/CA.db")), "built-in CA");
    writeFile(resourcePath(QStringLiteral("2016/National.db")), "built-in 2016");
    writeFile(dbPath(QStringLiteral("2020/CA.db")), "user's CA");

    // The listing copies each resource file whose target is absent, so the user's 2020/CA.db
    // survives.
    const QStringList elections = helper.ensureDefaultAndListDatabases();

    // Elections created by the copy during this same call are already in the result, sorted.
    EXPECT_EQ(elections, (QStringList{QStringLiteral("2016"), QStringLiteral("2020")}));
    EXPECT_EQ(readFile(dbPath(QStringLiteral("2020/National.db"))), "built-in national");
    EXPECT_EQ(readFile(dbPath(QStringLiteral("2016/National.db"))), "built-in 2016");
    EXPECT_EQ(readFile(dbPath(QStringLiteral("2020/CA.db"))), "user's CA");

    // A deleted built-in election comes back on the next listing; a changed one is kept.
    QDir(dbPath(QStringLiteral("2016"))).removeRecursively();
    writeFile(dbPath(QStringLiteral("2020/National.db")), "user's national");
    helper.ensureDefaultAndListDatabases();
    EXPECT_EQ(readFile(dbPath(QStringLiteral("2016/National.db"))), "built-in 2016");
    EXPECT_EQ(readFile(dbPath(QStringLiteral("2020/National.db"))), "user's national");
}

TEST_F(DatabaseHelperTest, AFailedResourceCopyStopsAndIsLogged) {
    writeFile(resourcePath(QStringLiteral("2020/National.db")), "2020");
    writeFile(resourcePath(QStringLiteral("2024/National.db")), "2024");
    // A file where the 2020 folder should go makes the first copy fail.
    writeFile(dbPath(QStringLiteral("2020")), "in the way");

    LogCapture log;
    const QStringList elections = helper.ensureDefaultAndListDatabases();

    // The test expects the 2024 copy never to happen, so the copy is attempted in an order that
    // reaches 2020 first, and the failure stops the remaining copies.
    EXPECT_TRUE(log.has(QStringLiteral("Error copying assets: "))) << log.dump();
    EXPECT_FALSE(QFileInfo::exists(dbPath(QStringLiteral("2024/National.db"))));
    // "2020" is a plain file, not a folder, so nothing qualifies as an election.
    EXPECT_EQ(elections, QStringList());
}

// Built-in files the user deleted through the program stay deleted until restored.
class RemovedSamplesTest : public DatabaseHelperTest {
protected:
    // Six built-in files, each holding text that names it, are copied into Databases by one
    // listing before every test.
    void SetUp() override {
        for (const char *file : {"Sample 2020/National.db", "Sample 2020/PA.db", "Sample 2020/IA.db",
                                 "Sample 2020/meta.json", "Sample 2016/National.db", "Sample 2016/meta.json"}) {
            writeFile(resourcePath(QString::fromUtf8(file)), QByteArray("built-in ") + file);
        }
        helper.ensureDefaultAndListDatabases();
    }
    // The record of removed built-in files lives inside the Databases folder under
    // `kRemovedSamplesFile`.
    QString record() const { return dbPath(DatabaseHelper::kRemovedSamplesFile); }
    bool present(const char *relative) const { return QFileInfo::exists(dbPath(QString::fromUtf8(relative))); }
};

TEST_F(RemovedSamplesTest, ADeletedBuiltInDatabaseIsNotCopiedAgain) {
    struct Case {
        const char *what;
        QString election;
        QString file; // empty: the whole election folder
        QStringList recorded;
    } const cases[] = {
        {"one state database", QStringLiteral("Sample 2020"), QStringLiteral("PA.db"),
         {QStringLiteral("Sample 2020/PA.db")}},
        {"the national database", QStringLiteral("Sample 2020"), QStringLiteral("National.db"),
         {QStringLiteral("Sample 2020/National.db")}},
        {"the whole election", QStringLiteral("Sample 2016"), QString(),
         {QStringLiteral("Sample 2016/National.db"), QStringLiteral("Sample 2016/meta.json")}},
        {"a file that is not built in", QStringLiteral("Sample 2020"), QStringLiteral("user.db"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(record());
        helper.ensureDefaultAndListDatabases();
        // An empty `file` records every built-in file of the election; a file that is not built in
        // records nothing, so no record file is written.
        helper.recordRemovedSamples(c.election, c.file);
        // The record is written before the delete: it exists while the files still do.
        EXPECT_EQ(QFileInfo::exists(record()), !c.recorded.isEmpty());
        EXPECT_EQ(helper.removedSamples(), c.recorded);
        if (c.file.isEmpty()) {
            helper.deleteElectionFolder(c.election);
        } else {
            QFile::remove(dbPath(c.election + QLatin1Char('/') + c.file));
        }
        const QStringList elections = helper.ensureDefaultAndListDatabases();
        for (const QString &relative : c.recorded) {
            EXPECT_FALSE(QFileInfo::exists(dbPath(relative))) << relative.toStdString();
        }
        // "Sample 2016" drops out of the listing only in the whole-election case, which shows that
        // its recorded files were not copied back.
        EXPECT_EQ(elections.contains(QStringLiteral("Sample 2016")), !c.file.isEmpty());
        // Restoring clears the record, so the next case's listing can copy everything back.
        helper.restoreResourceDatabases();
    }
}

TEST_F(RemovedSamplesTest, DeletingTheLastDatabaseOfAFolderRecordsTheWholeElection) {
    helper.recordRemovedSamples(QStringLiteral("Sample 2020"), QStringLiteral("PA.db"));
    QFile::remove(dbPath(QStringLiteral("Sample 2020/PA.db")));
    helper.recordRemovedSamples(QStringLiteral("Sample 2020"), QStringLiteral("IA.db"));
    QFile::remove(dbPath(QStringLiteral("Sample 2020/IA.db")));
    helper.recordRemovedSamples(QStringLiteral("Sample 2020"), QStringLiteral("National.db"));
    // The store removes the folder, meta.json with it, once no database is left.
    helper.deleteElectionFolder(QStringLiteral("Sample 2020"));

    // meta.json is built in and was never named to `recordRemovedSamples`, yet the listing does
    // not copy it back.
    EXPECT_EQ(helper.ensureDefaultAndListDatabases(), QStringList{QStringLiteral("Sample 2016")})
        << "meta.json alone must not bring the election back";
    // Deleting the folder after its last database was recorded also recorded the meta.json that
    // was removed with it.
    EXPECT_TRUE(helper.removedSamples().contains(QStringLiteral("Sample 2020/meta.json")));
}

TEST_F(RemovedSamplesTest, RestoringForgetsTheRecordAndCopiesOnlyWhatIsMissing) {
    helper.recordRemovedSamples(QStringLiteral("Sample 2020"), QStringLiteral("PA.db"));
    QFile::remove(dbPath(QStringLiteral("Sample 2020/PA.db")));
    writeFile(dbPath(QStringLiteral("Sample 2020/IA.db")), "user's IA");

    // Only PA.db was both recorded and missing; IA.db exists as the user's own file and is not
    // touched.
    const QStringList restored = helper.restoreResourceDatabases();

    EXPECT_EQ(restored, QStringList{QStringLiteral("Sample 2020/PA.db")});
    // A restore removes the record file rather than leaving an empty one.
    EXPECT_FALSE(QFileInfo::exists(record()));
    EXPECT_EQ(readFile(dbPath(QStringLiteral("Sample 2020/PA.db"))), "built-in Sample 2020/PA.db");
    EXPECT_EQ(readFile(dbPath(QStringLiteral("Sample 2020/IA.db"))), "user's IA");
    // A second restore copies nothing, because the first one left no recorded file missing.
    EXPECT_TRUE(helper.restoreResourceDatabases().isEmpty()) << "nothing left to restore";
}

TEST_F(RemovedSamplesTest, ABadRecordNeverBringsBackADeletedFile) {
    const struct {
        const char *what;
        QByteArray content;
    } cases[] = {
        {"not JSON", "{{{ not json"},
        {"not a list", R"({"Sample 2020/PA.db": true})"},
        {"an entry that is not a text", R"(["Sample 2020/PA.db", 7])"},
        {"empty file", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Restoring first removes any earlier record and brings PA.db back, so each case starts
        // from the same state before PA.db is deleted again.
        helper.restoreResourceDatabases();
        QFile::remove(dbPath(QStringLiteral("Sample 2020/PA.db")));
        writeFile(record(), c.content);

        LogCapture log;
        // Whatever the bad content, the listing neither throws nor copies the deleted PA.db back,
        // and it logs the read error.
        EXPECT_NO_THROW(helper.ensureDefaultAndListDatabases());
        EXPECT_FALSE(present("Sample 2020/PA.db"));
        EXPECT_TRUE(log.has(QStringLiteral("Error reading "))) << log.dump();
        bool readable = true;
        // An unreadable record reads as an empty list, with `readable` set to false through the
        // out-parameter.
        EXPECT_TRUE(helper.removedSamples(&readable).isEmpty());
        EXPECT_FALSE(readable);

        // Recording over a bad record keeps every missing built-in file recorded.
        helper.recordRemovedSamples(QStringLiteral("Sample 2020"), QStringLiteral("IA.db"));
        QFile::remove(dbPath(QStringLiteral("Sample 2020/IA.db")));
        // Recording over the bad record writes a fresh, readable one that holds PA.db, already
        // missing, as well as the newly named IA.db.
        EXPECT_EQ(helper.removedSamples(&readable),
                  (QStringList{QStringLiteral("Sample 2020/PA.db"), QStringLiteral("Sample 2020/IA.db")}));
        EXPECT_TRUE(readable);
        helper.ensureDefaultAndListDatabases();
        EXPECT_FALSE(present("Sample 2020/PA.db"));
        EXPECT_FALSE(present("Sample 2020/IA.db"));
        // Sample 2016 is untouched by any of this.
        EXPECT_TRUE(present("Sample 2016/National.db"));
    }
}

TEST_F(RemovedSamplesTest, AnUnwritableRecordFailsBeforeAnythingIsDeleted) {
    // A folder where the record should go makes the write fail.
    QDir().mkpath(record());
    // The failed write throws DatabaseError, and PA.db is still there because the test deletes
    // files only after recording succeeds.
    EXPECT_THROW(helper.recordRemovedSamples(QStringLiteral("Sample 2020"), QStringLiteral("PA.db")), DatabaseError);
    EXPECT_TRUE(present("Sample 2020/PA.db"));
}

TEST_F(DatabaseHelperTest, OpeningTheSameElectionTwiceReusesItsConnection) {
    makeElection(QStringLiteral("2020"));
    const DbConnectionPtr first = helper.openElection(QStringLiteral("2020"));
    ASSERT_TRUE(first);
    // A second open of the current election returns the very same connection object, not just an
    // equal one.
    const DbConnectionPtr second = helper.openElection(QStringLiteral("2020"));
    EXPECT_EQ(first, second);
    EXPECT_TRUE(first->isOpen());
    // `nationalDb` and `currentElection` reflect the election just opened.
    EXPECT_EQ(helper.nationalDb(), first);
    EXPECT_EQ(helper.currentElection(), QStringLiteral("2020"));
}

TEST_F(DatabaseHelperTest, OpeningAnElectionWithoutNationalDatabaseClosesThePreviousOne) {
    makeElection(QStringLiteral("2020"), {QStringLiteral("CA.db")});
    writeDb(dbPath(QStringLiteral("2024/TX.db")), kStateSql);
    const DbConnectionPtr national = helper.openElection(QStringLiteral("2020"));
    const DbConnectionPtr state = helper.getStateDb(QStringLiteral("CA.db"));
    const DbConnectionPtr comparison =
        helper.getComparisonStateDb(QStringLiteral("2020"), QStringLiteral("CA.db"));
    ASSERT_TRUE(national && state && comparison);

    LogCapture log;
    // An election without National.db gives nullptr, logs exactly this line and still becomes the
    // current election. The national, state and comparison connections of the previous election
    // are all closed.
    EXPECT_EQ(helper.openElection(QStringLiteral("2024")), nullptr);

    EXPECT_TRUE(log.lines().contains(QStringLiteral("National.db not downloaded for 2024"))) << log.dump();
    EXPECT_FALSE(national->isOpen());
    EXPECT_FALSE(state->isOpen());
    EXPECT_FALSE(comparison->isOpen());
    EXPECT_EQ(helper.currentElection(), QStringLiteral("2024"));
    EXPECT_FALSE(helper.isNationalDbOpen());

    // Without its national database the election's state files still open...
    const DbConnectionPtr texas = helper.getStateDb(QStringLiteral("TX.db"));
    ASSERT_TRUE(texas);
    // ...and asking for the same election again closes nothing.
    EXPECT_EQ(helper.openElection(QStringLiteral("2024")), nullptr);
    EXPECT_TRUE(texas->isOpen());
    EXPECT_EQ(helper.getStateDb(QStringLiteral("TX.db")), texas);
}

TEST_F(DatabaseHelperTest, OpeningAnElectionCopiesAMissingBuiltInNationalDatabase) {
    const QString source = resourcePath(QStringLiteral("2020/National.db"));
    writeDb(source, kNationalSql);
    // The copy is byte-identical to the resource, and it happens inside `openElection` without a
    // listing first.
    const DbConnectionPtr national = helper.openElection(QStringLiteral("2020"));
    ASSERT_TRUE(national);
    EXPECT_EQ(readFile(dbPath(QStringLiteral("2020/National.db"))), readFile(source));
}

TEST_F(DatabaseHelperTest, StateErrorsWithoutAnOpenElection) {
    // Without an open election, the national and state calls throw DatabaseError, each with its
    // own message.
    try {
        helper.nationalDb();
        FAIL() << "nationalDb without an election";
    } catch (const DatabaseError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("No election database is currently open. Call openElection first."));
    }
    try {
        helper.getStateDb(QStringLiteral("CA.db"));
        FAIL() << "getStateDb without an election";
    } catch (const DatabaseError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("No election is currently open. Call openElection first."));
    }
}

TEST_F(DatabaseHelperTest, StateConnectionsAreCachedUntilTheElectionCloses) {
    makeElection(QStringLiteral("2020"), {QStringLiteral("CA.db"), QStringLiteral("TX.db")});
    const DbConnectionPtr national = helper.openElection(QStringLiteral("2020"));
    const DbConnectionPtr ca = helper.getStateDb(QStringLiteral("CA.db"));
    // Repeated requests for one file return the cached connection; different files get different
    // connections.
    EXPECT_EQ(helper.getStateDb(QStringLiteral("CA.db")), ca);
    const DbConnectionPtr tx = helper.getStateDb(QStringLiteral("TX.db"));
    EXPECT_NE(ca, tx);
    EXPECT_EQ(helper.openStateDbNames(), (QStringList{QStringLiteral("CA.db"), QStringLiteral("TX.db")}));

    // Closing clears the current election and empties the state cache besides closing the national
    // connection.
    helper.closeCurrentElection();

    EXPECT_FALSE(national->isOpen());
    EXPECT_FALSE(ca->isOpen());
    EXPECT_FALSE(tx->isOpen());
    EXPECT_EQ(helper.currentElection(), std::nullopt);
    EXPECT_EQ(helper.openStateDbNames(), QStringList());
    // A closed connection refuses use instead of crashing.
    EXPECT_THROW(ca->use(), DatabaseError);
    // After the close, asking for a state file throws, as it does before any election is opened.
    EXPECT_THROW(helper.getStateDb(QStringLiteral("CA.db")), DatabaseError);
}

TEST_F(DatabaseHelperTest, AMissingStateFileFailsInSqlite) {
    makeElection(QStringLiteral("2020"));
    helper.openElection(QStringLiteral("2020"));
    // A missing state file surfaces as SQLite::Exception rather than DatabaseError, and the failed
    // open leaves no empty NV.db behind.
    EXPECT_THROW(helper.getStateDb(QStringLiteral("NV.db")), SQLite::Exception);
    EXPECT_FALSE(QFileInfo::exists(dbPath(QStringLiteral("2020/NV.db"))));
}

TEST_F(DatabaseHelperTest, OnlyOneComparisonConnectionStaysOpen) {
    makeElection(QStringLiteral("2016"), {QStringLiteral("CA.db")});
    makeElection(QStringLiteral("2020"), {QStringLiteral("CA.db")});
    const DbConnectionPtr first = helper.getComparisonStateDb(QStringLiteral("2016"), QStringLiteral("CA.db"));
    ASSERT_TRUE(first);
    // The same election and file give back the open comparison connection.
    EXPECT_EQ(helper.getComparisonStateDb(QStringLiteral("2016"), QStringLiteral("CA.db")), first);

    const DbConnectionPtr second = helper.getComparisonStateDb(QStringLiteral("2020"), QStringLiteral("CA.db"));
    ASSERT_TRUE(second);
    // A comparison for another file closes the previous comparison, so at most one is open.
    EXPECT_FALSE(first->isOpen());
    // The comparison key is the election and file joined as a native relative path.
    EXPECT_EQ(helper.comparisonKey(), QDir::toNativeSeparators(QStringLiteral("2020/CA.db")));

    // A missing file gives none and leaves the open comparison alone.
    EXPECT_EQ(helper.getComparisonStateDb(QStringLiteral("2016"), QStringLiteral("TX.db")), nullptr);
    EXPECT_TRUE(second->isOpen());

    // Going back to 2016/CA.db opens a new connection and closes the 2020 one.
    const DbConnectionPtr again = helper.getComparisonStateDb(QStringLiteral("2016"), QStringLiteral("CA.db"));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isOpen());
    EXPECT_FALSE(second->isOpen());
}

TEST_F(DatabaseHelperTest, ReleasingAFileOfAnotherElectionLeavesTheStateConnections) {
    makeElection(QStringLiteral("2016"), {QStringLiteral("CA.db")});
    makeElection(QStringLiteral("2020"), {QStringLiteral("CA.db")});
    helper.openElection(QStringLiteral("2020"));
    const DbConnectionPtr current = helper.getStateDb(QStringLiteral("CA.db"));
    const DbConnectionPtr other = helper.getComparisonStateDb(QStringLiteral("2016"), QStringLiteral("CA.db"));

    // Releasing a file of another election closes only the comparison connection to that exact
    // file.
    helper.releaseDb(QStringLiteral("2016"), QStringLiteral("CA.db"));
    EXPECT_TRUE(current->isOpen());
    EXPECT_EQ(helper.openStateDbNames(), QStringList{QStringLiteral("CA.db")});
    EXPECT_FALSE(other->isOpen());
    EXPECT_EQ(helper.comparisonKey(), std::nullopt);

    const DbConnectionPtr sameFile = helper.getComparisonStateDb(QStringLiteral("2020"), QStringLiteral("CA.db"));
    // Releasing the current election's file closes both the state connection and the comparison
    // connection to it, and removes it from the state cache.
    helper.releaseDb(QStringLiteral("2020"), QStringLiteral("CA.db"));
    EXPECT_FALSE(current->isOpen());
    EXPECT_FALSE(sameFile->isOpen());
    EXPECT_EQ(helper.openStateDbNames(), QStringList());
    // The next request opens the file afresh.
    EXPECT_TRUE(helper.getStateDb(QStringLiteral("CA.db"))->isOpen());
}

TEST_F(DatabaseHelperTest, DeletingTheOpenElectionClosesIt) {
    makeElection(QStringLiteral("2020"), {QStringLiteral("CA.db")});
    makeElection(QStringLiteral("2024"));
    const DbConnectionPtr national = helper.openElection(QStringLiteral("2020"));
    const DbConnectionPtr state = helper.getStateDb(QStringLiteral("CA.db"));

    // Deleting the current election's folder closes its connections and clears the current
    // election before the folder is removed; other elections' folders stay.
    helper.deleteElectionFolder(QStringLiteral("2020"));

    EXPECT_EQ(helper.currentElection(), std::nullopt);
    EXPECT_FALSE(national->isOpen());
    EXPECT_FALSE(state->isOpen());
    EXPECT_FALSE(QFileInfo::exists(dbPath(QStringLiteral("2020"))));
    EXPECT_TRUE(QFileInfo::exists(dbPath(QStringLiteral("2024/National.db"))));
    // Deleting a folder that is not there does nothing.
    EXPECT_NO_THROW(helper.deleteElectionFolder(QStringLiteral("2020")));
}

TEST_F(DatabaseHelperTest, DeletingAnElectionClosesEveryConnectionIntoItsFolder) {
    makeElection(QStringLiteral("2016"), {QStringLiteral("CA.db"), QStringLiteral("TX.db")});
    makeElection(QStringLiteral("2020"), {QStringLiteral("CA.db")});
    helper.openElection(QStringLiteral("2020"));
    const DbConnectionPtr current = helper.getStateDb(QStringLiteral("CA.db"));
    // 2016 is open only as the comparison of the current election.
    const DbConnectionPtr comparison = helper.getComparisonStateDb(QStringLiteral("2016"), QStringLiteral("TX.db"));
    ASSERT_TRUE(comparison);

    // Deleting an election that is open only as a comparison closes that comparison and leaves the
    // current election's connections as they are.
    helper.deleteElectionFolder(QStringLiteral("2016"));

    EXPECT_FALSE(comparison->isOpen());
    EXPECT_EQ(helper.comparisonKey(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(dbPath(QStringLiteral("2016"))));
    EXPECT_TRUE(current->isOpen()) << "the current election is another one";
    EXPECT_EQ(helper.currentElection(), QStringLiteral("2020"));
}

TEST_F(DatabaseHelperTest, ReleasingAnElectionClosesItsNationalStateAndComparisonConnections) {
    makeElection(QStringLiteral("2016"), {QStringLiteral("CA.db")});
    makeElection(QStringLiteral("2020"), {QStringLiteral("CA.db")});
    const DbConnectionPtr national = helper.openElection(QStringLiteral("2020"));
    const DbConnectionPtr state = helper.getStateDb(QStringLiteral("CA.db"));
    const DbConnectionPtr own = helper.getComparisonStateDb(QStringLiteral("2020"), QStringLiteral("CA.db"));

    // Releasing an election that is not current leaves the current national connection and its
    // comparison open.
    helper.releaseElection(QStringLiteral("2016"));
    EXPECT_TRUE(national->isOpen());
    EXPECT_TRUE(own->isOpen());

    // Releasing the current election closes its national and state connections and its own
    // comparison, and clears the current election.
    helper.releaseElection(QStringLiteral("2020"));
    EXPECT_FALSE(national->isOpen());
    EXPECT_FALSE(state->isOpen());
    EXPECT_FALSE(own->isOpen());
    EXPECT_EQ(helper.currentElection(), std::nullopt);
    // The next open gives a fresh connection, not the released one.
    const DbConnectionPtr reopened = helper.openElection(QStringLiteral("2020"));
    ASSERT_TRUE(reopened);
    // The released connection is not cached any more: the reopen yields a different object.
    EXPECT_NE(reopened, national);
    EXPECT_TRUE(reopened->isOpen());
}

#ifdef Q_OS_LINUX
// Marks a file immutable (chattr +i) so that not even root can remove it, the way an open
// file resists deletion on Windows; false where the file system or the rights do not allow it.
bool setImmutable(const QString &path, bool on) {
    // Read-only access is enough, since the ioctls change the inode's flags, not the contents; the
    // descriptor is closed on every path after a successful open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Only the immutable bit changes; any other inode flags are written back as they were
        // read.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

TEST_F(DatabaseHelperTest, AFolderThatCannotBeRemovedWholeStaysAListedElection) {
    // Several state files, so that whichever the directory lists first, one stuck file comes
    // after others were removed.
    const QStringList states{QStringLiteral("AK.db"), QStringLiteral("CA.db"), QStringLiteral("MT.db"),
                             QStringLiteral("NV.db"), QStringLiteral("TX.db"), QStringLiteral("WY.db")};
    // Both the first file in sort order and the last one are tried as the stuck file, so the test
    // covers it being reached early and late whatever order the directory lists.
    for (const QString &stuck : {QStringLiteral("AK.db"), QStringLiteral("WY.db")}) {
        SCOPED_TRACE(stuck.toStdString());
        // The second pass remakes the folder the first pass deleted.
        makeElection(QStringLiteral("2020"), states);
        writeFile(dbPath(QStringLiteral("2020/meta.json")), R"({"name":"2020","dbs":[]})");
        writeFile(dbPath(QStringLiteral("2020/versions.json")), "{}");
        const QString stuckPath = dbPath(QStringLiteral("2020/") + stuck);
        // Without the rights or file system support for the flag, the test is skipped rather than
        // failed.
        if (!setImmutable(stuckPath, true)) {
            GTEST_SKIP() << "cannot mark a file immutable here";
        }
        EXPECT_THROW(helper.deleteElectionFolder(QStringLiteral("2020")), DatabaseError);
        // The flag is cleared before any assertion, so a failing check cannot leave an undeletable
        // file in the temporary folder.
        setImmutable(stuckPath, false);

        EXPECT_TRUE(QFileInfo::exists(stuckPath));
        EXPECT_TRUE(QFileInfo::exists(dbPath(QStringLiteral("2020/meta.json"))));
        EXPECT_TRUE(QFileInfo::exists(dbPath(QStringLiteral("2020/National.db"))));
        // With a state file stuck, the removal leaves meta.json and National.db in place, so the
        // leftover folder still qualifies as an election.
        EXPECT_TRUE(helper.ensureDefaultAndListDatabases().contains(QStringLiteral("2020")))
            << "what is left is still listed, so it can be deleted again";

        // Once the file can go, deleting again removes the rest.
        helper.deleteElectionFolder(QStringLiteral("2020"));
        EXPECT_FALSE(QFileInfo::exists(dbPath(QStringLiteral("2020"))));
    }
}
#endif

TEST_F(DatabaseHelperTest, NamesThatAreNotPlainNeverBecomePaths) {
    makeElection(QStringLiteral("2020"), {QStringLiteral("CA.db")});
    writeFile(temp.file(QStringLiteral("Ballotra/keep.txt")), "keep");
    LogCapture log;

    // ".." is refused even though it would resolve to the application folder, and a database name
    // that climbs out is refused too.
    EXPECT_EQ(helper.electionPath(QStringLiteral("..")), std::nullopt);
    EXPECT_EQ(helper.databasePath(QStringLiteral("2020"), QStringLiteral("../../keep.txt")), std::nullopt);
    // Deleting ".." does nothing: the application folder's own file and the 2020 election survive.
    helper.deleteElectionFolder(QStringLiteral(".."));
    EXPECT_TRUE(QFileInfo::exists(temp.file(QStringLiteral("Ballotra/keep.txt"))));
    EXPECT_TRUE(QFileInfo::exists(dbPath(QStringLiteral("2020/National.db"))));
    // The name is refused even though it would resolve to a real election with National.db.
    EXPECT_FALSE(helper.hasNationalDb(QStringLiteral("../Databases/2020")));
    EXPECT_EQ(helper.getDownloadedDbNames(QStringLiteral("..")), QStringList());
    // Path parts in either the election or the file name give nullptr.
    EXPECT_EQ(helper.getComparisonStateDb(QStringLiteral("2020/.."), QStringLiteral("2020/CA.db")), nullptr);

    helper.openElection(QStringLiteral("2020"));
    // Unlike a missing file, a name with path parts throws DatabaseError and is logged.
    EXPECT_THROW(helper.getStateDb(QStringLiteral("../2020/CA.db")), DatabaseError);
    EXPECT_TRUE(log.has(QStringLiteral("Refusing a name that is not a plain file name: "))) << log.dump();
}

TEST_F(DatabaseHelperTest, StateMetaReadsTextFormsAndFallsBackToEmpty) {
    writeDb(dbPath(QStringLiteral("2020/CA.db")),
            "CREATE TABLE meta (key, value);"
            "INSERT INTO meta VALUES ('state_name', 'First');"
            "INSERT INTO meta VALUES ('state_name', 'California');"
            "INSERT INTO meta VALUES (NULL, 'dropped');"
            "INSERT INTO meta VALUES ('fips', 6);"
            "INSERT INTO meta VALUES (7, 1.5);"
            "INSERT INTO meta VALUES ('empty', NULL);");
    writeDb(dbPath(QStringLiteral("2020/TX.db")), "CREATE TABLE other (x);");
    writeFile(dbPath(QStringLiteral("2020/NV.db")), "this is not a database at all, just some text");

    // Later rows win for a repeated key, a row with a NULL key is dropped, numbers become text (6
    // to "6", 7 to "7", 1.5 to "1.5"), and a NULL value becomes an empty string.
    const QMap<QString, QString> meta = helper.readStateDbMeta(QStringLiteral("2020"), QStringLiteral("CA.db"));
    const QMap<QString, QString> expected{{QStringLiteral("state_name"), QStringLiteral("California")},
                                          {QStringLiteral("fips"), QStringLiteral("6")},
                                          {QStringLiteral("7"), QStringLiteral("1.5")},
                                          {QStringLiteral("empty"), QString()}};
    EXPECT_EQ(meta, expected);

    LogCapture log;
    EXPECT_TRUE(helper.readStateDbMeta(QStringLiteral("2020"), QStringLiteral("TX.db")).isEmpty());
    EXPECT_TRUE(helper.readStateDbMeta(QStringLiteral("2020"), QStringLiteral("NV.db")).isEmpty());
    EXPECT_TRUE(helper.readStateDbMeta(QStringLiteral("2020"), QStringLiteral("OR.db")).isEmpty());
    // A database without a meta table, a file that is not a database and a missing file all give
    // an empty map without logging.
    EXPECT_TRUE(log.lines().isEmpty()) << log.dump();
    // The read never touches the cached connections.
    EXPECT_EQ(helper.currentElection(), std::nullopt);
}

TEST_F(DatabaseHelperTest, StatesInfoGivesTextFormsInRowOrder) {
    writeDb(dbPath(QStringLiteral("2020/National.db")),
            std::string(test::kStatesTable) +
                "INSERT INTO states (id, name, db_name) VALUES (48, 'Texas', 'TX.db');"
                "INSERT INTO states (id, name, db_name) VALUES (6, 'California', NULL);"
                "INSERT INTO states (id, name, db_name, boundary) VALUES ('x7', 'Guam', 'GU.db', x'0102');");
    const QList<StateInfo> expected{{QStringLiteral("48"), QStringLiteral("Texas"), QStringLiteral("TX.db")},
                                    {QStringLiteral("6"), QStringLiteral("California"), QString()},
                                    {QStringLiteral("x7"), QStringLiteral("Guam"), QStringLiteral("GU.db")}};
    // Rows keep the table's order (48, then 6), not id order. Ids come back as text, so the
    // non-numeric "x7" passes through unchanged, a NULL `db_name` becomes a null string, and the
    // boundary blob is ignored.
    EXPECT_EQ(helper.getStatesInfoForElection(QStringLiteral("2020")), expected);

    // A table without db_name reads it as null.
    writeDb(dbPath(QStringLiteral("2016/National.db")),
            "CREATE TABLE states (id INTEGER, name TEXT); INSERT INTO states VALUES (1, 'Alabama');");
    EXPECT_EQ(helper.getStatesInfoForElection(QStringLiteral("2016")),
              (QList<StateInfo>{{QStringLiteral("1"), QStringLiteral("Alabama"), QString()}}));
    // A missing election gives an empty list.
    EXPECT_TRUE(helper.getStatesInfoForElection(QStringLiteral("missing")).isEmpty());
}

TEST_F(DatabaseHelperTest, UnreadableStatesAreLoggedAndGiveNothing) {
    writeDb(dbPath(QStringLiteral("no table/National.db")), "CREATE TABLE other (x);");
    writeFile(dbPath(QStringLiteral("garbage/National.db")), QByteArray(4096, 'z'));
    // A National.db without a states table and one filled with 4096 'z' bytes both give an empty
    // list, with a log line that names the election.
    for (const QString &election : {QStringLiteral("no table"), QStringLiteral("garbage")}) {
        LogCapture log;
        EXPECT_TRUE(helper.getStatesInfoForElection(election).isEmpty());
        EXPECT_TRUE(log.has(QStringLiteral("Error reading states info for election ") + election + QStringLiteral(": ")))
            << log.dump();
    }
}

// Also a connection for one pass, which differs only in its smaller page cache.
TEST_F(DatabaseHelperTest, ConnectionsAreReadOnlyAndDefensive) {
    makeElection(QStringLiteral("2020"), {QStringLiteral("CA.db")});
    const DbConnectionPtr opened = helper.openElection(QStringLiteral("2020"));
    ASSERT_TRUE(opened);
    // The one-pass connection is opened straight from the path of the national connection, outside
    // the helper's cache.
    const DbConnectionPtr onePass = DbConnection::openForOnePass(opened->path());
    for (const DbConnectionPtr &connection : {opened, onePass}) {
        DbConnection::Use use = connection->use();
        int defensive = -1;
        int trustedSchema = -1;
        // Passing -1 reads each setting without changing it.
        sqlite3_db_config(use.db().getHandle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
        sqlite3_db_config(use.db().getHandle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &trustedSchema);
        EXPECT_EQ(defensive, 1);
        EXPECT_EQ(trustedSchema, 0);
        EXPECT_EQ(use.db().execAndGet("PRAGMA cell_size_check").getInt(), 1);
        // Both plain writes and an attempt to edit the schema through `writable_schema` are
        // refused.
        EXPECT_THROW(use.db().exec("INSERT INTO states (id, name) VALUES (1, 'x')"), SQLite::Exception);
        EXPECT_THROW(use.db().exec("PRAGMA writable_schema = ON; DELETE FROM sqlite_master"), SQLite::Exception);
    }
    // A negative cache size is in kibibytes, so -256 is a 256 KiB page cache; the election's
    // connection uses some other size.
    EXPECT_EQ(onePass->use().db().execAndGet("PRAGMA cache_size").getInt(), -256);
    EXPECT_NE(opened->use().db().execAndGet("PRAGMA cache_size").getInt(), -256);
}

} // namespace
} // namespace ballotra
