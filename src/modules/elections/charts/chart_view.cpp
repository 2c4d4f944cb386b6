/*
 * Draws ChartData either as a scatter plot or as a vote-weighted histogram, and turns mouse and
 * keyboard input into clicks and brushes. setData indexes points by id, sorts a draw order and
 * derives the axis ranges and histogram bins, and every pixel position then comes from those
 * ranges. Scatter dots and brush rings are painted into cached device-sized images, each stamped
 * from sprites cached per colour and radius, and are redrawn only when flagged dirty or when the
 * size changes; hover and selection rings are drawn directly. A press starts a rectangle drag, or
 * with Shift in scatter mode a lasso, and the release emits brushed with the enclosed ids or
 * clicked with the dot under the cursor.
 */
#include "modules/elections/charts/chart_view.h"

#include "core/geometry/lasso_trace.h"
#include "modules/elections/map/base_map_painter.h"

#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ballotra {

namespace {

// The left and bottom margins leave room for the y tick labels and for the x tick labels plus the
// axis title.
constexpr double kLeftMargin = 52;
constexpr double kBottomMargin = 36;
constexpr double kTopMargin = 14;
constexpr double kRightMargin = 14;
// How far, in pixels, a press must move before it counts as a rectangle drag instead of a click.
constexpr double kDragThreshold = 4;
const QColor kAxisColor(255, 255, 255, 150);
const QColor kGridColor(255, 255, 255, 28);
const QColor kTextColor(255, 255, 255, 200);
const QColor kBrushColor(255, 214, 0);

// Share axes always span 0 to 1, and only they get the comparison diagonal.
bool isShare(const ChartAxis &axis) {
    return axis.measure == ChartMeasure::shareNow || axis.measure == ChartMeasure::shareBefore;
}

} // namespace

ChartView::ChartView(QWidget *parent) : QWidget(parent) {
    // Mouse tracking lets hover tooltips follow the pointer with no button held; strong focus lets
    // Escape reach the view after a click.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(220, 180);
    // Marked opaque because paintEvent fills the whole rect itself before drawing.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ChartView::setData(ChartData data) {
    data_ = std::move(data);
    // indexOf_ maps a region id to its position in points; maxVotes_ is the scale for dot radii.
    indexOf_.clear();
    indexOf_.reserve(qsizetype(data_.points.size()));
    maxVotes_ = 0;
    for (std::size_t i = 0; i < data_.points.size(); ++i) {
        indexOf_.insert(data_.points[i].id, i);
        maxVotes_ = std::max(maxVotes_, data_.points[i].votes);
    }
    // Large dots first, so small ones stay visible on top; sorted once per data.
    drawOrder_.resize(data_.points.size());
    std::iota(drawOrder_.begin(), drawOrder_.end(), std::size_t(0));
    std::sort(drawOrder_.begin(), drawOrder_.end(),
              [&](std::size_t a, std::size_t b) { return data_.points[a].votes > data_.points[b].votes; });
    // Brushed ids with no point in the new data are dropped, so no rings or band are kept for
    // regions that are no longer plotted.
    QSet<qint64> kept;
    for (const qint64 id : std::as_const(brushed_)) {
        if (indexOf_.contains(id)) {
            kept.insert(id);
        }
    }
    brushed_ = std::move(kept);
    // Hover is reset because the old id may be gone or may have moved to another position.
    hovered_.reset();
    computeRanges();
    dotsDirty_ = true;
    ringsDirty_ = true;
    update();
}

void ChartView::setKind(Kind kind) {
    if (kind_ == kind) {
        return;
    }
    kind_ = kind;
    // Both cached layers are flagged because renderDots and renderRings leave them empty outside
    // scatter mode.
    computeRanges();
    dotsDirty_ = true;
    ringsDirty_ = true;
    update();
}

void ChartView::setSelectedId(std::optional<qint64> id) {
    if (selected_ != id) {
        selected_ = id;
        update();
    }
}

void ChartView::setBrushedIds(QSet<qint64> ids) {
    // Only the ring layer depends on the brush; the cached dots stay as they are.
    if (brushed_ != ids) {
        brushed_ = std::move(ids);
        ringsDirty_ = true;
        update();
    }
}

void ChartView::computeRanges() {
    const auto rangeOf = [&](bool useX, const ChartAxis &axis) {
        Range range{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
        for (const ChartPoint &point : data_.points) {
            const double v = useX ? point.x : point.y;
            if (axis.logarithmic() && v <= 0) {
                continue;
            }
            range.min = std::min(range.min, v);
            range.max = std::max(range.max, v);
        }
        // With no usable value (no points, or every value 0 or below on a log axis), min stays
        // +infinity and max -infinity; the test fails and a default range is used.
        if (!(range.min <= range.max)) {
            return axis.logarithmic() ? Range{1, 10} : Range{0, 1};
        }
        // Shares keep the full 0 to 1 range whatever the data, so charts of different parties can
        // be read side by side.
        if (isShare(axis)) {
            return Range{0, 1};
        }
        // Margins start at 0 and reach at least 5%, so data that is all under 5% still spreads
        // across the axis.
        if (axis.measure == ChartMeasure::margin) {
            return Range{0, std::max(0.05, range.max)};
        }
        // Widened out to whole decades: values from 340 to 52,000 give 100 to 100,000, and a
        // single value of exactly 1,000 gives 1,000 to 10,000.
        if (axis.logarithmic()) {
            const double low = std::pow(10, std::floor(std::log10(range.min)));
            // A single decade (all values one power of ten) still spans one.
            return Range{low, std::max(low * 10, std::pow(10, std::ceil(std::log10(range.max))))};
        }
        // Shifts and turnout changes: symmetric about 0, so left and right read alike.
        const double reach = std::max({std::abs(range.min), std::abs(range.max), 0.01}) * 1.05;
        // For values from -0.03 to 0.12, reach is 0.12 × 1.05 = 0.126 and the range is -0.126 to
        // 0.126; the 0.01 floor keeps an all-zero axis from collapsing.
        return Range{-reach, reach};
    };
    xRange_ = rangeOf(true, data_.x);
    yRange_ = rangeOf(false, data_.y);
    // The bins split the x range evenly, and each point adds its votes rather than 1, so bars show
    // where the votes lie, not how many regions.
    bins_.assign(kHistogramBins, 0);
    double totalWeight = 0;
    for (const ChartPoint &point : data_.points) {
        const double t = (point.x - xRange_.min) / (xRange_.max - xRange_.min);
        // A value at the very top of the range gives t = 1 and index kHistogramBins, which is
        // clamped into the last bin.
        const int bin = std::clamp(int(t * kHistogramBins), 0, kHistogramBins - 1);
        bins_[std::size_t(bin)] += double(point.votes);
        totalWeight += double(point.votes);
    }
    // The bins become fractions of all plotted votes and sum to 1; with no votes at all they stay
    // 0.
    if (totalWeight > 0) {
        for (double &bin : bins_) {
            bin /= totalWeight;
        }
    }
}

QRectF ChartView::plotArea() const {
    // Each side is at least 10 pixels, so a tiny widget never gets a zero or negative span.
    return QRectF(kLeftMargin, kTopMargin, std::max(10.0, width() - kLeftMargin - kRightMargin),
                  std::max(10.0, height() - kTopMargin - kBottomMargin));
}

// Maps a value to a pixel between from and to; y passes bottom and then top, so larger values are
// drawn higher.
double ChartView::axisPosition(double value, const Range &range, bool logarithmic, double from, double to) const {
    double t = 0;
    if (logarithmic) {
        // Clamped to range.min, so zero or negative counts on a log axis sit at the start of the
        // axis instead of reaching log10 of a non-positive number.
        const double v = std::max(value, range.min);
        t = (std::log10(v) - std::log10(range.min)) / (std::log10(range.max) - std::log10(range.min));
    } else {
        t = (value - range.min) / (range.max - range.min);
    }
    return from + t * (to - from);
}

QPointF ChartView::toPixels(double x, double y) const {
    const QRectF area = plotArea();
    return QPointF(axisPosition(x, xRange_, data_.x.logarithmic(), area.left(), area.right()),
                   axisPosition(y, yRange_, data_.y.logarithmic(), area.bottom(), area.top()));
}

// Dot area grows with votes: the radius is sqrt(votes / maxVotes) × kMaxDotRadius, so a region
// with a quarter of the largest vote count gets half the largest radius.
double ChartView::dotRadius(qint64 votes) const {
    if (maxVotes_ <= 0) {
        return kMinDotRadius;
    }
    return std::max(kMinDotRadius, std::sqrt(double(std::max<qint64>(votes, 0)) / double(maxVotes_)) * kMaxDotRadius);
}

namespace {

// A circle of radius `r` drawn with `pen` and `brush` in the middle of a square image with
// `margin` logical pixels around it.
QImage circleImage(double r, double margin, const QPen &pen, const QBrush &brush, qreal ratio) {
    // The side in device pixels covers the diameter plus the margin on both sides, so the pen and
    // the antialiased edge are not cut off.
    const int side = int(std::ceil((2 * r + 2 * margin) * ratio));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(pen);
    painter.setBrush(brush);
    // The centre is in logical pixels, because the painter works in logical units after
    // setDevicePixelRatio.
    const double centre = side / ratio / 2;
    painter.drawEllipse(QPointF(centre, centre), r, r);
    painter.end();
    return image;
}

// `layer` at the widget's device size, emptied.
void clearLayer(QImage &layer, const QSize &deviceSize, qreal ratio) {
    // A new image is made only when the size changes; otherwise the existing one is reused and
    // cleared.
    if (layer.size() != deviceSize) {
        layer = QImage(deviceSize, QImage::Format_ARGB32_Premultiplied);
    }
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
}

// Draws `image` centred on `at`.
void stamp(QPainter &painter, const QImage &image, const QPointF &at) {
    // Half the image's logical width, so the circle's centre lands on at.
    const double half = image.width() / image.devicePixelRatio() / 2;
    painter.drawImage(QPointF(at.x() - half, at.y() - half), image);
}

} // namespace

const QImage &ChartView::sprite(QRgb color, double radius) {
    // Radii are rounded to quarter pixels so that close sizes share a sprite: 3.1 gives quarter 12
    // and a 3.0-pixel circle. The key puts the colour above the low 16 bits and the quarter count
    // in them.
    const int quarter = int(std::lround(radius * 4));
    const quint64 key = (quint64(color) << 16) | quint64(quarter);
    auto it = sprites_.find(key);
    if (it != sprites_.end()) {
        return *it;
    }
    QColor fill = QColor::fromRgba(color);
    // A fixed alpha of 210 lets overlapping dots show through one another.
    fill.setAlpha(210);
    return *sprites_.insert(key, circleImage(quarter / 4.0, 1, QPen(QColor(0, 0, 0, 120), 0.6), fill,
                                             devicePixelRatioF()));
}

const QImage &ChartView::ringSprite(double radius) {
    // Rings differ only by radius, so the quarter count alone is the key.
    const int quarter = int(std::lround(radius * 4));
    auto it = ringSprites_.find(quarter);
    if (it != ringSprites_.end()) {
        return *it;
    }
    return *ringSprites_.insert(quarter,
                                circleImage(quarter / 4.0, 2, QPen(kBrushColor, 1.2), Qt::NoBrush, devicePixelRatioF()));
}

void ChartView::renderRings() {
    const qreal ratio = devicePixelRatioF();
    // At least 1 device pixel each way, so a zero-sized widget still gets a valid image.
    clearLayer(rings_, QSize(std::max(1, int(width() * ratio)), std::max(1, int(height() * ratio))), ratio);
    ringsDirty_ = false;
    if (kind_ != Kind::scatter || brushed_.isEmpty()) {
        return;
    }
    // Stamped from one image per radius, as the dots are: a whole state brushed is tens of
    // thousands of rings, too many to stroke one by one within a frame.
    QPainter painter(&rings_);
    // The clip reaches past the plot area by the largest ring's size, so rings of dots on the edge
    // are not cut, while points far outside the axis range are.
    painter.setClipRect(plotArea().adjusted(-kMaxDotRadius - 3, -kMaxDotRadius - 3, kMaxDotRadius + 3, kMaxDotRadius + 3));
    for (const qint64 id : std::as_const(brushed_)) {
        const auto it = indexOf_.constFind(id);
        if (it == indexOf_.cend()) {
            continue;
        }
        const ChartPoint &point = data_.points[*it];
        // Each ring is one pixel wider than its dot so that it surrounds it.
        stamp(painter, ringSprite(dotRadius(point.votes) + 1), toPixels(point.x, point.y));
    }
}

void ChartView::renderDots() {
    const qreal ratio = devicePixelRatioF();
    clearLayer(dots_, QSize(std::max(1, int(width() * ratio)), std::max(1, int(height() * ratio))), ratio);
    dotsDirty_ = false;
    if (kind_ != Kind::scatter) {
        return;
    }
    QPainter painter(&dots_);
    painter.setClipRect(plotArea().adjusted(-kMaxDotRadius, -kMaxDotRadius, kMaxDotRadius, kMaxDotRadius));
    // drawOrder_ paints the largest vote counts first, so smaller dots end up on top.
    for (const std::size_t index : drawOrder_) {
        const ChartPoint *point = &data_.points[index];
        stamp(painter, sprite(point->color, dotRadius(point->votes)), toPixels(point->x, point->y));
    }
}

// Scans every point for the nearest centre within its radius plus 3 pixels; among overlapping dots
// the closest centre wins, and a histogram has no dots to hit.
std::optional<qint64> ChartView::pointAt(const QPointF &position) const {
    if (kind_ != Kind::scatter) {
        return std::nullopt;
    }
    std::optional<qint64> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const ChartPoint &point : data_.points) {
        const QPointF at = toPixels(point.x, point.y);
        const double distance = std::hypot(at.x() - position.x(), at.y() - position.y());
        if (distance <= dotRadius(point.votes) + 3 && distance < bestDistance) {
            bestDistance = distance;
            best = point.id;
        }
    }
    return best;
}

QSet<qint64> ChartView::pointsIn(const QRectF &rect) const {
    QSet<qint64> ids;
    const QRectF r = rect.normalized();
    for (const ChartPoint &point : data_.points) {
        const QPointF at = toPixels(point.x, point.y);
        // In a histogram only x counts: a drag takes every region whose x falls in the rectangle's
        // horizontal span, whatever its height.
        const bool inside = kind_ == Kind::histogram ? (at.x() >= r.left() && at.x() <= r.right()) : r.contains(at);
        if (inside) {
            ids.insert(point.id);
        }
    }
    return ids;
}

QSet<qint64> ChartView::pointsInside(const QPolygonF &outline) const {
    // lassoShape turns the traced outline into a polygon; an empty result brushes nothing.
    const QPolygonF shape = geometry::lassoShape(outline);
    if (shape.isEmpty()) {
        return {};
    }
    const QRectF span = shape.boundingRect();
    if (kind_ == Kind::histogram) {
        return pointsIn(span);
    }
    QSet<qint64> ids;
    for (const ChartPoint &point : data_.points) {
        const QPointF at = toPixels(point.x, point.y);
        // The bounding-rect test is a cheap rejection before the odd-even polygon test.
        if (span.contains(at) && shape.containsPoint(at, Qt::OddEvenFill)) {
            ids.insert(point.id);
        }
    }
    return ids;
}

QString ChartView::valueText(const ChartAxis &axis, double value) const {
    const QLocale c = QLocale::c();
    // Vote counts are printed as whole numbers.
    if (axis.logarithmic()) {
        return c.toString(qint64(std::llround(value)));
    }
    // Shifts and turnout changes carry a plus sign when positive: 0.541 prints as "54.1%", and a
    // shift of 0.03 as "+3.0%".
    const QString sign = (axis.measure == ChartMeasure::shift || axis.measure == ChartMeasure::turnoutChange) && value > 0
                             ? QStringLiteral("+")
                             : QString();
    return sign + c.toString(value * 100, 'f', 1) + QLatin1Char('%');
}

QString ChartView::hoverText(qint64 id) const {
    const auto it = indexOf_.constFind(id);
    if (it == indexOf_.cend()) {
        return {};
    }
    const ChartPoint &point = data_.points[*it];
    // A region with a blank name shows its id.
    const QString name = point.name.trimmed().isEmpty() ? QString::number(point.id) : point.name.trimmed();
    return name + QLatin1Char('\n') + data_.x.label() + QStringLiteral(": ") + valueText(data_.x, point.x) +
           QLatin1Char('\n') + data_.y.label() + QStringLiteral(": ") + valueText(data_.y, point.y);
}

void ChartView::paintAxes(QPainter &painter) {
    const QRectF area = plotArea();
    QFont small = font();
    small.setPixelSize(11);
    painter.setFont(small);
    const QFontMetricsF metrics(small);
    const auto ticks = [](const Range &range, bool logarithmic) {
        std::vector<double> values;
        if (logarithmic) {
            // Log ticks fall on each power of ten from range.min; the 1.0001 factor keeps
            // range.max despite rounding in the repeated multiplication.
            for (double v = range.min; v <= range.max * 1.0001; v *= 10) {
                values.push_back(v);
            }
            return values;
        }
        const double span = range.max - range.min;
        // Linear ticks aim at about five steps of 1, 2, 2.5, 5 or 10 times a power of ten. For
        // -0.126 to 0.126, raw is 0.0504 and magnitude 0.01; 5 × 0.01 = 0.05 falls just short, so
        // the step is 0.1 and the ticks are -0.1, 0 and 0.1.
        const double raw = span / 5;
        const double magnitude = std::pow(10, std::floor(std::log10(raw)));
        double step = magnitude;
        for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
            if (magnitude * m >= raw) {
                step = magnitude * m;
                break;
            }
        }
        for (double v = std::ceil(range.min / step) * step; v <= range.max + step * 1e-6; v += step) {
            // Values within a billionth of a step of zero are snapped to 0, so accumulated error
            // never prints as "-0.0%".
            values.push_back(std::abs(v) < step * 1e-9 ? 0 : v);
        }
        return values;
    };
    const bool histogram = kind_ == Kind::histogram;
    for (const double v : ticks(xRange_, data_.x.logarithmic())) {
        const double px = axisPosition(v, xRange_, data_.x.logarithmic(), area.left(), area.right());
        painter.setPen(kGridColor);
        painter.drawLine(QPointF(px, area.top()), QPointF(px, area.bottom()));
        painter.setPen(kTextColor);
        const QString text = valueText(data_.x, v);
        painter.drawText(QPointF(px - metrics.horizontalAdvance(text) / 2, area.bottom() + 14), text);
    }
    // The histogram's y axis is the share of votes, from 0 to 10% above the tallest bar (at least
    // 1%), the same top that paintHistogram uses, so the bars line up with the ticks.
    const Range yRange = histogram ? Range{0, std::max(0.01, *std::max_element(bins_.begin(), bins_.end()) * 1.1)}
                                   : yRange_;
    // A margin axis is used here only for its format: linear, as a percentage, with no sign.
    const ChartAxis yAxis = histogram ? ChartAxis{ChartMeasure::margin, {}} : data_.y;
    for (const double v : ticks(yRange, !histogram && data_.y.logarithmic())) {
        const double py = axisPosition(v, yRange, !histogram && yAxis.logarithmic(), area.bottom(), area.top());
        painter.setPen(kGridColor);
        painter.drawLine(QPointF(area.left(), py), QPointF(area.right(), py));
        painter.setPen(kTextColor);
        const QString text = valueText(yAxis, v);
        painter.drawText(QPointF(area.left() - 6 - metrics.horizontalAdvance(text), py + 4), text);
    }
    painter.setPen(kAxisColor);
    painter.drawLine(area.bottomLeft(), area.bottomRight());
    painter.drawLine(area.bottomLeft(), area.topLeft());
    painter.setPen(kTextColor);
    const QString xLabel = data_.x.label();
    painter.drawText(QPointF(area.center().x() - metrics.horizontalAdvance(xLabel) / 2, height() - 6), xLabel);
    const QString yLabel = histogram ? QStringLiteral("Share of votes") : data_.y.label();
    painter.save();
    // The y title is rotated to read upward and centred on the plot's height.
    painter.translate(12, area.center().y() + metrics.horizontalAdvance(yLabel) / 2);
    painter.rotate(-90);
    painter.drawText(QPointF(0, 0), yLabel);
    painter.restore();
}

void ChartView::paintScatter(QPainter &painter) {
    const QRectF area = plotArea();
    // With shares on both axes while comparing, the dashed diagonal marks equal values on x and y;
    // dots above it have the larger y share.
    if (data_.comparing && isShare(data_.x) && isShare(data_.y)) {
        painter.setPen(QPen(QColor(255, 255, 255, 110), 1, Qt::DashLine));
        painter.drawLine(toPixels(0, 0), toPixels(1, 1));
    }
    // Also redrawn when the device size differs, which catches a change of device pixel ratio
    // without a resize.
    if (dotsDirty_ || dots_.size() != QSize(int(width() * devicePixelRatioF()), int(height() * devicePixelRatioF()))) {
        renderDots();
    }
    painter.drawImage(QPointF(0, 0), dots_);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (!brushed_.isEmpty()) {
        if (ringsDirty_ || rings_.size() != dots_.size()) {
            renderRings();
        }
        painter.drawImage(QPointF(0, 0), rings_);
    }
    // Hover and selection rings are drawn directly on every frame, since each covers one dot and
    // they change with the mouse.
    const auto ring = [&](std::optional<qint64> id, const QColor &color, double width) {
        if (!id) {
            return;
        }
        const auto it = indexOf_.constFind(*id);
        if (it == indexOf_.cend()) {
            return;
        }
        const ChartPoint &point = data_.points[*it];
        const double r = dotRadius(point.votes) + 2.5;
        painter.setPen(QPen(color, width));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(toPixels(point.x, point.y), r, r);
    };
    ring(hovered_, QColor(255, 255, 255, 180), 1.5);
    ring(selected_, Qt::white, 2.5);
    (void)area;
}

void ChartView::paintHistogram(QPainter &painter) {
    const QRectF area = plotArea();
    const double top = std::max(0.01, *std::max_element(bins_.begin(), bins_.end()) * 1.1);
    const double width = area.width() / kHistogramBins;
    for (int i = 0; i < kHistogramBins; ++i) {
        // Each bar's height is its bin's fraction of votes over top, scaled to the plot height.
        const double h = bins_[std::size_t(i)] / top * area.height();
        const QRectF bar(area.left() + i * width + 0.5, area.bottom() - h, std::max(1.0, width - 1), h);
        painter.fillRect(bar, QColor(120, 170, 255, 200));
    }
    if (data_.stateX) {
        // The state's own x value is marked as a white vertical line with its label.
        const double px = axisPosition(*data_.stateX, xRange_, data_.x.logarithmic(), area.left(), area.right());
        painter.setPen(QPen(Qt::white, 2));
        painter.drawLine(QPointF(px, area.top()), QPointF(px, area.bottom()));
        painter.setPen(kTextColor);
        painter.drawText(QPointF(px + 4, area.top() + 12), QStringLiteral("State ") + valueText(data_.x, *data_.stateX));
    }
    if (!brushed_.isEmpty()) {
        // The brushed band runs from the lowest to the highest x among the brushed points that are
        // still plotted, and is at least 2 pixels wide.
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        for (const qint64 id : std::as_const(brushed_)) {
            const auto it = indexOf_.constFind(id);
            if (it != indexOf_.cend()) {
                low = std::min(low, data_.points[*it].x);
                high = std::max(high, data_.points[*it].x);
            }
        }
        // When none of the brushed ids is found, low stays above high and no band is drawn.
        if (low <= high) {
            const double a = axisPosition(low, xRange_, data_.x.logarithmic(), area.left(), area.right());
            const double b = axisPosition(high, xRange_, data_.x.logarithmic(), area.left(), area.right());
            painter.fillRect(QRectF(a, area.top(), std::max(2.0, b - a), area.height()), QColor(255, 214, 0, 50));
        }
    }
}

void ChartView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(kMapBackground));
    // With no points only the message is drawn, without axes.
    if (data_.points.empty()) {
        painter.setPen(kTextColor);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("No regions with results to plot"));
        return;
    }
    paintAxes(painter);
    if (kind_ == Kind::scatter) {
        paintScatter(painter);
    } else {
        paintHistogram(painter);
    }
    if (dragRect_) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(kBrushColor, 1, Qt::DashLine));
        QColor fill = kBrushColor;
        fill.setAlpha(40);
        painter.setBrush(fill);
        QRectF r = dragRect_->normalized();
        // In a histogram the drag rectangle is drawn at full height, because only its x span
        // selects.
        if (kind_ == Kind::histogram) {
            r.setTop(plotArea().top());
            r.setBottom(plotArea().bottom());
        }
        painter.drawRect(r);
    }
    if (lasso_ && lasso_->size() > 1) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(kBrushColor, 1.2, Qt::DashLine));
        QColor fill = kBrushColor;
        fill.setAlpha(40);
        painter.setBrush(fill);
        painter.drawPolygon(*lasso_);
    }
}

void ChartView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    dotsDirty_ = true;
    ringsDirty_ = true;
}

void ChartView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    setFocus(Qt::MouseFocusReason);
    pressed_ = true;
    pressAt_ = event->position();
    dragRect_.reset();
    lasso_.reset();
    // Shift starts a lasso only in scatter mode; in a histogram a Shift drag is an ordinary
    // rectangle.
    if ((event->modifiers() & Qt::ShiftModifier) && kind_ == Kind::scatter) {
        lasso_ = QPolygonF{pressAt_};
    }
}

void ChartView::mouseMoveEvent(QMouseEvent *event) {
    const QPointF at = event->position();
    if (pressed_ && lasso_) {
        // A point is added only after a move of at least 2 pixels (Manhattan), which keeps the
        // outline short.
        if ((at - lasso_->back()).manhattanLength() >= 2) {
            lasso_->append(at);
            update();
        }
        return;
    }
    if (pressed_) {
        // Once a drag has started it continues even if the pointer comes back within the
        // threshold.
        if (dragRect_ || std::hypot(at.x() - pressAt_.x(), at.y() - pressAt_.y()) > kDragThreshold) {
            dragRect_ = QRectF(pressAt_, at);
            update();
        }
        return;
    }
    // With no button held, the hover ring and the tooltip follow the dot under the pointer and
    // change only when that dot changes.
    const std::optional<qint64> hit = pointAt(at);
    if (hit != hovered_) {
        hovered_ = hit;
        update();
        if (hit) {
            QToolTip::showText(event->globalPosition().toPoint(), hoverText(*hit), this);
        } else {
            QToolTip::hideText();
        }
    }
}

void ChartView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !pressed_) {
        return;
    }
    pressed_ = false;
    if (lasso_) {
        QPolygonF outline = std::move(*lasso_);
        lasso_.reset();
        outline.append(event->position());
        update();
        // A click with Shift held is an ordinary click.
        if (outline.boundingRect().width() + outline.boundingRect().height() > kDragThreshold) {
            QSet<qint64> ids = pointsInside(outline);
            // brushed_ is set before emitting, so when the panel passes the same set back to
            // setBrushedIds it finds nothing changed.
            brushed_ = ids;
            ringsDirty_ = true;
            emit brushed(std::move(ids));
            return;
        }
    }
    // A lasso too small to count ends up here with no drag rectangle, so it becomes a click.
    if (dragRect_) {
        const QRectF rect = *dragRect_;
        dragRect_.reset();
        QSet<qint64> ids = pointsIn(rect);
        brushed_ = ids;
        ringsDirty_ = true;
        update();
        emit brushed(std::move(ids));
        return;
    }
    // A press and release that never passed the threshold is a click: the dot's id, or none on
    // empty space, which the panel treats as clearing the selection.
    emit clicked(pointAt(event->position()));
}

void ChartView::keyPressEvent(QKeyEvent *event) {
    // Escape is consumed only when there is something to clear; otherwise it goes on to the parent
    // widget.
    if (event->key() == Qt::Key_Escape && (!brushed_.isEmpty() || dragRect_ || lasso_)) {
        dragRect_.reset();
        lasso_.reset();
        pressed_ = false;
        brushed_.clear();
        update();
        // The empty set tells the panel to clear its brush everywhere.
        emit brushed({});
        return;
    }
    QWidget::keyPressEvent(event);
}

void ChartView::leaveEvent(QEvent *event) {
    QWidget::leaveEvent(event);
    // Leaving the widget removes the hover ring and its tooltip.
    if (hovered_) {
        hovered_.reset();
        QToolTip::hideText();
        update();
    }
}

} // namespace ballotra
