// `ballotra layers` and `regions --layer custom`: assignment files in and out of the custom
// layer file, over the election of the map data fixture written into the program's own folder.

#include "core/platform/app_paths.h"
#include "map_data_fixture.h"
#include "modules/cli/command_line.h"
#include "providers/custom_layer_files.h"
#include "repositories/custom_layer_repository.h"

#include <QFile>

#include <SQLiteCpp/Database.h>

#include <nlohmann/json.hpp>

namespace ballotra {
namespace {

using Json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

// records holds the expected rows, or no value where the text must be refused; a refusal must also
// fill the error text. A last record without a final line break still counts. ",," gives three
// empty fields. A quote inside an unquoted field, text after a closing quote and an unclosed quote
// are all refused.
TEST(AssignmentCsv, ParsingFollowsRfc4180) {
    struct Case {
        const char *name;
        QString text;
        std::optional<QList<QStringList>> records; // none: refused
    };
    const Case cases[] = {
        {"plain", u"a,b\n1,2\n"_s, QList<QStringList>{{u"a"_s, u"b"_s}, {u"1"_s, u"2"_s}}},
        {"crlf and no final break", u"a,b\r\n1,2"_s, QList<QStringList>{{u"a"_s, u"b"_s}, {u"1"_s, u"2"_s}}},
        {"quoted comma, quote and break", u"\"x,y\",\"say \"\"hi\"\"\",\"two\nlines\"\n"_s,
         QList<QStringList>{{u"x,y"_s, u"say \"hi\""_s, u"two\nlines"_s}}},
        {"empty fields", u",,\n"_s, QList<QStringList>{{QString(), QString(), QString()}}},
        {"quote inside a field", u"ab\"c\n"_s, std::nullopt},
        {"text after a closing quote", u"\"ab\"c\n"_s, std::nullopt},
        {"unterminated quote", u"\"abc\n1,2\n"_s, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        // parseCsv returns records that each hold a fields list, and it reports a refusal through
        // the error argument.
        const std::optional<QList<CsvRecord>> records = parseCsv(c.text, error);
        ASSERT_EQ(records.has_value(), c.records.has_value()) << error.toStdString();
        if (!records) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        QList<QStringList> fields;
        for (const CsvRecord &record : *records) {
            // The fields of each record are gathered into one list so the whole result compares in
            // a single check.
            fields << record.fields;
        }
        EXPECT_EQ(fields, *c.records);
    }
}

TEST(AssignmentCsv, ReadingTakesGoodRowsAndRefusesBadFiles) {
    // Only these precinct ids count as known. Rows naming any other id are skipped with a warning.
    const QSet<qint64> known = {100, 101, 102, 103};
    struct Case {
        const char *name;
        QByteArray bytes;
        bool refused;
        // groups and sizes list titles in order of first appearance, each with its number of
        // precincts.
        QStringList groups;        // titles, in order
        QList<qsizetype> sizes;    // precincts per group
        int warnings;
    };
    // In the third case, 100→A is taken. 999 is unknown and 100→B repeats a precinct, so each
    // gives a warning. 101→B is taken. The result is A and B with one precinct each and 2
    // warnings. In "no usable row" the file is refused but its single warning is still reported.
    const Case cases[] = {
        {"two groups", "precinct_id,group\n100,North\n102,South\n101,North\n", false, {u"North"_s, u"South"_s}, {2, 1}, 0},
        {"columns in any order, colour", "group,color,precinct_id\nA,#102030,100\n", false, {u"A"_s}, {1}, 0},
        {"unknown and repeated precincts skipped", "precinct_id,group\n100,A\n999,A\n100,B\n101,B\n", false,
         {u"A"_s, u"B"_s}, {1, 1}, 2},
        {"missing column", "precinct_id,name\n100,A\n", true, {}, {}, 0},
        {"not an integer", "precinct_id,group\n10x,A\n", true, {}, {}, 0},
        {"wrong field count", "precinct_id,group\n100,A,extra\n", true, {}, {}, 0},
        {"bad colour", "precinct_id,group,color\n100,A,red\n", true, {}, {}, 0},
        {"empty group", "precinct_id,group\n100,\n", true, {}, {}, 0},
        {"no usable row", "precinct_id,group\n999,A\n", true, {}, {}, 1},
        {"header only", "precinct_id,group\n", true, {}, {}, 0},
        {"malformed", "precinct_id,group\n100,\"A\n", true, {}, {}, 0},
        {"empty", "", true, {}, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AssignmentFile file = readAssignmentCsv(c.bytes, known);
        EXPECT_EQ(file.error.has_value(), c.refused) << file.error.value_or(QString()).toStdString();
        QStringList titles;
        QList<qsizetype> sizes;
        for (const ImportedGroup &group : file.groups) {
            titles << group.title;
            sizes << static_cast<qsizetype>(group.precinctIds.size());
        }
        EXPECT_EQ(titles, c.groups);
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(file.warnings.size(), c.warnings) << file.warnings.join(u"; "_s).toStdString();
    }
    // Warnings name the lines; colours come from the palette in order of first appearance.
    const AssignmentFile file = readAssignmentCsv("precinct_id,group\n100,A\n999,A\n100,B\n101,B\n", known);
    EXPECT_TRUE(file.warnings[0].startsWith(u"line 3:"_s)) << file.warnings[0].toStdString();
    EXPECT_TRUE(file.warnings[1].startsWith(u"line 4:"_s)) << file.warnings[1].toStdString();
    // Neither group has a colour column, so A takes the first palette colour and B the second.
    EXPECT_EQ(file.groups[0].color, GroupCell::palette()[0]);
    EXPECT_EQ(file.groups[1].color, GroupCell::palette()[1]);
}

TEST(AssignmentCsv, WritingThenReadingIsLossless) {
    CustomLayer layer{1, u"E"_s, u"DE.db"_s, u"L"_s, {}};
    // Colours are held with an alpha byte. The second group's 0x80 alpha must survive the round
    // trip too. The first group's title has a comma and quotes, so it must be quoted when written.
    layer.groups.append(GroupCell{5, 1, u"West, \"old\" town"_s, 0xFF123456, 0, PrecinctIdSet::of({103, 100})});
    layer.groups.append(GroupCell{6, 1, u" padded "_s, 0x80ABCDEF, 1, PrecinctIdSet::of({101})});
    layer.groups.append(GroupCell{7, 1, u"Empty"_s, 0xFF000000, 2, {}});
    const QByteArray csv = writeAssignmentCsv(layer);
    // The header comes first and lines end in CRLF. Within a group, rows go by ascending precinct
    // id, so the first data row is 100, not 103.
    EXPECT_TRUE(csv.startsWith("precinct_id,group,color\r\n100,"));
    // An empty group is written as one row with an empty precinct id, which lets it be read back.
    EXPECT_TRUE(csv.endsWith("\r\n,Empty,#000000\r\n")) << "a group without precincts: one row without a precinct";
    const AssignmentFile back = readAssignmentCsv(csv, {100, 101, 103});
    ASSERT_FALSE(back.error) << back.error->toStdString();
    ASSERT_EQ(back.groups.size(), 3) << "the group without precincts survives";
    EXPECT_EQ(back.groups[2].title, u"Empty"_s);
    EXPECT_EQ(back.groups[2].color, 0xFF000000u);
    EXPECT_TRUE(back.groups[2].precinctIds.empty());
    // The three precincts 100, 103 and 101 count as rows. The empty group's row does not.
    EXPECT_EQ(back.rows, 3) << "only precincts count as rows";
    EXPECT_EQ(back.groups[0].title, layer.groups[0].title);
    EXPECT_EQ(back.groups[0].color, 0xFF123456u);
    EXPECT_EQ(back.groups[0].precinctIds.ids(), (std::vector<qint64>{100, 103}));
    // The reader trims titles, so " padded " comes back as "padded".
    EXPECT_EQ(back.groups[1].title, u" padded "_s.trimmed()) << "titles are trimmed as the editor trims them";
    EXPECT_EQ(back.groups[1].color, 0x80ABCDEFu);
}

TEST(AssignmentCsv, TextThatIsNotUtf8IsRefusedNamingTheLineUnlessReadAsLatin1) {
    // "Distrito Peña" and "Distrito Peóa" in Latin-1: two groups, not one "Distrito Pe\uFFFDa".
    const QByteArray latin1 = "precinct_id,group\n100,Distrito Pe\xf1" "a\n101,Distrito Pe\xf3" "a\n";
    const AssignmentFile refused = readAssignmentCsv(latin1, {100, 101});
    ASSERT_TRUE(refused.error);
    EXPECT_TRUE(refused.error->startsWith(u"line 2: the text is not UTF-8"_s)) << refused.error->toStdString();
    EXPECT_TRUE(refused.groups.isEmpty());

    // Read as Latin-1, the two bytes become two different letters, giving two groups.
    const AssignmentFile read = readAssignmentCsv(latin1, {100, 101}, TextEncoding::latin1);
    ASSERT_FALSE(read.error) << read.error->toStdString();
    ASSERT_EQ(read.groups.size(), 2);
    EXPECT_EQ(read.groups[0].title, u"Distrito Pe\u00F1a"_s);
    EXPECT_EQ(read.groups[1].title, u"Distrito Pe\u00F3a"_s);

    // The same names in UTF-8, with a byte-order mark, read as UTF-8.
    const AssignmentFile utf8 = readAssignmentCsv("\xEF\xBB\xBFprecinct_id,group\n100,Distrito Pe\xC3\xB1" "a\n"
                                                  "101,Distrito Pe\xC3\xB3" "a\n",
                                                  {100, 101});
    ASSERT_FALSE(utf8.error) << utf8.error->toStdString();
    ASSERT_EQ(utf8.groups.size(), 2);
    EXPECT_EQ(utf8.groups[0].title, u"Distrito Pe\u00F1a"_s);

    // The names are accepted in the spellings shown here. An unknown name gives no encoding.
    EXPECT_EQ(textEncodingNamed(u"Latin1"_s), TextEncoding::latin1);
    EXPECT_EQ(textEncodingNamed(u"utf-8"_s), TextEncoding::utf8);
    EXPECT_EQ(textEncodingNamed(u"ebcdic"_s), std::nullopt);
}

TEST(AssignmentCsv, MessagesQuoteAtMostEightyCharactersOfTheFile) {
    // A binary file named .csv: one long "line" without the columns.
    QByteArray binary(2'000'000, 'x');
    // Every seventh byte is replaced with i % 31, a value from 0 to 30. For example, byte 189
    // becomes 3, the control character the check below looks for.
    for (qsizetype i = 0; i < binary.size(); i += 7) {
        binary[i] = static_cast<char>(i % 31); // control characters among the text
    }
    // A 5001-character precinct id that is not an integer. The colour row below carries 5000
    // characters that are not a colour.
    const QByteArray longField = "precinct_id,group\n" + QByteArray(5000, '9') + "z,A\n";
    const QByteArray longColour = "precinct_id,group,color\n100,A," + QByteArray(5000, '#') + "\n";
    for (const QByteArray &bytes : {binary, longField, longColour}) {
        // Latin-1 keeps the binary bytes from being refused as bad UTF-8, so each file is refused
        // for its content and the message has to quote it.
        const AssignmentFile file = readAssignmentCsv(bytes, {100}, TextEncoding::latin1);
        ASSERT_TRUE(file.error);
        EXPECT_LT(file.error->size(), 200) << file.error->left(300).toStdString();
        EXPECT_FALSE(file.error->contains(QChar(3))) << "control characters are not echoed";
    }
    EXPECT_EQ(excerpt(u"short"_s), u"short"_s);
    // Text of up to 80 characters comes back unchanged. Longer text is cut to 80 characters plus
    // an ellipsis, so 100 'a's give 81 characters.
    EXPECT_EQ(excerpt(QString(100, u'a')), QString(80, u'a') + QChar(0x2026));
}

TEST(LayerGeoJson, FeaturesGiveGroupsByIdOrByCentreInPolygon) {
    // Four precincts in a row along latitude 39.25; 103 has no centre.
    const std::vector<StatePrecinct> state = {{100, QPointF(-75.45, 39.25)},
                                              {101, QPointF(-75.35, 39.25)},
                                              {102, QPointF(-75.25, 39.25)},
                                              {103, std::nullopt},
                                              {104, QPointF(-75.15, 39.25)}};
    // Feature 1 lists 100 twice and "999" as a string, which is read as an id and warned about.
    // Feature 2's hole spans longitudes -75.3 to -75.2. Feature 4 adds 101 to West without any
    // geometry key. Feature 5's polygon lies far from every centre.
    const QByteArray plan = R"({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"group": "West", "color": "#112233", "precinct_ids": [100, "999", 100]},
         "geometry": null},
        {"type": "Feature", "properties": {"group": "Drawn"},
         "geometry": {"type": "Polygon", "coordinates": [
            [[-75.5, 39.2], [-75.1, 39.2], [-75.1, 39.3], [-75.5, 39.3], [-75.5, 39.2]],
            [[-75.3, 39.21], [-75.2, 39.21], [-75.2, 39.29], [-75.3, 39.29], [-75.3, 39.21]]]}},
        {"type": "Feature", "properties": {"title": 7, "precinct_id": 103}, "geometry": null},
        {"type": "Feature", "properties": {"group": "West", "precinct_ids": [101]}},
        {"type": "Feature", "properties": {"group": "Nowhere"},
         "geometry": {"type": "MultiPolygon", "coordinates": [[[[0, 0], [1, 0], [1, 1], [0, 0]]]]}}
    ]})";
    // Listed ids are placed before any centre test. Although feature 4 comes after the polygon,
    // 101 stays in West. Drawn gets only 104: 100 and 101 are taken, 102 falls in the hole, and
    // 103 has no centre.
    const AssignmentFile file = readLayerGeoJson(plan, state);
    ASSERT_FALSE(file.error) << file.error->toStdString();
    ASSERT_EQ(file.groups.size(), 4);
    struct Expected {
        QString title;
        std::vector<qint64> ids;
    };
    const std::vector<Expected> expected = {
        {u"West"_s, {100, 101}},  // by id, two features of one group
        {u"Drawn"_s, {104}},      // by centre: 100 and 101 are taken by id, 102 lies in the hole
        {u"7"_s, {103}},          // a numeric title; a precinct without a centre can still be listed
        {u"Nowhere"_s, {}},       // a group whose polygon holds no centre stays, empty
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(file.groups[static_cast<qsizetype>(i)].title, expected[i].title);
        EXPECT_EQ(file.groups[static_cast<qsizetype>(i)].precinctIds.ids(), expected[i].ids) << expected[i].title.toStdString();
    }
    EXPECT_EQ(file.groups[0].color, 0xFF112233u);
    // Drawn has no colour and is the second group, so it takes palette()[1], even though West took
    // no palette colour.
    EXPECT_EQ(file.groups[1].color, GroupCell::palette()[1]);
    // Four precincts are placed: 100, 101, 104 and 103.
    EXPECT_EQ(file.rows, 4);
    const QString warnings = file.warnings.join(u"\n"_s);
    EXPECT_TRUE(warnings.contains(u"feature 1: unknown precinct id 999, skipped"_s)) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains(u"feature 5: no precinct of the state has its centre inside"_s)) << warnings.toStdString();

    struct Refusal {
        const char *what;
        QByteArray bytes;
        QString message;
    };
    // Each refusal must start with its message and leave no groups at all. A feature without
    // "group" or a string title, an id of 1.5, a Point geometry and a named colour are each
    // refused.
    const std::vector<Refusal> refusals = {
        {"not JSON", "{\"type\": ", u"not valid JSON"_s},
        {"not GeoJSON", "[1, 2]", u"not a GeoJSON FeatureCollection or Feature"_s},
        {"no group", R"({"type": "Feature", "properties": {"name": "x"}, "geometry": null})", u"feature 1: no group"_s},
        {"bad id", R"({"type": "Feature", "properties": {"group": "A", "precinct_ids": [1.5]}})",
         u"feature 1: precinct id 1.5 is not an integer"_s},
        {"bad geometry", R"({"type": "Feature", "properties": {"group": "A"}, "geometry": {"type": "Point", "coordinates": [1, 2]}})",
         u"feature 1: the geometry is not a readable Polygon or MultiPolygon"_s},
        {"bad colour", R"({"type": "Feature", "properties": {"group": "A", "color": "red"}})",
         u"feature 1: colour \"red\" is not #RRGGBB"_s},
        {"no feature", R"({"type": "FeatureCollection", "features": []})", u"no feature"_s},
    };
    for (const Refusal &r : refusals) {
        const AssignmentFile refused = readLayerGeoJson(r.bytes, state);
        ASSERT_TRUE(refused.error) << r.what;
        EXPECT_TRUE(refused.error->startsWith(r.message)) << r.what << ": " << refused.error->toStdString();
        EXPECT_TRUE(refused.groups.isEmpty()) << r.what;
    }
}

// Each test runs in its own support folder, holding a national file with one state row that points
// to DE.db, and DE.db built from the fixture's schema, regions and contests.
class LayersCommandTest : public ::testing::Test {
protected:
    test::TempDir temp;

    // The support folder override comes before DatabaseHelper is asked for dbDir, so the files
    // land in the temporary folder.
    void SetUp() override {
        AppPaths::setSupportDirOverride(temp.path());
        const QString dbDir = DatabaseHelper::instance().dbDir();
        test::writeDb(dbDir + u"/2020/National.db"_s,
                      std::string(test::kStatesTable) + "INSERT INTO states VALUES (10, 'Delaware', " +
                          test::sqlBlob(test::wkbSquare(-75.8, 38.4, 0.6)) + ", 39.1, -75.5, 'DE.db', NULL);");
        test::writeDb(dbDir + u"/2020/DE.db"_s,
                      std::string(test::kStateSchema) + test::deRegions() + test::deContests());
    }
    // The election is closed first so its database files are released before the temporary folder
    // goes.
    void TearDown() override {
        DatabaseHelper::instance().closeCurrentElection();
        AppPaths::setSupportDirOverride(QString());
    }

    struct Run {
        int code = -1;
        QString out;
        QString err;
    };
    // An unknown command fails the test and returns code -1. Output goes to QStrings through text
    // streams, and the flushes move buffered text into result before it is returned.
    Run run(const QString &name, const QStringList &args) {
        const cli::CliCommand *command = cli::findCommand(name);
        EXPECT_NE(command, nullptr);
        Run result;
        if (command == nullptr) {
            return result;
        }
        QTextStream out(&result.out);
        QTextStream err(&result.err);
        result.code = command->run(args, out, err);
        out.flush();
        err.flush();
        return result;
    }
    // Every layers call works on the 2020 election and DE.db.
    Run layers(QStringList args) {
        args << u"--election"_s << u"2020"_s << u"--db"_s << u"DE.db"_s;
        return run(u"layers"_s, args);
    }
    // The file is closed when it goes out of scope, so the bytes are on disk before the returned
    // path is used.
    QString write(const QString &name, const QByteArray &bytes) {
        const QString path = temp.file(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QByteArray read(const QString &path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }
    // Before any import the custom layer file may not exist, which counts as zero layers.
    // Otherwise the layers are counted read-only.
    int layerRows() {
        const QString path = DatabaseHelper::instance().customLayerDbPath();
        if (!QFile::exists(path)) {
            return 0;
        }
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
        return db.execAndGet("SELECT COUNT(*) FROM custom_layers").getInt();
    }
};

TEST_F(LayersCommandTest, ImportExportRoundTripAndRegions) {
    const QString in = write(u"plan.csv"_s, "precinct_id,group,color\n100,West,#E53935\n101,West,\n"
                                             "102,East,#1E88E5\n999,East,\n100,East,\n");
    const Run imported = layers({u"import"_s, u"--name"_s, u"Plan"_s, in});
    ASSERT_EQ(imported.code, cli::kExitOk) << imported.err.toStdString();
    EXPECT_TRUE(imported.err.contains(u"line 5: unknown precinct id 999"_s)) << imported.err.toStdString();
    EXPECT_TRUE(imported.err.contains(u"line 6: precinct 100 is already listed on line 2"_s)) << imported.err.toStdString();

    // The same name again is refused for the whole import.
    const Run again = layers({u"import"_s, u"--name"_s, u"Plan"_s, in});
    EXPECT_EQ(again.code, cli::kExitFailure) << "a second layer of the same name is refused";

    const Run list = layers({u"list"_s, u"--json"_s});
    ASSERT_EQ(list.code, cli::kExitOk) << list.err.toStdString();
    const Json listed = Json::parse(list.out.toStdString());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["name"], "Plan");
    // Group ids follow the import order. 101's empty colour took West's colour.
    EXPECT_EQ(listed[0]["groups"].dump(), Json::parse(R"j([{"id":1,"title":"West","color":"#E53935","precincts":2},
        {"id":2,"title":"East","color":"#1E88E5","precincts":1}])j").dump());

    const QString csv = temp.file(u"out.csv"_s);
    ASSERT_EQ(layers({u"export"_s, u"--name"_s, u"Plan"_s, u"--format"_s, u"csv"_s, u"-o"_s, csv}).code, cli::kExitOk);
    // The export fills in each row's group colour and orders rows by precinct id.
    EXPECT_EQ(read(csv), QByteArray("precinct_id,group,color\r\n100,West,#E53935\r\n101,West,#E53935\r\n"
                                    "102,East,#1E88E5\r\n"));
    // Export, import under another name, export again: the same file.
    ASSERT_EQ(layers({u"import"_s, u"--name"_s, u"Copy"_s, csv}).code, cli::kExitOk);
    const QString copy = temp.file(u"copy.csv"_s);
    ASSERT_EQ(layers({u"export"_s, u"--name"_s, u"Copy"_s, u"--format"_s, u"csv"_s, u"-o"_s, copy}).code, cli::kExitOk);
    // A re-import under another name exports to the same bytes.
    EXPECT_EQ(read(copy), read(csv));

    // The groups as regions of the custom layer, with their sums.
    const Run regions = run(u"regions"_s, {u"--election"_s, u"2020"_s, u"--db"_s, u"DE.db"_s, u"--layer"_s, u"custom"_s,
                                           u"--custom-layer"_s, u"Plan"_s, u"--json"_s});
    ASSERT_EQ(regions.code, cli::kExitOk) << regions.err.toStdString();
    const Json doc = Json::parse(regions.out.toStdString());
    ASSERT_EQ(doc["regions"].size(), 2u);
    EXPECT_EQ(doc["regions"][0]["id"], 1);
    EXPECT_EQ(doc["regions"][0]["name"], "West");
    // The totals are the fixture's vote sums over each group's precincts.
    EXPECT_EQ(doc["regions"][0]["summary"]["total"], 27);
    EXPECT_EQ(doc["regions"][1]["summary"]["total"], 14);

    // GeoJSON: one feature per group, merged outline in longitude/latitude, counter-clockwise.
    const QString geo = temp.file(u"out.geojson"_s);
    const Run exported = layers({u"export"_s, u"--name"_s, u"Plan"_s, u"--format"_s, u"geojson"_s, u"-o"_s, geo});
    ASSERT_EQ(exported.code, cli::kExitOk) << exported.err.toStdString();
    const Json features = Json::parse(read(geo).toStdString())["features"];
    ASSERT_EQ(features.size(), 2u);
    EXPECT_EQ(features[0]["properties"]["title"], "West");
    EXPECT_EQ(features[0]["properties"]["precincts"], 2);
    EXPECT_EQ(features[0]["properties"]["total"], 27);
    EXPECT_EQ(features[0]["properties"]["votes"][0]["candidate"], "Bob");
    const Json &polygons = features[0]["geometry"]["coordinates"];
    // The two squares of 100 and 101 share an edge, so West becomes one polygon.
    ASSERT_EQ(polygons.size(), 1u) << "two neighbouring precincts merge into one polygon";
    const Json &ring = polygons[0][0];
    // The outline of two merged squares still has a vertex at each end of the shared edge, giving
    // six edges and seven points once the ring is closed.
    ASSERT_EQ(ring.size(), 7u) << "six edges around two squares, closed";
    double area = 0;
    // The shoelace sum over consecutive points is positive for a counter-clockwise ring. Every
    // point must lie within 0.1 degrees of -75.4 and 0.05 degrees of 39.25, the extent of the two
    // squares.
    for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        area += ring[i][0].get<double>() * ring[i + 1][1].get<double>() - ring[i + 1][0].get<double>() * ring[i][1].get<double>();
        EXPECT_NEAR(ring[i][0].get<double>(), -75.4, 0.1001);
        EXPECT_NEAR(ring[i][1].get<double>(), 39.25, 0.0501);
    }
    EXPECT_GT(area, 0) << "exterior rings run counter-clockwise";
}

TEST_F(LayersCommandTest, GeoJsonImportsBackWhatWasExportedAndTakesADrawnPlan) {
    // The last row has no precinct id, which creates the group Empty with no precincts.
    ASSERT_EQ(layers({u"import"_s, u"--name"_s, u"Plan"_s,
                      write(u"plan.csv"_s, "precinct_id,group\n100,West\n101,West\n102,East\n,Empty\n")})
                  .code,
              cli::kExitOk);
    // A stored membership of a precinct the state does not have is not counted in the export.
    {
        SQLite::Database db(DatabaseHelper::instance().customLayerDbPath().toStdString(), SQLite::OPEN_READWRITE);
        // A membership of precinct 999 is written straight into the layer file, bypassing the
        // import's checks.
        db.exec("INSERT INTO group_cell_precincts (group_id, precinct_id) VALUES (1, 999)");
    }
    const QString geo = temp.file(u"plan.geojson"_s);
    const Run exported = layers({u"export"_s, u"--name"_s, u"Plan"_s, u"--format"_s, u"geojson"_s, u"-o"_s, geo});
    ASSERT_EQ(exported.code, cli::kExitOk) << exported.err.toStdString();
    const Json features = Json::parse(read(geo).toStdString())["features"];
    ASSERT_EQ(features.size(), 3u);
    EXPECT_EQ(features[0]["properties"]["group"], "West");
    EXPECT_EQ(features[0]["properties"]["precincts"], 2) << "999 is not a precinct of the state";
    EXPECT_EQ(features[0]["properties"]["precinct_ids"].dump(), "[100,101]");
    // The empty group is exported as a feature with zero precincts.
    EXPECT_EQ(features[2]["properties"]["precincts"], 0);

    const Run imported = layers({u"import"_s, u"--name"_s, u"Back"_s, geo});
    ASSERT_EQ(imported.code, cli::kExitOk) << imported.err.toStdString();
    // The three features read back as three groups, Empty included, holding 100, 101 and 102.
    EXPECT_TRUE(imported.out.contains(u"Imported 3 precincts in 3 groups"_s)) << imported.out.toStdString();

    // A plan drawn in another tool: polygons only. West covers P-100 and P-101 (row 2,
    // columns 0 and 1); East covers P-102.
    const QString drawn = write(u"drawn.json"_s, R"({"type": "FeatureCollection", "features": [
        {"type": "Feature", "properties": {"group": "West"}, "geometry": {"type": "Polygon", "coordinates":
            [[[-75.51, 39.19], [-75.29, 39.19], [-75.29, 39.31], [-75.51, 39.31], [-75.51, 39.19]]]}},
        {"type": "Feature", "properties": {"group": "East"}, "geometry": {"type": "MultiPolygon", "coordinates":
            [[[[-75.29, 39.19], [-75.19, 39.19], [-75.19, 39.31], [-75.29, 39.31], [-75.29, 39.19]]]]}}]})");
    // This import has no ids at all, so every group is filled by the centre test.
    ASSERT_EQ(layers({u"import"_s, u"--name"_s, u"Drawn"_s, drawn}).code, cli::kExitOk);
    const Json listed = Json::parse(layers({u"list"_s, u"--json"_s}).out.toStdString());
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[1]["name"], "Back");
    // Group ids continue after Plan's 1 to 3. The colours, Empty's included, are read back from
    // the exported features.
    EXPECT_EQ(listed[1]["groups"].dump(), Json::parse(R"([
        {"id":4,"title":"West","color":"#E53935","precincts":2},
        {"id":5,"title":"East","color":"#1E88E5","precincts":1},
        {"id":6,"title":"Empty","color":"#43A047","precincts":0}])").dump());
    EXPECT_EQ(listed[2]["groups"][0]["precincts"], 2);
    EXPECT_EQ(listed[2]["groups"][1]["precincts"], 1);
}

TEST_F(LayersCommandTest, NonUtf8TextManyWarningsAndALockedFileSayWhatHappened) {
    // Bytes 0xF1 and 0xF3 are not valid UTF-8, so the default import must refuse the file.
    const QString latin1 = write(u"latin1.csv"_s, "precinct_id,group\n100,Distrito Pe\xf1" "a\n101,Distrito Pe\xf3" "a\n");
    const Run refused = layers({u"import"_s, u"--name"_s, u"L"_s, latin1});
    EXPECT_EQ(refused.code, cli::kExitFailure);
    EXPECT_TRUE(refused.err.contains(u"line 2: the text is not UTF-8"_s)) << refused.err.toStdString();
    // The refusal names the option that would read the file, and nothing is written.
    EXPECT_TRUE(refused.err.contains(u"--encoding latin1"_s)) << refused.err.toStdString();
    EXPECT_EQ(layerRows(), 0);
    const Run taken = layers({u"import"_s, u"--name"_s, u"L"_s, u"--encoding"_s, u"latin1"_s, latin1});
    ASSERT_EQ(taken.code, cli::kExitOk) << taken.err.toStdString();
    EXPECT_TRUE(taken.out.contains(u"in 2 groups"_s)) << taken.out.toStdString();
    // An unknown encoding name is a usage error, not a failed import.
    EXPECT_EQ(layers({u"import"_s, u"--name"_s, u"M"_s, u"--encoding"_s, u"ebcdic"_s, latin1}).code, cli::kExitUsage);

    // 100 rows of unknown precincts: ten warnings and a count.
    QByteArray many = "precinct_id,group\n100,A\n";
    for (int i = 0; i < 100; ++i) {
        many += QByteArray::number(5000 + i) + ",A\n";
    }
    const Run warned = layers({u"import"_s, u"--name"_s, u"Many"_s, write(u"many.csv"_s, many)});
    ASSERT_EQ(warned.code, cli::kExitOk) << warned.err.toStdString();
    // Ten warning lines plus one summary line: 90 more warnings, 100 in all.
    EXPECT_EQ(warned.err.count(u'\n'), 11) << warned.err.toStdString();
    EXPECT_TRUE(warned.err.contains(u"line 3: unknown precinct id 5000"_s)) << warned.err.toStdString();
    EXPECT_TRUE(warned.err.contains(u"90 more warnings (100 in all)"_s)) << warned.err.toStdString();

    // Another running copy holds the file in a write transaction.
    CustomLayerRepository::setBusyTimeout(200);
    {
        SQLite::Database other(DatabaseHelper::instance().customLayerDbPath().toStdString(), SQLite::OPEN_READWRITE);
        // BEGIN IMMEDIATE takes the write lock at once, so the import's write has to wait and then
        // fail.
        other.exec("BEGIN IMMEDIATE");
        const Run locked = layers({u"import"_s, u"--name"_s, u"Locked"_s, write(u"ok.csv"_s, "precinct_id,group\n100,A\n")});
        EXPECT_EQ(locked.code, cli::kExitFailure);
        EXPECT_TRUE(locked.err.contains(u"in use by another Ballotra"_s)) << locked.err.toStdString();
        other.exec("ROLLBACK");
    }
    // The longer timeout is restored. Only L and Many were written, so there are two layers.
    CustomLayerRepository::setBusyTimeout(5000);
    EXPECT_EQ(layerRows(), 2);
}

TEST_F(LayersCommandTest, RegionsOfACustomLayerCarryTheirComparison) {
    // A second election holding a byte-identical DE.db: comparing with it changes nothing.
    const QString dbDir = DatabaseHelper::instance().dbDir();
    // A second national file for 2016 with the same state row, and a copy of the 2020 DE.db.
    test::writeDb(dbDir + u"/2016/National.db"_s,
                  std::string(test::kStatesTable) + "INSERT INTO states VALUES (10, 'Delaware', " +
                      test::sqlBlob(test::wkbSquare(-75.8, 38.4, 0.6)) + ", 39.1, -75.5, 'DE.db', NULL);");
    ASSERT_TRUE(QFile::copy(dbDir + u"/2020/DE.db"_s, dbDir + u"/2016/DE.db"_s));
    ASSERT_EQ(layers({u"import"_s, u"--name"_s, u"Plan"_s,
                      write(u"plan.csv"_s, "precinct_id,group\n100,West\n101,West\n102,East\n")})
                  .code,
              cli::kExitOk);
    // The same command runs three times, and each run must carry a comparison in every region.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Run regions = run(u"regions"_s, {u"--election"_s, u"2020"_s, u"--db"_s, u"DE.db"_s, u"--layer"_s,
                                               u"custom"_s, u"--custom-layer"_s, u"Plan"_s, u"--fill"_s,
                                               u"singlePartyComparison"_s, u"--compare-election"_s, u"2016"_s,
                                               u"--party-a"_s, u"DEM"_s, u"--json"_s});
        ASSERT_EQ(regions.code, cli::kExitOk) << regions.err.toStdString();
        const Json doc = Json::parse(regions.out.toStdString());
        ASSERT_EQ(doc["regions"].size(), 2u);
        for (const Json &region : doc["regions"]) {
            ASSERT_TRUE(region["comparison"].is_object()) << "attempt " << attempt << ": " << region.dump();
            // Both elections hold the same data, so each comparison total equals the region's own
            // total.
            EXPECT_EQ(region["comparison"]["total"], region["summary"]["total"]) << region.dump();
        }
    }
}

TEST_F(LayersCommandTest, BadFilesWriteNothing) {
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"missing column", "precinct_id\n100\n"},
        {"malformed", "precinct_id,group\n100,\"West\n"},
        {"no usable row", "precinct_id,group\n999,West\n"},
    };
    // Each bad file must fail, say that nothing was imported and leave no layer written. The
    // repeated name Bad is never taken, because nothing is stored.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Run result = layers({u"import"_s, u"--name"_s, u"Bad"_s, write(u"bad.csv"_s, c.bytes)});
        EXPECT_EQ(result.code, cli::kExitFailure);
        EXPECT_TRUE(result.err.contains(u"nothing imported"_s)) << result.err.toStdString();
        EXPECT_EQ(layerRows(), 0);
    }
    // A missing input file and an unknown layer are failures. An unknown format, an unknown
    // subcommand and a custom layer chosen without --custom-layer are usage errors.
    EXPECT_EQ(layers({u"import"_s, u"--name"_s, u"X"_s, temp.file(u"missing.csv"_s)}).code, cli::kExitFailure);
    EXPECT_EQ(layers({u"export"_s, u"--name"_s, u"Nope"_s, u"--format"_s, u"csv"_s, u"-o"_s, temp.file(u"o.csv"_s)}).code,
              cli::kExitFailure);
    EXPECT_EQ(layers({u"export"_s, u"--name"_s, u"Nope"_s, u"--format"_s, u"kml"_s, u"-o"_s, u"x"_s}).code, cli::kExitUsage);
    EXPECT_EQ(layers({u"frobnicate"_s}).code, cli::kExitUsage);
    EXPECT_EQ(run(u"regions"_s, {u"--election"_s, u"2020"_s, u"--db"_s, u"DE.db"_s, u"--layer"_s, u"custom"_s}).code,
              cli::kExitUsage);
}

} // namespace
} // namespace ballotra
