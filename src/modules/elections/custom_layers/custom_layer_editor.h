#pragma once
// The custom layer screens: the bar beside the layer chips of the elections tab
// (CustomLayerControls) and the editor dialog (CustomLayerEditor), in which the user names a
// layer, adds, renames, recolours and deletes its group cells and fills them by clicking
// counties, districts or precincts on the editor's own map, or by dragging a lasso around
// precincts with Shift held. Every action goes straight to CustomLayerStore; there is no save
// ("Changes are saved as you make them"). Assignments (clicks and lassos) can be undone with
// Ctrl+Z and redone with Ctrl+Shift+Z (or Ctrl+Y) while the editor is open.
//
// Beyond the store's operations the editor exports the layer as an assignment CSV or as
// GeoJSON, and the bar imports an assignment CSV as a new layer (custom_layer_files.h).

#include "models/custom_layer.h"
#include "models/layer_type.h"
#include "modules/elections/custom_layers/assignment_history.h"
#include "providers/custom_layer_files.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QTimer;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ballotra {

class Stores;
class EditorMapCanvas;
class ViewReaction;

// --- Small dialogs -----------------------------------------------------------------------------

// The name prompt: a "Name" field (all of its text selected) with "OK" and "Cancel". Enter or
// OK answers the trimmed text, or none when it is blank; Cancel or closing answers none. The
// answer runs only while `context` exists.
QDialog *promptForName(QWidget *parent, const QString &title, const QString &initialText, QObject *context,
                       std::function<void(std::optional<QString>)> answer);

// The palette grid of the colour popup: the 24 group colours as 24 × 24 tiles, 6 px apart,
// wrapping within 240 px, the current colour's tile with a thicker white border, and a 25th
// "Random colour" tile.
class GroupPaletteGrid : public QWidget {
    Q_OBJECT
public:
    GroupPaletteGrid(QRgb current, QWidget *parent = nullptr);
    // The palette index marked as current, or none (a colour off the palette).
    std::optional<int> markedIndex() const { return marked_; }
    // The tile under a point (0–23 palette, 24 random), or none.
    std::optional<int> tileAt(const QPoint &point) const;
    QRect tileRect(int index) const;

signals:
    void picked(QRgb color);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::optional<int> marked_;
};

// Opens the colour popup under `swatch`, aligned with its left edge; `chosen` gets the colour
// picked, and is not called when the popup closes otherwise.
void showGroupColorPicker(QWidget *swatch, QRgb current, std::function<void(QRgb)> chosen);

// --- Editor ------------------------------------------------------------------------------------

class CustomLayerEditor : public QDialog {
    Q_OBJECT
public:
    static constexpr int kRenameDelayMs = 400;

    CustomLayerEditor(Stores &stores, qint64 layerId, QWidget *parent = nullptr);
    ~CustomLayerEditor() override;

    qint64 layerId() const { return layerId_; }
    std::optional<qint64> selectedGroupId() const { return selectedGroupId_; }
    const QList<LayerType> &visibleTypes() const { return visibleTypes_; }
    LayerType interactiveType() const { return interactiveType_; }
    QLineEdit *nameField() const { return nameField_; }
    EditorMapCanvas *map() const { return map_; }
    // The hint at the right of the map toolbar.
    QString toolbarHint() const;

    // The editor's operations (also reached through its widgets).
    void selectGroup(std::optional<qint64> groupId);
    void onCellTap(LayerType type, qint64 regionId);
    // Moves the precincts into the selected group (a lasso); a snack bar without one.
    void addToSelectedGroup(const std::vector<qint64> &precinctIds);
    // Undoes or redoes the last assignment; false when there was none.
    bool undo();
    bool redo();
    const AssignmentHistory &history() const { return history_; }
    void toggleVisible(LayerType type);
    void setInteractiveType(LayerType type);
    void addGroup();
    void renameGroup(qint64 groupId);
    void deleteGroup(qint64 groupId);
    void deleteLayer();
    void exportLayer();
    // Imports an assignment CSV into this layer: a group of the file whose title a group of
    // the layer has fills that group (its precincts move there from other groups), other
    // groups are added. Ends in a transient message naming the rows skipped.
    void importFile(const QString &path);
    // The end of an import: "Imported <n> precincts into "<layer>"" and the skipped rows,
    // the first three by line ("line 4: ...") and how many more.
    static QString importSummary(int precincts, const QString &layerName, const QStringList &skipped);
    // Rebuilds now instead of after the current event (tests).
    void flush();

protected:
    void done(int result) override;

private:
    std::optional<CustomLayer> currentLayer() const;
    // Runs `change` on the store and records what it did to `precincts` for undo.
    void recordAssignment(const std::vector<qint64> &precincts, const std::function<void()> &change);
    void placePrecincts(const AssignmentHistory::Placement &placement);
    void onNameChanged();
    void flushRename();
    void rebuild();
    void rebuildGroupList(const CustomLayer &layer);
    void rebuildToolbar();
    void rebuildInspector();
    QWidget *buildHeader();

    Stores &stores_;
    qint64 layerId_;
    std::optional<qint64> selectedGroupId_;
    QList<LayerType> visibleTypes_{LayerType::county, LayerType::precinct};
    LayerType interactiveType_ = LayerType::county;
    bool closing_ = false;
    AssignmentHistory history_;

    QLineEdit *nameField_ = nullptr;
    QTimer *renameTimer_ = nullptr;
    QLabel *groupHeading_ = nullptr;
    QVBoxLayout *groupRows_ = nullptr;
    QWidget *groupArea_ = nullptr;
    QList<QPushButton *> chips_;
    QComboBox *interactiveMenu_ = nullptr;
    QLabel *hint_ = nullptr;
    EditorMapCanvas *map_ = nullptr;
    QScrollArea *inspector_ = nullptr;
    QWidget *body_ = nullptr;
    QWidget *goneArea_ = nullptr;

    std::unique_ptr<ViewReaction> layerReaction_;
    std::unique_ptr<ViewReaction> inspectorReaction_;
};

// Opens the editor for the layer as a modal dialog (a click outside does not close it), 24 px
// inside the window's edges. Returns the dialog, which deletes itself when closed.
CustomLayerEditor *showCustomLayerEditor(QWidget *parent, Stores &stores, qint64 layerId);

// --- Bar ---------------------------------------------------------------------------------------

class CustomLayerControls : public QWidget {
    Q_OBJECT
public:
    explicit CustomLayerControls(Stores &stores, QWidget *parent = nullptr);
    ~CustomLayerControls() override;

    QComboBox *layerMenu() const { return menu_; }
    QLabel *editLink() const { return edit_; }
    QToolButton *addButton() const { return add_; }
    QToolButton *importButton() const { return import_; }
    // The editor the bar opened last, while it is open.
    CustomLayerEditor *openEditor() const { return editor_; }
    void flush();

    // Creates a layer, activates it and opens the editor (the add button).
    void createAndEdit();
    // Imports an assignment CSV as a new layer and activates it.
    // Imports an assignment CSV (read with `encoding`) or, for a .geojson or .json file, a
    // GeoJSON plan as a new layer. A CSV that is not UTF-8 asks whether to read it as Latin-1.
    void importFile(const QString &path, TextEncoding encoding = TextEncoding::utf8);

private:
    void rebuild();

    Stores &stores_;
    QLabel *label_ = nullptr;
    QComboBox *menu_ = nullptr;
    QLabel *edit_ = nullptr;
    QToolButton *add_ = nullptr;
    QToolButton *import_ = nullptr;
    QPointer<CustomLayerEditor> editor_;
    std::unique_ptr<ViewReaction> reaction_;
};

} // namespace ballotra
