/*
 * Tests how the remote election catalog is read and written. RemoteDbItem::fromJson reads one
 * database entry, given as a bare address string or as an object, and moves legacy address bases
 * onto the catalog base through CatalogAddresses. RemoteElectionItem reads either manifest shape
 * into a list of elections: an object keyed by election name, or an array of election objects. It
 * also reads the manifest version and writes an election back to JSON. Bad input throws
 * CatalogError, whose message catalogErrorOf captures so that tests can compare exact texts, and
 * every test shares kAddresses.
 */
#include "models/catalog_error.h"
#include "models/remote_election_item.h"

#include <QtGlobal>

#include <gtest/gtest.h>

namespace ballotra {
namespace {

using json::Json;

// The first address is the catalog base; the other two are legacy bases that are rewritten to it.
const CatalogAddresses kAddresses{QStringLiteral("https://data.example.org/"),
                                  QStringLiteral("https://old-bucket.example.com/"),
                                  QStringLiteral("https://files.example.net/")};

// Returns the message of the CatalogError fn throws, or a marker text when nothing is thrown, so a
// missing throw shows up as a mismatched message; an exception of any other type is not caught
// here.
QString catalogErrorOf(const std::function<void()> &fn) {
    try {
        fn();
    } catch (const CatalogError &error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

// A bare string is the address alone; an object reads name or stateName, url or db, size and
// sha256. The Texas case expects a size of 2048.7 to become 2048, with the fraction dropped.
TEST(RemoteDbItemTest, ReadsBothEntryShapes) {
    struct Case {
        const char *json;
        RemoteDbItem expected;
    } const cases[] = {
        {R"("https://data.example.org/2024/CA.db")",
         RemoteDbItem{QStringLiteral("CA.db"), QStringLiteral("https://data.example.org/2024/CA.db"), std::nullopt,
                      std::nullopt}},
        {R"({"name":"California","url":"https://data.example.org/2024/CA.db","size":1024,"sha256":"ab12"})",
         RemoteDbItem{QStringLiteral("California"), QStringLiteral("https://data.example.org/2024/CA.db"), 1024,
                      QStringLiteral("ab12")}},
        {R"({"stateName":"Texas","db":"https://data.example.org/2024/TX.db","size":2048.7})",
         RemoteDbItem{QStringLiteral("Texas"), QStringLiteral("https://data.example.org/2024/TX.db"), 2048,
                      std::nullopt}},
        // "url" wins over "db", "name" over "stateName"; nulls fall through.
        {R"({"name":null,"stateName":"Nevada","url":null,"db":"https://data.example.org/NV.db","size":null,"sha256":null})",
         RemoteDbItem{QStringLiteral("Nevada"), QStringLiteral("https://data.example.org/NV.db"), std::nullopt,
                      std::nullopt}},
        {R"({"name":"Oregon","stateName":"x","url":"https://data.example.org/a/OR.db","db":"https://elsewhere/x.db"})",
         RemoteDbItem{QStringLiteral("Oregon"), QStringLiteral("https://data.example.org/a/OR.db"), std::nullopt,
                      std::nullopt}},
        // Without a name, the address's last path segment (percent-decoded, query left out).
        {R"({"url":"https://data.example.org/2024/New%20York.db?v=2"})",
         RemoteDbItem{QStringLiteral("New York.db"), QStringLiteral("https://data.example.org/2024/New%20York.db?v=2"),
                      std::nullopt, std::nullopt}},
    };
    // Entries are compared whole, so any optional field left out of the JSON must come back as
    // nullopt, not as zero or an empty string.
    for (const Case &c : cases) {
        EXPECT_EQ(RemoteDbItem::fromJson(Json::parse(c.json), kAddresses), c.expected) << c.json;
    }
}

TEST(RemoteDbItemTest, RejectsOtherShapesAndTypes) {
    // Any value other than a string or an object is rejected, with its JSON text in the message,
    // so 5, ["a.db"] and null each appear as written.
    EXPECT_EQ(catalogErrorOf([] { RemoteDbItem::fromJson(Json::parse("5"), kAddresses); }),
              QStringLiteral("Invalid db item format: 5"));
    EXPECT_EQ(catalogErrorOf([] { RemoteDbItem::fromJson(Json::parse(R"(["a.db"])"), kAddresses); }),
              QStringLiteral("Invalid db item format: [\"a.db\"]"));
    EXPECT_EQ(catalogErrorOf([] { RemoteDbItem::fromJson(Json(nullptr), kAddresses); }),
              QStringLiteral("Invalid db item format: null"));
    // Each object here either lacks an address or has a field of the wrong type. A size of 1e300
    // is beyond any 64-bit integer and is expected to throw rather than be clamped.
    const char *const typeErrors[] = {
        R"({"name":"no address"})",
        R"({"url":5})",
        R"({"url":"https://x/a.db","size":"12"})",
        R"({"url":"https://x/a.db","sha256":12})",
        R"({"url":"https://x/a.db","name":["n"]})",
        R"({"url":"https://x/a.db","size":1e300})",
    };
    for (const char *text : typeErrors) {
        EXPECT_THROW(RemoteDbItem::fromJson(Json::parse(text), kAddresses), CatalogError) << text;
    }
}

TEST(RemoteDbItemTest, RewritesLegacyBasesToTheCatalogBase) {
    struct Case {
        const char *address;
        const char *expected;
    } const cases[] = {
        {"https://old-bucket.example.com/2020/CA.db", "https://data.example.org/2020/CA.db"},
        {"https://files.example.net/2016/TX.db", "https://data.example.org/2016/TX.db"},
        {"https://data.example.org/2024/NV.db", "https://data.example.org/2024/NV.db"},
        {"https://mirror.example.io/2024/NV.db", "https://mirror.example.io/2024/NV.db"},
    };
    // Only the first two addresses start with a legacy base, which is swapped for the catalog base
    // while the rest of the path is kept; the current base and an unknown host pass through
    // unchanged.
    for (const Case &c : cases) {
        EXPECT_EQ(RemoteDbItem::fromJson(Json(c.address), kAddresses).url, QString::fromLatin1(c.expected));
    }
    // An unset legacy base rewrites nothing.
    const CatalogAddresses noLegacy{QStringLiteral("https://data.example.org/"), QString(), QString()};
    EXPECT_EQ(noLegacy.rewrite(QStringLiteral("https://a/b.db")), QStringLiteral("https://a/b.db"));
}

TEST(ManifestTest, ObjectManifestListsLaterYearsFirstAndSkipsNonArrays) {
    // Keys are election names: 2024 is listed before 2020 even though it comes later in the text,
    // and version and notes, not being arrays, give no election.
    const Json manifest = Json::parse(R"({
        "version": 3,
        "2020": ["https://old-bucket.example.com/2020/CA.db"],
        "notes": "not an election",
        "2024": [{"name":"Texas","url":"https://data.example.org/2024/TX.db","size":10,"sha256":"ff"}]
    })");
    const QList<RemoteElectionItem> elections = RemoteElectionItem::listFromManifest(manifest, kAddresses);
    ASSERT_EQ(elections.size(), 2);
    // With no records object, the description defaults to the name followed by " elections", and
    // candidates and parties are empty.
    EXPECT_EQ(elections[0], (RemoteElectionItem{QStringLiteral("2024"),
                                                QStringLiteral("2024 elections"),
                                                {},
                                                {},
                                                {RemoteDbItem{QStringLiteral("Texas"),
                                                              QStringLiteral("https://data.example.org/2024/TX.db"),
                                                              10, QStringLiteral("ff")}}}));
    EXPECT_EQ(elections[1].name, QStringLiteral("2020"));
    EXPECT_EQ(elections[1].description, QStringLiteral("2020 elections"));
    ASSERT_EQ(elections[1].dbs.size(), 1);
    // The legacy 2020 address inside the list is rewritten to the catalog base too.
    EXPECT_EQ(elections[1].dbs[0].url, QStringLiteral("https://data.example.org/2020/CA.db"));
    EXPECT_EQ(RemoteElectionItem::manifestVersionOf(manifest), 3);
}

TEST(ManifestTest, ObjectManifestTakesDescriptionsCandidatesAndPartiesFromItsRecords) {
    // Here the elections key holds an object of records keyed by election name, not a database
    // list, so it adds no election of its own; the 1990 record has no matching array and is
    // ignored.
    const Json manifest = Json::parse(R"({
        "version": 4,
        "2024": [],
        "2022": [],
        "2020": [],
        "elections": {
            "2024": {"description": "General", "candidates": [{"id":"c1","name":"Ann","party_id":"DEM"}],
                     "parties": [{"id":"DEM","name":"Democratic","color":4278190335}]},
            "2022": {"candidates": "not a list"},
            "2020": {"description": "", "candidates": null},
            "1990": {"description": "no such election"}
        }
    })");
    const QList<RemoteElectionItem> elections = RemoteElectionItem::listFromManifest(manifest, kAddresses);
    ASSERT_EQ(elections.size(), 3); // the records object is no election
    EXPECT_EQ(elections[0].description, QStringLiteral("General"));
    ASSERT_EQ(elections[0].candidates.size(), 1);
    EXPECT_EQ(elections[0].candidates[0].name, QStringLiteral("Ann"));
    ASSERT_EQ(elections[0].parties.size(), 1);
    // The colour is read as an unsigned value; 4278190335 is the same number as the 0xFF0000FF
    // written in WritesTheMetaJsonForm.
    EXPECT_EQ(elections[0].parties[0].colorValue, 4278190335u);
    // A record of the wrong shape is passed over, not the manifest.
    EXPECT_EQ(elections[1].description, QStringLiteral("2022 elections"));
    EXPECT_TRUE(elections[1].candidates.isEmpty());
    // An empty description string also falls back to the default.
    EXPECT_EQ(elections[2].description, QStringLiteral("2020 elections"));

    // A catalog of db lists alone may still hold an election called "elections".
    const QList<RemoteElectionItem> plain =
        RemoteElectionItem::listFromManifest(Json::parse(R"({"elections": [], "version": 1})"), kAddresses);
    // When elections holds an array, it reads as the database list of an election by that name.
    ASSERT_EQ(plain.size(), 1);
    EXPECT_EQ(plain[0].name, QStringLiteral("elections"));
}

TEST(ManifestTest, ArrayManifestReadsElectionObjectsInOrder) {
    // The array form keeps the given order rather than sorting, and leaves description empty when
    // it is absent, unlike the object form's default.
    const Json manifest = Json::parse(R"([
        {"name":"2016 General","dbs":["https://data.example.org/2016/National.db"]},
        {"name":"2012 General","description":"Twenty twelve","dbs":[],
         "candidates":[{"id":"c1","office":"President","name":"Ann","party_id":"DEM"}],
         "parties":[{"id":"DEM","name":"DEM","full_name":"Democratic","color":null}]}
    ])");
    const QList<RemoteElectionItem> elections = RemoteElectionItem::listFromManifest(manifest, kAddresses);
    ASSERT_EQ(elections.size(), 2);
    EXPECT_EQ(elections[0].name, QStringLiteral("2016 General"));
    EXPECT_EQ(elections[0].description, QString());
    EXPECT_EQ(elections[1].description, QStringLiteral("Twenty twelve"));
    ASSERT_EQ(elections[1].candidates.size(), 1);
    EXPECT_EQ(elections[1].candidates[0].partyId, QStringLiteral("DEM"));
    ASSERT_EQ(elections[1].parties.size(), 1);
    // A null colour falls back to Party::kDefaultColor.
    EXPECT_EQ(elections[1].parties[0].colorValue, Party::kDefaultColor);
    // Only an object manifest carries a version; the array form gives nullopt.
    EXPECT_EQ(RemoteElectionItem::manifestVersionOf(manifest), std::nullopt);
}

// Anything that is neither an object nor an array is rejected with its JSON type in the message,
// and whole and fractional numbers both report as number.
TEST(ManifestTest, OtherValuesAreUnrecognised) {
    struct Case {
        const char *json;
        const char *message;
    } const cases[] = {
        {R"("2024")", "Unrecognised elections manifest: string"},
        {"12", "Unrecognised elections manifest: number"},
        {"1.5", "Unrecognised elections manifest: number"},
        {"true", "Unrecognised elections manifest: boolean"},
        {"null", "Unrecognised elections manifest: null"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(catalogErrorOf([&] { RemoteElectionItem::listFromManifest(Json::parse(c.json), kAddresses); }),
                  QString::fromLatin1(c.message));
    }
}

// A fractional version is cut to its whole part, so 7.9 gives 7. A null or missing version, and
// any manifest that is not an object, give nullopt, while a version of the wrong type throws.
TEST(ManifestTest, VersionOfEachShape) {
    struct Case {
        const char *json;
        std::optional<qint64> version;
    } const cases[] = {
        {R"({"version":7.9,"2024":[]})", 7},
        {R"({"version":12})", 12},
        {R"({"version":null,"2024":[]})", std::nullopt},
        {R"({"2024":[]})", std::nullopt},
        {R"([{"name":"x","dbs":[]}])", std::nullopt},
        {"null", std::nullopt},
        {R"("text")", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RemoteElectionItem::manifestVersionOf(Json::parse(c.json)), c.version) << c.json;
    }
    EXPECT_THROW(RemoteElectionItem::manifestVersionOf(Json::parse(R"({"version":"7"})")), CatalogError);
    EXPECT_THROW(RemoteElectionItem::manifestVersionOf(Json::parse(R"({"version":[7]})")), CatalogError);
}

TEST(ElectionObjectTest, WrongTypesFailTheWholeRead) {
    // An election object needs a string name and an array dbs. description, candidates and parties
    // are optional but must have the right type when present, and one bad element inside dbs or
    // candidates fails the whole election.
    const char *const cases[] = {
        R"({"dbs":[]})",
        R"({"name":7,"dbs":[]})",
        R"({"name":"x"})",
        R"({"name":"x","dbs":null})",
        R"({"name":"x","dbs":{}})",
        R"({"name":"x","dbs":[],"description":5})",
        R"({"name":"x","dbs":[],"candidates":{}})",
        R"({"name":"x","dbs":[],"parties":"DEM"})",
        R"({"name":"x","dbs":[],"candidates":[5]})",
        R"({"name":"x","dbs":[7]})",
        R"(["name","x"])",
    };
    for (const char *text : cases) {
        EXPECT_THROW(RemoteElectionItem::fromJson(Json::parse(text), kAddresses), CatalogError) << text;
    }
    // A failing election fails an array manifest as a whole.
    EXPECT_THROW(RemoteElectionItem::listFromManifest(Json::parse(R"([{"name":"ok","dbs":[]},{"name":1}])"),
                                                      kAddresses),
                 CatalogError);
}

TEST(ElectionObjectTest, NamesThatWouldLeaveTheDatabasesFolderAreSkipped) {
    // Unlike wrong types, unsafe names are dropped while the rest of the manifest is still read.
    // Election names that are ".." or contain a path separator go, and so does each database whose
    // local file name, taken from the percent-decoded last path segment, is empty, "..", leads out
    // of the folder, or is the reserved device name NUL.db.
    const Json arrayManifest = Json::parse(R"([
        {"name":"..","dbs":[]},
        {"name":"../../etc","dbs":[]},
        {"name":"C:\\Windows","dbs":[]},
        {"name":"2024","dbs":[
            "https://data.example.org/2024/CA.db",
            "https://data.example.org/2024/..",
            "https://data.example.org/2024/..%2F..%2Fescape.db",
            "https://data.example.org/2024/%2E%2E",
            "https://data.example.org/2024/",
            "https://data.example.org/2024/NUL.db",
            {"name":"Texas","url":"https://data.example.org/2024/TX.db"}
        ]}
    ])");
    const QList<RemoteElectionItem> elections = RemoteElectionItem::listFromManifest(arrayManifest, kAddresses);
    ASSERT_EQ(elections.size(), 1);
    EXPECT_EQ(elections[0].name, QStringLiteral("2024"));
    QStringList files;
    for (const RemoteDbItem &db : elections[0].dbs) {
        // For the Texas entry the file name is TX.db, taken from the address, not from the display
        // name.
        files << db.localFileName();
    }
    EXPECT_EQ(files, (QStringList{QStringLiteral("CA.db"), QStringLiteral("TX.db")}));

    // Object keys follow the same rule: ".." and "a/b" are dropped, so only 2020 remains.
    const Json objectManifest = Json::parse(R"({"..":["https://x/a.db"],"a/b":[],"2020":[]})");
    const QList<RemoteElectionItem> fromObject = RemoteElectionItem::listFromManifest(objectManifest, kAddresses);
    ASSERT_EQ(fromObject.size(), 1);
    EXPECT_EQ(fromObject[0].name, QStringLiteral("2020"));
}

TEST(ElectionObjectTest, WritesTheMetaJsonForm) {
    // Ann's last field and the party's third field are nullopt, and Texas has neither size nor
    // sha256; the expected text shows that absent optionals are left out rather than written as
    // null.
    const RemoteElectionItem item{
        QStringLiteral("2024 General"),
        QString(),
        {Candidate{QStringLiteral("c1"), QStringLiteral("Ann"), QStringLiteral("DEM"), QStringLiteral("President"),
                   std::nullopt}},
        {Party{QStringLiteral("DEM"), QStringLiteral("DEM"), std::nullopt, 0xFF0000FF}},
        {RemoteDbItem{QStringLiteral("California"), QStringLiteral("https://data.example.org/CA.db"), 5,
                      QStringLiteral("00ff")},
         RemoteDbItem{QStringLiteral("Texas"), QStringLiteral("https://data.example.org/TX.db"), std::nullopt,
                      std::nullopt}}};
    const std::string expected = R"({
  "name": "2024 General",
  "description": "",
  "candidates": [
    {
      "id": "c1",
      "office": "President",
      "name": "Ann",
      "party_id": "DEM"
    }
  ],
  "parties": [
    {
      "id": "DEM",
      "name": "DEM",
      "color": 4278190335
    }
  ],
  "dbs": [
    {
      "name": "California",
      "url": "https://data.example.org/CA.db",
      "size": 5,
      "sha256": "00ff"
    },
    {
      "name": "Texas",
      "url": "https://data.example.org/TX.db"
    }
  ]
})";
    // dump(2) indents by two spaces, and keys come out in the order written, not sorted, so this
    // text comparison fixes both layout and key order.
    EXPECT_EQ(item.toJson().dump(2), expected);
    // Reading the text back must give an equal item, so fromJson accepts the written form,
    // including its empty description.
    EXPECT_EQ(RemoteElectionItem::fromJson(Json::parse(expected), kAddresses), item);
}

} // namespace
} // namespace ballotra
