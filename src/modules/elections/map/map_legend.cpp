/*
 * Builds a MapLegend for the current fill mode and paints it as a rounded card. legendFor reads
 * the fill mode, palette and contest from the stores and produces a title, rows of swatches or
 * dots with labels, and an optional scale of labels under the ramp cells. It uses the map
 * painters' colour functions (strengthColor, comparisonSwingColor, dotBaseRadius) for its swatches
 * and dots. layoutOf measures a legend with the title and label fonts, and both legendSize and
 * paintLegend use its result. LegendStyle supplies light or dark theme colours for the card.
 */
#include "modules/elections/map/map_legend.h"

#include "core/theme/app_theme.h"
#include "modules/elections/map/base_map_painter.h"
#include "providers/map_data_store.h"
#include "providers/map_palette.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>

namespace ballotra {

namespace {

// Card padding, swatch side, gaps and corner radius in logical pixels, shared by the measuring and
// the painting.
constexpr double kPadding = 10;
constexpr double kCell = 14;
constexpr double kCellGap = 2;
constexpr double kRowGap = 4;
constexpr double kLabelGap = 8;
constexpr double kTitleGap = 6;
constexpr double kRadius = 8;

// The three stops of the strength ramp: below half white, half way, past 75 % the full colour.
constexpr std::array<double, 3> kStrengthStops = {0.40, 0.625, 0.90};
// The swing scale, in shares (0.05 = 5 points).
constexpr std::array<double, 5> kSwingStops = {-0.10, -0.05, 0.0, 0.05, 0.10};
// Dot radii shown by the dot legend, in logical pixels at zoom 1.
constexpr std::array<double, 3> kDotRadii = {2, 10, 20};
// The fill of dot rows; paintLegend also uses it for a dot row that has no colour.
constexpr QRgb kDotLegendColor = 0xFFBDBDBD;

// Text families come from the app theme; the weight is a plain int, as in 600 for the title.
QFont legendFont(int pixelSize, int weight) {
    QFont font;
    font.setFamilies(AppTheme::textFamilies());
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

QFont titleFont() { return legendFont(12, 600); }
QFont labelFont() { return legendFont(11, 400); }

// A non-empty full name comes first, then the short name, then the id when the short name is empty
// too.
QString partyLabel(const Party &party) {
    if (party.fullName && !party.fullName->isEmpty()) {
        return *party.fullName;
    }
    return party.name.isEmpty() ? party.id : party.name;
}

// The parties of the current contest's candidates, in candidate order, each once.
std::vector<const Party *> contestParties(const MapDataStore &data) {
    // seen holds party ids, so two candidates of one party give one entry; a party id missing from
    // the store is skipped but still marked as seen.
    std::vector<const Party *> parties;
    QSet<QString> seen;
    const PartiesById &byId = data.parties().peek();
    for (const Candidate &candidate : data.candidates().peek()) {
        if (!candidate.partyId || seen.contains(*candidate.partyId)) {
            continue;
        }
        seen.insert(*candidate.partyId);
        if (const Party *party = byId.find(*candidate.partyId)) {
            parties.push_back(party);
        }
    }
    return parties;
}

// The name a party short name stands for in the current contest.
QString partyDisplayName(const MapDataStore &data, const QString &shortName) {
    // The first party whose short name matches is used; an unknown short name comes back
    // unchanged.
    for (const auto &[id, party] : data.parties().peek()) {
        if (party.name == shortName) {
            return partyLabel(party);
        }
    }
    return shortName;
}

QString percent(double share) {
    // One decimal in the C locale with a trailing ".0" dropped: 0.625 gives "62.5%" and 0.40 gives
    // "40%".
    QString text = QLocale::c().toString(share * 100, 'f', 1);
    if (text.endsWith(QLatin1String(".0"))) {
        text.chop(2);
    }
    return text + QLatin1Char('%');
}

QString points(double delta) {
    // Rounded to whole points, with a true minus sign for negatives: -0.05 gives "−5", 0.10 gives
    // "+10", and anything under half a point gives "0".
    const int value = static_cast<int>(std::lround(delta * 100));
    if (value > 0) {
        return QLatin1Char('+') + QString::number(value);
    }
    if (value < 0) {
        return QChar(0x2212) + QString::number(-value);
    }
    return QStringLiteral("0");
}

MapLegend::Row noDataRow() { return {QStringLiteral("No data"), {kNoDataGrey}, 0}; }

} // namespace

MapLegend legendFor(const MapDataStore &data, const MapStateStore &mapState,
                    const std::optional<ComparisonSpec> &comparison) {
    MapLegend legend;
    // Each fill mode returns from its own case; FillMode::none gives an empty legend, which
    // layoutOf and paintLegend skip.
    const FillMode mode = mapState.fillMode().peek();
    const MapPalette palette = mapState.palette().peek();
    const auto color = [&](const Party &party) { return paletteColor(palette, party.colorValue); };
    switch (mode) {
    case FillMode::none:
        return legend;
    case FillMode::winnerOpaque:
        legend.title = QStringLiteral("Winner");
        // One swatch per party in candidate order, followed by the no-data row.
        for (const Party *party : contestParties(data)) {
            legend.rows.push_back({partyLabel(*party), {color(*party)}, 0});
        }
        legend.rows.push_back(noDataRow());
        return legend;
    case FillMode::winnerOpacity:
        legend.title = QStringLiteral("Winner's share");
        for (const Party *party : contestParties(data)) {
            MapLegend::Row row{partyLabel(*party), {}, 0};
            // Each party gets three cells at the strength stops, and the scale under them reads
            // 40%, 62.5% and 90%.
            for (const double share : kStrengthStops) {
                row.colors.push_back(strengthColor(color(*party), share));
            }
            legend.rows.push_back(row);
        }
        for (const double share : kStrengthStops) {
            legend.scale << percent(share);
        }
        legend.rows.push_back(noDataRow());
        return legend;
    case FillMode::singleCandidateOpacity: {
        const std::optional<QString> &id = mapState.selectedCandidateId().peek();
        const QList<Candidate> &candidates = data.candidates().peek();
        const auto found = std::find_if(candidates.begin(), candidates.end(),
                                        [&](const Candidate &c) { return id && c.id == *id; });
        // With no selected candidate, or an id not among the contest's candidates, the legend
        // stays empty and nothing is drawn.
        if (found == candidates.end()) {
            return legend;
        }
        const std::optional<QColor> partyColor = data.partyColorForCandidate(found->id);
        // ramp is left empty when the candidate has no party colour, and is passed on that way to
        // the colour functions.
        const std::optional<QRgb> ramp =
            partyColor ? std::optional<QRgb>(paletteColor(palette, partyColor->rgba())) : std::nullopt;
        MapLegend::Row row{found->name, {}, 0};
        // The scale is stated in the title: 50% to 75% of the vote, or fitted to the candidate.
        if (const std::optional<double> top = candidateScaleTopFor(data, mapState)) {
            legend.title = QStringLiteral("Share of the vote, 0% to ") + percent(*top) + QStringLiteral(" (fitted)");
            // A fitted top of 0.6 gives cells and labels at 0%, 30% and 60%.
            for (const double share : {0.0, *top / 2, *top}) {
                row.colors.push_back(fittedStrengthColor(ramp, share, *top));
                legend.scale << percent(share);
            }
        } else {
            legend.title = QStringLiteral("Share of the vote, 50% to 75%");
            for (const double share : kStrengthStops) {
                row.colors.push_back(strengthColor(ramp, share));
                legend.scale << percent(share);
            }
        }
        legend.rows.push_back(row);
        legend.rows.push_back(noDataRow());
        return legend;
    }
    case FillMode::winnerDotDensity: {
        legend.title = QStringLiteral("Leader's votes");
        const LayerType layer = mapState.filledLayer().peek();
        // The fewest leader's votes whose dot passes `radius` (strictly or not), found with the
        // painter's own rule (votes × the layer's factor, clamped to [2, 40]).
        const auto votesFor = [&](double radius, bool strictly) {
            // A binary search over 0 to one billion votes, which needs dotBaseRadius to grow with
            // the vote count; it returns one billion when no count in that range passes the
            // radius.
            qint64 lo = 0;
            qint64 hi = 1'000'000'000;
            while (lo < hi) {
                const qint64 mid = lo + (hi - lo) / 2;
                const double r = dotBaseRadius(layer, mid);
                if (strictly ? r > radius : r >= radius) {
                    hi = mid;
                } else {
                    lo = mid + 1;
                }
            }
            return lo;
        };
        const QLocale english(QLocale::English);
        for (const double radius : kDotRadii) {
            // The smallest dot is labelled with the largest count that does not exceed its radius:
            // if 5 votes are the first to exceed radius 2, the row reads "up to 4". The other rows
            // show the first count that reaches their radius, in English grouping such as
            // "12,500".
            const QString label = radius == kDotRadii.front()
                                      ? QStringLiteral("up to ") + english.toString(votesFor(radius, true) - 1)
                                      : english.toString(votesFor(radius, false));
            legend.rows.push_back({label, {kDotLegendColor}, radius});
        }
        return legend;
    }
    case FillMode::singlePartyComparison:
    case FillMode::twoPartyComparison: {
        // Without a comparison spec, only a titled no-data row is shown.
        if (!comparison) {
            legend.title = QStringLiteral("Swing");
            legend.rows.push_back(noDataRow());
            return legend;
        }
        const QRgb colorA = paletteColor(palette, comparison->colorA);
        MapLegend::Row row;
        if (mode == FillMode::singlePartyComparison) {
            legend.title = QStringLiteral("Change in share (points)");
            row.label = partyDisplayName(data, comparison->partyA);
            for (const double delta : kSwingStops) {
                // Single-party swatches pair the party's colour with kNegativeSwingGrey, one
                // swatch per swing stop.
                row.colors.push_back(comparisonSwingColor(colorA, kNegativeSwingGrey, delta));
            }
        } else {
            // Two-party mode needs both the second party and its colour; without either, it falls
            // back to the bare Swing legend.
            if (!comparison->partyB || !comparison->colorB) {
                legend.title = QStringLiteral("Swing");
                legend.rows.push_back(noDataRow());
                return legend;
            }
            const QRgb colorB = paletteColor(palette, *comparison->colorB);
            legend.title = QStringLiteral("Margin swing (points)");
            row.label = partyDisplayName(data, comparison->partyA) + QStringLiteral(" vs ") +
                        partyDisplayName(data, *comparison->partyB);
            for (const double delta : kSwingStops) {
                row.colors.push_back(comparisonSwingColor(colorA, colorB, delta));
            }
        }
        // Both comparison modes share the scale −10, −5, 0, +5, +10 under their five cells.
        for (const double delta : kSwingStops) {
            legend.scale << points(delta);
        }
        legend.rows.push_back(row);
        legend.rows.push_back(noDataRow());
        return legend;
    }
    }
    // Reached only for a FillMode value outside the cases above, and gives an empty legend.
    return legend;
}

// The card background is the theme's low surface colour at 94% opacity, with its outline and text
// colours; dark() differs only in the theme it reads.
LegendStyle LegendStyle::light() {
    const ColorScheme colors = AppTheme::light().colors();
    return {withOpacity(colors.surfaceContainerLow, 0.94), colors.outlineVariant, colors.onSurface,
            colors.onSurfaceVariant};
}

LegendStyle LegendStyle::dark() {
    const ColorScheme colors = AppTheme::dark().colors();
    return {withOpacity(colors.surfaceContainerLow, 0.94), colors.outlineVariant, colors.onSurface,
            colors.onSurfaceVariant};
}

namespace {

// The measurements of one legend, computed by layoutOf and shared by legendSize and paintLegend.
struct Layout {
    double cellsWidth = 0; // width of the widest colour column
    double labelWidth = 0;
    double titleHeight = 0;
    double scaleHeight = 0;
    std::vector<double> rowHeights;
    QSizeF size;
};

double rowCellsWidth(const MapLegend::Row &row) {
    // A dot row is as wide as its dot. A ramp row is n cells with n − 1 gaps: three colours give 3
    // × 14 + 2 × 2 = 46.
    if (row.dotRadius > 0) {
        return 2 * row.dotRadius;
    }
    const double n = static_cast<double>(row.colors.size());
    return n * kCell + std::max(0.0, n - 1) * kCellGap;
}

// trailingSpace is added only to the title's share of the width, leaving that much room to its
// right.
Layout layoutOf(const MapLegend &legend, double trailingSpace) {
    Layout layout;
    if (legend.isEmpty()) {
        return layout;
    }
    const QFontMetricsF titleMetrics(titleFont());
    const QFontMetricsF labelMetrics(labelFont());
    // An empty title takes no height, and below it no title gap is added.
    layout.titleHeight = legend.title.isEmpty() ? 0 : titleMetrics.height();
    double scaleCells = 0;
    for (const MapLegend::Row &row : legend.rows) {
        layout.cellsWidth = std::max(layout.cellsWidth, rowCellsWidth(row));
        layout.labelWidth = std::max(layout.labelWidth, labelMetrics.horizontalAdvance(row.label));
        // Each row is as tall as its swatch or dot, or as the label line if that is taller: a dot
        // of radius 20 makes a 40 px row.
        const double cellHeight = row.dotRadius > 0 ? 2 * row.dotRadius : kCell;
        layout.rowHeights.push_back(std::max(cellHeight, labelMetrics.height()));
        if (row.colors.size() == static_cast<size_t>(legend.scale.size())) {
            scaleCells = std::max(scaleCells, rowCellsWidth(row));
        }
    }
    // A scale label may be wider than its cell: the cells column widens to fit them.
    double scaleWidth = 0;
    for (const QString &label : legend.scale) {
        scaleWidth = std::max(scaleWidth, labelMetrics.horizontalAdvance(label));
    }
    if (!legend.scale.isEmpty()) {
        layout.scaleHeight = labelMetrics.height();
        // Each scale label gets the widest label's width plus a gap: five labels up to 20 px wide
        // need 5 × 22 = 110 px, more than the 78 px of five cells.
        layout.cellsWidth = std::max(layout.cellsWidth, (scaleWidth + kCellGap) * legend.scale.size());
    }
    // Height is padding, then the title and its gap, then each row with a row gap; the last row
    // gap is taken back, and the scale line and bottom padding are added.
    double height = kPadding + layout.titleHeight + (layout.titleHeight > 0 ? kTitleGap : 0);
    for (const double h : layout.rowHeights) {
        height += h + kRowGap;
    }
    height += layout.scaleHeight - kRowGap + kPadding;
    const double width = std::max(layout.cellsWidth + kLabelGap + layout.labelWidth,
                                  titleMetrics.horizontalAdvance(legend.title) + trailingSpace) +
                         2 * kPadding;
    // Both sides are rounded up to whole pixels.
    layout.size = QSizeF(std::ceil(width), std::ceil(height));
    return layout;
}

} // namespace

QSizeF legendSize(const MapLegend &legend, double trailingSpace) { return layoutOf(legend, trailingSpace).size; }

LegendStyle LegendStyle::forPalette(const QPalette &palette) {
    // A window colour with lightness under 128, out of 255, counts as dark.
    return palette.color(QPalette::Window).lightness() < 128 ? dark() : light();
}

QPointF legendPosition(const MapLegend &legend, const QSizeF &canvas) {
    const QSizeF size = legendSize(legend);
    // 12 px from the left and bottom edges, clamped to the top when the canvas is shorter than the
    // card.
    return QPointF(12, std::max(0.0, canvas.height() - size.height() - 12));
}

void paintLegend(QPainter &painter, const MapLegend &legend, const LegendStyle &style, const QPointF &topLeft,
                 double trailingSpace) {
    const Layout layout = layoutOf(legend, trailingSpace);
    // An empty legend paints nothing.
    if (legend.isEmpty()) {
        return;
    }
    // save and restore bracket the pen, brush, font and render hints set here, so the caller's
    // painter comes back unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const QRectF card(topLeft, layout.size);
    painter.setPen(QPen(style.border, 1));
    painter.setBrush(style.background);
    // The rectangle is inset by half a pixel so the 1 px border falls on whole pixels.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);

    double y = card.top() + kPadding;
    const double x = card.left() + kPadding;
    if (layout.titleHeight > 0) {
        painter.setFont(titleFont());
        painter.setPen(style.text);
        painter.drawText(QRectF(x, y, layout.size.width() - 2 * kPadding, layout.titleHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, legend.title);
        y += layout.titleHeight + kTitleGap;
    }
    painter.setFont(labelFont());
    const QColor swatchEdge = withOpacity(style.text, 0.35);
    double scaleLeft = x;
    double scaleCell = 0;
    for (size_t i = 0; i < legend.rows.size(); ++i) {
        const MapLegend::Row &row = legend.rows[i];
        const double h = layout.rowHeights[i];
        if (row.dotRadius > 0) {
            // Dots are centred in the cells column, so dots of different sizes share one vertical
            // axis.
            const QPointF centre(x + layout.cellsWidth / 2, y + h / 2);
            painter.setPen(QPen(swatchEdge, 1));
            painter.setBrush(QColor::fromRgba(row.colors.empty() ? kDotLegendColor : row.colors[0]));
            painter.drawEllipse(centre, row.dotRadius, row.dotRadius);
        } else {
            // Ramp rows spread their cells over the column so the scale labels line up.
            const double n = static_cast<double>(row.colors.size());
            const bool scaled = !legend.scale.isEmpty() && row.colors.size() == static_cast<size_t>(legend.scale.size());
            // A row with as many cells as scale labels stretches its cells across the whole
            // column: a 110 px column with five cells gives (110 − 8) / 5 = 20.4 px each; other
            // rows keep 14 px cells.
            const double cell = scaled ? (layout.cellsWidth - (n - 1) * kCellGap) / n : kCell;
            for (size_t c = 0; c < row.colors.size(); ++c) {
                // Cells are centred vertically in their row.
                const QRectF box(x + static_cast<double>(c) * (cell + kCellGap), y + (h - kCell) / 2, cell, kCell);
                painter.setPen(QPen(swatchEdge, 1));
                painter.setBrush(QColor::fromRgba(row.colors[c]));
                painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
            }
            if (scaled) {
                // The cell width of the last scaled row places the scale labels below.
                scaleCell = cell;
            }
        }
        painter.setPen(style.text);
        // Labels start after the full cells column, so all labels line up whatever each row's
        // swatch width.
        painter.drawText(QRectF(x + layout.cellsWidth + kLabelGap, y, layout.labelWidth + 1, h),
                         Qt::AlignLeft | Qt::AlignVCenter, row.label);
        y += h + kRowGap;
    }
    // The scale is drawn only when some row matched it; each label is centred under its cell, in a
    // box that reaches half a gap beyond the cell on each side.
    if (!legend.scale.isEmpty() && scaleCell > 0) {
        painter.setPen(style.mutedText);
        // The row gap after the last row is taken back, matching the height layoutOf reserved.
        y -= kRowGap;
        for (qsizetype c = 0; c < legend.scale.size(); ++c) {
            const QRectF box(scaleLeft + static_cast<double>(c) * (scaleCell + kCellGap) - kCellGap / 2, y,
                             scaleCell + kCellGap, layout.scaleHeight);
            painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop, legend.scale[c]);
        }
    }
    painter.restore();
}

} // namespace ballotra
