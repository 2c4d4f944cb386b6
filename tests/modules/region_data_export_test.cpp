// `ballotra export`: its rows equal `regions --json`, its GeoJSON and GeoPackage files read back
// through GDAL (ogr2ogr, ogrinfo, GDAL's GeoPackage validator) with the same values, a failed
// write leaves an earlier file alone, and the pieces the writers are made of.

#include "core/platform/app_paths.h"
#include "modules/cli/command_line.h"
#include "providers/map_data_fixture.h"
#include "providers/region_data_export.h"
#include "support/cli_run.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <SQLiteCpp/SQLiteCpp.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>

namespace ballotra {
namespace {

using Json = nlohmann::ordered_json;
using namespace Qt::StringLiterals;

// A CSV file as rows of named fields (RFC 4180 quoting).
std::vector<std::map<QString, QString>> readCsv(const QString &path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QString text = QString::fromUtf8(file.readAll());
    std::vector<QStringList> records;
    QStringList record;
    QString field;
    // Reads the text with a small state machine. Inside quotes, a doubled quote adds one quote and
    // a single quote ends quoting; commas and line breaks there are kept. Outside quotes, a comma
    // ends a field and \n ends a record, dropping one trailing \r. For example, "a ""b""",c\r\n
    // gives the fields a "b" and c. Every record must end with a line break; text after the last
    // one is not kept.
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            record << field;
            field.clear();
        } else if (c == u'\n') {
            if (field.endsWith(u'\r')) {
                field.chop(1);
            }
            record << field;
            field.clear();
            records.push_back(record);
            record.clear();
        } else {
            field += c;
        }
    }
    std::vector<std::map<QString, QString>> rows;
    // The first record is the header. Fields are keyed by header name, fields beyond the header
    // are dropped, a short row gets fewer keys, and a repeated header name keeps its later column.
    for (std::size_t r = 1; r < records.size(); ++r) {
        std::map<QString, QString> row;
        for (qsizetype c = 0; c < records[0].size() && c < records[r].size(); ++c) {
            row[records[0][c]] = records[r][c];
        }
        rows.push_back(row);
    }
    return rows;
}

using Outcome = test::CommandRun;

Outcome runCommand(const QString &name, const QStringList &args) { return test::runCliCommand(name, args); }

// Runs a GDAL program; its exit code, stdout and stderr.
Outcome runTool(const QString &program, const QStringList &args) {
    // Waits up to 60 s. On timeout or failure to start, it records a test failure and returns the
    // default Outcome. A crash reports code -1.
    QProcess process;
    process.start(program, args);
    Outcome result;
    if (!process.waitForFinished(60000)) {
        ADD_FAILURE() << program.toStdString() << " did not finish";
        return result;
    }
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

class ExportCommandTest : public ::testing::Test {
protected:
    test::TempDir temp;
    QString dbDir;

    void SetUp() override {
        // The support directory is redirected into the temp dir, and dbDir is read once that
        // override is in place. TearDown clears it again.
        AppPaths::setSupportDirOverride(temp.path());
        dbDir = DatabaseHelper::instance().dbDir();
        // 2020 lists Delaware (id 10) with DE.db. The 2016 national database has an empty states
        // table, and the 2016 DE.db holds the compared Delaware.
        test::writeDb(dbDir + u"/2020/National.db"_s,
                      std::string(test::kStatesTable) + "INSERT INTO states VALUES (10, 'Delaware', " +
                          test::sqlBlob(test::wkbSquare(-75.8, 38.4, 0.6)) + ", 39.1, -75.5, 'DE.db', NULL);");
        // A candidate whose name would be a formula in a spreadsheet and needs quoting.
        test::writeDb(dbDir + u"/2020/DE.db"_s, std::string(test::kStateSchema) + test::deRegions() +
                                                     test::deContests() +
                                                     "UPDATE candidates SET name = '=Bob, \"B\"' WHERE id = 'b';");
        test::writeDb(dbDir + u"/2016/National.db"_s, std::string(test::kStatesTable));
        test::writeDb(dbDir + u"/2016/DE.db"_s, test::comparedDelaware());
    }
    void TearDown() override {
        DatabaseHelper::instance().closeCurrentElection();
        AppPaths::setSupportDirOverride(QString());
    }

    QStringList base(const QString &layer) const {
        return {u"--election"_s, u"2020"_s, u"--db"_s, u"DE.db"_s, u"--layer"_s, layer};
    }
    // Only party A is given, which matches the single-party comparison fill.
    static QStringList comparison() {
        return {u"--fill"_s, u"singlePartyComparison"_s, u"--compare-election"_s, u"2016"_s, u"--party-a"_s,
                u"DEM"_s};
    }
    Json regionsJson(const QStringList &args) {
        const Outcome run = runCommand(u"regions"_s, QStringList(args) << u"--json"_s);
        EXPECT_EQ(run.code, cli::kExitOk) << run.err.toStdString();
        // Parsing with exceptions off returns a discarded value on bad output, so callers check
        // is_discarded before use.
        return Json::parse(run.out.toStdString(), nullptr, false);
    }
    QString exportTo(const QStringList &args, const QString &file) {
        // The path is returned even when the run fails; the exit-code check reports that failure.
        const QString path = temp.file(file);
        const Outcome run = runCommand(u"export"_s, QStringList(args) << u"-o"_s << path);
        EXPECT_EQ(run.code, cli::kExitOk) << run.err.toStdString();
        return path;
    }
};

// Every value of a CSV row equals what `regions --json` says of the same region.
void expectRowMatchesRegions(const std::map<QString, QString> &row, const Json &region,
                             const std::map<std::string, QString> &candidateColumns) {
    const std::string id = std::to_string(region["id"].get<qint64>());
    SCOPED_TRACE("region " + id);
    EXPECT_EQ(row.at(u"id"_s).toStdString(), id);
    EXPECT_EQ(row.at(u"name"_s).toStdString(), region["name"].get<std::string>());
    const Json &summary = region["summary"];
    // With no summary, total and margin are empty. With a summary but no leader, the leader and
    // margin are empty.
    if (summary.is_null()) {
        EXPECT_TRUE(row.at(u"total"_s).isEmpty());
        EXPECT_TRUE(row.at(u"margin"_s).isEmpty());
        return;
    }
    EXPECT_EQ(row.at(u"total"_s).toLongLong(), summary["total"].get<qint64>());
    if (summary["leaderId"].is_null()) {
        EXPECT_TRUE(row.at(u"leader"_s).isEmpty());
        EXPECT_TRUE(row.at(u"margin"_s).isEmpty()) << "no votes, no margin";
        return;
    }
    qint64 leader = 0;
    qint64 runnerUp = 0;
    // A candidate missing from the votes counts as 0. The leader's votes come from leaderId, and
    // the runner-up is the largest other count. For example, precinct 100 with Alice 10 and Bob 5
    // out of 15 gives a margin of (10 − 5) / 15 = 0.333….
    for (const auto &[candidate, column] : candidateColumns) {
        const qint64 votes = summary["votes"].value(candidate, qint64(0));
        EXPECT_EQ(row.at(column).toLongLong(), votes) << candidate;
        if (candidate == summary["leaderId"].get<std::string>()) {
            leader = votes;
        } else {
            runnerUp = std::max(runnerUp, votes);
        }
    }
    const double margin = double(leader - runnerUp) / summary["total"].get<double>();
    EXPECT_DOUBLE_EQ(row.at(u"margin"_s).toDouble(), margin);
    // County names are checked only for regions whose JSON lists counties, joined the way the CSV
    // joins them.
    if (region.contains("counties")) {
        QStringList counties;
        for (const auto &name : region["counties"]) {
            counties << QString::fromStdString(name.get<std::string>());
        }
        EXPECT_EQ(row.at(u"county"_s), counties.join(u"; "_s));
    }
}

TEST_F(ExportCommandTest, CsvRowsEqualRegionsJsonOnEveryLayer) {
    for (const QString &layer : {u"precinct"_s, u"county"_s, u"congressionalDistrict"_s}) {
        SCOPED_TRACE(layer.toStdString());
        const Json regions = regionsJson(base(layer));
        ASSERT_FALSE(regions.is_discarded());
        // Rows must follow the same order as the JSON regions, since they are compared by index.
        const auto rows = readCsv(exportTo(base(layer), layer + u".csv"_s));
        ASSERT_EQ(rows.size(), regions["regions"].size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            expectRowMatchesRegions(rows[i], regions["regions"][i], std::map<std::string, QString>{
                                                                        {"a", u"Alice"_s}, {"b", u"'=Bob, \"B\""_s}});
        }
    }
    // The leader is named, and a name that starts like a formula is written as text.
    const auto rows = readCsv(temp.file(u"precinct.csv"_s));
    EXPECT_EQ(rows[0].at(u"leader"_s), u"Alice"_s);
    EXPECT_EQ(rows[1].at(u"leader"_s), u"'=Bob, \"B\""_s);
}

TEST_F(ExportCommandTest, ComparisonColumnsEqualRegionsJson) {
    const QStringList args = base(u"county"_s) + comparison();
    const Json regions = regionsJson(args);
    ASSERT_FALSE(regions.is_discarded());
    const auto rows = readCsv(exportTo(args, u"compare.csv"_s));
    ASSERT_EQ(rows.size(), regions["regions"].size());
    int compared = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Json &region = regions["regions"][i];
        const Json &before = region["comparison"];
        SCOPED_TRACE(region["name"].get<std::string>());
        // Regions without a comparison leave every comparison cell empty.
        if (before.is_null()) {
            EXPECT_TRUE(rows[i].at(u"compared total"_s).isEmpty());
            EXPECT_TRUE(rows[i].at(u"shift"_s).isEmpty());
            continue;
        }
        ++compared;
        EXPECT_EQ(rows[i].at(u"compared total"_s).toLongLong(), before["total"].get<qint64>());
        for (const auto &[party, votes] : before["votesByParty"].items()) {
            EXPECT_EQ(rows[i].at(u"compared "_s + QString::fromStdString(party)).toLongLong(), votes.get<qint64>());
        }
        // Shares and shift worked out here from the sums.
        const Json &summary = region["summary"];
        // The current share takes candidate "a" as the D side and divides by the region's total.
        // The earlier share divides D's compared votes by the compared total, and the shift is
        // their difference.
        const double now = summary["votes"].value("a", 0.0) / summary["total"].get<double>();
        const double earlier = before["votesByParty"].value("D", 0.0) / before["total"].get<double>();
        EXPECT_DOUBLE_EQ(rows[i].at(u"D share"_s).toDouble(), now);
        EXPECT_DOUBLE_EQ(rows[i].at(u"D share before"_s).toDouble(), earlier);
        EXPECT_DOUBLE_EQ(rows[i].at(u"shift"_s).toDouble(), now - earlier);
    }
    // Compared precincts count where the current precinct holding their centre is listed, and by
    // position where none holds it: Kent gets 200, 201, 202, 210 and 212 (115 + 61 votes),
    // Sussex 203 (4 + 6).
    EXPECT_EQ(compared, 2);
    EXPECT_EQ(rows[0].at(u"compared total"_s), u"176"_s);
}

TEST_F(ExportCommandTest, GeoJsonAndGeoPackageRoundTripThroughGdal) {
    if (QStandardPaths::findExecutable(u"ogr2ogr"_s).isEmpty()) {
        GTEST_SKIP() << "GDAL's ogr2ogr is not installed";
    }
    const QStringList args = base(u"precinct"_s) + comparison();
    // GDAL writes names as they are; our CSV puts ' before a text that starts like a formula.
    const auto plain = [](const QString &text) {
        // Strips the ' guard only when it is followed by =, +, - or @ and something is left after
        // it, so that GDAL's raw names and values line up with the CSV.
        return text.size() > 1 && text[0] == u'\'' && QStringLiteral("=+-@").contains(text[1]) ? text.mid(1) : text;
    };
    std::vector<std::map<QString, QString>> reference;
    for (const auto &row : readCsv(exportTo(args, u"reference.csv"_s))) {
        std::map<QString, QString> unquoted;
        for (const auto &[column, value] : row) {
            unquoted[plain(column)] = plain(value);
        }
        reference.push_back(unquoted);
    }
    for (const QString &format : {u"geojson"_s, u"gpkg"_s}) {
        SCOPED_TRACE(format.toStdString());
        const QString path = exportTo(args, u"precincts."_s + format);
        const QString back = temp.file(u"back-"_s + format + u".csv"_s);
        // Converts the export back to CSV with its geometry as a WKT column, so it can be read
        // with the same parser.
        const Outcome convert = runTool(u"ogr2ogr"_s, {u"-f"_s, u"CSV"_s, back, path, u"-lco"_s, u"GEOMETRY=AS_WKT"_s});
        ASSERT_EQ(convert.code, 0) << convert.err.toStdString();
        const auto rows = readCsv(back);
        ASSERT_EQ(rows.size(), reference.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Only the reference columns are checked; extra columns from GDAL, such as WKT, are
            // ignored here. Values that parse as numbers are compared within 1e-12, and all others
            // exactly.
            for (const auto &[column, value] : reference[i]) {
                ASSERT_TRUE(rows[i].count(column)) << column.toStdString();
                const QString &got = rows[i].at(column);
                bool number = false;
                const double expected = value.toDouble(&number);
                if (number && !value.isEmpty()) {
                    EXPECT_NEAR(got.toDouble(), expected, 1e-12) << column.toStdString() << " row " << i;
                } else {
                    EXPECT_EQ(got, value) << column.toStdString() << " row " << i;
                }
            }
        }
        // The outline is the stored square in longitude/latitude (P-100 at column 0, row 2).
        const QString wkt = rows[0].at(u"WKT"_s);
        EXPECT_TRUE(wkt.startsWith(u"MULTIPOLYGON"_s)) << wkt.toStdString();
        EXPECT_TRUE(wkt.contains(u"-75.5 39.2"_s)) << wkt.toStdString();
        EXPECT_TRUE(wkt.contains(u"-75.4 39.3"_s)) << wkt.toStdString();
    }
    // The GeoPackage passes SQLite's own check, ogrinfo and GDAL's GeoPackage validator.
    const QString gpkg = temp.file(u"precincts.gpkg"_s);
    // The GeoPackage written in the loop is opened read-only so SQLite can check its integrity.
    SQLite::Database db(gpkg.toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
    // ogrinfo -so prints a summary of the precinct layer. Anything on stderr, warnings included,
    // fails the check.
    const Outcome info = runTool(u"ogrinfo"_s, {u"-so"_s, gpkg, u"precinct"_s});
    EXPECT_EQ(info.code, 0) << info.err.toStdString();
    EXPECT_TRUE(info.out.contains(u"Geometry: Multi Polygon"_s)) << info.out.toStdString();
    EXPECT_TRUE(info.out.contains(u"Feature Count: 5"_s)) << info.out.toStdString();
    EXPECT_TRUE(info.err.isEmpty()) << info.err.toStdString();
    const QString validator = u"/usr/lib/python3/dist-packages/osgeo_utils/samples/validate_gpkg.py"_s;
    // The validator is run only when it is installed at that path.
    if (QFile::exists(validator)) {
        const Outcome valid = runTool(u"python3"_s, {validator, gpkg});
        EXPECT_EQ(valid.code, 0) << valid.out.toStdString() << valid.err.toStdString();
    }
}

TEST_F(ExportCommandTest, CustomGroupsAreTheirPrecinctsSumsAndOutlines) {
    const QString assignment = temp.file(u"plan.csv"_s);
    {
        QFile file(assignment);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The plan puts 100 and 101 in North and 102 in South; it is imported under the name
        // "Plan".
        file.write("precinct_id,group\n100,North\n101,North\n102,South\n");
    }
    const Outcome imported = runCommand(u"layers"_s, {u"import"_s, u"--election"_s, u"2020"_s, u"--db"_s, u"DE.db"_s,
                                                      u"--name"_s, u"Plan"_s, assignment});
    ASSERT_EQ(imported.code, cli::kExitOk) << imported.err.toStdString();
    const QString path = exportTo(base(u"custom"_s) << u"--custom-layer"_s << u"Plan"_s, u"plan.geojson"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Json doc = Json::parse(file.readAll().toStdString(), nullptr, false);
    ASSERT_FALSE(doc.is_discarded());
    // Only the two groups named in the plan become features.
    ASSERT_EQ(doc["features"].size(), 2u);
    std::map<std::string, const Json *> byName;
    for (const Json &feature : doc["features"]) {
        byName[feature["properties"]["name"].get<std::string>()] = &feature;
    }
    ASSERT_TRUE(byName.count("North") && byName.count("South"));
    // North = 100 + 101: Alice 10 + 3, Bob 5 + 9; South = 102: 7 and 7.
    const Json &north = *byName["North"];
    EXPECT_EQ(north["properties"]["Alice"], 13);
    EXPECT_EQ(north["properties"]["=Bob, \"B\""], 14);
    EXPECT_EQ(north["properties"]["total"], 27);
    EXPECT_EQ(north["geometry"]["type"], "MultiPolygon");
    // North's outline keeps its two precincts as separate polygons rather than merging them. Its
    // total is 13 + 14 = 27, and South's is 7 + 7 = 14.
    EXPECT_EQ(north["geometry"]["coordinates"].size(), 2u) << "one polygon per precinct";
    EXPECT_EQ((*byName["South"])["properties"]["total"], 14);
    EXPECT_EQ((*byName["South"])["geometry"]["coordinates"].size(), 1u);
}

TEST_F(ExportCommandTest, RefusalsAndFailedWritesLeaveEarlierFiles) {
    const QString earlier = temp.file(u"kept.gpkg"_s);
    {
        QFile file(earlier);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier");
    }
    struct Case {
        QStringList args;
        int code;
        QString message;
    };
    // Missing folders fail the write. A .txt output gives a usage error about --format, since no
    // format follows from it. An unknown format, a custom layer without --custom-layer, and a
    // missing --layer are refused as usage errors. The last three target the existing file.
    const std::vector<Case> cases = {
        {base(u"precinct"_s) << u"-o"_s << temp.file(u"no-such-folder/x.csv"_s), cli::kExitFailure, u"cannot write"_s},
        {base(u"precinct"_s) << u"-o"_s << temp.file(u"no-such-folder/x.gpkg"_s), cli::kExitFailure,
         u"cannot write"_s},
        {base(u"precinct"_s) << u"-o"_s << temp.file(u"x.txt"_s), cli::kExitUsage, u"--format"_s},
        {base(u"precinct"_s) << u"--format"_s << u"shp"_s << u"-o"_s << earlier, cli::kExitUsage,
         u"unknown format shp"_s},
        {base(u"custom"_s) << u"-o"_s << earlier, cli::kExitUsage, u"--custom-layer"_s},
        {QStringList{u"--election"_s, u"2020"_s, u"--db"_s, u"DE.db"_s, u"-o"_s, earlier}, cli::kExitUsage,
         u"--layer"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const Outcome run = runCommand(u"export"_s, c.args);
        EXPECT_EQ(run.code, c.code);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
    }
    // None of the runs may have touched the existing file.
    QFile file(earlier);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("earlier"));
    // Only the temp dir's top level is searched for leftover .part files.
    EXPECT_EQ(QDir(temp.path()).entryList({u"*.part"_s}).size(), 0) << "no scratch file is left behind";
}

// --- Pieces -------------------------------------------------------------------------------------

TEST(CsvField, QuotesAndNeutralisesFormulas) {
    // Cells with a comma, a quote or a line break are quoted, with quotes doubled. Text starting
    // with =, +, @, or - followed by a non-number gets a leading '. The =HYPERLINK case gets both
    // the guard and the quoting, while -0.25 stays a number.
    const std::vector<std::pair<QString, QString>> cases = {
        {u"Alice"_s, u"Alice"_s},
        {u"Smith, Jr."_s, u"\"Smith, Jr.\""_s},
        {u"say \"hi\""_s, u"\"say \"\"hi\"\"\""_s},
        {u"two\nlines"_s, u"\"two\nlines\""_s},
        {u"=HYPERLINK(\"x\")"_s, u"\"'=HYPERLINK(\"\"x\"\")\""_s},
        {u"+cmd"_s, u"'+cmd"_s},
        {u"@SUM(A1)"_s, u"'@SUM(A1)"_s},
        {u"-0.25"_s, u"-0.25"_s},
        {u"-x"_s, u"'-x"_s},
        {QString(), QString()},
    };
    for (const auto &[value, expected] : cases) {
        EXPECT_EQ(csvCell(value), expected) << value.toStdString();
    }
}

TEST(WkbPolygons, ReadsWhatIsThereAndStopsAtAFault) {
    // The third ring point is the corner diagonally opposite the start, so this square is 0.1°
    // across; the closed ring has five points.
    const QByteArray square = test::wkbSquare(-75.5, 39.0);
    ASSERT_EQ(polygonsOfWkb(square).size(), 1u);
    EXPECT_EQ(polygonsOfWkb(square)[0][0].size(), 5u);
    EXPECT_EQ(polygonsOfWkb(square)[0][0][2], QPointF(-75.4, 39.1));
    // Written back as a MultiPolygon, read again: the same rings.
    const QByteArray multi = multiPolygonWkb(polygonsOfWkb(square));
    EXPECT_EQ(polygonsOfWkb(multi), polygonsOfWkb(square));

    struct Case {
        const char *name;
        QByteArray bytes;
        std::size_t polygons;
    };
    QByteArray hugeCount = square;
    // The ring's point count claims four billion points: read what is there, nothing more.
    hugeCount[9] = char(0xFF);
    hugeCount[10] = char(0xFF);
    hugeCount[11] = char(0xFF);
    hugeCount[12] = char(0xFF);
    QByteArray twoThenCut = multiPolygonWkb({polygonsOfWkb(square)[0], polygonsOfWkb(square)[0]});
    // Cutting 20 bytes, more than one 16-byte point, leaves the second polygon incomplete, so only
    // the first polygon is kept.
    twoThenCut.chop(20);
    // Forty bytes leave only one whole point after the 13-byte header, and that gives no polygon.
    // The huge count still gives the full square it holds.
    const std::vector<Case> cases = {
        {"empty", QByteArray(), 0},
        {"header only", square.left(5), 0},
        {"cut in the ring", square.left(40), 0},
        {"huge point count", hugeCount, 1},
        {"second polygon cut", twoThenCut, 1},
        {"unknown kind", QByteArray::fromHex("0109000000"), 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(polygonsOfWkb(c.bytes).size(), c.polygons) << c.name;
    }
}

} // namespace
} // namespace ballotra
