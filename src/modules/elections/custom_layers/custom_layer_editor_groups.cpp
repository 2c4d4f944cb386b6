// The custom layer editor's group list: the rows with their colour swatches, the name prompt
// and colour popup, and the operations on groups.

#include "modules/elections/custom_layers/custom_layer_editor.h"
#include "modules/elections/custom_layers/custom_layer_editor_parts.h"

#include "core/database/database_helper.h"
#include "modules/common/app_bar.h"
#include "modules/common/dialogs.h"
#include "modules/common/elided_label.h"
#include "modules/common/icons.h"
#include "modules/common/wrapped_label.h"
#include "modules/common/snack_bar.h"
#include "modules/common/view_reaction.h"
#include "modules/elections/custom_layers/editor_map_canvas.h"
#include "modules/elections/inspector/breakdown_text.h"
#include "modules/elections/inspector/vote_rows.h"
#include "providers/custom_layer_files.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/stores.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QFileInfo>
#include <QHelpEvent>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidgetAction>


namespace ballotra {

using editor_parts::boldLabel;
using editor_parts::clearLayout;
using editor_parts::quoted;

namespace {

// Tile side, gap and width limit of the palette grid. With these values a row holds (240 + 6) /
// (24 + 6) = 8 tiles, so the 25 tiles take 4 rows.
constexpr int kTile = 24;
constexpr int kTileGap = 6;
constexpr int kGridWidth = 240;

// The 16 px swatch of a group row; a click opens the colour popup.
class GroupColorSwatch : public QWidget {
public:
    // The colour and the callback are fixed at construction, so the swatch shows this colour until
    // the row is built again.
    GroupColorSwatch(QRgb color, std::function<void(QRgb)> chosen, QWidget *parent)
        : QWidget(parent), color_(color), chosen_(std::move(chosen)) {
        setObjectName(QStringLiteral("groupColorSwatch"));
        setFixedSize(16, 16);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Change colour"));
    }

protected:
    // The half-pixel inset keeps the antialiased 1 px outline inside the 16 × 16 widget instead of
    // cut off at its edges.
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(255, 255, 255, 90), 1));
        painter.setBrush(QColor::fromRgba(color_));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
    // The popup marks the colour the swatch was built with, and hands whatever is picked to
    // `chosen_`.
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton) {
            showGroupColorPicker(this, color_, chosen_);
        }
    }

private:
    QRgb color_;
    std::function<void(QRgb)> chosen_;
};

// A row that reports clicks anywhere on it.
class ClickableRow : public QWidget {
public:
    // WA_StyledBackground lets a stylesheet background, such as the selected row's tint, paint on
    // this plain QWidget.
    ClickableRow(std::function<void()> clicked, QWidget *parent) : QWidget(parent), clicked_(std::move(clicked)) {
        setAttribute(Qt::WA_StyledBackground);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Only a release inside the row counts, so pressing and then dragging off the row does not
    // click.
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            clicked_();
        }
    }

private:
    std::function<void()> clicked_;
};

} // namespace

// --- Name prompt -------------------------------------------------------------------------------

QDialog *promptForName(QWidget *parent, const QString &title, const QString &initialText, QObject *context,
                       std::function<void(std::optional<QString>)> answer) {
    // The dialog deletes itself when it closes; `answer` is delivered later through `finished`,
    // not by this call's return.
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("namePrompt"));
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->addWidget(boldLabel(title, dialog, 18));
    layout->addSpacing(12);
    auto *label = new QLabel(QStringLiteral("Name"), dialog);
    auto *field = new QLineEdit(initialText, dialog);
    field->setObjectName(QStringLiteral("nameField"));
    field->setFixedWidth(320);
    // With the initial text selected, typing replaces it at once.
    field->selectAll();
    label->setBuddy(field);
    layout->addWidget(label);
    layout->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("okButton"));
    // OK is the default button, so Enter submits even without the field's returnPressed connection
    // below.
    ok->setDefault(true);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    // If `context` is destroyed while the dialog is open, the guard turns null and `answer` is
    // skipped.
    QPointer<QObject> guard(context);
    QObject::connect(dialog, &QDialog::finished, dialog, [guard, field, answer = std::move(answer)](int result) {
        if (!guard || !answer) {
            return;
        }
        const QString text = field->text().trimmed();
        // OK with only spaces answers none, the same as Cancel; "  North " answers "North".
        answer(result == QDialog::Accepted && !text.isEmpty() ? std::optional<QString>(text) : std::nullopt);
    });
    // open() returns at once, unlike exec(), so the caller is not blocked while the prompt is
    // shown.
    dialog->open();
    field->setFocus();
    return dialog;
}

// --- Colour popup ------------------------------------------------------------------------------

GroupPaletteGrid::GroupPaletteGrid(QRgb current, QWidget *parent) : QWidget(parent) {
    // The first palette entry equal to `current` is marked. A colour off the palette leaves
    // `marked_` empty, and then no tile gets the thick border.
    setObjectName(QStringLiteral("paletteGrid"));
    const auto &palette = GroupCell::palette();
    for (int i = 0; i < static_cast<int>(palette.size()); ++i) {
        if (palette[static_cast<std::size_t>(i)] == current) {
            marked_ = i;
            break;
        }
    }
    // With 8 per row and 4 rows, the grid is 8 × 30 − 6 = 234 px wide and 4 × 30 − 6 = 114 px
    // tall. There is no gap after the last column or row.
    const int perRow = (kGridWidth + kTileGap) / (kTile + kTileGap);
    const int rows = (25 + perRow - 1) / perRow;
    setFixedSize(perRow * (kTile + kTileGap) - kTileGap, rows * (kTile + kTileGap) - kTileGap);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
}

// Index 24, the random tile, falls at column 0 of row 3, giving (0, 90, 24, 24). Index 9 gives
// (30, 30, 24, 24).
QRect GroupPaletteGrid::tileRect(int index) const {
    const int perRow = (kGridWidth + kTileGap) / (kTile + kTileGap);
    return QRect((index % perRow) * (kTile + kTileGap), (index / perRow) * (kTile + kTileGap), kTile, kTile);
}

// Points in the 6 px gaps between tiles match no tile and answer none.
std::optional<int> GroupPaletteGrid::tileAt(const QPoint &point) const {
    for (int i = 0; i < 25; ++i) {
        if (tileRect(i).contains(point)) {
            return i;
        }
    }
    return std::nullopt;
}

// The tooltip event is always consumed, so the only tooltip is "Random colour" over tile 24.
// Moving to any other tile hides it.
bool GroupPaletteGrid::event(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        if (tileAt(help->pos()) == 24) {
            QToolTip::showText(help->globalPos(), QStringLiteral("Random colour"), this, tileRect(24));
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(event);
}

// The 1.5 px inset keeps the 3 px pen of the marked tile inside its 24 px cell.
void GroupPaletteGrid::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto &palette = GroupCell::palette();
    for (int i = 0; i < 24; ++i) {
        const bool marked = marked_ == i;
        painter.setPen(QPen(marked ? QColor(Qt::white) : QColor(255, 255, 255, 60), marked ? 3 : 1));
        painter.setBrush(QColor::fromRgba(palette[static_cast<std::size_t>(i)]));
        painter.drawRoundedRect(QRectF(tileRect(i)).adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
    }
    // The random tile: a rainbow face with a shuffle mark.
    const QRectF random = QRectF(tileRect(24)).adjusted(1.5, 1.5, -1.5, -1.5);
    // Seven stops, with the last hue wrapped back to 0 by `step % 6`, so both ends of the conical
    // gradient meet in the same red and leave no seam.
    QConicalGradient rainbow(random.center(), 0);
    for (int step = 0; step <= 6; ++step) {
        rainbow.setColorAt(step / 6.0, QColor::fromHsvF(static_cast<float>(step % 6) / 6.0f, 0.8f, 0.95f));
    }
    painter.setPen(QPen(QColor(255, 255, 255, 60), 1));
    painter.setBrush(rainbow);
    painter.drawRoundedRect(random, 4, 4);
    painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = random.center();
    // Two crossing diagonals centred on the tile form the shuffle mark.
    painter.drawLine(c + QPointF(-6, -4), c + QPointF(6, 4));
    painter.drawLine(c + QPointF(-6, 4), c + QPointF(6, -4));
}

// A release over a gap emits nothing. Tile 24 asks for a fresh random colour on each click instead
// of a fixed palette entry.
void GroupPaletteGrid::mouseReleaseEvent(QMouseEvent *event) {
    const std::optional<int> tile = tileAt(event->position().toPoint());
    if (!tile) {
        return;
    }
    emit picked(*tile == 24 ? GroupCell::randomColor() : GroupCell::palette()[static_cast<std::size_t>(*tile)]);
}

// The grid is hosted in a QMenu through a QWidgetAction so that it behaves as a popup. The menu is
// deleted on close, so each call builds a new one.
void showGroupColorPicker(QWidget *swatch, QRgb current, std::function<void(QRgb)> chosen) {
    auto *menu = new QMenu(swatch);
    menu->setObjectName(QStringLiteral("colorPopup"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto *holder = new QWidget(menu);
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(10, 10, 10, 10);
    auto *grid = new GroupPaletteGrid(current, holder);
    layout->addWidget(grid);
    auto *action = new QWidgetAction(menu);
    action->setDefaultWidget(holder);
    action->setEnabled(true);
    menu->addAction(action);
    // The menu closes before `chosen` runs. Because the menu is the receiver, the connection goes
    // with it. Escape or a click outside never emits `picked`, so `chosen` is not called then.
    QObject::connect(grid, &GroupPaletteGrid::picked, menu, [menu, chosen = std::move(chosen)](QRgb color) {
        menu->close();
        if (chosen) {
            chosen(color);
        }
    });
    // The popup opens at the swatch's bottom-left corner, mapped to screen coordinates.
    menu->popup(swatch->mapToGlobal(QPoint(0, swatch->height())));
}

// --- Group list --------------------------------------------------------------------------------

void CustomLayerEditor::rebuildGroupList(const CustomLayer &layer) {
    // The count in the heading is the layer's group count, for example "Group cells (3)".
    // clearLayout removes the previous rows before new ones are added.
    groupHeading_->setText(QStringLiteral("Group cells (") + QString::number(layer.groups.size()) + QLatin1Char(')'));
    clearLayout(groupRows_);
    // With no groups, only the help text and a stretch are shown, and no rows.
    if (layer.groups.isEmpty()) {
        auto *empty = new QLabel(QStringLiteral("No group cells yet.\nClick + to add one, then click counties, "
                                                "districts or precincts on the map to fill it."),
                                 groupArea_);
        empty->setObjectName(QStringLiteral("noGroups"));
        empty->setWordWrap(true);
        groupRows_->addWidget(empty);
        groupRows_->addStretch(1);
        return;
    }
    CustomLayerStore &store = stores_.customLayers();
    // Each row captures the group id by value, so clicks, renames and deletes refer to the id and
    // not to the snapshot `layer`.
    for (const GroupCell &group : layer.groups) {
        const qint64 id = group.id;
        const bool selected = selectedGroupId_ == id;
        auto *row = new ClickableRow([this, id] { selectGroup(id); }, groupArea_);
        row->setObjectName(QStringLiteral("groupRow"));
        row->setProperty("groupId", id);
        // The selected row gets a tinted background, scoped by object name to the row itself, and
        // a bold title below.
        if (selected) {
            row->setStyleSheet(QStringLiteral("#groupRow { background: rgba(103, 80, 164, 0.18); border-radius: 6px; }"));
        }
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(4, 4, 0, 4);
        rowLayout->setSpacing(4);
        const qint64 layerId = layer.id;
        // A colour pick writes straight to the store with the captured layer and group ids.
        // Nothing else in the editor changes here.
        rowLayout->addWidget(new GroupColorSwatch(
            group.color, [&store, layerId, id](QRgb color) { store.setGroupColor(layerId, id, color); }, row));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        // Cut with "…" to the width the row leaves it, whatever the editor's width.
        auto *title = new ElidedLabel(cutForDisplay(group.title, WrappedLabel::kMaxChars), row);
        title->setObjectName(QStringLiteral("groupTitle"));
        title->setToolTip(group.title);
        QFont font = title->font();
        font.setWeight(selected ? QFont::Bold : QFont::Normal);
        title->setFont(font);
        texts->addWidget(title);
        auto *count = new QLabel(formatNumber(static_cast<qint64>(group.precinctIds.size())) + QStringLiteral(" precincts"),
                                 row);
        count->setObjectName(QStringLiteral("rowSubtitle"));
        // The Ignored horizontal policy lets both labels shrink below their text width, so the
        // Rename and Delete buttons keep their room.
        count->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(count);
        rowLayout->addLayout(texts, 1);
        // Small text buttons, so both fit beside the title in the 240 px column.
        const auto smallButton = [row](const QString &text, const QString &name) {
            auto *button = new QToolButton(row);
            button->setObjectName(name);
            button->setText(text);
            button->setAutoRaise(true);
            button->setCursor(Qt::PointingHandCursor);
            QFont small = button->font();
            small.setPixelSize(11);
            button->setFont(small);
            button->setStyleSheet(QStringLiteral("QToolButton { padding: 0px 2px; }"));
            return button;
        };
        QToolButton *rename = smallButton(QStringLiteral("Rename"), QStringLiteral("renameGroupButton"));
        connect(rename, &QToolButton::clicked, this, [this, id] { renameGroup(id); });
        rowLayout->addWidget(rename);
        QToolButton *remove = smallButton(QStringLiteral("Delete"), QStringLiteral("deleteGroupButton"));
        connect(remove, &QToolButton::clicked, this, [this, id] { deleteGroup(id); });
        rowLayout->addWidget(remove);
        groupRows_->addWidget(row);
    }
    // The stretch keeps the rows packed at the top of the group area.
    groupRows_->addStretch(1);
}

// Passing none clears the selection. Any change rebuilds the whole editor, which also updates the
// toolbar hint and the row highlight.
void CustomLayerEditor::selectGroup(std::optional<qint64> groupId) {
    selectedGroupId_ = groupId;
    rebuild();
}

// Without a current layer, nothing happens. The prompt is prefilled with the store's default title
// for this layer, and its answer is dropped if the editor is gone.
void CustomLayerEditor::addGroup() {
    const std::optional<CustomLayer> layer = currentLayer();
    if (!layer) {
        return;
    }
    promptForName(this, QStringLiteral("New group cell"), CustomLayerStore::defaultGroupTitle(*layer), this,
                  [this](std::optional<QString> name) {
                      if (!name) {
                          return;
                      }
                      QPointer<CustomLayerEditor> self(this);
                      // The group is added asynchronously. The continuation selects the new group
                      // only if the editor still exists and is visible, and only if the store
                      // returned a group.
                      QCoro::Task<std::optional<GroupCell>> adding = stores_.customLayers().addGroup(layerId_, *name);
                      adding.then([self](const std::optional<GroupCell> &group) {
                          if (self && group && self->isVisible()) {
                              self->selectGroup(group->id);
                          }
                      });
                  });
}

// An id not in the current layer does nothing. The lambda captures the ids rather than `group`,
// which points into the local `layer` that is gone by the time the prompt answers.
void CustomLayerEditor::renameGroup(qint64 groupId) {
    const std::optional<CustomLayer> layer = currentLayer();
    const GroupCell *group = layer ? layer->groupById(groupId) : nullptr;
    if (!group) {
        return;
    }
    const qint64 layerId = group->layerId;
    promptForName(this, QStringLiteral("Rename group cell"), group->title, this,
                  [this, layerId, groupId](std::optional<QString> name) {
                      if (name) {
                          stores_.customLayers().renameGroup(layerId, groupId, *name);
                      }
                  });
}

// An empty group is deleted at once. A group holding precincts is deleted only after a yes to the
// question, for example "It holds 12 precincts…".
void CustomLayerEditor::deleteGroup(qint64 groupId) {
    const std::optional<CustomLayer> layer = currentLayer();
    const GroupCell *group = layer ? layer->groupById(groupId) : nullptr;
    if (!group) {
        return;
    }
    const qint64 layerId = group->layerId;
    // Whether the group was selected is read before the delete. If it was, the selection moves to
    // the first remaining group, or to none when no group is left.
    const auto remove = [this, layerId, groupId] {
        const bool wasSelected = selectedGroupId_ == groupId;
        stores_.customLayers().deleteGroup(layerId, groupId);
        if (wasSelected) {
            const std::optional<CustomLayer> after = currentLayer();
            selectGroup(after && !after->groups.isEmpty() ? std::optional(after->groups.first().id) : std::nullopt);
        }
    };
    if (group->precinctIds.empty()) {
        remove();
        return;
    }
    Question question;
    question.title = QStringLiteral("Delete ") + quoted(group->title) + QStringLiteral("?");
    question.text = QStringLiteral("It holds ") + formatNumber(static_cast<qint64>(group->precinctIds.size())) +
                    QStringLiteral(" precincts. They will no longer belong to any group of this layer.");
    ask(this, question, this, [remove](bool yes) {
        if (yes) {
            remove();
        }
    });
}

} // namespace ballotra
