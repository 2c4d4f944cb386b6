/*
 * Provides a floating search box, a child of the map canvas, that finds a region by name and zooms
 * the map to it. regions collects the candidates from the data store's layers and from the custom
 * layer when it is visible, and matches filters and orders them. refill rebuilds the list on every
 * keystroke and stores each entry's id and layer in the item's user roles. choose reads those
 * back, closes the box, switches the interactive layer if needed and asks the canvas to zoom. The
 * event filter watches the canvas to re-place the box on resize, and the field for arrow keys and
 * Esc.
 */
#include "modules/elections/map/map_find_box.h"

#include "modules/elections/map/map_canvas.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace ballotra {

namespace {

// The widest the box gets, its margin from the canvas's top and right edges, and the most list
// rows shown before the list scrolls.
constexpr int kWidth = 280;
constexpr int kInset = 12;
constexpr int kVisibleRows = 8;

} // namespace

QList<MapFindBox::Match> MapFindBox::matches(const QList<Match> &regions, const QString &text) {
    // Blank text puts every region into the starting group, so the list shows the first
    // kMaxMatches by name.
    const QString needle = text.trimmed();
    QList<Match> starting;
    QList<Match> containing;
    for (const Match &region : regions) {
        // The contains test runs only for names that do not start with the text, so no region
        // lands in both groups.
        if (needle.isEmpty() || region.name.startsWith(needle, Qt::CaseInsensitive)) {
            starting << region;
        } else if (region.name.contains(needle, Qt::CaseInsensitive)) {
            containing << region;
        }
    }
    const auto byName = [](const Match &a, const Match &b) {
        // Names are compared lowercased in the locale's order; equal names fall back to the id, so
        // two regions both named "Ward 1" always come out in the same order.
        const int order = QString::localeAwareCompare(a.name.toLower(), b.name.toLower());
        return order != 0 ? order < 0 : a.id < b.id;
    };
    std::sort(starting.begin(), starting.end(), byName);
    std::sort(containing.begin(), containing.end(), byName);
    QList<Match> result = starting + containing;
    // The cut comes after sorting and joining: with 70 starting matches and 10 containing ones,
    // only the first 50 starting matches remain.
    if (result.size() > kMaxMatches) {
        result.resize(kMaxMatches);
    }
    return result;
}

MapFindBox::MapFindBox(MapDataStore &mapData, MapStateStore &mapState, MapCanvas *canvas)
    : QFrame(canvas), data_(mapData), mapState_(mapState), canvas_(canvas) {
    setObjectName(QStringLiteral("mapFindBox"));
    setAttribute(Qt::WA_StyledBackground);
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("mapFindField"));
    field_->setClearButtonEnabled(true);
    field_->installEventFilter(this);
    layout->addWidget(field_);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("mapFindList"));
    // The list never takes focus, so typing stays in the field while Up and Down move the list's
    // current row.
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setUniformItemSizes(true);
    layout->addWidget(list_);
    connect(field_, &QLineEdit::textChanged, this, [this] { refill(); });
    // Enter chooses the current row; with an empty list that row is -1 and choose does nothing.
    connect(field_, &QLineEdit::returnPressed, this, [this] { choose(list_->currentRow()); });
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { choose(list_->row(item)); });
    canvas->installEventFilter(this);
    hide();
}

QList<MapFindBox::Match> MapFindBox::regions() const {
    QList<Match> regions;
    const CellsByLayer &byLayer = data_.cellsByLayer().peek();
    for (const LayerType layer : {LayerType::state, LayerType::county, LayerType::congressionalDistrict, LayerType::precinct}) {
        // A state map's own outline is no place to find.
        if (layer == LayerType::state && byLayer.value(LayerType::county).cells().empty() == false) {
            continue;
        }
        const RenderableCellMap cells = byLayer.value(layer);
        for (const RenderableCell &cell : cells.cells()) {
            regions << Match{cell.cell.id, cell.cell.name, layer};
        }
    }
    // Custom groups are searched only while their layer is visible; the fixed layers are searched
    // regardless.
    if (mapState_.isLayerVisible(LayerType::custom)) {
        for (const RenderableCell &cell : data_.customCells().peek()) {
            regions << Match{cell.cell.id, cell.cell.name, LayerType::custom};
        }
    }
    return regions;
}

QString MapFindBox::entryText(const Match &match) {
    // Custom groups read "Group", and other layers use their region noun with the first letter
    // capitalised; a nameless region shows its id, as in "42 · " followed by that noun.
    const QString layer = match.layer == LayerType::custom ? QStringLiteral("Group") : layerRegionNoun(match.layer);
    return (match.name.isEmpty() ? QString::number(match.id) : match.name) + QStringLiteral(" \u00B7 ") +
           layer.left(1).toUpper() + layer.mid(1);
}

void MapFindBox::open() {
    field_->setPlaceholderText(QStringLiteral("Find a county, district, precinct or group"));
    // The field is cleared on each open, so an earlier search never survives a close; refill runs
    // before place so the size fits the full list.
    field_->clear();
    refill();
    place();
    show();
    raise();
    field_->setFocus(Qt::ShortcutFocusReason);
}

void MapFindBox::close() {
    hide();
    if (canvas_) {
        canvas_->setFocus(Qt::OtherFocusReason);
    }
}

void MapFindBox::refill() {
    list_->clear();
    for (const Match &match : matches(regions(), field_->text())) {
        auto *item = new QListWidgetItem(entryText(match), list_);
        // The id and the layer, stored as an int, go into two user roles that choose reads back.
        item->setData(Qt::UserRole, match.id);
        item->setData(Qt::UserRole + 1, static_cast<int>(match.layer));
    }
    if (list_->count() > 0) {
        // The first match is preselected, so Enter right after typing picks it.
        list_->setCurrentRow(0);
    }
    // The list is sized to between one and kVisibleRows rows plus its frame: 20 px rows with 3
    // matches give 60 px plus twice the frame. 20 px is used when the first row has no size hint,
    // as in an empty list.
    const int rowHeight = list_->sizeHintForRow(0) > 0 ? list_->sizeHintForRow(0) : 20;
    list_->setFixedHeight(rowHeight * std::clamp(list_->count(), 1, kVisibleRows) + 2 * list_->frameWidth());
    // An empty list is hidden instead of keeping one row's height, so the box shrinks to the
    // field.
    list_->setVisible(list_->count() > 0);
    adjustSize();
    place();
}

void MapFindBox::choose(int row) {
    QListWidgetItem *item = row >= 0 ? list_->item(row) : nullptr;
    if (!item) {
        return;
    }
    const qint64 id = item->data(Qt::UserRole).toLongLong();
    const auto layer = static_cast<LayerType>(item->data(Qt::UserRole + 1).toInt());
    close();
    // The region's layer is shown and answers the pointer before the map zooms to it.
    if (mapState_.interactiveLayer().peek() != layer) {
        mapState_.setLayerVisible(layer, true);
        mapState_.setInteractiveLayer(layer);
    }
    canvas_->zoomToRegion(id);
}

void MapFindBox::place() {
    if (QWidget *canvas = parentWidget()) {
        // The width is kWidth, shrunk to the canvas width less both insets but never below 120: a
        // 200 px canvas gives 176, and a 100 px canvas gives 120.
        setFixedWidth(std::min(kWidth, std::max(120, canvas->width() - 2 * kInset)));
        adjustSize();
        move(canvas->width() - width() - kInset, kInset);
    }
}

bool MapFindBox::eventFilter(QObject *watched, QEvent *event) {
    // Resizes are handled only while the box is shown; open places the box itself.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        place();
    }
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const int count = list_->count();
        switch (key->key()) {
        case Qt::Key_Down:
            if (count > 0) {
                // Up and Down stop at the ends instead of wrapping, and are consumed even with an
                // empty list, so the field never receives them.
                list_->setCurrentRow(std::min(list_->currentRow() + 1, count - 1));
            }
            return true;
        case Qt::Key_Up:
            if (count > 0) {
                list_->setCurrentRow(std::max(list_->currentRow() - 1, 0));
            }
            return true;
        case Qt::Key_Escape:
            // Returning true keeps Esc from reaching the field.
            close();
            return true;
        default:
            break;
        }
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace ballotra
