/*
 * Keeps a child widget of the map canvas showing the legend that legendFor builds from the two
 * stores, either as the full card drawn by paintLegend or as a small "Legend" pill when collapsed.
 * A ViewReaction reads every value the legend depends on and calls rebuild when any of them
 * changes; rebuild recomputes the legend and calls place, which sizes the widget, clamps it inside
 * the canvas and shows or hides it. The mouse handlers turn a press and move into a drag that sets
 * userPosition_, while a click that did not drag toggles the collapsed state.
 */
#include "modules/elections/map/map_legend_view.h"

#include "modules/common/view_reaction.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace ballotra {

namespace {

// kCloseSpace is the extra width given to legendSize and paintLegend so the title leaves room for
// the close cross, which sits in a kCloseSize square; kInset is the gap from the canvas's left and
// bottom edges.
constexpr int kCloseSize = 16;
constexpr int kCloseSpace = 20;
constexpr int kInset = 12;
const QSize kCollapsedSize(70, 26);

} // namespace

MapLegendView::MapLegendView(MapDataStore &mapData, MapStateStore &mapState, QWidget *canvas)
    : QWidget(canvas), data_(mapData), mapState_(mapState) {
    setObjectName(QStringLiteral("mapLegend"));
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Map legend"));
    // A child gets no event when its parent is resized, so watching the canvas lets eventFilter
    // place the card again.
    canvas->installEventFilter(this);
    reaction_ = std::make_unique<ViewReaction>(
        this,
        [this] {
            // These values are read only so the reaction tracks them: a change to any of them, or
            // to the resolved comparison, runs rebuild.
            mapState_.fillMode().get();
            mapState_.palette().get();
            mapState_.selectedCandidateId().get();
            mapState_.candidateScaleFitted().get();
            mapState_.filledLayer().get();
            data_.dataVersion().get();
            data_.candidates().get();
            data_.parties().get();
            data_.isLoading().get();
            data_.bounds().get();
            (void)data_.resolveComparison();
        },
        [this] { rebuild(); });
    // The legend is built once here, so the card is right from the start instead of waiting for
    // the first change.
    reaction_->flush();
    rebuild();
}

MapLegendView::~MapLegendView() = default;

void MapLegendView::refreshNow() {
    reaction_->flush();
    rebuild();
}

void MapLegendView::rebuild() {
    // Without a map (still loading, or no bounds) place() hides the card.
    hasMap_ = !data_.isLoading().peek() && data_.bounds().peek().has_value();
    legend_ = legendFor(data_, mapState_, reactive::untracked([&] { return data_.resolveComparison().spec; }));
    setToolTip(collapsed_ ? QStringLiteral("Show the legend") : QString());
    place();
    update();
}

void MapLegendView::place() {
    QWidget *canvas = parentWidget();
    if (!canvas) {
        return;
    }
    if (!hasMap_ || legend_.isEmpty()) {
        hide();
        return;
    }
    const QSize size = collapsed_ ? kCollapsedSize : legendSize(legend_, kCloseSpace).toSize();
    setFixedSize(size);
    // The default corner: for a canvas 400 high and a card 120 high, y = 400 − 120 − 12 = 268; it
    // is floored at 0 when the canvas is too short.
    const QPoint corner(kInset, std::max(0, canvas->height() - size.height() - kInset));
    QPoint at = userPosition_.value_or(corner);
    // The whole card stays inside the canvas. For a canvas 300 wide and a card 200 wide, a dragged
    // x of 150 becomes 100; a card wider than the canvas is pinned at 0.
    at.setX(std::clamp(at.x(), 0, std::max(0, canvas->width() - size.width())));
    at.setY(std::clamp(at.y(), 0, std::max(0, canvas->height() - size.height())));
    move(at);
    show();
    raise();
}

void MapLegendView::setCollapsed(bool collapsed) {
    if (collapsed_ == collapsed) {
        return;
    }
    collapsed_ = collapsed;
    setToolTip(collapsed_ ? QStringLiteral("Show the legend") : QString());
    place();
    update();
}

QRect MapLegendView::toggleArea() const {
    if (collapsed_) {
        return rect();
    }
    // Expanded, the toggle is a 16 by 16 square, 6 px in from the card's top-right corner.
    return QRect(width() - kCloseSize - 6, 6, kCloseSize, kCloseSize);
}

void MapLegendView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const LegendStyle style = LegendStyle::forPalette(palette());
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (collapsed_) {
        painter.setPen(QPen(style.border, 1));
        painter.setBrush(style.background);
        // The half-pixel inset keeps the 1 px border sharp, and a radius of half the height rounds
        // both ends fully.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
        QFont font = painter.font();
        font.setPixelSize(12);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(style.text);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Legend"));
        return;
    }
    paintLegend(painter, legend_, style, QPointF(0, 0), kCloseSpace);
    const QRectF close = QRectF(toggleArea()).adjusted(4, 4, -4, -4);
    painter.setPen(QPen(style.mutedText, 1.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(close.topLeft(), close.bottomRight());
    painter.drawLine(close.topRight(), close.bottomLeft());
}

// The card takes its own clicks: none of them may select the region under it.
void MapLegendView::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        // The offset of the press inside the card keeps that point under the cursor while
        // dragging.
        dragOffset_ = event->position().toPoint();
        dragged_ = false;
    }
    event->accept();
}

void MapLegendView::mouseMoveEvent(QMouseEvent *event) {
    QWidget *canvas = parentWidget();
    if (!dragOffset_ || !canvas || !(event->buttons() & Qt::LeftButton)) {
        event->accept();
        return;
    }
    const QPoint at = mapToParent(event->position().toPoint()) - *dragOffset_;
    // A press becomes a drag only after 4 px of movement (Manhattan distance), so a slightly shaky
    // click on the cross still toggles.
    if (!dragged_ && (at - pos()).manhattanLength() < 4) {
        event->accept();
        return;
    }
    dragged_ = true;
    userPosition_ = at;
    place();
    event->accept();
}

void MapLegendView::mouseReleaseEvent(QMouseEvent *event) {
    // Only a left click that did not drag and ends inside toggleArea toggles; when collapsed, that
    // area is the whole pill.
    if (event->button() == Qt::LeftButton && !dragged_ && toggleArea().contains(event->position().toPoint())) {
        setCollapsed(!collapsed_);
    }
    dragOffset_.reset();
    dragged_ = false;
    event->accept();
}

void MapLegendView::mouseDoubleClickEvent(QMouseEvent *event) {
    // A double click anywhere but the toggle returns the card to its default corner.
    if (!toggleArea().contains(event->position().toPoint())) {
        userPosition_.reset();
        place();
    }
    event->accept();
}

void MapLegendView::keyPressEvent(QKeyEvent *event) {
    // With Qt::TabFocus the card can be reached by keyboard, and these keys toggle it like a
    // click.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        setCollapsed(!collapsed_);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool MapLegendView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void MapLegendView::changeEvent(QEvent *event) {
    // paintEvent takes its style from the palette on every paint, so a theme change only needs a
    // repaint.
    if (event->type() == QEvent::PaletteChange) {
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace ballotra
