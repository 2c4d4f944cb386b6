#pragma once
// The plot of the chart panel, drawn with QPainter on the map's dark background: a scatter of
// ChartData's points or a histogram of their x values.
//
// Scatter: dot area in proportion to the region's votes (radius √(votes / most votes) ×
// kMaxDotRadius, at least kMinDotRadius), colour as the map paints the region; the y = x
// diagonal when both axes are shares. Vote counts run on a logarithmic axis. The dots are drawn
// once into an image (small pre-drawn dot sprites, one per colour and size) each time the data
// or the size change; hover, selection and brush are painted over that image.
// Histogram: the x values in kHistogramBins bins, each bar the share of all votes whose region
// falls in it; a line marks the state's own value.
//
// Pointer: hovering a dot shows its region's name and both values (tooltip); a click on a dot
// emits clicked(id), on empty plot clicked(none); dragging draws a rectangle (histogram: a
// band of x values) and emits brushed(ids) on release. With Shift held at the press, dragging
// in the scatter traces a free lasso instead (as in the custom-layer editor's map): the dots
// whose centres lie inside the traced outline are brushed; a nearly straight lasso stands for
// the rectangle it spans. Escape drops a rectangle or lasso being drawn and clears the brush.
// UI thread.

#include "modules/elections/charts/chart_data.h"

#include <QHash>
#include <QImage>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSet>
#include <QWidget>

#include <optional>
#include <vector>

namespace ballotra {

class ChartView : public QWidget {
    Q_OBJECT
public:
    enum class Kind { scatter, histogram };
    static constexpr double kMaxDotRadius = 9;
    static constexpr double kMinDotRadius = 1.5;
    static constexpr int kHistogramBins = 40;

    explicit ChartView(QWidget *parent = nullptr);

    void setData(ChartData data);
    const ChartData &data() const { return data_; }
    void setKind(Kind kind);
    Kind kind() const { return kind_; }
    // The region highlighted as selected (the map's selection), none: no highlight.
    void setSelectedId(std::optional<qint64> id);
    std::optional<qint64> selectedId() const { return selected_; }
    // The brushed regions (drawn outlined).
    void setBrushedIds(QSet<qint64> ids);
    const QSet<qint64> &brushedIds() const { return brushed_; }

    // Where the plot's data area lies in the widget, and the mapping of values into it.
    QRectF plotArea() const;
    QPointF toPixels(double x, double y) const;
    // The dot under a widget position (the topmost, nearest centre), none.
    std::optional<qint64> pointAt(const QPointF &position) const;
    // The points inside a widget rectangle (histogram: whose x falls in its horizontal span).
    QSet<qint64> pointsIn(const QRectF &rect) const;
    // The points whose centres lie inside a widget polygon (odd-even rule; the polygon closes
    // by itself). A polygon of fewer than three points, or one enclosing almost no area (a
    // nearly straight trace), stands for the rectangle spanned by its first and last point.
    // Scatter only; the histogram takes the polygon's horizontal span.
    QSet<qint64> pointsInside(const QPolygonF &outline) const;
    // The hover text shown for a point: "<name>\n<x label>: <value>\n<y label>: <value>".
    QString hoverText(qint64 id) const;
    // Draws the dots' image now (benchmarks); painting draws it when needed.
    void renderDots();

signals:
    void clicked(std::optional<qint64> id);
    void brushed(QSet<qint64> ids);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    struct Range {
        double min = 0;
        double max = 1;
    };
    void computeRanges();
    double axisPosition(double value, const Range &range, bool logarithmic, double from, double to) const;
    double dotRadius(qint64 votes) const;
    const QImage &sprite(QRgb color, double radius);
    // The ring around a brushed dot of this radius.
    const QImage &ringSprite(double radius);
    void renderRings();
    void paintAxes(QPainter &painter);
    void paintScatter(QPainter &painter);
    void paintHistogram(QPainter &painter);
    QString valueText(const ChartAxis &axis, double value) const;

    ChartData data_;
    Kind kind_ = Kind::scatter;
    Range xRange_;
    Range yRange_;
    qint64 maxVotes_ = 0;
    std::optional<qint64> selected_;
    std::optional<qint64> hovered_;
    QSet<qint64> brushed_;
    QHash<qint64, std::size_t> indexOf_;
    // Indexes of the points, most votes first.
    std::vector<std::size_t> drawOrder_;
    QImage dots_;
    bool dotsDirty_ = true;
    QHash<quint64, QImage> sprites_;
    // The rings around the brushed dots, drawn again when the brush or the dots change.
    QImage rings_;
    bool ringsDirty_ = true;
    QHash<int, QImage> ringSprites_;
    // Histogram bars: weight share per bin.
    std::vector<double> bins_;
    bool pressed_ = false;
    QPointF pressAt_;
    std::optional<QRectF> dragRect_;
    // The lasso being traced (Shift-drag in the scatter), in widget pixels.
    std::optional<QPolygonF> lasso_;
};

} // namespace ballotra
