// The custom layer editor: the dialog, its header (name, import, export, delete, close),
// the layer-wide operations and the way it opens. Its panes live beside it:
// custom_layer_editor_groups.cpp (the group list), custom_layer_editor_map.cpp (the map and
// its toolbar) and custom_layer_editor_totals.cpp (the selected group's totals).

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

// --- Editor ------------------------------------------------------------------------------------

CustomLayerEditor::CustomLayerEditor(Stores &stores, qint64 layerId, QWidget *parent)
    : QDialog(parent), stores_(stores), layerId_(layerId) {
    setObjectName(QStringLiteral("customLayerEditor"));
    setWindowTitle(QStringLiteral("Custom layer"));
    setModal(true);
    // The dialog deletes itself once closed, so the pointer returned by showCustomLayerEditor
    // dangles after that.
    setAttribute(Qt::WA_DeleteOnClose);

    const std::optional<CustomLayer> layer = currentLayer();
    // The first group starts selected, so map taps and lassos have a target right away. An empty
    // or missing layer starts with no selection.
    if (layer && !layer->groups.isEmpty()) {
        selectedGroupId_ = layer->groups.first().id;
    }

    renameTimer_ = new QTimer(this);
    // Every keystroke restarts this single-shot timer, so the store is renamed only after
    // kRenameDelayMs pass without typing.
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
    // nameField_ exists only after buildHeader has run, which is why the name is filled in here.
    // textEdited fires on user edits only, so this setText does not start a rename.
    nameField_->setText(layer ? layer->name : QString());
    connect(nameField_, &QLineEdit::textEdited, this, &CustomLayerEditor::onNameChanged);

    auto *columns = new QWidget(body_);
    auto *columnsLayout = new QHBoxLayout(columns);
    columnsLayout->setContentsMargins(0, 0, 0, 0);
    columnsLayout->setSpacing(0);

    // Left: the group list.
    auto *left = new QWidget(columns);
    left->setObjectName(QStringLiteral("groupList"));
    // 240 px at least; a wide editor gives the list a share of its width, for longer titles.
    left->setMinimumWidth(240);
    left->setMaximumWidth(400);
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
    columnsLayout->addWidget(left, 1);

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
    // Three chips, always in this order: county, congressional district, precinct. Each toggles
    // whether its layer type is shown.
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
        // Each item's data is a LayerType stored as an int, converted back here.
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
    // A tap passes the layer type and cell id to onCellTap. A lasso passes the enclosed precincts
    // directly into the selected group.
    map_->setTapCallback([this](LayerType type, qint64 id) { onCellTap(type, id); });
    map_->setLassoCallback([this](const std::vector<qint64> &precincts) { addToSelectedGroup(precincts); });
    // Ctrl+Z undoes, while Ctrl+Shift+Z and Ctrl+Y both redo.
    for (const auto &[keys, redoing] : {std::pair{QKeySequence(Qt::CTRL | Qt::Key_Z), false},
                                        std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), true},
                                        std::pair{QKeySequence(Qt::CTRL | Qt::Key_Y), true}}) {
        auto *shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this, redoing = redoing] {
            // A false result from undo or redo shows a short 1.5 s notice instead.
            if (!(redoing ? redo() : undo())) {
                showSnackBar(this, redoing ? QStringLiteral("Nothing to redo.") : QStringLiteral("Nothing to undo."), 1500);
            }
        });
    }
    middleLayout->addWidget(map_, 1);
    // The map gets four shares of the spare width for every one share the group list gets; the
    // inspector stays at a fixed 280 px.
    columnsLayout->addWidget(middle, 4);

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

    // goneArea_ takes the body's place when the layer disappears, giving the dialog a plain 400 by
    // 200 area until it closes.
    goneArea_ = new QWidget(this);
    goneArea_->setFixedSize(400, 200);
    goneArea_->hide();
    outer->addWidget(goneArea_);

    CustomLayerStore &layers = stores_.customLayers();
    // layerReaction_ reruns the whole rebuild on any change to the layer list. inspectorReaction_
    // reruns only the inspector, and also reacts to the data version, vote summaries, cells and
    // candidates of the map data.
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
    // Builds every pane once before the dialog is shown.
    flush();
}

CustomLayerEditor::~CustomLayerEditor() = default;

// Creates nameField_, so it must run before anything touches that field.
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
    // The buddy lets the label's mnemonic and screen readers lead to the field.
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
    // Close accepts the dialog, which goes through done, so a pending rename is saved first.
    connect(close, &QToolButton::clicked, this, &QDialog::accept);
    row->addWidget(close);
    return header;
}

std::optional<CustomLayer> CustomLayerEditor::currentLayer() const {
    // Read outside dependency tracking, so calling this from inside a reaction adds no dependency
    // of its own.
    return reactive::untracked([&] { return stores_.customLayers().layerById(layerId_); });
}

void CustomLayerEditor::flush() {
    layerReaction_->flush();
    inspectorReaction_->flush();
}

void CustomLayerEditor::done(int result) {
    // closing_ makes the final rename flush run once, even if done is called again. The timer is
    // stopped first so it cannot fire later on a closing dialog.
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
    // Blank and unchanged names are not sent to the store. A name made only of spaces keeps the
    // old name, although the field still shows the spaces.
    if (layer && !text.isEmpty() && text != layer->name) {
        stores_.customLayers().renameLayer(layerId_, text);
    }
}

// --- Rebuilding --------------------------------------------------------------------------------

void CustomLayerEditor::rebuild() {
    const std::optional<CustomLayer> layer = currentLayer();
    // The layer may have been deleted by the bar or by deleteLayer.
    if (!layer) {
        // Deleted elsewhere: an empty area, then closed right after this frame.
        body_->hide();
        goneArea_->show();
        QPointer<CustomLayerEditor> self(this);
        // Accepting happens on the next pass of the event loop and only if the dialog is still
        // visible. The QPointer covers the dialog being deleted before then.
        QTimer::singleShot(0, this, [self] {
            if (self && self->isVisible()) {
                self->accept();
            }
        });
        return;
    }
    // A selected group that no longer exists is cleared, so no pane is built for a stale group.
    if (selectedGroupId_ && !layer->groupById(*selectedGroupId_)) {
        selectedGroupId_.reset();
    }
    rebuildGroupList(*layer);
    rebuildToolbar();
    // The map receives the layer, the selection, the visible types and the interactive type after
    // the list and toolbar have been updated.
    map_->setInputs(*layer, selectedGroupId_, visibleTypes_, interactiveType_);
    rebuildInspector();
}

// --- Layer operations --------------------------------------------------------------------------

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
        // Deleting the layer also triggers rebuild, which schedules its own close; the isVisible
        // check keeps accept from running a second time.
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
    // GeoJSON is chosen when the path ends in ".geojson" or the GeoJSON filter was picked;
    // otherwise the layer is written as CSV.
    const bool geoJson = path.endsWith(QStringLiteral(".geojson"), Qt::CaseInsensitive) ||
                         selectedFilter.startsWith(QStringLiteral("GeoJSON"));
    QByteArray bytes;
    if (geoJson) {
        // GeoJSON output needs this layer to be the active one, because its outlines come from the
        // map data of the active layer.
        if (stores_.customLayers().activeLayerId().peek() != layerId_) {
            showSnackBar(this, QStringLiteral("Show this layer on the map first; GeoJSON takes its outlines from there."));
            return;
        }
        bytes = writeLayerGeoJson(*layer, stores_.mapData());
    } else {
        bytes = writeAssignmentCsv(*layer);
    }
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed or
    // short write leaves any existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        showSnackBar(this, QStringLiteral("Could not write ") + path + QStringLiteral(": ") + file.errorString());
        return;
    }
    showSnackBar(this, QStringLiteral("Exported ") + quoted(layer->name) + QStringLiteral(" to ") + path);
}

// Lists at most three skipped entries. For example, 12 precincts and 5 skipped give: Imported 12
// precincts into "A". Skipped w1; w2; w3; and 2 more.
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
        // The known precinct ids of the state database decide which CSV rows can be matched.
        known = precinctIdsInStateDb(stores_.election().databases().databasePath(*election, *database).value_or(QString()));
    } catch (const std::exception &) {
        showSnackBar(this, QStringLiteral("Could not read the precincts of ") + *database + QStringLiteral("."));
        return;
    }
    // Only the CSV format is read here; an error stops the import before any group is touched.
    const AssignmentFile assignments = readAssignmentCsv(file.readAll(), known);
    if (assignments.error) {
        showSnackBar(this, QStringLiteral("Nothing imported: ") + *assignments.error, 6000);
        return;
    }
    // Groups are added one after another (each waits for the store), then filled.
    QPointer<CustomLayerEditor> self(this);
    const qint64 layerId = layerId_;
    // The coroutine lambda captures nothing and takes all its inputs by value, or the store by
    // pointer, because it keeps running after this method returns. A closed editor only skips the
    // final message.
    auto importing = [](QPointer<CustomLayerEditor> editor, CustomLayerStore *layers, qint64 id,
                        QList<ImportedGroup> groups, QStringList skipped) -> QCoro::Task<> {
        int moved = 0;
        for (const ImportedGroup &imported : groups) {
            // The layer is looked up again for every group, because earlier awaits may have added
            // groups or deleted the layer; a deleted layer ends the import silently.
            std::optional<CustomLayer> layer = layers->layerById(id);
            if (!layer) {
                co_return;
            }
            std::optional<qint64> target;
            // An imported group joins the first existing group with the same title instead of
            // adding a duplicate.
            for (const GroupCell &group : layer->groups) {
                if (group.title == imported.title) {
                    target = group.id;
                    break;
                }
            }
            if (!target) {
                // A new group waits for the store to add it. If adding fails, that group's
                // precincts are skipped and not counted.
                const std::optional<GroupCell> added = co_await layers->addGroup(id, imported.title);
                if (!added) {
                    continue;
                }
                target = added->id;
                // Only newly added groups take the colour from the file; an existing group keeps
                // its own colour.
                layers->setGroupColor(id, *target, imported.color);
            }
            layers->assignPrecincts(id, *target, imported.precinctIds);
            // Every listed precinct is counted, including ones that were already in the target
            // group.
            moved += static_cast<int>(imported.precinctIds.size());
        }
        if (editor) {
            const std::optional<CustomLayer> layer = layers->layerById(id);
            showSnackBar(editor, importSummary(moved, layer ? layer->name : QString(), skipped), 8000);
        }
    };
    // The returned task is not awaited, so the import goes on by itself after this call returns.
    importing(self, &store, layerId, assignments.groups, assignments.warnings);
}

CustomLayerEditor *showCustomLayerEditor(QWidget *parent, Stores &stores, qint64 layerId) {
    auto *editor = new CustomLayerEditor(stores, layerId, parent);
    // With a parent, the editor fills that window minus 24 px on each side and cannot grow past
    // it. For example, a 1280 by 800 window gives 1232 by 752. Without a parent, it opens at 1100
    // by 700.
    if (QWidget *window = parent ? parent->window() : nullptr) {
        // Inside the window with its margins, whatever the groups and names hold.
        const QRect inside = window->geometry().adjusted(24, 24, -24, -24);
        editor->setMaximumSize(inside.size());
        editor->setGeometry(inside);
    } else {
        editor->resize(1100, 700);
    }
    // open shows the dialog window-modal and returns at once, so the caller gets the pointer while
    // the dialog is still open.
    editor->open();
    return editor;
}

} // namespace ballotra
