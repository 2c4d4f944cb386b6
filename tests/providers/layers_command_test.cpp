// `ballotra layers` and `regions --layer custom`: assignment files in and out of the custom
// layer file, over the election of the map data fixture written into the program's own folder.

#include "core/platform/app_paths.h"
#include "map_data_fixture.h"
#include "modules/cli/command_line.h"
#include "providers/custom_layer_files.h"

#include <QFile>

#include <SQLiteCpp/Database.h>

#include <nlohmann/json.hpp>

namespace ballotra {
namespace {

using Json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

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
        const std::optional<QList<CsvRecord>> records = parseCsv(c.text, error);
        ASSERT_EQ(records.has_value(), c.records.has_value()) << error.toStdString();
        if (!records) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        QList<QStringList> fields;
        for (const CsvRecord &record : *records) {
            fields << record.fields;
        }
        EXPECT_EQ(fields, *c.records);
    }
}

TEST(AssignmentCsv, ReadingTakesGoodRowsAndRefusesBadFiles) {
    const QSet<qint64> known = {100, 101, 102, 103};
    struct Case {
        const char *name;
        QByteArray bytes;
        bool refused;
        QStringList groups;        // titles, in order
        QList<qsizetype> sizes;    // precincts per group
        int warnings;
    };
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
    EXPECT_EQ(file.groups[0].color, GroupCell::palette()[0]);
    EXPECT_EQ(file.groups[1].color, GroupCell::palette()[1]);
}

TEST(AssignmentCsv, WritingThenReadingIsLossless) {
    CustomLayer layer{1, u"E"_s, u"DE.db"_s, u"L"_s, {}};
    layer.groups.append(GroupCell{5, 1, u"West, \"old\" town"_s, 0xFF123456, 0, PrecinctIdSet::of({103, 100})});
    layer.groups.append(GroupCell{6, 1, u" padded "_s, 0x80ABCDEF, 1, PrecinctIdSet::of({101})});
    layer.groups.append(GroupCell{7, 1, u"Empty"_s, 0xFF000000, 2, {}});
    const QByteArray csv = writeAssignmentCsv(layer);
    EXPECT_TRUE(csv.startsWith("precinct_id,group,color\r\n100,"));
    const AssignmentFile back = readAssignmentCsv(csv, {100, 101, 103});
    ASSERT_FALSE(back.error) << back.error->toStdString();
    ASSERT_EQ(back.groups.size(), 2) << "a group without precincts has no row";
    EXPECT_EQ(back.groups[0].title, layer.groups[0].title);
    EXPECT_EQ(back.groups[0].color, 0xFF123456u);
    EXPECT_EQ(back.groups[0].precinctIds.ids(), (std::vector<qint64>{100, 103}));
    EXPECT_EQ(back.groups[1].title, u" padded "_s.trimmed()) << "titles are trimmed as the editor trims them";
    EXPECT_EQ(back.groups[1].color, 0x80ABCDEFu);
}

class LayersCommandTest : public ::testing::Test {
protected:
    test::TempDir temp;

    void SetUp() override {
        AppPaths::setSupportDirOverride(temp.path());
        const QString dbDir = DatabaseHelper::instance().dbDir();
        test::writeDb(dbDir + u"/2020/National.db"_s,
                      std::string(test::kStatesTable) + "INSERT INTO states VALUES (10, 'Delaware', " +
                          test::sqlBlob(test::wkbSquare(-75.8, 38.4, 0.6)) + ", 39.1, -75.5, 'DE.db', NULL);");
        test::writeDb(dbDir + u"/2020/DE.db"_s,
                      std::string(test::kStateSchema) + test::deRegions() + test::deContests());
    }
    void TearDown() override {
        DatabaseHelper::instance().closeCurrentElection();
        AppPaths::setSupportDirOverride(QString());
    }

    struct Run {
        int code = -1;
        QString out;
        QString err;
    };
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
    Run layers(QStringList args) {
        args << u"--election"_s << u"2020"_s << u"--db"_s << u"DE.db"_s;
        return run(u"layers"_s, args);
    }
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

    const Run again = layers({u"import"_s, u"--name"_s, u"Plan"_s, in});
    EXPECT_EQ(again.code, cli::kExitFailure) << "a second layer of the same name is refused";

    const Run list = layers({u"list"_s, u"--json"_s});
    ASSERT_EQ(list.code, cli::kExitOk) << list.err.toStdString();
    const Json listed = Json::parse(list.out.toStdString());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["name"], "Plan");
    EXPECT_EQ(listed[0]["groups"].dump(), Json::parse(R"j([{"id":1,"title":"West","color":"#E53935","precincts":2},
        {"id":2,"title":"East","color":"#1E88E5","precincts":1}])j").dump());

    const QString csv = temp.file(u"out.csv"_s);
    ASSERT_EQ(layers({u"export"_s, u"--name"_s, u"Plan"_s, u"--format"_s, u"csv"_s, u"-o"_s, csv}).code, cli::kExitOk);
    EXPECT_EQ(read(csv), QByteArray("precinct_id,group,color\r\n100,West,#E53935\r\n101,West,#E53935\r\n"
                                    "102,East,#1E88E5\r\n"));
    // Export, import under another name, export again: the same file.
    ASSERT_EQ(layers({u"import"_s, u"--name"_s, u"Copy"_s, csv}).code, cli::kExitOk);
    const QString copy = temp.file(u"copy.csv"_s);
    ASSERT_EQ(layers({u"export"_s, u"--name"_s, u"Copy"_s, u"--format"_s, u"csv"_s, u"-o"_s, copy}).code, cli::kExitOk);
    EXPECT_EQ(read(copy), read(csv));

    // The groups as regions of the custom layer, with their sums.
    const Run regions = run(u"regions"_s, {u"--election"_s, u"2020"_s, u"--db"_s, u"DE.db"_s, u"--layer"_s, u"custom"_s,
                                           u"--custom-layer"_s, u"Plan"_s, u"--json"_s});
    ASSERT_EQ(regions.code, cli::kExitOk) << regions.err.toStdString();
    const Json doc = Json::parse(regions.out.toStdString());
    ASSERT_EQ(doc["regions"].size(), 2u);
    EXPECT_EQ(doc["regions"][0]["id"], 1);
    EXPECT_EQ(doc["regions"][0]["name"], "West");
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
    ASSERT_EQ(polygons.size(), 1u) << "two neighbouring precincts merge into one polygon";
    const Json &ring = polygons[0][0];
    ASSERT_EQ(ring.size(), 7u) << "six edges around two squares, closed";
    double area = 0;
    for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        area += ring[i][0].get<double>() * ring[i + 1][1].get<double>() - ring[i + 1][0].get<double>() * ring[i][1].get<double>();
        EXPECT_NEAR(ring[i][0].get<double>(), -75.4, 0.1001);
        EXPECT_NEAR(ring[i][1].get<double>(), 39.25, 0.0501);
    }
    EXPECT_GT(area, 0) << "exterior rings run counter-clockwise";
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Run result = layers({u"import"_s, u"--name"_s, u"Bad"_s, write(u"bad.csv"_s, c.bytes)});
        EXPECT_EQ(result.code, cli::kExitFailure);
        EXPECT_TRUE(result.err.contains(u"nothing imported"_s)) << result.err.toStdString();
        EXPECT_EQ(layerRows(), 0);
    }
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
