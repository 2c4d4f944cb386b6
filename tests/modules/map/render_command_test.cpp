// `ballotra render`: reference images of the small state, the SVG variant and the errors.
//
// Reference images live in reference/ beside this file. Running the tests with
// BALLOTRA_UPDATE_REFERENCES=1 writes them anew instead of comparing. A comparison that fails
// writes the image made and a difference image next to each other in the temporary folder
// and names them in the failure.

#include "map_fixture.h"

#include "core/platform/app_paths.h"
#include "modules/cli/command_line.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace ballotra::test {
namespace {

// A pixel differs when one channel is off by more than this; a comparison fails when more
// than kMaxDifferingShare of the pixels differ.
constexpr int kChannelTolerance = 16;
// With the 300x160 images of the reference cases there are 48000 pixels, so up to 96 of them may
// differ and 97 fail the comparison.
constexpr double kMaxDifferingShare = 0.002;

// code starts at -1, so a test expecting 0 or kExitUsage fails when the render command cannot be
// found rather than passing on a default value.
struct RunResult {
    int code = -1;
    QString out;
    QString err;
};

class RenderCommandFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The support folder is pointed at this test's own temporary folder before the election is
        // written into the database directory, so no two tests share files.
        AppPaths::setSupportDirOverride(dir.path());
        writeElection(DatabaseHelper::instance().dbDir());
    }
    void TearDown() override { AppPaths::setSupportDirOverride(QString()); }

    // Looks the render command up through the CLI registry and runs it with streams that write
    // into the result's strings, so a test reads the exit code, stdout and stderr from one value.
    RunResult run(QStringList args) {
        const cli::CliCommand *command = cli::findCommand(QStringLiteral("render"));
        // EXPECT and not ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void; the early return below covers the failure instead.
        EXPECT_NE(command, nullptr);
        RunResult result;
        if (!command) {
            return result;
        }
        QTextStream out(&result.out);
        QTextStream err(&result.err);
        result.code = command->run(args, out, err);
        // QTextStream buffers its writes; without these flushes text the command wrote could still
        // be missing from result.out and result.err when they are compared.
        out.flush();
        err.flush();
        return result;
    }
    // Names a file inside the test's temporary folder, where the rendered outputs go.
    QString output(const QString &name) const { return dir.file(name); }

    TempDir dir;
};

QByteArray readAll(const QString &path) {
    QFile file(path);
    // A file that cannot be opened yields an empty array, so a search in its text simply finds
    // nothing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString referencePath(const QString &name) {
    // BALLOTRA_MAP_REFERENCE_DIR is a string literal joined to "/" at compile time; "dots" becomes
    // the reference folder followed by /dots.png.
    return QStringLiteral(BALLOTRA_MAP_REFERENCE_DIR "/") + name + QStringLiteral(".png");
}

// Compares `actual` with the reference `name`; on failure writes the evidence and says where.
void expectMatchesReference(const QImage &actual, const QString &name) {
    // An image that failed to load from the rendered file stops the check here, before update mode
    // could save it as a reference.
    ASSERT_FALSE(actual.isNull());
    const QString path = referencePath(name);
    // In update mode the reference is overwritten and no comparison runs, so such a run passes
    // whatever was drawn.
    if (qEnvironmentVariableIsSet("BALLOTRA_UPDATE_REFERENCES")) {
        ASSERT_TRUE(actual.save(path)) << path.toStdString();
        return;
    }
    // Both images are brought to RGB32 so the per-channel comparison below reads the same format
    // from each and alpha plays no part.
    const QImage expected = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(expected.isNull()) << "missing reference " << path.toStdString();
    const QImage image = actual.convertToFormat(QImage::Format_RGB32);
    // The pixel loop indexes both images with the same coordinates, so differing sizes must end
    // the check before it.
    ASSERT_EQ(image.size(), expected.size()) << name.toStdString();
    QImage diff(image.size(), QImage::Format_RGB32);
    diff.fill(Qt::black);
    qint64 differing = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb a = image.pixel(x, y);
            const QRgb b = expected.pixel(x, y);
            // d is the largest of the three channel differences: a = (100,200,50) against b =
            // (110,180,50) gives 20, which is above 16, so that pixel counts as differing.
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            if (d > kChannelTolerance) {
                ++differing;
                // Differing pixels are painted magenta on the black diff image so they stand out
                // where they lie.
                diff.setPixel(x, y, qRgb(255, 0, 255));
            }
        }
    }
    // Worked number: 97 differing of 48000 gives about 0.00202, above the limit; 96 gives exactly
    // 0.002 and passes, because the test is strictly greater.
    const double share = static_cast<double>(differing) / (image.width() * image.height());
    if (share > kMaxDifferingShare) {
        // Files go to the system temporary folder as ballotra-map-<name>.actual.png and .diff.png,
        // replaced by each failing run of the same case.
        const QString base = QDir::temp().filePath(QStringLiteral("ballotra-map-") + name);
        image.save(base + QStringLiteral(".actual.png"));
        diff.save(base + QStringLiteral(".diff.png"));
        ADD_FAILURE() << name.toStdString() << ": " << differing << " pixels differ; see "
                      << base.toStdString() << ".actual.png and .diff.png";
    }
}

// name is both the stem of the output file and the name of the reference image it is compared
// with.
struct ReferenceCase {
    const char *name;
    QStringList options;
};

TEST_F(RenderCommandFixture, PngOutputMatchesTheReferenceImages) {
    // Every case renders the same small state at 300x160; only the fill mode, the layers and the
    // focus or candidate options change between them.
    const ReferenceCase cases[] = {
        {"default", {}},
        {"precinct-margin", {QStringLiteral("--fill"), QStringLiteral("winnerOpacity"), QStringLiteral("--layers"),
                             QStringLiteral("county,precinct,congressionalDistrict")}},
        {"dots", {QStringLiteral("--fill"), QStringLiteral("winnerDotDensity"), QStringLiteral("--layers"),
                  QStringLiteral("precinct,county")}},
        {"candidate-light", {QStringLiteral("--fill"), QStringLiteral("singleCandidateOpacity"),
                             QStringLiteral("--candidate"), QStringLiteral("a"), QStringLiteral("--layers"),
                             QStringLiteral("county,precinct,congressionalDistrict"),
                             QStringLiteral("--filled-layer"), QStringLiteral("precinct")}},
        {"house-focus", {QStringLiteral("--contest"), QStringLiteral("US House"), QStringLiteral("--layers"),
                         QStringLiteral("precinct,congressionalDistrict"), QStringLiteral("--focus-district"),
                         QStringLiteral("10")}},
    };
    // An ASSERT inside the loop ends the whole test at the first case whose render fails, leaving
    // the later cases unchecked.
    for (const ReferenceCase &c : cases) {
        const QString file = output(QString::fromLatin1(c.name) + QStringLiteral(".png"));
        QStringList args = {QStringLiteral("--election"), QStringLiteral("2020"), QStringLiteral("--db"),
                            QStringLiteral("DE.db"), QStringLiteral("--size"), QStringLiteral("300x160"),
                            QStringLiteral("-o"), file};
        // The case's own options follow the common election, database, size and output arguments.
        args += c.options;
        const RunResult result = run(args);
        ASSERT_EQ(result.code, 0) << c.name << ": " << result.err.toStdString();
        // On success the command prints the path it wrote; trimmed() drops the line end.
        EXPECT_EQ(result.out.trimmed(), file);
        expectMatchesReference(QImage(file), QString::fromLatin1(c.name));
    }
}

// Without --size the command is expected to write a 1200x750 image; pixel (1,1), in the corner,
// must hold the fixed map background colour.
TEST_F(RenderCommandFixture, DefaultSizeIsTheWindowsAndTheBackgroundIsTheMapBackground) {
    const QString file = output(QStringLiteral("full.png"));
    const RunResult result = run({QStringLiteral("--election"), QStringLiteral("2020"), QStringLiteral("--db"),
                                  QStringLiteral("DE.db"), QStringLiteral("-o"), file});
    ASSERT_EQ(result.code, 0) << result.err.toStdString();
    const QImage image(file);
    EXPECT_EQ(image.size(), QSize(1200, 750));
    EXPECT_EQ(image.pixel(1, 1), 0xFF1A1A2Eu);
}

// The same arguments are rendered once as PNG and once as SVG; the SVG is then drawn by
// QSvgRenderer into a 300x160 image and sampled against the PNG.
TEST_F(RenderCommandFixture, SvgOutputDrawsTheSameMap) {
    const QString png = output(QStringLiteral("map.png"));
    const QString svg = output(QStringLiteral("map.svg"));
    const QStringList common = {QStringLiteral("--election"), QStringLiteral("2020"), QStringLiteral("--db"),
                                QStringLiteral("DE.db"), QStringLiteral("--size"), QStringLiteral("300x160"),
                                QStringLiteral("--layers"), QStringLiteral("county,precinct")};
    ASSERT_EQ(run(common + QStringList{QStringLiteral("-o"), png}).code, 0);
    const RunResult result = run(common + QStringList{QStringLiteral("-o"), svg});
    ASSERT_EQ(result.code, 0) << result.err.toStdString();

    QSvgRenderer renderer(svg);
    ASSERT_TRUE(renderer.isValid());
    // The viewBox is in pixel units of --size, so the SVG and the PNG share one coordinate space.
    EXPECT_EQ(renderer.viewBoxF(), QRectF(0, 0, 300, 160));
    // Worked number: 300 px / 96 dpi = 3.125 in, times 25.4 = 79.375 mm.
    EXPECT_TRUE(QString::fromUtf8(readAll(svg)).contains(QStringLiteral("width=\"79.375mm\""))) << "300 px at 96 dpi";
    QImage drawn(300, 160, QImage::Format_RGB32);
    // A black start means anything the SVG does not paint shows as black and counts against the
    // match.
    drawn.fill(Qt::black);
    {
        QPainter painter(&drawn);
        renderer.render(&painter);
    }
    // Same colours where the regions are, away from the borders.
    const QImage image(png);
    int same = 0;
    int total = 0;
    // The grid samples every 10 px from 5: 30 columns by 16 rows, 480 points, of which more than
    // 432 must match.
    for (int y = 5; y < 160; y += 10) {
        for (int x = 5; x < 300; x += 10) {
            const QRgb a = image.pixel(x, y);
            const QRgb b = drawn.pixel(x, y);
            // The sum of the three channel differences must stay below 24; the bool adds 1 for a
            // match and 0 otherwise.
            same += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) < 24;
            ++total;
        }
    }
    EXPECT_GT(same, total * 9 / 10);
}

struct ErrorCase {
    const char *name;
    QStringList args;
    // A substring the error text must contain, not the whole message.
    const char *message;
};

// Every case writes, if at all, to the same x.png, so the check after the loop covers all of them
// at once.
TEST_F(RenderCommandFixture, ErrorsAreExplainedWithExitCodeTwo) {
    const QString out = output(QStringLiteral("x.png"));
    const QString e = QStringLiteral("--election");
    const QString d = QStringLiteral("--db");
    const QString o = QStringLiteral("-o");
    const ErrorCase cases[] = {
        {"no election", {d, QStringLiteral("DE.db"), o, out}, "--election and --db are required"},
        {"no output", {e, QStringLiteral("2020"), d, QStringLiteral("DE.db")}, "-o OUT.png or -o OUT.svg is required"},
        {"bad suffix", {e, QStringLiteral("2020"), d, QStringLiteral("DE.db"), o, output(QStringLiteral("x.jpg"))},
         "the output must end in .png or .svg"},
        {"unknown election", {e, QStringLiteral("1999"), d, QStringLiteral("DE.db"), o, out},
         "no local election \"1999\" (local: 2020)"},
        {"unknown db", {e, QStringLiteral("2020"), d, QStringLiteral("XX.db"), o, out},
         "\"2020\" holds no database \"XX.db\" (databases: National.db, DE.db)"},
        {"unknown fill", {e, QStringLiteral("2020"), d, QStringLiteral("DE.db"), QStringLiteral("--fill"),
                          QStringLiteral("twoPartyComparison"), o, out},
         "unknown fill mode \"twoPartyComparison\""},
        {"unknown layer", {e, QStringLiteral("2020"), d, QStringLiteral("DE.db"), QStringLiteral("--layers"),
                           QStringLiteral("county,town"), o, out},
         "unknown layer \"town\""},
        {"bad size", {e, QStringLiteral("2020"), d, QStringLiteral("DE.db"), QStringLiteral("--size"),
                      QStringLiteral("100000x10"), o, out},
         "--size needs WIDTHxHEIGHT"},
        {"missing value", {e, QStringLiteral("2020"), d, QStringLiteral("DE.db"), o, out, QStringLiteral("--size")},
         "--size needs a value"},
        {"unknown option", {e, QStringLiteral("2020"), d, QStringLiteral("DE.db"), QStringLiteral("--zoom"),
                            QStringLiteral("2"), o, out},
         "unknown option --zoom"},
        {"unknown contest", {e, QStringLiteral("2020"), d, QStringLiteral("DE.db"), QStringLiteral("--contest"),
                             QStringLiteral("Governor"), o, out},
         "no contest \"Governor\" in DE.db (contests: President, US House)"},
        {"unknown candidate", {e, QStringLiteral("2020"), d, QStringLiteral("DE.db"), QStringLiteral("--candidate"),
                               QStringLiteral("zz"), o, out},
         "no candidate \"zz\" in the contest shown (candidates: a, b, c)"},
        {"hidden filled layer", {e, QStringLiteral("2020"), d, QStringLiteral("DE.db"),
                                 QStringLiteral("--filled-layer"), QStringLiteral("precinct"), o, out},
         "--filled-layer precinct is not among the layers drawn"},
        {"unknown district", {e, QStringLiteral("2020"), d, QStringLiteral("DE.db"),
                              QStringLiteral("--focus-district"), QStringLiteral("3"), o, out},
         "no congressional district with id 3 in DE.db"},
        {"unwritable output", {e, QStringLiteral("2020"), d, QStringLiteral("DE.db"), o,
                               output(QStringLiteral("missing/folder/x.png"))},
         "cannot write"},
    };
    // Each invalid call must exit with kExitUsage and an error text that begins with the command's
    // prefix and contains the case's message.
    for (const ErrorCase &c : cases) {
        const RunResult result = run(c.args);
        EXPECT_EQ(result.code, cli::kExitUsage) << c.name;
        EXPECT_TRUE(result.err.startsWith(QStringLiteral("ballotra render: ")) &&
                    result.err.contains(QString::fromUtf8(c.message)))
            << c.name << ": " << result.err.toStdString();
    }
    // Even the cases that fail only after the options are read, such as an unknown contest,
    // candidate or district, must leave no x.png behind.
    EXPECT_FALSE(QFileInfo::exists(out));
}

} // namespace
} // namespace ballotra::test
