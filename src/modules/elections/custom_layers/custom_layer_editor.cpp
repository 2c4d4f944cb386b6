#include "modules/elections/custom_layers/custom_layer_editor.h"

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

namespace {

constexpr int kTile = 24;
constexpr int kTileGap = 6;
constexpr int kGridWidth = 240;

QString quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

QLabel *boldLabel(const QString &text, QWidget *parent, int pixelSize = 13) {
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Bold);
    label->setFont(font);
    return label;
}

void clearLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        if (QLayout *inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

// The 16 px swatch of a group row; a click opens the colour popup.
class GroupColorSwatch : public QWidget {
public:
    GroupColorSwatch(QRgb color, std::function<void(QRgb)> chosen, QWidget *parent)
        : QWidget(parent), color_(color), chosen_(std::move(chosen)) {
        setObjectName(QStringLiteral("groupColorSwatch"));
        setFixedSize(16, 16);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Change colour"));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(255, 255, 255, 90), 1));
        painter.setBrush(QColor::fromRgba(color_));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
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
    ClickableRow(std::function<void()> clicked, QWidget *parent) : QWidget(parent), clicked_(std::move(clicked)) {
        setAttribute(Qt::WA_StyledBackground);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            clicked_();
        }
    }

private:
    std::function<void()> clicked_;
};

// A composition section: "0" for none; else a collapsed row with the count that expands into
// the names joined by ", ".
QWidget *compositionSection(const QString &label, const QList<GeoCell> &regions, QWidget *parent) {
    if (regions.isEmpty()) {
        return new InfoRow(label, QStringLiteral("0"), parent);
    }
    auto *section = new QWidget(parent);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *toggle = new QToolButton(section);
    toggle->setObjectName(QStringLiteral("compositionToggle"));
    toggle->setText(label + QStringLiteral("  ") + QString::number(regions.size()));
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    QFont bold = toggle->font();
    bold.setWeight(QFont::Bold);
    toggle->setFont(bold);
    QStringList names;
    for (const GeoCell &region : regions) {
        names << region.name;
    }
    auto *list = new WrappedLabel(names.join(QStringLiteral(", ")), section);
    list->setObjectName(QStringLiteral("compositionNames"));
    list->setVisible(false);
    QObject::connect(toggle, &QToolButton::toggled, section, [toggle, list](bool open) {
        list->setVisible(open);
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    column->addWidget(toggle);
    column->addWidget(list);
    return section;
}

} // namespace

// --- Name prompt -------------------------------------------------------------------------------

QDialog *promptForName(QWidget *parent, const QString &title, const QString &initialText, QObject *context,
                       std::function<void(std::optional<QString>)> answer) {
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
    field->selectAll();
    label->setBuddy(field);
    layout->addWidget(label);
    layout->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    QPointer<QObject> guard(context);
    QObject::connect(dialog, &QDialog::finished, dialog, [guard, field, answer = std::move(answer)](int result) {
        if (!guard || !answer) {
            return;
        }
        const QString text = field->text().trimmed();
        answer(result == QDialog::Accepted && !text.isEmpty() ? std::optional<QString>(text) : std::nullopt);
    });
    dialog->open();
    field->setFocus();
    return dialog;
}

// --- Colour popup ------------------------------------------------------------------------------

GroupPaletteGrid::GroupPaletteGrid(QRgb current, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("paletteGrid"));
    const auto &palette = GroupCell::palette();
    for (int i = 0; i < static_cast<int>(palette.size()); ++i) {
        if (palette[static_cast<std::size_t>(i)] == current) {
            marked_ = i;
            break;
        }
    }
    const int perRow = (kGridWidth + kTileGap) / (kTile + kTileGap);
    const int rows = (25 + perRow - 1) / perRow;
    setFixedSize(perRow * (kTile + kTileGap) - kTileGap, rows * (kTile + kTileGap) - kTileGap);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
}

QRect GroupPaletteGrid::tileRect(int index) const {
    const int perRow = (kGridWidth + kTileGap) / (kTile + kTileGap);
    return QRect((index % perRow) * (kTile + kTileGap), (index / perRow) * (kTile + kTileGap), kTile, kTile);
}

std::optional<int> GroupPaletteGrid::tileAt(const QPoint &point) const {
    for (int i = 0; i < 25; ++i) {
        if (tileRect(i).contains(point)) {
            return i;
        }
    }
    return std::nullopt;
}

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
    QConicalGradient rainbow(random.center(), 0);
    for (int step = 0; step <= 6; ++step) {
        rainbow.setColorAt(step / 6.0, QColor::fromHsvF(static_cast<float>(step % 6) / 6.0f, 0.8f, 0.95f));
    }
    painter.setPen(QPen(QColor(255, 255, 255, 60), 1));
    painter.setBrush(rainbow);
    painter.drawRoundedRect(random, 4, 4);
    painter.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = random.center();
    painter.drawLine(c + QPointF(-6, -4), c + QPointF(6, 4));
    painter.drawLine(c + QPointF(-6, 4), c + QPointF(6, -4));
}

void GroupPaletteGrid::mouseReleaseEvent(QMouseEvent *event) {
    const std::optional<int> tile = tileAt(event->position().toPoint());
    if (!tile) {
        return;
    }
    emit picked(*tile == 24 ? GroupCell::randomColor() : GroupCell::palette()[static_cast<std::size_t>(*tile)]);
}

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
    QObject::connect(grid, &GroupPaletteGrid::picked, menu, [menu, chosen = std::move(chosen)](QRgb color) {
        menu->close();
        if (chosen) {
            chosen(color);
        }
    });
    menu->popup(swatch->mapToGlobal(QPoint(0, swatch->height())));
}

// --- Editor ------------------------------------------------------------------------------------

CustomLayerEditor::CustomLayerEditor(Stores &stores, qint64 layerId, QWidget *parent)
    : QDialog(parent), stores_(stores), layerId_(layerId) {
    setObjectName(QStringLiteral("customLayerEditor"));
    setWindowTitle(QStringLiteral("Custom layer"));
    setModal(true);
    setAttribute(Qt::WA_DeleteOnClose);

    const std::optional<CustomLayer> layer = currentLayer();
    if (layer && !layer->groups.isEmpty()) {
        selectedGroupId_ = layer->groups.first().id;
    }

    renameTimer_ = new QTimer(this);
    renameTimer_->setSingleShot(true);
    renameTimer_->setInterval(kRenameDelayMs);
    connect(renameTimer_, &QTimer::timeout, this, &CustomLayerEditor::flushRename);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    body_ = new QWidget(this);
    auto *bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    bodyLayout->addWidget(buildHeader());
    bodyLayout->addWidget(makeDivider(body_));
    nameField_->setText(layer ? layer->name : QString());
    connect(nameField_, &QLineEdit::textEdited, this, &CustomLayerEditor::onNameChanged);

    auto *columns = new QWidget(body_);
    auto *columnsLayout = new QHBoxLayout(columns);
    columnsLayout->setContentsMargins(0, 0, 0, 0);
    columnsLayout->setSpacing(0);

    // Left: the group list.
    auto *left = new QWidget(columns);
    left->setObjectName(QStringLiteral("groupList"));
    left->setFixedWidth(240);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(8, 10, 8, 10);
    auto *headingRow = new QHBoxLayout;
    groupHeading_ = boldLabel(QString(), left);
    groupHeading_->setObjectName(QStringLiteral("groupHeading"));
    headingRow->addWidget(groupHeading_, 1);
    auto *add = new QToolButton(left);
    add->setObjectName(QStringLiteral("addGroupButton"));
    add->setText(QStringLiteral("+"));
    add->setToolTip(QStringLiteral("Add group cell"));
    add->setAutoRaise(true);
    connect(add, &QToolButton::clicked, this, &CustomLayerEditor::addGroup);
    headingRow->addWidget(add);
    leftLayout->addLayout(headingRow);
    auto *groupScroll = new QScrollArea(left);
    groupScroll->setFrameShape(QFrame::NoFrame);
    groupScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    groupScroll->setWidgetResizable(true);
    groupArea_ = new QWidget(groupScroll);
    groupRows_ = new QVBoxLayout(groupArea_);
    groupRows_->setContentsMargins(0, 0, 0, 0);
    groupRows_->setSpacing(2);
    groupScroll->setWidget(groupArea_);
    leftLayout->addWidget(groupScroll, 1);
    columnsLayout->addWidget(left);

    // Middle: toolbar and map.
    auto *middle = new QWidget(columns);
    auto *middleLayout = new QVBoxLayout(middle);
    middleLayout->setContentsMargins(0, 0, 0, 0);
    middleLayout->setSpacing(0);
    auto *toolbar = new QWidget(middle);
    toolbar->setObjectName(QStringLiteral("mapToolbar"));
    auto *toolbarLayout = new QHBoxLayout(toolbar);
    toolbarLayout->setContentsMargins(10, 6, 10, 6);
    toolbarLayout->addWidget(boldLabel(QStringLiteral("Layers: "), toolbar, 12));
    for (const LayerType type : {LayerType::county, LayerType::congressionalDistrict, LayerType::precinct}) {
        auto *chip = new QPushButton(layerLabel(type), toolbar);
        chip->setObjectName(QStringLiteral("chip"));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        connect(chip, &QPushButton::clicked, this, [this, type] { toggleVisible(type); });
        chips_.append(chip);
        toolbarLayout->addWidget(chip);
    }
    toolbarLayout->addSpacing(12);
    toolbarLayout->addWidget(boldLabel(QStringLiteral("Interactive: "), toolbar, 12));
    interactiveMenu_ = new QComboBox(toolbar);
    interactiveMenu_->setObjectName(QStringLiteral("interactiveTypeMenu"));
    connect(interactiveMenu_, &QComboBox::activated, this, [this](int index) {
        setInteractiveType(static_cast<LayerType>(interactiveMenu_->itemData(index).toInt()));
    });
    toolbarLayout->addWidget(interactiveMenu_);
    toolbarLayout->addSpacing(12);
    // The hint names the selected group: a long title is cut, never widening the editor.
    hint_ = new ElidedLabel(QString(), toolbar);
    hint_->setObjectName(QStringLiteral("mapHint"));
    hint_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    toolbarLayout->addWidget(hint_, 1);
    middleLayout->addWidget(toolbar);
    map_ = new EditorMapCanvas(stores_.mapData(), middle);
    map_->setTapCallback([this](LayerType type, qint64 id) { onCellTap(type, id); });
    map_->setLassoCallback([this](const std::vector<qint64> &precincts) { addToSelectedGroup(precincts); });
    for (const auto &[keys, redoing] : {std::pair{QKeySequence(Qt::CTRL | Qt::Key_Z), false},
                                        std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), true},
                                        std::pair{QKeySequence(Qt::CTRL | Qt::Key_Y), true}}) {
        auto *shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this, redoing = redoing] {
            if (!(redoing ? redo() : undo())) {
                showSnackBar(this, redoing ? QStringLiteral("Nothing to redo.") : QStringLiteral("Nothing to undo."), 1500);
            }
        });
    }
    middleLayout->addWidget(map_, 1);
    columnsLayout->addWidget(middle, 1);

    // Right: the group inspector.
    inspector_ = new QScrollArea(columns);
    inspector_->setObjectName(QStringLiteral("groupInspector"));
    inspector_->setFixedWidth(280);
    inspector_->setFrameShape(QFrame::NoFrame);
    inspector_->setWidgetResizable(true);
    inspector_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    columnsLayout->addWidget(inspector_);
    bodyLayout->addWidget(columns, 1);
    outer->addWidget(body_);

    goneArea_ = new QWidget(this);
    goneArea_->setFixedSize(400, 200);
    goneArea_->hide();
    outer->addWidget(goneArea_);

    CustomLayerStore &layers = stores_.customLayers();
    layerReaction_ = std::make_unique<ViewReaction>(
        this, [&layers] { (void)layers.customLayers().get(); }, [this] { rebuild(); });
    MapDataStore &mapData = stores_.mapData();
    inspectorReaction_ = std::make_unique<ViewReaction>(
        this,
        [&mapData, &layers] {
            (void)layers.customLayers().get();
            (void)mapData.dataVersion().get();
            (void)mapData.voteSummaries().get();
            (void)mapData.cellsByLayer().get();
            (void)mapData.candidates().get();
        },
        [this] { rebuildInspector(); });
    flush();
}

CustomLayerEditor::~CustomLayerEditor() = default;

QWidget *CustomLayerEditor::buildHeader() {
    auto *header = new QWidget(body_);
    header->setObjectName(QStringLiteral("editorHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 10, 10, 10);
    row->setSpacing(10);
    row->addWidget(new icons::IconView(icons::Glyph::Layers, 24, icons::Tone::Accent, header));
    auto *fieldColumn = new QVBoxLayout;
    fieldColumn->setSpacing(2);
    auto *label = new QLabel(QStringLiteral("Custom layer name"), header);
    nameField_ = new QLineEdit(header);
    nameField_->setObjectName(QStringLiteral("layerNameField"));
    nameField_->setFixedWidth(340);
    label->setBuddy(nameField_);
    fieldColumn->addWidget(label);
    fieldColumn->addWidget(nameField_);
    row->addLayout(fieldColumn);
    auto *note = new QLabel(QStringLiteral("Changes are saved as you make them"), header);
    note->setObjectName(QStringLiteral("rowSubtitle"));
    row->addWidget(note, 0, Qt::AlignBottom);
    row->addStretch(1);
    auto *importButton = new QToolButton(header);
    importButton->setObjectName(QStringLiteral("importIntoLayerButton"));
    importButton->setText(QStringLiteral("Import\u2026"));
    importButton->setToolTip(QStringLiteral("Import an assignment CSV into this layer"));
    importButton->setAutoRaise(true);
    connect(importButton, &QToolButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Import into this layer"), QString(),
                                                          QStringLiteral("Assignment CSV (*.csv);;All files (*)"));
        if (!path.isEmpty()) {
            importFile(path);
        }
    });
    row->addWidget(importButton);
    auto *exportButton = new QToolButton(header);
    exportButton->setObjectName(QStringLiteral("exportLayerButton"));
    exportButton->setText(QStringLiteral("Export\u2026"));
    exportButton->setToolTip(QStringLiteral("Export this layer as an assignment CSV or as GeoJSON"));
    exportButton->setAutoRaise(true);
    connect(exportButton, &QToolButton::clicked, this, &CustomLayerEditor::exportLayer);
    row->addWidget(exportButton);
    auto *remove = new QToolButton(header);
    remove->setObjectName(QStringLiteral("deleteLayerButton"));
    remove->setIcon(icons::icon(icons::Glyph::Delete));
    remove->setToolTip(QStringLiteral("Delete this layer"));
    remove->setAutoRaise(true);
    connect(remove, &QToolButton::clicked, this, &CustomLayerEditor::deleteLayer);
    row->addWidget(remove);
    auto *close = new QToolButton(header);
    close->setObjectName(QStringLiteral("closeEditorButton"));
    close->setIcon(icons::icon(icons::Glyph::Close));
    close->setToolTip(QStringLiteral("Close"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &QDialog::accept);
    row->addWidget(close);
    return header;
}

std::optional<CustomLayer> CustomLayerEditor::currentLayer() const {
    return reactive::untracked([&] { return stores_.customLayers().layerById(layerId_); });
}

void CustomLayerEditor::flush() {
    layerReaction_->flush();
    inspectorReaction_->flush();
}

void CustomLayerEditor::done(int result) {
    if (!closing_) {
        closing_ = true;
        renameTimer_->stop();
        flushRename();
    }
    QDialog::done(result);
}

// --- Rename ------------------------------------------------------------------------------------

void CustomLayerEditor::onNameChanged() { renameTimer_->start(); }

void CustomLayerEditor::flushRename() {
    const QString text = nameField_->text().trimmed();
    const std::optional<CustomLayer> layer = currentLayer();
    if (layer && !text.isEmpty() && text != layer->name) {
        stores_.customLayers().renameLayer(layerId_, text);
    }
}

// --- Rebuilding --------------------------------------------------------------------------------

void CustomLayerEditor::rebuild() {
    const std::optional<CustomLayer> layer = currentLayer();
    if (!layer) {
        // Deleted elsewhere: an empty area, then closed right after this frame.
        body_->hide();
        goneArea_->show();
        QPointer<CustomLayerEditor> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->isVisible()) {
                self->accept();
            }
        });
        return;
    }
    if (selectedGroupId_ && !layer->groupById(*selectedGroupId_)) {
        selectedGroupId_.reset();
    }
    rebuildGroupList(*layer);
    rebuildToolbar();
    map_->setInputs(*layer, selectedGroupId_, visibleTypes_, interactiveType_);
    rebuildInspector();
}

void CustomLayerEditor::rebuildGroupList(const CustomLayer &layer) {
    groupHeading_->setText(QStringLiteral("Group cells (") + QString::number(layer.groups.size()) + QLatin1Char(')'));
    clearLayout(groupRows_);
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
    for (const GroupCell &group : layer.groups) {
        const qint64 id = group.id;
        const bool selected = selectedGroupId_ == id;
        auto *row = new ClickableRow([this, id] { selectGroup(id); }, groupArea_);
        row->setObjectName(QStringLiteral("groupRow"));
        row->setProperty("groupId", id);
        if (selected) {
            row->setStyleSheet(QStringLiteral("#groupRow { background: rgba(103, 80, 164, 0.18); border-radius: 6px; }"));
        }
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(4, 4, 0, 4);
        rowLayout->setSpacing(4);
        const qint64 layerId = layer.id;
        rowLayout->addWidget(new GroupColorSwatch(
            group.color, [&store, layerId, id](QRgb color) { store.setGroupColor(layerId, id, color); }, row));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *title = new QLabel(row);
        title->setObjectName(QStringLiteral("groupTitle"));
        title->setText(title->fontMetrics().elidedText(group.title, Qt::ElideRight, 90));
        title->setToolTip(group.title);
        QFont font = title->font();
        font.setWeight(selected ? QFont::Bold : QFont::Normal);
        title->setFont(font);
        texts->addWidget(title);
        auto *count = new QLabel(formatNumber(static_cast<qint64>(group.precinctIds.size())) + QStringLiteral(" precincts"),
                                 row);
        count->setObjectName(QStringLiteral("rowSubtitle"));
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
    groupRows_->addStretch(1);
}

QString CustomLayerEditor::toolbarHint() const {
    const std::optional<CustomLayer> layer = currentLayer();
    const GroupCell *group = layer && selectedGroupId_ ? layer->groupById(*selectedGroupId_) : nullptr;
    if (!group) {
        return QStringLiteral("Add a group cell, then click the map to fill it");
    }
    const QString what = interactiveType_ == LayerType::precinct ? QStringLiteral("precincts")
                         : interactiveType_ == LayerType::county ? QStringLiteral("counties")
                                                                 : QStringLiteral("districts");
    return QStringLiteral("Click to add/remove ") + what + QStringLiteral(" in ") + quoted(group->title);
}

void CustomLayerEditor::rebuildToolbar() {
    const LayerType types[] = {LayerType::county, LayerType::congressionalDistrict, LayerType::precinct};
    for (int i = 0; i < 3; ++i) {
        chips_[i]->setChecked(visibleTypes_.contains(types[i]));
    }
    interactiveMenu_->clear();
    for (const LayerType type : types) {
        if (visibleTypes_.contains(type)) {
            interactiveMenu_->addItem(layerLabel(type), static_cast<int>(type));
        }
    }
    const LayerType shown = visibleTypes_.contains(interactiveType_) ? interactiveType_ : visibleTypes_.first();
    interactiveMenu_->setCurrentIndex(interactiveMenu_->findData(static_cast<int>(shown)));
    hint_->setText(toolbarHint());
}

void CustomLayerEditor::rebuildInspector() {
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    const std::optional<CustomLayer> layer = currentLayer();
    const GroupCell *group = layer && selectedGroupId_ ? layer->groupById(*selectedGroupId_) : nullptr;
    if (!group) {
        auto *none = new QLabel(QStringLiteral("Select a group cell"), content);
        none->setAlignment(Qt::AlignCenter);
        column->addWidget(none, 1);
        inspector_->setWidget(content);
        return;
    }
    MapDataStore &mapData = stores_.mapData();
    auto *titleRow = new QHBoxLayout;
    auto *square = new QLabel(content);
    square->setFixedSize(18, 18);
    square->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(QColor::fromRgba(group->color).name()));
    titleRow->addWidget(square);
    auto *title = new ElidedLabel(cutForDisplay(group->title, WrappedLabel::kMaxChars), content);
    QFont titleFont = title->font();
    titleFont.setPixelSize(15);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    title->setObjectName(QStringLiteral("groupInspectorTitle"));
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);
    column->addWidget(makeListTitle(QStringLiteral("Composition"), content));
    const GroupComposition composition = reactive::untracked([&] { return mapData.compositionOf(group->precinctIds); });
    column->addWidget(compositionSection(QStringLiteral("Whole counties"), composition.wholeCounties, content));
    column->addWidget(compositionSection(QStringLiteral("Whole districts"), composition.wholeDistricts, content));
    column->addWidget(new InfoRow(QStringLiteral("Remaining precincts"), formatNumber(composition.remainingPrecincts), content));
    column->addWidget(new InfoRow(QStringLiteral("Total precincts"), formatNumber(composition.totalPrecincts), content));
    column->addWidget(makeDivider(content));

    const std::vector<qint64> &ids = group->precinctIds.ids();
    const std::optional<PrecinctVoteSummary> summary = reactive::untracked([&] {
        std::optional<PrecinctVoteSummary> sum;
        if (!ids.empty()) {
            // The same sum as the map's group cells, computed for this group's current members.
            sum = mapData.aggregateVotesOf(ids);
        }
        return sum;
    });
    if (!summary) {
        column->addWidget(makeMutedText(QStringLiteral("No precincts yet \u2014 click the map to add some."), false, content));
    } else {
        column->addWidget(new InfoRow(QStringLiteral("Total Votes"), formatNumber(summary->total), content));
        column->addWidget(makeDivider(content));
        column->addWidget(makeListTitle(QStringLiteral("Votes by Candidate"), content));
        std::vector<std::pair<QString, qint64>> rows(summary->votes.begin(), summary->votes.end());
        std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
        const QList<Candidate> &candidates = mapData.candidates().peek();
        const QHash<QString, QString> &partyIds = mapData.candidatePartyIds().peek();
        for (const auto &[id, votes] : rows) {
            QString name = QStringLiteral("Unknown");
            for (const Candidate &candidate : candidates) {
                if (candidate.id == id) {
                    name = candidate.name;
                    break;
                }
            }
            std::optional<Party> party;
            if (const auto partyId = partyIds.constFind(id); partyId != partyIds.cend()) {
                if (const Party *found = mapData.parties().peek().find(*partyId)) {
                    party = *found;
                }
            }
            const double percent = summary->total > 0 ? 100.0 * static_cast<double>(votes) / static_cast<double>(summary->total) : 0;
            column->addWidget(new VoteRow(VoteRowData{name, party, votes, percent, summary->leaderId == id, std::nullopt}, content));
        }
    }
    column->addStretch(1);
    inspector_->setWidget(content);
}

// --- Operations --------------------------------------------------------------------------------

void CustomLayerEditor::selectGroup(std::optional<qint64> groupId) {
    selectedGroupId_ = groupId;
    rebuild();
}

void CustomLayerEditor::onCellTap(LayerType type, qint64 regionId) {
    if (!selectedGroupId_) {
        showSnackBar(this, QStringLiteral("Add or select a group cell first."), 2000);
        return;
    }
    const std::vector<qint64> ids = reactive::untracked([&] { return stores_.mapData().precinctIdsOfCell(type, regionId); });
    const qint64 group = *selectedGroupId_;
    recordAssignment(ids, [&] { stores_.customLayers().toggleCellInGroup(layerId_, group, ids); });
}

void CustomLayerEditor::addToSelectedGroup(const std::vector<qint64> &precinctIds) {
    if (!selectedGroupId_) {
        showSnackBar(this, QStringLiteral("Add or select a group cell first."), 2000);
        return;
    }
    if (precinctIds.empty()) {
        return;
    }
    const qint64 group = *selectedGroupId_;
    recordAssignment(precinctIds, [&] {
        stores_.customLayers().assignPrecincts(layerId_, group, PrecinctIdSet(precinctIds));
    });
}

void CustomLayerEditor::recordAssignment(const std::vector<qint64> &precincts, const std::function<void()> &change) {
    const std::optional<CustomLayer> before = currentLayer();
    change();
    const std::optional<CustomLayer> after = currentLayer();
    if (before && after) {
        history_.record(AssignmentHistory::diff(*before, *after, precincts));
    }
}

void CustomLayerEditor::placePrecincts(const AssignmentHistory::Placement &placement) {
    const std::optional<CustomLayer> layer = currentLayer();
    if (!layer) {
        return;
    }
    const QHash<qint64, qint64> owners = AssignmentHistory::ownersOf(*layer);
    // Precincts that go to a group that still exists, and precincts that leave theirs.
    QMap<qint64, std::vector<qint64>> into;
    QMap<qint64, std::vector<qint64>> outOf;
    for (const auto &[precinct, group] : placement) {
        if (group) {
            if (layer->groupById(*group)) {
                into[*group].push_back(precinct);
            }
        } else if (const auto owner = owners.constFind(precinct); owner != owners.cend()) {
            outOf[*owner].push_back(precinct);
        }
    }
    CustomLayerStore &store = stores_.customLayers();
    for (auto it = outOf.cbegin(); it != outOf.cend(); ++it) {
        store.removePrecincts(layerId_, it.key(), PrecinctIdSet(*it));
    }
    for (auto it = into.cbegin(); it != into.cend(); ++it) {
        store.assignPrecincts(layerId_, it.key(), PrecinctIdSet(*it));
    }
}

bool CustomLayerEditor::undo() {
    const std::optional<AssignmentHistory::Placement> placement = history_.undo();
    if (placement) {
        placePrecincts(*placement);
    }
    return placement.has_value();
}

bool CustomLayerEditor::redo() {
    const std::optional<AssignmentHistory::Placement> placement = history_.redo();
    if (placement) {
        placePrecincts(*placement);
    }
    return placement.has_value();
}

void CustomLayerEditor::toggleVisible(LayerType type) {
    QList<LayerType> types = visibleTypes_;
    if (types.contains(type)) {
        if (types.size() == 1) {
            rebuildToolbar(); // the chip stays selected
            return;
        }
        types.removeAll(type);
    } else {
        types.append(type);
    }
    visibleTypes_ = types;
    if (!visibleTypes_.contains(interactiveType_)) {
        for (const LayerType candidate : {LayerType::precinct, LayerType::county, LayerType::congressionalDistrict}) {
            if (visibleTypes_.contains(candidate)) {
                interactiveType_ = candidate;
                break;
            }
        }
    }
    rebuild();
}

void CustomLayerEditor::setInteractiveType(LayerType type) {
    interactiveType_ = type;
    rebuild();
}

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
                      QCoro::Task<std::optional<GroupCell>> adding = stores_.customLayers().addGroup(layerId_, *name);
                      adding.then([self](const std::optional<GroupCell> &group) {
                          if (self && group && self->isVisible()) {
                              self->selectGroup(group->id);
                          }
                      });
                  });
}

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

void CustomLayerEditor::deleteGroup(qint64 groupId) {
    const std::optional<CustomLayer> layer = currentLayer();
    const GroupCell *group = layer ? layer->groupById(groupId) : nullptr;
    if (!group) {
        return;
    }
    const qint64 layerId = group->layerId;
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

void CustomLayerEditor::deleteLayer() {
    const std::optional<CustomLayer> layer = currentLayer();
    if (!layer) {
        return;
    }
    Question question;
    question.title = QStringLiteral("Delete layer ") + quoted(layer->name) + QStringLiteral("?");
    question.text = QStringLiteral("All ") + QString::number(layer->groups.size()) +
                    QStringLiteral(" group cells will be removed. This cannot be undone.");
    ask(this, question, this, [this](bool yes) {
        if (!yes) {
            return;
        }
        stores_.customLayers().deleteLayer(layerId_);
        if (isVisible()) {
            accept();
        }
    });
}

void CustomLayerEditor::exportLayer() {
    const std::optional<CustomLayer> layer = currentLayer();
    if (!layer) {
        return;
    }
    QString selectedFilter;
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export custom layer"), layer->name + QStringLiteral(".csv"),
        QStringLiteral("Assignment CSV (*.csv);;GeoJSON (*.geojson)"), &selectedFilter);
    if (path.isEmpty()) {
        return;
    }
    const bool geoJson = path.endsWith(QStringLiteral(".geojson"), Qt::CaseInsensitive) ||
                         selectedFilter.startsWith(QStringLiteral("GeoJSON"));
    QByteArray bytes;
    if (geoJson) {
        if (stores_.customLayers().activeLayerId().peek() != layerId_) {
            showSnackBar(this, QStringLiteral("Show this layer on the map first; GeoJSON takes its outlines from there."));
            return;
        }
        bytes = writeLayerGeoJson(*layer, stores_.mapData());
    } else {
        bytes = writeAssignmentCsv(*layer);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        showSnackBar(this, QStringLiteral("Could not write ") + path + QStringLiteral(": ") + file.errorString());
        return;
    }
    showSnackBar(this, QStringLiteral("Exported ") + quoted(layer->name) + QStringLiteral(" to ") + path);
}

QString CustomLayerEditor::importSummary(int precincts, const QString &layerName, const QStringList &skipped) {
    QString text = QStringLiteral("Imported ") + QString::number(precincts) +
                   (precincts == 1 ? QStringLiteral(" precinct into ") : QStringLiteral(" precincts into ")) +
                   quoted(layerName) + QLatin1Char('.');
    if (!skipped.isEmpty()) {
        text += QStringLiteral(" Skipped ") + skipped.mid(0, 3).join(QStringLiteral("; "));
        if (skipped.size() > 3) {
            text += QStringLiteral("; and ") + QString::number(skipped.size() - 3) + QStringLiteral(" more");
        }
        text += QLatin1Char('.');
    }
    return text;
}

void CustomLayerEditor::importFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showSnackBar(this, QStringLiteral("Could not read ") + path + QStringLiteral(": ") + file.errorString());
        return;
    }
    CustomLayerStore &store = stores_.customLayers();
    const std::optional<QString> &election = store.scopeElection();
    const std::optional<QString> &database = store.scopeDatabase();
    if (!election || !database) {
        return;
    }
    QSet<qint64> known;
    try {
        known = precinctIdsInStateDb(stores_.election().databases().databasePath(*election, *database).value_or(QString()));
    } catch (const std::exception &) {
        showSnackBar(this, QStringLiteral("Could not read the precincts of ") + *database + QStringLiteral("."));
        return;
    }
    const AssignmentFile assignments = readAssignmentCsv(file.readAll(), known);
    if (assignments.error) {
        showSnackBar(this, QStringLiteral("Nothing imported: ") + *assignments.error, 6000);
        return;
    }
    // Groups are added one after another (each waits for the store), then filled.
    QPointer<CustomLayerEditor> self(this);
    const qint64 layerId = layerId_;
    auto importing = [](QPointer<CustomLayerEditor> editor, CustomLayerStore *layers, qint64 id,
                        QList<ImportedGroup> groups, QStringList skipped) -> QCoro::Task<> {
        int moved = 0;
        for (const ImportedGroup &imported : groups) {
            std::optional<CustomLayer> layer = layers->layerById(id);
            if (!layer) {
                co_return;
            }
            std::optional<qint64> target;
            for (const GroupCell &group : layer->groups) {
                if (group.title == imported.title) {
                    target = group.id;
                    break;
                }
            }
            if (!target) {
                const std::optional<GroupCell> added = co_await layers->addGroup(id, imported.title);
                if (!added) {
                    continue;
                }
                target = added->id;
                layers->setGroupColor(id, *target, imported.color);
            }
            layers->assignPrecincts(id, *target, imported.precinctIds);
            moved += static_cast<int>(imported.precinctIds.size());
        }
        if (editor) {
            const std::optional<CustomLayer> layer = layers->layerById(id);
            showSnackBar(editor, importSummary(moved, layer ? layer->name : QString(), skipped), 8000);
        }
    };
    importing(self, &store, layerId, assignments.groups, assignments.warnings);
}

CustomLayerEditor *showCustomLayerEditor(QWidget *parent, Stores &stores, qint64 layerId) {
    auto *editor = new CustomLayerEditor(stores, layerId, parent);
    if (QWidget *window = parent ? parent->window() : nullptr) {
        // Inside the window with its margins, whatever the groups and names hold.
        const QRect inside = window->geometry().adjusted(24, 24, -24, -24);
        editor->setMaximumSize(inside.size());
        editor->setGeometry(inside);
    } else {
        editor->resize(1100, 700);
    }
    editor->open();
    return editor;
}

// --- Bar ---------------------------------------------------------------------------------------

CustomLayerControls::CustomLayerControls(Stores &stores, QWidget *parent) : QWidget(parent), stores_(stores) {
    setObjectName(QStringLiteral("customLayerControls"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 0, 0);
    row->setSpacing(6);
    label_ = boldLabel(QStringLiteral("Custom: "), this, 12);
    row->addWidget(label_);
    menu_ = new QComboBox(this);
    menu_->setObjectName(QStringLiteral("customLayerMenu"));
    menu_->setFixedWidth(150);
    menu_->setAccessibleName(QStringLiteral("Custom layer"));
    connect(menu_, &QComboBox::activated, this, [this](int index) {
        const QVariant id = menu_->itemData(index);
        stores_.customLayers().setActiveLayer(id.isValid() ? std::optional<qint64>(id.toLongLong()) : std::nullopt);
    });
    row->addWidget(menu_);
    edit_ = new QLabel(QStringLiteral("<a href=\"edit\" style=\"text-decoration: underline;\">Edit</a>"), this);
    edit_->setObjectName(QStringLiteral("editCustomLayerLink"));
    edit_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(edit_, &QLabel::linkActivated, this, [this] {
        if (const std::optional<qint64> id = stores_.customLayers().activeLayerId().peek()) {
            editor_ = showCustomLayerEditor(this, stores_, *id);
        }
    });
    row->addWidget(edit_);
    add_ = new QToolButton(this);
    add_->setObjectName(QStringLiteral("newCustomLayerButton"));
    add_->setText(QStringLiteral("+"));
    add_->setToolTip(QStringLiteral("New custom layer"));
    add_->setAutoRaise(true);
    connect(add_, &QToolButton::clicked, this, &CustomLayerControls::createAndEdit);
    row->addWidget(add_);
    import_ = new QToolButton(this);
    import_->setObjectName(QStringLiteral("importCustomLayerButton"));
    import_->setText(QStringLiteral("Import\u2026"));
    import_->setToolTip(QStringLiteral("Import an assignment CSV or a GeoJSON plan as a new custom layer"));
    import_->setAutoRaise(true);
    connect(import_, &QToolButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Import custom layer"), QString(),
                                                          QStringLiteral("Assignment CSV (*.csv);;GeoJSON plan (*.geojson "
                                                                         "*.json);;All files (*)"));
        if (!path.isEmpty()) {
            importFile(path);
        }
    });
    row->addWidget(import_);

    CustomLayerStore &layers = stores_.customLayers();
    ElectionStore &elections = stores_.election();
    reaction_ = std::make_unique<ViewReaction>(
        this,
        [&layers, &elections] {
            (void)layers.customLayers().get();
            (void)layers.activeLayerId().get();
            (void)layers.notice().get();
            (void)elections.selectedSubItem().get();
        },
        [this] { rebuild(); });
    reaction_->flush();
}

CustomLayerControls::~CustomLayerControls() = default;

void CustomLayerControls::flush() { reaction_->flush(); }

void CustomLayerControls::rebuild() {
    CustomLayerStore &store = stores_.customLayers();
    if (const std::optional<QString> notice = store.notice().peek()) {
        showSnackBar(this, *notice, 6000);
        store.clearNotice();
    }
    const std::optional<ElectionSubItem> &item = stores_.election().selectedSubItem().peek();
    const bool shown = item && !item->isNational;
    setVisible(shown);
    if (!shown) {
        return;
    }
    const QList<CustomLayer> &layers = store.customLayers().peek();
    const std::optional<qint64> active = store.activeLayerId().peek();
    const bool hasLayers = !layers.isEmpty();
    label_->setVisible(hasLayers);
    menu_->setVisible(hasLayers);
    menu_->clear();
    menu_->addItem(QStringLiteral("none"));
    int current = 0;
    for (const CustomLayer &layer : layers) {
        menu_->addItem(menu_->fontMetrics().elidedText(layer.name, Qt::ElideRight, 110), layer.id);
        menu_->setItemData(menu_->count() - 1, layer.name, Qt::ToolTipRole);
        if (active == layer.id) {
            current = menu_->count() - 1;
        }
    }
    menu_->setCurrentIndex(current);
    edit_->setVisible(hasLayers && current > 0);
}

void CustomLayerControls::createAndEdit() {
    QPointer<CustomLayerControls> self(this);
    QCoro::Task<std::optional<CustomLayer>> creating = stores_.customLayers().createLayer();
    creating.then([self](const std::optional<CustomLayer> &layer) {
        if (!self || !layer || !self->isVisible()) {
            return;
        }
        self->stores_.customLayers().setActiveLayer(layer->id);
        self->editor_ = showCustomLayerEditor(self, self->stores_, layer->id);
    });
}

void CustomLayerControls::importFile(const QString &path, TextEncoding encoding) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showSnackBar(this, QStringLiteral("Could not read ") + path + QStringLiteral(": ") + file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    const std::optional<QString> &election = stores_.customLayers().scopeElection();
    const std::optional<QString> &database = stores_.customLayers().scopeDatabase();
    if (!election || !database) {
        return;
    }
    const bool isGeoJson = path.endsWith(QLatin1String(".geojson"), Qt::CaseInsensitive) ||
                           path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
    AssignmentFile assignments;
    try {
        const QString dbPath = stores_.election().databases().databasePath(*election, *database).value_or(QString());
        assignments = isGeoJson ? readLayerGeoJson(bytes, precinctsInStateDb(dbPath))
                                : readAssignmentCsv(bytes, precinctIdsInStateDb(dbPath), encoding);
    } catch (const std::exception &error) {
        showSnackBar(this, QStringLiteral("Could not read the precincts of ") + *database + QStringLiteral("."));
        return;
    }
    if (assignments.error && !isGeoJson && encoding == TextEncoding::utf8 &&
        assignments.error->contains(QLatin1String("not UTF-8"))) {
        // The text encoding is the user's choice: a file from an older tool is often Latin-1.
        const QMessageBox::StandardButton answer = QMessageBox::question(
            this, QStringLiteral("Import custom layer"),
            QFileInfo(path).fileName() + QStringLiteral(" is not UTF-8 text (") + assignments.error->section(u':', 0, 0) +
                QStringLiteral(").\n\nRead it as Latin-1 (Western European) text?"),
            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer == QMessageBox::Yes) {
            importFile(path, TextEncoding::latin1);
        }
        return;
    }
    if (assignments.error) {
        showSnackBar(this, QStringLiteral("Nothing imported: ") + *assignments.error, 6000);
        return;
    }
    const QString name = QFileInfo(path).completeBaseName();
    QPointer<CustomLayerControls> self(this);
    const qsizetype skipped = assignments.warnings.size();
    QCoro::Task<std::optional<CustomLayer>> importing = stores_.customLayers().importLayer(name, assignments.groups);
    importing.then([self, skipped](const std::optional<CustomLayer> &layer) {
        if (!self || !layer) {
            return;
        }
        self->stores_.customLayers().setActiveLayer(layer->id);
        QString text = QStringLiteral("Imported \"") + layer->name + QStringLiteral("\" with ") +
                       QString::number(layer->groups.size()) + QStringLiteral(" group cells");
        if (skipped > 0) {
            text += QStringLiteral("; ") + QString::number(skipped) + QStringLiteral(" rows skipped");
        }
        showSnackBar(self, text + QLatin1Char('.'));
    });
}

} // namespace ballotra
