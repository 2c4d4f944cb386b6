/*
 * Tests ElectionStore, which scans a folder of election subfolders into reactive values (the
 * election list, each election's sub-items, the parsed descriptions and the selection), reads and
 * writes meta.json, deletes databases and answers lookups by state code. Each test gets a fresh
 * temporary folder and a DatabaseHelper rooted in it, writes National.db, state databases and
 * meta.json files through the fixture helpers, and only then builds the store. makeStore only
 * constructs, which queues a first scan that publishes later from off the UI thread, while
 * scannedStore also calls loadLocalDatabases, after which the tests read the results at once with
 * peek. reactive::Reaction watchers record publishes; the expected counts assume a watcher's body
 * runs once when created and again for each change to a value it read with get.
 */
#include "providers/election_store.h"

#include "core/database/sqlite_fixture.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace ballotra {
namespace {

using test::LogCapture;
using test::readFile;
using test::writeDb;
using test::writeFile;

// Schema of National.db's states table; most columns carry no type, so national() can append rows
// that mix value types, such as the text id 'x' in makeLibrary.
const char *const kStates =
    "CREATE TABLE states (id, name, boundary BLOB, center_lat REAL, center_lon REAL, db_name, vote_summary);";

// Builds the expected sub-item for a state database: the second field false, the file as its
// database name and an optional state id. Latin-1 is enough for the ASCII file names used here.
ElectionSubItem stateItem(const char *name, const char *file, std::optional<qint64> id = std::nullopt) {
    return ElectionSubItem{QString::fromUtf8(name), false, QString::fromLatin1(file), id};
}

// Compares every field, the state id included.
void expectItems(const QList<ElectionSubItem> &actual, const QList<ElectionSubItem> &expected) {
    // The sizes are asserted first so the indexing below stays in range. A failing item prints its
    // name, database name and state id, with "-" for either optional that is empty.
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        EXPECT_TRUE(actual[i].sameFieldsAs(expected[i]))
            << "item " << i << ": " << actual[i].name.toStdString() << " / "
            << actual[i].dbName.value_or(QStringLiteral("-")).toStdString() << " / "
            << (actual[i].stateId ? std::to_string(*actual[i].stateId) : std::string("-"));
    }
}

// Members are built in declaration order, so the temporary folder exists before the helper is
// pointed into it, and they are destroyed in reverse, so the store, which is given the helper,
// goes before the helper.
class ElectionStoreTest : public ::testing::Test {
protected:
    test::TempDir temp;
    DatabaseHelper helper{DatabaseHelper::Options{temp.file(QStringLiteral("Ballotra")),
                                                  temp.file(QStringLiteral("resources"))}};
    std::unique_ptr<ElectionStore> store;

    // Replaces any earlier store. Construction alone queues a scan, so a store made here may
    // publish later by itself.
    ElectionStore &makeStore() {
        store = std::make_unique<ElectionStore>(helper);
        return *store;
    }
    // loadLocalDatabases publishes before it returns, so the caller can peek at the results
    // straight away.
    ElectionStore &scannedStore() {
        makeStore().loadLocalDatabases();
        return *store;
    }
    // dbPath joins with forward slashes for file access; folder gives the native form, which is
    // what readElectionMeta takes and what the store's log lines are matched against.
    QString dbPath(const QString &relative) const { return QDir(helper.dbDir()).filePath(relative); }
    QString folder(const QString &election) const { return QDir::toNativeSeparators(dbPath(election)); }

    // Creates the states table and runs any extra SQL in the same call, so rows arrive with the
    // schema.
    void national(const QString &election, const std::string &rows = {}) {
        writeDb(dbPath(election + QStringLiteral("/National.db")), kStates + rows);
    }
    // A null name writes no state_name row, while an empty string writes an empty one; the library
    // uses both. The name is pasted into the SQL unescaped, so it must not hold a quote.
    void stateDb(const QString &election, const QString &file, const char *stateName = nullptr) {
        std::string sql = "CREATE TABLE meta (key, value);";
        if (stateName != nullptr) {
            sql += std::string("INSERT INTO meta VALUES ('state_name', '") + stateName + "');";
        }
        writeDb(dbPath(election + QLatin1Char('/') + file), sql);
    }
    // Writes raw bytes, so malformed JSON can be planted as easily as valid JSON.
    void meta(const QString &election, const QByteArray &text) {
        writeFile(dbPath(election + QStringLiteral("/meta.json")), text);
    }

    // "2016": no national database, a description without files, two state files.
    // "2020": national database, description, state files labelled every possible way.
    // "2024": only a national database.
    void makeLibrary() {
        meta(QStringLiteral("2016"), R"({"name":"2016","dbs":[]})");
        stateDb(QStringLiteral("2016"), QStringLiteral("nv-2016.db"), "Nevada");
        stateDb(QStringLiteral("2016"), QStringLiteral("tx-2016.db"));

        // Row cases: a name with a file (California, id 6), a NULL name (TX.db, id 48), a NULL
        // file (Nowhere) and an empty file (Empty), neither of which yields an item, and a text id
        // (Oregon), which yields an item with no state id.
        national(QStringLiteral("2020"), "INSERT INTO states (id, name, db_name) VALUES"
                                         " (6, 'California', 'CA.db'), (48, NULL, 'TX.db'),"
                                         " (99, 'Nowhere', NULL), (98, 'Empty', ''), ('x', 'Oregon', 'OR.db');");
        // "Calif" loses to the national row's California; "Tejas" fills TX.db's NULL name;
        // "Washington" labels WA.db, which has no row at all.
        meta(QStringLiteral("2020"), R"({"name":"2020","dbs":[
            {"name":"Calif","url":"https://example.org/2020/CA.db"},
            {"name":"Tejas","url":"https://example.org/2020/TX.db"},
            {"name":"Washington","url":"https://example.org/2020/WA.db"}]})");
        // Every one of these files also names itself, yet no 2020 label comes from its own meta,
        // because a row or the description outranks it.
        for (const char *file : {"CA.db", "TX.db", "WA.db", "OR.db"}) {
            stateDb(QStringLiteral("2020"), QString::fromLatin1(file), "From its own meta");
        }
        stateDb(QStringLiteral("2020"), QStringLiteral("NV.db"), "Nevada");
        // An empty name in its own meta falls back to the file name without its extension, giving
        // "ID".
        stateDb(QStringLiteral("2020"), QStringLiteral("ID.db"), "");
        stateDb(QStringLiteral("2020"), QStringLiteral("UT.db"), "Utah");
        // A ".tmp" beside UT.db marks it as partial: UT.db is left out of the items, of
        // foldersContainingState("UT") and of isDbFileDownloaded.
        writeFile(dbPath(QStringLiteral("2020/UT.db.tmp")), "partial");
        // Not a ".db" file, so the scan ignores it.
        writeFile(dbPath(QStringLiteral("2020/notes.txt")), "x");

        national(QStringLiteral("2024"));
    }
};

TEST_F(ElectionStoreTest, StartsWithItsInitialValues) {
    ElectionStore &s = makeStore();
    EXPECT_TRUE(s.localElections().peek().isEmpty());
    // Before any scan, the office selection defaults to "President" and every list is empty.
    EXPECT_EQ(s.selectedOffice().peek(), QStringLiteral("President"));
    EXPECT_FALSE(s.isRemoteMode().peek());
    EXPECT_FALSE(s.isLoadingRemote().peek());
    EXPECT_TRUE(s.remoteElections().peek().isEmpty());
    EXPECT_TRUE(s.upgradableDbs().peek().isEmpty());
}

TEST_F(ElectionStoreTest, AnEmptyFolderGivesAnEmptyLibraryAndNoSelection) {
    ElectionStore &s = scannedStore();
    EXPECT_TRUE(s.localElections().peek().isEmpty());
    EXPECT_TRUE(s.subItemsByElection().peek().isEmpty());
    EXPECT_TRUE(s.electionMeta().peek().isEmpty());
    EXPECT_EQ(s.selectedElection().peek(), std::nullopt);
    EXPECT_EQ(s.selectedSubItem().peek(), std::nullopt);
}

TEST_F(ElectionStoreTest, ConstructionQueuesTheFirstScan) {
    makeLibrary();
    ElectionStore &s = makeStore();
    // Construction does not publish synchronously; processEvents lets the queued scan start and
    // qWaitFor polls for up to 10 seconds.
    EXPECT_TRUE(s.localElections().peek().isEmpty());
    QCoreApplication::processEvents();
    // The scan itself runs off the UI thread and publishes when it is done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.localElections().peek().isEmpty(); }, 10000));
    EXPECT_EQ(s.localElections().peek(),
              (QStringList{QStringLiteral("2016"), QStringLiteral("2020"), QStringLiteral("2024")}));
    // The default selection is the first election, 2016, and its first item; 2016 has no
    // National.db, so that item is Nevada.
    EXPECT_EQ(s.selectedElection().peek(), QStringLiteral("2016"));
    EXPECT_EQ(s.selectedSubItem().peek(), stateItem("Nevada", "nv-2016.db"));
}

TEST_F(ElectionStoreTest, ItemsAreLabelledByNationalRowsThenDescriptionThenOwnMetaThenFileName) {
    makeLibrary();
    ElectionStore &s = scannedStore();
    const SubItemsByElection &items = s.subItemsByElection().peek();
    // The map's keys equal the election list, so the two stay in the same order.
    ASSERT_EQ(items.keys(), s.localElections().peek());

    // Trace: row 6 gives California with id 6, row 48 gets Tejas from the description and keeps id
    // 48, OR.db gets Oregon from its row with no id (the 'x' id), WA.db gets Washington from the
    // description, NV.db gets Nevada from its own meta, ID.db gets its file stem, and UT.db is
    // absent.
    expectItems(items.value(QStringLiteral("2020")), {
                                                         ElectionSubItem::national(),
                                                         stateItem("California", "CA.db", 6),
                                                         stateItem("ID", "ID.db"),
                                                         stateItem("Nevada", "NV.db"),
                                                         stateItem("Oregon", "OR.db"),
                                                         stateItem("Tejas", "TX.db", 48),
                                                         stateItem("Washington", "WA.db"),
                                                     });
    expectItems(items.value(QStringLiteral("2016")),
                {stateItem("Nevada", "nv-2016.db"), stateItem("tx-2016", "tx-2016.db")});
    expectItems(items.value(QStringLiteral("2024")), {ElectionSubItem::national()});

    // Only readable descriptions are kept: 2024 has no meta.json, while 2016's description with an
    // empty dbs list still counts.
    EXPECT_EQ(s.electionMeta().peek().keys(), (QStringList{QStringLiteral("2016"), QStringLiteral("2020")}));
    EXPECT_EQ(s.electionMeta().peek().value(QStringLiteral("2020")).dbs.size(), 3);
}

// With a national row but no name and no description, the label is the whole file name, extension
// included, and the file's own "Texas" is not used.
TEST_F(ElectionStoreTest, ANationalRowWithoutNameUsesTheFileNameWhenNothingElseLabelsIt) {
    national(QStringLiteral("2020"), "INSERT INTO states (id, name, db_name) VALUES (48, NULL, 'TX.db');");
    stateDb(QStringLiteral("2020"), QStringLiteral("TX.db"), "Texas");
    expectItems(scannedStore().subItemsByElection().peek().value(QStringLiteral("2020")),
                {ElectionSubItem::national(), stateItem("TX.db", "TX.db", 48)});
}

TEST_F(ElectionStoreTest, ARescanPublishesChangedStateIds) {
    national(QStringLiteral("2020"), "INSERT INTO states (id, name, db_name) VALUES (6, 'California', 'CA.db');");
    stateDb(QStringLiteral("2020"), QStringLiteral("CA.db"));
    ElectionStore &s = scannedStore();
    int runs = 0;
    reactive::Reaction watcher([&] {
        s.subItemsByElection().get();
        ++runs;
    });
    // The UPDATE runs on the existing National.db, so only the id changes before the rescan.
    writeDb(dbPath(QStringLiteral("2020/National.db")), "UPDATE states SET id = 60;");
    s.loadLocalDatabases();
    // Two runs: one when the watcher was created and one for the changed id. The national item
    // sits at index 0, so California is at(1).
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(s.subItemsByElection().peek().value(QStringLiteral("2020")).at(1).stateId, 60);
    // An unchanged library does not notify.
    s.loadLocalDatabases();
    EXPECT_EQ(runs, 2);
}

TEST_F(ElectionStoreTest, ARescanFindsTheSameNamesAndReadsAgainEveryStateDatabaseThatChanged) {
    // An hour in the past, so the times set below can never be confused with the moment of
    // writing.
    const QDateTime past = QDateTime::currentDateTime().addSecs(-3600);
    meta(QStringLiteral("2016"), R"({"name":"2016","dbs":[]})");
    // Written an hour ago as far as their times tell, so the first scan's reads are kept.
    const auto writeState = [&](const char *file, const char *name, const QDateTime &when) {
        stateDb(QStringLiteral("2016"), QString::fromLatin1(file), name);
        QFile written(dbPath(QStringLiteral("2016/") + QString::fromLatin1(file)));
        ASSERT_TRUE(written.open(QIODevice::ReadWrite));
        ASSERT_TRUE(written.setFileTime(when, QFileDevice::FileModificationTime));
    };
    writeState("nv.db", "Nevada", past);
    writeState("tx.db", "Texas", past);
    writeState("ut.db", "Utah", past);
    ElectionStore &s = scannedStore();
    const QList<ElectionSubItem> first = s.subItemsByElection().peek().value(QStringLiteral("2016"));
    expectItems(first, {stateItem("Nevada", "nv.db"), stateItem("Texas", "tx.db"), stateItem("Utah", "ut.db")});

    s.loadLocalDatabases();
    // A rescan with nothing changed on disk gives items equal to the first scan's.
    expectItems(s.subItemsByElection().peek().value(QStringLiteral("2016")), first);

    // Each way a file changes between two scans: its name rewritten in place (same size, an
    // older time set back on it), the file replaced, a file removed, a file added.
    writeDb(dbPath(QStringLiteral("2016/nv.db")), "UPDATE meta SET value = 'Nevadb';");
    // "Nevada" and "Nevadb" have the same length and the time is set back to the same past value,
    // so the file's size and modification time match the first scan, yet the new name must still
    // be read.
    QFile rewritten(dbPath(QStringLiteral("2016/nv.db")));
    ASSERT_TRUE(rewritten.open(QIODevice::ReadWrite));
    ASSERT_TRUE(rewritten.setFileTime(past, QFileDevice::FileModificationTime));
    rewritten.close();
    ASSERT_TRUE(QFile::remove(dbPath(QStringLiteral("2016/tx.db"))));
    // The replacement gets a time older than the first scan saw, and its new label must still be
    // picked up.
    writeState("tx.db", "Tejas", past.addSecs(-60));
    ASSERT_TRUE(QFile::remove(dbPath(QStringLiteral("2016/ut.db"))));
    writeState("wy.db", "Wyoming", QDateTime::currentDateTime());
    s.loadLocalDatabases();
    expectItems(s.subItemsByElection().peek().value(QStringLiteral("2016")),
                {stateItem("Nevadb", "nv.db"), stateItem("Tejas", "tx.db"), stateItem("Wyoming", "wy.db")});
}

TEST_F(ElectionStoreTest, AnUnreadableDescriptionIsLoggedAndTheElectionStillListed) {
    // Each case is one election folder: truncated JSON, a top-level array, no dbs key, a
    // non-string name, a candidate without an id, and a byte that is not valid UTF-8.
    struct Case {
        const char *election;
        QByteArray text;
    } const cases[] = {
        {"not json", "{\"name\":"},
        {"an array", "[]"},
        {"no dbs", R"({"name":"x"})"},
        {"number name", R"({"name":5,"dbs":[]})"},
        {"bad candidate", R"({"name":"x","dbs":[],"candidates":[{"name":"no id"}]})"},
        {"bad utf8", "{\"name\":\"\xff\",\"dbs\":[]}"},
    };
    for (const Case &c : cases) {
        const QString election = QString::fromLatin1(c.election);
        meta(election, c.text);
        stateDb(election, QStringLiteral("NV.db"), "Nevada");
    }
    LogCapture log;
    ElectionStore &s = scannedStore();
    // All six elections are listed despite their bad descriptions, and none of them enters
    // electionMeta.
    EXPECT_EQ(s.localElections().peek().size(), 6);
    EXPECT_TRUE(s.electionMeta().peek().isEmpty());
    for (const Case &c : cases) {
        const QString election = QString::fromLatin1(c.election);
        EXPECT_TRUE(log.has(QStringLiteral("Error reading meta.json in ") + folder(election) + QStringLiteral(": ")))
            << c.election << "\n"
            << log.dump();
        // With the description rejected, NV.db is labelled from its own meta.
        expectItems(s.subItemsByElection().peek().value(election), {stateItem("Nevada", "NV.db")});
    }
}

TEST_F(ElectionStoreTest, MetaJsonRoundTripsByteForByte) {
    // The canonical form the writer must reproduce: two-space indents, keys in the order name,
    // description, candidates, parties, dbs, JSON nulls kept, absent optional keys omitted, a size
    // beyond 32 bits and unsigned colors as plain integers, non-ASCII text written as is, quotes
    // and newlines escaped, slashes not, and no newline after the final brace.
    const QByteArray canonical = R"({
  "name": "2020 General",
  "description": "Général \"quoted\" / slash\n2nd line",
  "candidates": [
    {
      "id": "c1",
      "office": "President",
      "name": "Ann Émile",
      "party_id": "DEM",
      "district": "3"
    },
    {
      "id": "c2",
      "office": null,
      "name": "",
      "party_id": null
    }
  ],
  "parties": [
    {
      "id": "DEM",
      "name": "DEM",
      "full_name": "Democratic",
      "color": 4279592384
    },
    {
      "id": "IND",
      "name": "IND",
      "color": 4288585374
    }
  ],
  "dbs": [
    {
      "name": "California",
      "url": "https://example.org/2020/CA.db",
      "size": 123456789012,
      "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
    },
    {
      "name": "Texas",
      "url": "https://example.org/2020/TX.db"
    }
  ],
  "extra": "dropped"
})";
    meta(QStringLiteral("2020 General"), canonical);
    ElectionStore &s = makeStore();
    // readElectionMeta takes the folder in native form, while writeElectionMeta later finds the
    // folder from the item's name.
    const std::optional<RemoteElectionItem> item = s.readElectionMeta(folder(QStringLiteral("2020 General")));
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->candidates.size(), 2);
    EXPECT_EQ(item->dbs.at(0).size, 123456789012);

    s.writeElectionMeta(*item);
    QByteArray expected = canonical;
    // The unknown "extra" key is not kept, so the expected bytes are the canonical ones with that
    // entry and its leading comma cut out.
    expected.replace(",\n  \"extra\": \"dropped\"", "");
    EXPECT_EQ(readFile(dbPath(QStringLiteral("2020 General/meta.json"))), expected);

    // Read back, the written file gives the same record and the same bytes again.
    const std::optional<RemoteElectionItem> again = s.readElectionMeta(folder(QStringLiteral("2020 General")));
    ASSERT_TRUE(again.has_value());
    // A second read gives a record equal to the first and a second write gives the same bytes, so
    // reading and writing are stable across round trips.
    EXPECT_EQ(*again, *item);
    s.writeElectionMeta(*again);
    EXPECT_EQ(readFile(dbPath(QStringLiteral("2020 General/meta.json"))), expected);
}

TEST_F(ElectionStoreTest, WritingMetaCreatesTheFolderAndRefusesNamesOutsideIt) {
    ElectionStore &s = makeStore();
    // A record with empty fields still writes every key: an empty description string and empty
    // arrays.
    s.writeElectionMeta(RemoteElectionItem{QStringLiteral("2028"), {}, {}, {}, {}});
    EXPECT_EQ(readFile(dbPath(QStringLiteral("2028/meta.json"))),
              "{\n  \"name\": \"2028\",\n  \"description\": \"\",\n  \"candidates\": [],\n  \"parties\": [],\n"
              "  \"dbs\": []\n}");
    // A folder with only meta.json is a local election.
    s.loadLocalDatabases();
    EXPECT_EQ(s.localElections().peek(), QStringList{QStringLiteral("2028")});

    LogCapture log;
    // A name that climbs out of the database folder, or an empty one that would point at the
    // folder itself, is refused with a log line naming it, and nothing is written.
    for (const QString &name : {QStringLiteral("../escape"), QStringLiteral(".."), QStringLiteral("")}) {
        s.writeElectionMeta(RemoteElectionItem{name, {}, {}, {}, {}});
        EXPECT_TRUE(log.has(QStringLiteral("Error writing meta.json for ") + name + QStringLiteral(": ")))
            << log.dump();
    }
    EXPECT_FALSE(QFileInfo::exists(temp.file(QStringLiteral("Ballotra/escape"))));
    EXPECT_FALSE(QFileInfo::exists(temp.file(QStringLiteral("Ballotra/meta.json"))));
    // The empty name would have placed meta.json directly in the database folder.
    EXPECT_FALSE(QFileInfo::exists(dbPath(QStringLiteral("meta.json"))));
}

TEST_F(ElectionStoreTest, RemoteModeSuppressesTheDefaultSelectionUntilBackToLocal) {
    makeLibrary();
    ElectionStore &s = makeStore();
    s.setRemoteMode(true);
    // In remote mode the scan still lists elections but sets no default selection.
    s.loadLocalDatabases();
    EXPECT_EQ(s.localElections().peek().size(), 3);
    EXPECT_EQ(s.selectedElection().peek(), std::nullopt);

    national(QStringLiteral("2028"));
    // Leaving remote mode starts a background rescan; the new 2028 folder appearing shows it ran,
    // and the default selection 2016 is applied then.
    s.setRemoteMode(false);
    EXPECT_FALSE(s.isRemoteMode().peek());
    // The rescan runs off the UI thread and publishes when it is done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.localElections().peek().contains(QStringLiteral("2028")); }, 10000));
    EXPECT_EQ(s.selectedElection().peek(), QStringLiteral("2016"));
}

TEST_F(ElectionStoreTest, SelectionChangesOnceAndSurvivesRescans) {
    makeLibrary();
    ElectionStore &s = scannedStore();
    QList<std::pair<std::optional<QString>, std::optional<ElectionSubItem>>> seen;
    reactive::Reaction watcher([&] { seen.append({s.selectedElection().get(), s.selectedSubItem().get()}); });

    const ElectionSubItem california = stateItem("California", "CA.db", 6);
    s.selectSubItem(QStringLiteral("2020"), california);
    // Two entries: the watcher's first run and one more for the new selection, so the election and
    // item change together in a single publish.
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[1].first, QStringLiteral("2020"));
    EXPECT_EQ(seen[1].second, california);

    // A selection that is gone from disk stays until something changes it.
    s.selectSubItem(QStringLiteral("1999"), stateItem("Gone", "GONE.db"));
    s.loadLocalDatabases();
    EXPECT_EQ(s.selectedElection().peek(), QStringLiteral("1999"));

    s.setSelectedOffice(QStringLiteral("US House"));
    EXPECT_EQ(s.selectedOffice().peek(), QStringLiteral("US House"));
}

TEST_F(ElectionStoreTest, DeletingTheLastDatabaseRemovesTheElectionAndMovesTheSelection) {
    stateDb(QStringLiteral("2016"), QStringLiteral("NV.db"), "Nevada");
    meta(QStringLiteral("2016"), R"({"name":"2016","dbs":[]})");
    // Non-database files in the folder do not keep the election alive once its last ".db" file is
    // deleted.
    writeFile(dbPath(QStringLiteral("2016/versions.json")), "{}");
    writeFile(dbPath(QStringLiteral("2016/TX.db.tmp")), "partial");
    stateDb(QStringLiteral("2020"), QStringLiteral("CA.db"), "California");
    meta(QStringLiteral("2020"), R"({"name":"2020","dbs":[]})");
    ElectionStore &s = scannedStore();
    ASSERT_EQ(s.selectedElection().peek(), QStringLiteral("2016"));

    s.deleteLocalSubItem(QStringLiteral("2016"), stateItem("Nevada", "NV.db"));

    // The whole folder goes, along with meta.json, versions.json and the partial download.
    EXPECT_FALSE(QFileInfo::exists(dbPath(QStringLiteral("2016"))));
    EXPECT_EQ(s.localElections().peek(), QStringList{QStringLiteral("2020")});
    EXPECT_EQ(s.selectedElection().peek(), QStringLiteral("2020"));
    // The selection moves to the first remaining election and its first item; 2020 has no
    // National.db, so that item is California with no state id.
    EXPECT_EQ(s.selectedSubItem().peek(), stateItem("California", "CA.db"));

    s.deleteLocalSubItem(QStringLiteral("2020"), stateItem("California", "CA.db"));
    EXPECT_TRUE(s.localElections().peek().isEmpty());
    EXPECT_EQ(s.selectedElection().peek(), std::nullopt);
    EXPECT_EQ(s.selectedSubItem().peek(), std::nullopt);
}

TEST_F(ElectionStoreTest, DeletingADatabaseKeepsOrMovesTheSelectionWithinTheElection) {
    national(QStringLiteral("2020"), "INSERT INTO states (id, name, db_name) VALUES (6, 'California', 'CA.db');");
    stateDb(QStringLiteral("2020"), QStringLiteral("CA.db"));
    stateDb(QStringLiteral("2020"), QStringLiteral("TX.db"), "Texas");
    ElectionStore &s = scannedStore();
    const ElectionSubItem california = stateItem("California", "CA.db", 6);
    s.selectSubItem(QStringLiteral("2020"), california);

    // Not the selected one: nothing moves.
    s.deleteLocalSubItem(QStringLiteral("2020"), stateItem("Texas", "TX.db"));
    EXPECT_FALSE(QFileInfo::exists(dbPath(QStringLiteral("2020/TX.db"))));
    EXPECT_EQ(s.selectedSubItem().peek(), california);

    // The selected one: the election's first remaining item.
    helper.openElection(QStringLiteral("2020"));
    const DbConnectionPtr open = helper.getStateDb(QStringLiteral("CA.db"));
    s.deleteLocalSubItem(QStringLiteral("2020"), california);
    EXPECT_FALSE(open->isOpen());
    EXPECT_FALSE(QFileInfo::exists(dbPath(QStringLiteral("2020/CA.db"))));
    EXPECT_EQ(s.selectedElection().peek(), QStringLiteral("2020"));
    // Deleting the selected item moves the selection to the first item left in the same election,
    // here the national item.
    EXPECT_EQ(s.selectedSubItem().peek(), ElectionSubItem::national());

    // The national item removes National.db; the folder goes with the last ".db" file.
    s.deleteLocalSubItem(QStringLiteral("2020"), ElectionSubItem::national());
    // After National.db goes, no ".db" file is left, so the folder is removed and the selection
    // cleared.
    EXPECT_FALSE(QFileInfo::exists(dbPath(QStringLiteral("2020"))));
    EXPECT_EQ(s.selectedElection().peek(), std::nullopt);
}

TEST_F(ElectionStoreTest, DeletingAnElectionMovesTheSelectionOnlyWhenItWasSelected) {
    makeLibrary();
    ElectionStore &s = scannedStore();
    s.selectSubItem(QStringLiteral("2024"), ElectionSubItem::national());

    // 2016 was not selected, so the selection stays on 2024.
    s.deleteLocalElection(QStringLiteral("2016"));
    EXPECT_EQ(s.localElections().peek(), (QStringList{QStringLiteral("2020"), QStringLiteral("2024")}));
    EXPECT_EQ(s.selectedElection().peek(), QStringLiteral("2024"));

    helper.openElection(QStringLiteral("2024"));
    // Deleting the election the helper has open also closes it there, and the selection moves to
    // the first remaining election's first item.
    s.deleteLocalElection(QStringLiteral("2024"));
    EXPECT_EQ(helper.currentElection(), std::nullopt);
    EXPECT_EQ(s.selectedElection().peek(), QStringLiteral("2020"));
    EXPECT_EQ(s.selectedSubItem().peek(), ElectionSubItem::national());

    s.deleteLocalElection(QStringLiteral("2020"));
    EXPECT_TRUE(s.localElections().peek().isEmpty());
    EXPECT_EQ(s.selectedElection().peek(), std::nullopt);
    EXPECT_EQ(s.selectedSubItem().peek(), std::nullopt);
}

TEST_F(ElectionStoreTest, DeletingTheNationalItemClosesTheElectionsConnections) {
    national(QStringLiteral("2020"), "INSERT INTO states (id, name, db_name) VALUES (6, 'California', 'CA.db');");
    stateDb(QStringLiteral("2020"), QStringLiteral("CA.db"));
    ElectionStore &s = scannedStore();
    const DbConnectionPtr nationalConnection = helper.openElection(QStringLiteral("2020"));
    const DbConnectionPtr state = helper.getStateDb(QStringLiteral("CA.db"));
    ASSERT_TRUE(nationalConnection);

    // Only National.db is removed; CA.db stays on disk, but its connection is still closed with
    // the national one.
    s.deleteLocalSubItem(QStringLiteral("2020"), ElectionSubItem::national());

    EXPECT_FALSE(QFileInfo::exists(dbPath(QStringLiteral("2020/National.db"))));
    EXPECT_TRUE(QFileInfo::exists(dbPath(QStringLiteral("2020/CA.db"))));
    EXPECT_FALSE(nationalConnection->isOpen());
    EXPECT_FALSE(state->isOpen());
    // The deleted file's connection is not handed out again.
    EXPECT_EQ(helper.openElection(QStringLiteral("2020")), nullptr);
}

// Where the scan's log lines were written from.
struct ScanThreads {
    // The fields are static because qInstallMessageHandler accepts only a plain function; the
    // mutex guards the list, which the handler may fill from a worker thread while the test reads
    // it.
    static QMutex mutex;
    static QList<QThread *> threads;
    // Records only meta.json read errors and does not pass any message on to the previous handler.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message) {
        if (message.startsWith(QStringLiteral("Error reading meta.json in"))) {
            const QMutexLocker lock(&mutex);
            threads.append(QThread::currentThread());
        }
    }
};
QMutex ScanThreads::mutex;
QList<QThread *> ScanThreads::threads;

TEST_F(ElectionStoreTest, TheFirstScanReadsTheFolderOffTheUiThreadAndPublishesEverythingAtTheEnd) {
    makeLibrary();
    // An unreadable description is logged by the scan, from the thread the scan runs on.
    meta(QStringLiteral("broken"), "{ not json");
    ScanThreads::threads.clear();
    const QtMessageHandler previous = qInstallMessageHandler(&ScanThreads::handle);

    ElectionStore &s = makeStore();
    // Each publish seen: the number of elections listed and of elections scanned.
    QList<std::pair<qsizetype, qsizetype>> seen;
    reactive::Reaction watcher(
        [&] { seen.append({s.localElections().get().size(), s.subItemsByElection().get().size()}); });
    const bool published = QTest::qWaitFor([&] { return !s.localElections().peek().isEmpty(); }, 10000);
    // The previous handler is restored as soon as the wait ends, so later log lines are not
    // captured.
    qInstallMessageHandler(previous);

    ASSERT_TRUE(published);
    // Four elections: the three in the library plus "broken", which is listed despite its
    // unreadable description.
    EXPECT_EQ(s.localElections().peek().size(), 4);
    EXPECT_EQ(s.subItemsByElection().peek().size(), 4);
    // Every publish seen must carry a list and an item map of the same size, showing that both
    // arrive together and never one without the other.
    for (const auto &[listed, scanned] : seen) {
        EXPECT_EQ(listed, scanned) << "the list and the items of every election arrive together";
    }
    EXPECT_EQ(s.selectedElection().peek(), QStringLiteral("2016"));
    const QMutexLocker lock(&ScanThreads::mutex);
    ASSERT_FALSE(ScanThreads::threads.isEmpty());
    for (QThread *thread : std::as_const(ScanThreads::threads)) {
        EXPECT_NE(thread, QThread::currentThread()) << "the folder was read on the UI thread";
    }
}

TEST_F(ElectionStoreTest, AnOlderScanStillRunningDoesNotOverwriteANewerOne) {
    makeLibrary();
    ElectionStore &s = makeStore();
    // Starts a background scan that is still running when the synchronous rescan from the deletion
    // below publishes.
    s.refreshLocalDatabases();
    // Deleting rescans at once; the worker scan started before it must not bring 2016 back.
    s.deleteLocalElection(QStringLiteral("2016"));
    const QStringList afterDelete = s.localElections().peek();
    EXPECT_FALSE(afterDelete.contains(QStringLiteral("2016")));
    // Waits and runs queued events so the older background result has the chance to arrive; the
    // list must still equal the one published after the deletion.
    QTest::qWait(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(s.localElections().peek(), afterDelete);
}

TEST_F(ElectionStoreTest, AFailedDeleteLeavesTheLibraryAndTheSelectionAlone) {
    stateDb(QStringLiteral("2020"), QStringLiteral("CA.db"), "California");
    meta(QStringLiteral("2020"), R"({"name":"2020","dbs":[]})");
    ElectionStore &s = scannedStore();
    const ElectionSubItem selected = *s.selectedSubItem().peek();
    // A folder where the file should be cannot be removed as a file.
    writeFile(dbPath(QStringLiteral("2020/WY.db/inside")), "x");
    // The 2028 folder is written after the scan; it staying unlisted shows the failed delete did
    // not rescan.
    national(QStringLiteral("2028"));

    EXPECT_ANY_THROW(s.deleteLocalSubItem(QStringLiteral("2020"), stateItem("Wyoming", "WY.db")));

    EXPECT_EQ(s.localElections().peek(), QStringList{QStringLiteral("2020")});
    EXPECT_EQ(s.selectedSubItem().peek(), selected);
    EXPECT_TRUE(QFileInfo::exists(dbPath(QStringLiteral("2020/CA.db"))));
}

TEST_F(ElectionStoreTest, LookupsByStateCode) {
    makeLibrary();
    ElectionStore &s = scannedStore();
    // Lookups match a file by the state code in its name, ignoring letter case, so "nv-2016.db"
    // answers NV. 2024 has no state files and 1999 is not in the library, so both give nullopt.
    EXPECT_EQ(s.dbNameFor(QStringLiteral("2016"), QStringLiteral("NV")), QStringLiteral("nv-2016.db"));
    EXPECT_EQ(s.dbNameFor(QStringLiteral("2020"), QStringLiteral("NV")), QStringLiteral("NV.db"));
    EXPECT_EQ(s.dbNameFor(QStringLiteral("2024"), QStringLiteral("NV")), std::nullopt);
    EXPECT_EQ(s.dbNameFor(QStringLiteral("1999"), QStringLiteral("NV")), std::nullopt);
    EXPECT_EQ(s.foldersContainingState(QStringLiteral("TX")),
              (QStringList{QStringLiteral("2016"), QStringLiteral("2020")}));
    EXPECT_EQ(s.foldersContainingState(QStringLiteral("CA")), QStringList{QStringLiteral("2020")});
    // The folders are found by the state code in the given file name, not by an exact file name,
    // so "nv-2012.db" finds NV in 2016 and 2020.
    EXPECT_EQ(s.foldersContainingDb(QStringLiteral("nv-2012.db")),
              (QStringList{QStringLiteral("2016"), QStringLiteral("2020")}));
    // National.db is not matched, even though 2020 and 2024 both have one.
    EXPECT_EQ(s.foldersContainingDb(QStringLiteral("National.db")), QStringList());
    // UT.db's partial download hides it from this lookup.
    EXPECT_EQ(s.foldersContainingState(QStringLiteral("UT")), QStringList());
    EXPECT_EQ(ElectionStore::dbKey(QStringLiteral("2020"), QStringLiteral("CA.db")), QStringLiteral("2020/CA.db"));
}

TEST_F(ElectionStoreTest, LocalCopyMatchesTheStateCodeInAnyLetterCase) {
    struct Case {
        const char *file;
        QStringList local;
        std::optional<QString> copy;
    } const cases[] = {
        {"CA.db", {QStringLiteral("CA.db"), QStringLiteral("TX.db")}, QStringLiteral("CA.db")},
        {"ca-2024.db", {QStringLiteral("TX.db"), QStringLiteral("CA.db")}, QStringLiteral("CA.db")},
        {"CA.db", {QStringLiteral("ca-2020.db")}, QStringLiteral("ca-2020.db")},
        {"Ca-General.db", {QStringLiteral("cA-primary.db"), QStringLiteral("CA.db")}, QStringLiteral("cA-primary.db")},
        {"National.db", {QStringLiteral("National.db")}, QStringLiteral("National.db")},
        {"National.db", {QStringLiteral("National-2020.db")}, std::nullopt},
        {"NV.db", {QStringLiteral("CA.db")}, std::nullopt},
        {"NV.db", {}, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ElectionStore::localCopyOf(QString::fromLatin1(c.file), c.local), c.copy) << c.file;
    }
}

TEST_F(ElectionStoreTest, DownloadedFilesAndElections) {
    makeLibrary();
    ElectionStore &s = scannedStore();
    struct Case {
        const char *election;
        const char *url;
        bool downloaded;
    } const cases[] = {
        {"2020", "https://example.org/2020/CA.db", true},
        {"2020", "https://example.org/2020/ca-latest.db", true},
        {"2020", "https://example.org/2020/National.db", true},
        {"2020", "https://example.org/2020/UT.db", false},
        {"2020", "https://example.org/2020/MT.db", false},
        {"2020", "https://example.org/2020/..", false},
        {"2020", "https://example.org/2020/..%2F2024%2FNational.db", false},
        {"2099", "https://example.org/2099/CA.db", false},
        {"..", "https://example.org/2020/CA.db", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(s.isDbFileDownloaded(QString::fromLatin1(c.election), QString::fromLatin1(c.url)), c.downloaded)
            << c.election << " " << c.url;
    }
    const auto item = [](std::initializer_list<const char *> files) {
        RemoteElectionItem election{QStringLiteral("2020"), {}, {}, {}, {}};
        for (const char *file : files) {
            election.dbs.append(RemoteDbItem{QString::fromLatin1(file),
                                             QStringLiteral("https://example.org/2020/") + QString::fromLatin1(file),
                                             std::nullopt, std::nullopt});
        }
        return election;
    };
    // An election is downloaded when every listed file has a local copy; one missing MT.db makes
    // it false, and an empty list counts as downloaded.
    EXPECT_TRUE(s.isElectionDownloaded(item({"National.db", "CA.db", "TX.db"})));
    EXPECT_FALSE(s.isElectionDownloaded(item({"CA.db", "MT.db", "TX.db"})));
    EXPECT_TRUE(s.isElectionDownloaded(item({})));
}

} // namespace
} // namespace ballotra
