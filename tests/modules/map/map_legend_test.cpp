// What the map's legend says in each fill mode, the colour-blind-safe palette, and the text
// of the hover tooltip, over the small state of map_fixture.h.

#include "map_fixture.h"

#include "modules/elections/map/base_map_painter.h"
#include "modules/elections/map/map_legend.h"
#include "modules/elections/map/map_tooltip.h"
#include "providers/app_settings_store.h"
#include "providers/map_palette.h"
#include "providers/stores.h"

#include <QImage>
#include <QPainter>
#include <QSettings>

#include <array>
#include <cmath>
#include <functional>

namespace ballotra::test {
namespace {

// Formats a colour as eight zero-padded lowercase hex digits, alpha first, so 0xFF0000FF reads
// "ff0000ff" and a failed comparison shows which channel differs.
QString hex(QRgb color) { return QStringLiteral("%1").arg(color, 8, 16, QLatin1Char('0')); }

// The legend as lines a person can read in a failure: the title, one line per row, the scale.
QString describe(const MapLegend &legend) {
    // An empty legend becomes the text "(no legend)", so the table below can expect its absence
    // like any other output.
    if (legend.isEmpty()) {
        return QStringLiteral("(no legend)");
    }
    QStringList lines{legend.title};
    for (const MapLegend::Row &row : legend.rows) {
        QStringList colors;
        for (const QRgb color : row.colors) {
            colors << hex(color);
        }
        // Each row reads as its label, then its colours in brackets separated by spaces, e.g.
        // "Democratic [ff0000ff]"; a ramp row lists every stop from white to full colour.
        QString line = row.label + QStringLiteral(" [") + colors.join(QLatin1Char(' ')) + QLatin1Char(']');
        // A radius of zero or less adds nothing, so only rows with dots get a suffix, e.g. "up to
        // 20,000 [ffbdbdbd] dot 2".
        if (row.dotRadius > 0) {
            line += QStringLiteral(" dot ") + QString::number(row.dotRadius);
        }
        lines << line;
    }
    // The scale line appears only when the legend has scale labels, e.g. "scale: 40% 62.5% 90%";
    // the opaque winner legend has none.
    if (!legend.scale.isEmpty()) {
        lines << QStringLiteral("scale: ") + legend.scale.join(QLatin1Char(' '));
    }
    return lines.join(QLatin1Char('\n'));
}

// Every legend test starts with DE.db selected and the stores idle, so legendFor, the painter and
// the tooltip all read loaded contests and cells.
class LegendFixture : public MapStoresFixture {
protected:
    void SetUp() override {
        MapStoresFixture::SetUp();
        selectState();
    }
    // Builds the legend from the data and map state stores plus an optional comparison, then
    // flattens it with describe so expectations are plain strings.
    QString legendText(const std::optional<ComparisonSpec> &spec = std::nullopt) const {
        return describe(legendFor(*data, *mapState, spec));
    }
};

// One row of the table-driven legend test: a trace label, a callback that configures the map
// state, the comparison passed to legendFor, and the exact describe output expected.
struct LegendCase {
    const char *name;
    std::function<void(MapStateStore &)> setUp;
    std::optional<ComparisonSpec> comparison;
    const char *expected;
};

// A comparison with only the first party ("D", blue) set; paired with two-party mode it is the
// incomplete case that leaves only the no-data row.
ComparisonSpec singleParty() { return ComparisonSpec{QStringLiteral("D"), 0xFF0000FF, std::nullopt, std::nullopt, 1}; }
ComparisonSpec twoParty() {
    return ComparisonSpec{QStringLiteral("D"), 0xFF0000FF, QStringLiteral("R"), 0xFFFF0000, 1};
}

TEST_F(LegendFixture, TheLegendSaysWhatEachFillModeMeans) {
    // Each case sets its own fill mode, and the loop below resets everything else, so the cases
    // can run in any order over the same selected state.
    const LegendCase cases[] = {
        {"none has no legend", [](MapStateStore &s) { s.setFillMode(FillMode::none); }, std::nullopt,
         "(no legend)"},
        {"winner: the contest's parties (Cleo's party has no row), then no data",
         [](MapStateStore &s) { s.setFillMode(FillMode::winnerOpaque); }, std::nullopt,
         "Winner\nDemocratic [ff0000ff]\nRepublican [ffff0000]\nNo data [ff333333]"},
        {"winner's strength: each party's ramp at 40, 62.5 and 90 %",
         [](MapStateStore &s) { s.setFillMode(FillMode::winnerOpacity); }, std::nullopt,
         "Winner's share\nDemocratic [ffffffff ff8080ff ff0000ff]\nRepublican [ffffffff ffff8080 ffff0000]\n"
         "No data [ff333333]\nscale: 40% 62.5% 90%"},
        {"one candidate's strength: the chosen candidate's ramp",
         [](MapStateStore &s) {
             s.setFillMode(FillMode::singleCandidateOpacity);
             s.setSelectedCandidateId(QStringLiteral("b"));
         },
         std::nullopt, "Share of the vote, 50% to 75%\nBob [ffffffff ffff8080 ffff0000]\nNo data [ff333333]\nscale: 40% 62.5% 90%"},
        {"dot density on counties: the votes behind each dot size",
         [](MapStateStore &s) { s.setFillMode(FillMode::winnerDotDensity); }, std::nullopt,
         "Leader's votes\nup to 20,000 [ffbdbdbd] dot 2\n100,000 [ffbdbdbd] dot 10\n200,000 [ffbdbdbd] dot 20"},
        {"dot density on precincts: the precinct factor",
         [](MapStateStore &s) {
             // Showing only the precinct layer switches the dot-density thresholds from the county
             // figures (20,000 / 100,000 / 200,000) to the precinct ones (666 / 3,334 / 6,667).
             s.setVisibleLayers({LayerType::precinct});
             s.setFillMode(FillMode::winnerDotDensity);
         },
         std::nullopt, "Leader's votes\nup to 666 [ffbdbdbd] dot 2\n3,334 [ffbdbdbd] dot 10\n6,667 [ffbdbdbd] dot 20"},
        {"party swing: grey for a loss, the party's colour for a gain",
         [](MapStateStore &s) { s.setFillMode(FillMode::singlePartyComparison); }, singleParty(),
         "Change in share (points)\nDemocratic [ff616161 ffb0b0b0 ffffffff ff8080ff ff0000ff]\nNo data [ff333333]\n"
         "scale: \u221210 \u22125 0 +5 +10"},
        {"margin swing: the second party's colour on the negative side",
         [](MapStateStore &s) { s.setFillMode(FillMode::twoPartyComparison); }, twoParty(),
         "Margin swing (points)\nDemocratic vs Republican [ffff0000 ffff8080 ffffffff ff8080ff ff0000ff]\n"
         "No data [ff333333]\nscale: \u221210 \u22125 0 +5 +10"},
        {"a comparison that is not complete shows only no data",
         [](MapStateStore &s) { s.setFillMode(FillMode::twoPartyComparison); }, singleParty(),
         "Swing\nNo data [ff333333]"},
        {"colour-blind-safe: the parties move onto the safe set",
         [](MapStateStore &s) {
             s.setPalette(MapPalette::colorBlindSafe);
             s.setFillMode(FillMode::winnerOpaque);
         },
         std::nullopt, "Winner\nDemocratic [ff0072b2]\nRepublican [ffd55e00]\nNo data [ff333333]"},
        {"colour-blind-safe: the margin swing diverges blue to vermillion",
         [](MapStateStore &s) {
             s.setPalette(MapPalette::colorBlindSafe);
             s.setFillMode(FillMode::twoPartyComparison);
         },
         twoParty(),
         "Margin swing (points)\nDemocratic vs Republican [ffd55e00 ffeaaf80 ffffffff ff80b9d9 ff0072b2]\n"
         "No data [ff333333]\nscale: \u221210 \u22125 0 +5 +10"},
    };
    // The palette, the visible layers and the selected candidate are reset before each case;
    // otherwise a colour-blind palette or a precinct-only layer set from one case would carry into
    // the next and change its expected text.
    for (const LegendCase &c : cases) {
        SCOPED_TRACE(c.name);
        mapState->setPalette(MapPalette::standard);
        mapState->setVisibleLayers({LayerType::state, LayerType::congressionalDistrict, LayerType::county});
        mapState->setSelectedCandidateId(std::nullopt);
        c.setUp(*mapState);
        EXPECT_EQ(legendText(c.comparison).toStdString(), std::string(c.expected));
    }
}

TEST_F(LegendFixture, TheLegendFollowsTheContest) {
    mapState->setFillMode(FillMode::winnerOpaque);
    // Switching contests waits until the data store is idle, so the legend below is built from the
    // House contest's candidates and results, not the President's.
    switchContest(QStringLiteral("US House"));
    // The House contest has the same two parties, in the order of its candidates (Hugo, a
    // Republican, has the most votes); Cleo's party is gone with her.
    EXPECT_EQ(legendText().toStdString(), "Winner\nRepublican [ffff0000]\nDemocratic [ff0000ff]\nNo data [ff333333]");
    // Bob exists only in contest 1, so with the House contest selected the single-candidate legend
    // has nothing to show.
    mapState->setFillMode(FillMode::singleCandidateOpacity);
    mapState->setSelectedCandidateId(QStringLiteral("b"));
    EXPECT_EQ(legendText().toStdString(), "(no legend)") << "Bob does not run for the House";
}

// Drawn, the legend is a card in the corner whose swatches carry the legend's colours.
TEST_F(LegendFixture, ThePaintedLegendShowsItsSwatchesOnTheCard) {
    mapState->setFillMode(FillMode::winnerOpaque);
    const MapLegend legend = legendFor(*data, *mapState, std::nullopt);
    const QSizeF size = legendSize(legend);
    ASSERT_GT(size.width(), 40);
    // The winner legend has three rows (two parties and no data), so its card must be taller than
    // three 14-pixel swatches.
    ASSERT_GT(size.height(), 3 * 14);
    for (const LegendStyle &style : {LegendStyle::light(), LegendStyle::dark()}) {
        // The image is the legend's size plus 10 pixels on every side, and the legend is painted
        // at (10, 10); pixel (1, 1) therefore lies outside the card and must stay transparent.
        QImage image(size.toSize() + QSize(20, 20), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paintLegend(painter, legend, style, QPointF(10, 10));
        painter.end();
        int blue = 0;
        int red = 0;
        int card = 0;
        // Swatch pixels must match the party colours exactly, while card pixels may differ from
        // the style's background by up to 3 per channel with alpha above 200, which allows for
        // blended edges.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                blue += p == 0xFF0000FF ? 1 : 0;
                red += p == 0xFFFF0000 ? 1 : 0;
                const QColor bg = style.background;
                card += qAlpha(p) > 200 && std::abs(qRed(p) - bg.red()) <= 3 && std::abs(qGreen(p) - bg.green()) <= 3 &&
                                std::abs(qBlue(p) - bg.blue()) <= 3
                            ? 1
                            : 0;
            }
        }
        EXPECT_GE(blue, 100) << "a 14 × 14 swatch, less its edge";
        EXPECT_GE(red, 100);
        // More than a third of the whole image, margin included, must be the card's background
        // colour in both the light and the dark style.
        EXPECT_GT(card, image.width() * image.height() / 3) << "the card's own colour fills it";
        EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0) << "nothing is drawn outside the card";
    }
}

// --- Palette --------------------------------------------------------------------------------

TEST(MapPaletteColors, TheSafePaletteKeepsEachPartyInItsColourFamily) {
    // Each case gives an input colour and what paletteColor returns under each palette; in this
    // table the standard palette always returns its input unchanged.
    const struct {
        QRgb color;
        QRgb standard;
        QRgb safe;
    } cases[] = {
        {0xFF0000FF, 0xFF0000FF, 0xFF0072B2}, // blue → blue
        {0xFF1565C0, 0xFF1565C0, 0xFF0072B2}, // a darker blue too
        {0xFFFF0000, 0xFFFF0000, 0xFFD55E00}, // red → vermillion
        {0xFFC62828, 0xFFC62828, 0xFFD55E00},
        {0xFF00A000, 0xFF00A000, 0xFF009E73}, // green → bluish green
        {0xFFFFD700, 0xFFFFD700, 0xFFF0E442}, // gold → yellow
        {0xFFFF8C00, 0xFFFF8C00, 0xFFE69F00}, // orange → orange
        {0xFF800080, 0xFF800080, 0xFFCC79A7}, // purple → reddish purple
        {0xFF40C0E0, 0xFF40C0E0, 0xFF56B4E9}, // light blue → sky blue
        {0xFF9E9E9E, 0xFF9E9E9E, 0xFF9E9E9E}, // a party without a colour stays grey
        {0xFF333333, 0xFF333333, 0xFF333333}, // no-data grey
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, // white, the start of every ramp
        {0x800000FF, 0x800000FF, 0x800072B2}, // the alpha is kept
    };
    for (const auto &c : cases) {
        // The trace names the input colour, so a failure shows which family went wrong.
        SCOPED_TRACE(hex(c.color).toStdString());
        EXPECT_EQ(hex(paletteColor(MapPalette::standard, c.color)), hex(c.standard));
        EXPECT_EQ(hex(paletteColor(MapPalette::colorBlindSafe, c.color)), hex(c.safe));
    }
}

// Simulated dichromat vision (Machado, Oliveira & Fernandes 2009, severity 1, on linear RGB):
// how far apart two colours still look, in 8-bit sRGB steps.
using Matrix = std::array<std::array<double, 3>, 3>;
// Each matrix row turns linear red, green and blue into one output channel of the simulated view.
constexpr Matrix kProtanopia = {{{0.152286, 1.052583, -0.204868},
                                 {0.114503, 0.786281, 0.099216},
                                 {-0.003882, -0.048116, 1.051998}}};
constexpr Matrix kDeuteranopia = {{{0.367322, 0.860646, -0.227968},
                                   {0.280085, 0.672501, 0.047413},
                                   {-0.011820, 0.042940, 0.968881}}};

// Decodes the sRGB channels to linear light, applies the simulation matrix, then re-encodes.
// Results are clamped to 0..1 before pow so an out-of-gamut value cannot produce NaN, and they
// stay unrounded doubles on the 0..255 scale.
std::array<double, 3> seenAs(const Matrix &m, QRgb color) {
    const auto toLinear = [](int c) {
        const double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const auto toSrgb = [](double v) {
        v = std::clamp(v, 0.0, 1.0);
        return 255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
    };
    const std::array<double, 3> lin = {toLinear(qRed(color)), toLinear(qGreen(color)), toLinear(qBlue(color))};
    std::array<double, 3> out{};
    for (int i = 0; i < 3; ++i) {
        out[i] = toSrgb(m[i][0] * lin[0] + m[i][1] * lin[1] + m[i][2] * lin[2]);
    }
    return out;
}

// Returns the smallest Euclidean distance, in sRGB steps, between any two party colours after
// palette mapping and simulated vision. Each pair is visited once (j > i), and a list with fewer
// than two colours returns the 1e9 starting value.
double closestPair(MapPalette palette, const Matrix &vision, const std::vector<QRgb> &parties) {
    double closest = 1e9;
    for (size_t i = 0; i < parties.size(); ++i) {
        for (size_t j = i + 1; j < parties.size(); ++j) {
            const auto a = seenAs(vision, paletteColor(palette, parties[i]));
            const auto b = seenAs(vision, paletteColor(palette, parties[j]));
            closest = std::min(closest, std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
        }
    }
    return closest;
}

TEST(MapPaletteColors, UsualPartyColoursStayApartUnderRedGreenColourBlindness) {
    // Democratic, Republican, Green, Libertarian, and a purple independent, as databases
    // usually colour them.
    const std::vector<QRgb> parties = {0xFF0000FF, 0xFFFF0000, 0xFF00A000, 0xFFFFD700, 0xFF800080};
    // Every pair must stay more than 45 steps apart under both protanopia and deuteranopia when
    // the safe palette is used.
    constexpr double kApart = 45;
    for (const Matrix *vision : {&kProtanopia, &kDeuteranopia}) {
        EXPECT_GT(closestPair(MapPalette::colorBlindSafe, *vision, parties), kApart);
    }
    // The check has teeth: the parties' own red and green come too close under deuteranopia.
    EXPECT_LT(closestPair(MapPalette::standard, kDeuteranopia, parties), kApart);
}

TEST_F(LegendFixture, ThePainterDrawsPartiesAndSwingsInThePalette) {
    BaseMapPainter painter(*data);
    painter.fillMode = FillMode::winnerOpaque;
    painter.palette = MapPalette::colorBlindSafe;
    // Kent's fill is the safe blue because Alice leads the county, P-1's is vermillion because Bob
    // leads 60 to 40, and P-5 has no results, so it gets the no-data grey.
    EXPECT_EQ(hex(painter.fillColorFor(LayerType::county, cell(LayerType::county, 1))), hex(0xFF0072B2)) << "Kent";
    EXPECT_EQ(hex(painter.fillColorFor(LayerType::precinct, cell(LayerType::precinct, 1))), hex(0xFFD55E00)) << "P-1";
    EXPECT_EQ(hex(painter.fillColorFor(LayerType::precinct, cell(LayerType::precinct, 5))), hex(kNoDataGrey));
    painter.fillMode = FillMode::winnerOpacity;
    // Precinct 2: Alice 62.5 %, half way to the safe blue.
    EXPECT_EQ(hex(painter.fillColorFor(LayerType::precinct, cell(LayerType::precinct, 2))),
              hex(mixColor(kRampWhite, 0xFF0072B2, 0.5)));
}

TEST(MapPalettePreference, IsStoredWithThePreferencesAndReachesTheMapLive) {
    TempDir dir;
    const QString file = dir.file(QStringLiteral("prefs.ini"));
    {
        // No palette is stored in the new file yet, so the loaded setting must be standard.
        auto settings = std::make_unique<AppSettingsStore>();
        settings->load(std::make_unique<QSettings>(file, QSettings::IniFormat));
        EXPECT_EQ(settings->mapPalette(), MapPalette::standard) << "the default stays as it was";
        // Stores takes ownership of the settings; the test expects the map state's palette to
        // change as soon as the setting does, with no reload.
        Stores stores(std::move(settings));
        MapStateStore &state = stores.mapState();
        EXPECT_EQ(state.palette().peek(), MapPalette::standard);
        stores.appSettings().setMapPalette(MapPalette::colorBlindSafe);
        EXPECT_EQ(state.palette().peek(), MapPalette::colorBlindSafe) << "applied at once";
    }
    // The inner scope has ended, so the stores and their QSettings are destroyed; the value must
    // then be on disk under "mapPalette" as the text "colorBlindSafe".
    EXPECT_EQ(QSettings(file, QSettings::IniFormat).value(QStringLiteral("mapPalette")).toString(),
              QStringLiteral("colorBlindSafe"));
    AppSettingsStore reopened;
    reopened.load(std::make_unique<QSettings>(file, QSettings::IniFormat));
    EXPECT_EQ(reopened.mapPalette(), MapPalette::colorBlindSafe) << "kept for the next start";
}

TEST(MapPalettePreference, AnUnknownStoredValueReadsAsStandard) {
    TempDir dir;
    const QString file = dir.file(QStringLiteral("prefs.ini"));
    // A value that names no palette is written straight into the file; loading must fall back to
    // standard rather than fail.
    QSettings(file, QSettings::IniFormat).setValue(QStringLiteral("mapPalette"), QStringLiteral("sepia"));
    AppSettingsStore settings;
    settings.load(std::make_unique<QSettings>(file, QSettings::IniFormat));
    EXPECT_EQ(settings.mapPalette(), MapPalette::standard);
}

// --- Tooltip -----------------------------------------------------------------------------

TEST_F(LegendFixture, TheTooltipNamesTheRegionItsLeaderAndTheMargin) {
    // The expected text is the region name, a middle dot, the leader's surname and the margin in
    // points to one decimal. Kent totals Alice 40+625+0+5 = 670, Bob 435 and Cleo 10, giving 1,115
    // votes; (670−435)/1,115 = 21.08, shown as +21.1. An id with no region (99) gives no tooltip.
    const struct {
        LayerType layer;
        qint64 id;
        std::optional<QString> expected;
    } cases[] = {
        {LayerType::precinct, 2, QStringLiteral("P-2 \u00B7 Alice +25.0")},   // 625 : 375 of 1,000
        {LayerType::precinct, 1, QStringLiteral("P-1 \u00B7 Bob +20.0")},     // 60 : 40
        {LayerType::precinct, 9, QStringLiteral("P-9 \u00B7 Alice +99.0")},   // 19,900 of 20,100
        {LayerType::precinct, 8, QStringLiteral("P-8 \u00B7 Alice +100.0")},  // alone
        {LayerType::precinct, 7, QStringLiteral("P-7 \u00B7 Cleo +33.3")},    // 10 : 5
        {LayerType::precinct, 5, QStringLiteral("P-5 \u00B7 No votes")},      // no results
        {LayerType::precinct, 6, QStringLiteral("P-6 \u00B7 No votes")},      // 0 : 0
        {LayerType::county, 1, QStringLiteral("Kent \u00B7 Alice +21.1")},    // 670 : 435 (+10) of 1,115
        {LayerType::county, 2, QStringLiteral("Sussex \u00B7 Alice +98.7")},  // 20,265 : 135 of 20,400
        {LayerType::congressionalDistrict, 10, QStringLiteral("District 1 \u00B7 Alice +27.7")}, // 830 : 470
        {LayerType::precinct, 99, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const std::optional<QString> text = regionTooltipText(*data, c.layer, c.id);
        EXPECT_EQ(text.value_or(QStringLiteral("(none)")).toStdString(),
                  c.expected.value_or(QStringLiteral("(none)")).toStdString());
    }
    // In the House contest P-2 has Hank 5 and Hal 20, so Hal leads by 15 of 25 = 60.0 points.
    switchContest(QStringLiteral("US House"));
    EXPECT_EQ(regionTooltipText(*data, LayerType::precinct, 2)->toStdString(),
              QStringLiteral("P-2 \u00B7 Hal +60.0").toStdString());
}

TEST(MapTooltipText, LeadersAreNamedBySurname) {
    // Suffixes such as "Jr." and "III", a comma before a suffix, a parenthesised district and
    // extra spaces are all dropped. A name that is only a suffix, or an empty name, comes back
    // unchanged.
    const struct {
        const char *name;
        const char *surname;
    } cases[] = {
        {"Stacy Garrity", "Garrity"},     {"Joseph R. Biden Jr.", "Biden"}, {"Martin Luther King, Jr.", "King"},
        {"John Smith III", "Smith"},      {"Cher", "Cher"},                 {"  Ann   Lee  ", "Lee"},
        {"Hal (District 1)", "Hal"},      {"Ann Lee Jr. (District 12)", "Lee"},
        {"Jr.", "Jr."},                   {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(candidateSurname(QString::fromUtf8(c.name)).toStdString(), std::string(c.surname)) << c.name;
    }
}

} // namespace
} // namespace ballotra::test
