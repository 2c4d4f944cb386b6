// The custom layer bar beside the layer chips of the elections tab.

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
    // Each item's data holds a layer id, except the first item, "none", which has no data;
    // choosing it clears the active layer. activated fires only on a user choice, so the
    // setCurrentIndex call in rebuild does not loop back through here.
    connect(menu_, &QComboBox::activated, this, [this](int index) {
        const QVariant id = menu_->itemData(index);
        stores_.customLayers().setActiveLayer(id.isValid() ? std::optional<qint64>(id.toLongLong()) : std::nullopt);
    });
    row->addWidget(menu_);
    edit_ = new QLabel(QStringLiteral("<a href=\"edit\" style=\"text-decoration: underline;\">Edit</a>"), this);
    edit_->setObjectName(QStringLiteral("editCustomLayerLink"));
    edit_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Opens the editor for whichever layer is active at click time; with no active layer the link
    // does nothing. editor_ keeps only the editor opened most recently.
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
        // The filter chosen in the dialog is not passed on; importFile picks the reader from the
        // file extension alone.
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
    // The first function reads the four values the bar depends on. A change to any of them runs
    // rebuild, which reads them again with peek.
    reaction_ = std::make_unique<ViewReaction>(
        this,
        [&layers, &elections] {
            (void)layers.customLayers().get();
            (void)layers.activeLayerId().get();
            (void)layers.notice().get();
            (void)elections.selectedSubItem().get();
        },
        [this] { rebuild(); });
    // Builds the bar once right away, so it matches the stores before any change arrives.
    reaction_->flush();
}

CustomLayerControls::~CustomLayerControls() = default;

void CustomLayerControls::flush() { reaction_->flush(); }

void CustomLayerControls::rebuild() {
    CustomLayerStore &store = stores_.customLayers();
    // A pending notice is shown for six seconds and then cleared, so it appears once. This happens
    // before the visibility check, so a notice is still taken while the bar is hidden.
    if (const std::optional<QString> notice = store.notice().peek()) {
        showSnackBar(this, *notice, 6000);
        store.clearNotice();
    }
    const std::optional<ElectionSubItem> &item = stores_.election().selectedSubItem().peek();
    // The bar appears only for a selected sub-item that is not national. With no selection it
    // hides as well.
    const bool shown = item && !item->isNational;
    setVisible(shown);
    if (!shown) {
        return;
    }
    const QList<CustomLayer> &layers = store.customLayers().peek();
    const std::optional<qint64> active = store.activeLayerId().peek();
    // With no layers, the label, the menu and Edit are hidden, which leaves only the + and Import
    // buttons.
    const bool hasLayers = !layers.isEmpty();
    label_->setVisible(hasLayers);
    menu_->setVisible(hasLayers);
    // The menu is refilled from scratch on every rebuild; index 0 is always "none".
    menu_->clear();
    menu_->addItem(QStringLiteral("none"));
    int current = 0;
    for (const CustomLayer &layer : layers) {
        // Names are elided to 110 px so they fit the 150 px menu, and the full name goes into the
        // tooltip.
        menu_->addItem(menu_->fontMetrics().elidedText(layer.name, Qt::ElideRight, 110), layer.id);
        menu_->setItemData(menu_->count() - 1, layer.name, Qt::ToolTipRole);
        // The active layer's index becomes current. If the active id matches no layer, current
        // stays 0, which shows "none".
        if (active == layer.id) {
            current = menu_->count() - 1;
        }
    }
    menu_->setCurrentIndex(current);
    // Edit is shown only when a real layer, not "none", is current.
    edit_->setVisible(hasLayers && current > 0);
}

void CustomLayerControls::createAndEdit() {
    // Layer creation finishes later. By then the bar may be destroyed, in which case the QPointer
    // reads null and the continuation stops.
    QPointer<CustomLayerControls> self(this);
    QCoro::Task<std::optional<CustomLayer>> creating = stores_.customLayers().createLayer();
    creating.then([self](const std::optional<CustomLayer> &layer) {
        // The continuation also stops when creation failed or the bar was hidden in the meantime,
        // for example after a national item was selected.
        if (!self || !layer || !self->isVisible()) {
            return;
        }
        self->stores_.customLayers().setActiveLayer(layer->id);
        self->editor_ = showCustomLayerEditor(self, self->stores_, layer->id);
    });
}

// The first attempt uses the encoding the caller passes. The Latin-1 retry further down calls this
// method again with TextEncoding::latin1.
void CustomLayerControls::importFile(const QString &path, TextEncoding encoding) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showSnackBar(this, QStringLiteral("Could not read ") + path + QStringLiteral(": ") + file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    const std::optional<QString> &election = stores_.customLayers().scopeElection();
    const std::optional<QString> &database = stores_.customLayers().scopeDatabase();
    // Without both an election and a database in scope there are no precincts to match against, so
    // the method returns silently.
    if (!election || !database) {
        return;
    }
    // The extension decides the reader: ".geojson" or ".json", in any letter case, reads a GeoJSON
    // plan, and anything else reads an assignment CSV.
    const bool isGeoJson = path.endsWith(QLatin1String(".geojson"), Qt::CaseInsensitive) ||
                           path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
    AssignmentFile assignments;
    try {
        // An unknown database path becomes an empty string, which is handed to the precinct
        // readers as is.
        const QString dbPath = stores_.election().databases().databasePath(*election, *database).value_or(QString());
        assignments = isGeoJson ? readLayerGeoJson(bytes, precinctsInStateDb(dbPath))
                                : readAssignmentCsv(bytes, precinctIdsInStateDb(dbPath), encoding);
    } catch (const std::exception &error) {
        showSnackBar(this, QStringLiteral("Could not read the precincts of ") + *database + QStringLiteral("."));
        return;
    }
    // The retry question is offered only for a CSV read as UTF-8 whose error mentions "not UTF-8".
    // The part of the error before its first colon is quoted in the question.
    if (assignments.error && !isGeoJson && encoding == TextEncoding::utf8 &&
        assignments.error->contains(QLatin1String("not UTF-8"))) {
        // The text encoding is the user's choice: a file from an older tool is often Latin-1.
        const QMessageBox::StandardButton answer = QMessageBox::question(
            this, QStringLiteral("Import custom layer"),
            QFileInfo(path).fileName() + QStringLiteral(" is not UTF-8 text (") + assignments.error->section(u':', 0, 0) +
                QStringLiteral(").\n\nRead it as Latin-1 (Western European) text?"),
            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer == QMessageBox::Yes) {
            // The recursive call reads the file again as Latin-1. Because the encoding is then no
            // longer utf8, this branch cannot ask a second time.
            importFile(path, TextEncoding::latin1);
        }
        return;
    }
    if (assignments.error) {
        showSnackBar(this, QStringLiteral("Nothing imported: ") + *assignments.error, 6000);
        return;
    }
    // The layer name is the file name without its last extension; for example, "plan.v2.csv" gives
    // "plan.v2".
    const QString name = QFileInfo(path).completeBaseName();
    QPointer<CustomLayerControls> self(this);
    // Each reader warning counts as one skipped row in the final message. The count is taken now
    // because only this number is captured into the continuation.
    const qsizetype skipped = assignments.warnings.size();
    QCoro::Task<std::optional<CustomLayer>> importing = stores_.customLayers().importLayer(name, assignments.groups);
    importing.then([self, skipped](const std::optional<CustomLayer> &layer) {
        if (!self || !layer) {
            return;
        }
        // A successful import makes the new layer active and reports its group count, for example:
        // Imported "plan" with 4 group cells; 2 rows skipped.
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
