/*
 * Builds the elections tab's centre column and runs its two exports. The column holds an optional
 * notice strip, a title label that a reaction keeps in step with the selected election, sub-item
 * and contest, and the map canvas, with the legend and find box parented to the canvas. Three
 * window-wide shortcuts lead to openFind, exportMap and exportData. Both exports take the same
 * path: a dialog picks the target, a start method prepares the work on the UI thread and hands the
 * writing to a QtConcurrent worker watched by a QFutureWatcher, and finishExport reports the
 * outcome. The shared exporting_ flag means only one export, map or data, runs at a time.
 */
#include "modules/elections/map/map_view_panel.h"

#include "modules/common/elided_label.h"
#include "modules/common/snack_bar.h"
#include "modules/common/view_reaction.h"
#include "modules/elections/map/map_canvas.h"
#include "modules/elections/map/map_export.h"
#include "modules/elections/map/map_export_dialog.h"
#include "modules/elections/map/map_find_box.h"
#include "modules/elections/map/map_legend_view.h"
#include "modules/elections/map/swing_arrow_painter.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "providers/stores.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QProgressDialog>
#include <QPromise>
#include <QShortcut>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace ballotra {

MapViewPanel::MapViewPanel(Stores &stores, QWidget *parent) : QWidget(parent), stores_(stores) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    title_ = new ElidedLabel(QString(), this);
    title_->setObjectName(QStringLiteral("mapTitle"));
    title_->setContentsMargins(12, 6, 12, 6);
    QFont titleFont = title_->font();
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    title_->hide();
    layout_->addWidget(title_);
    canvas_ = new MapCanvas(stores.mapData(), stores.mapState(), stores.election(), this);
    layout_->addWidget(canvas_, 1);
    // The legend and find box get the canvas as parent rather than a layout slot, so they float
    // over the map instead of taking space in the column.
    legend_ = new MapLegendView(stores.mapData(), stores.mapState(), canvas_);
    findBox_ = new MapFindBox(stores.mapData(), stores.mapState(), canvas_);

    auto *find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, &MapViewPanel::openFind);
    auto *exportKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this);
    exportKey->setContext(Qt::WindowShortcut);
    connect(exportKey, &QShortcut::activated, this, &MapViewPanel::exportMap);
    auto *dataKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E), this);
    dataKey->setContext(Qt::WindowShortcut);
    connect(dataKey, &QShortcut::activated, this, &MapViewPanel::exportData);

    ElectionStore &elections = stores.election();
    MapDataStore &mapData = stores.mapData();
    // The first function only touches the three values with get(), which makes them the reaction's
    // dependencies; the second rebuilds the title from peek() reads, so building the text adds no
    // dependencies of its own.
    titleReaction_ = std::make_unique<ViewReaction>(
        this,
        [&elections, &mapData] {
            (void)elections.selectedElection().get();
            (void)elections.selectedSubItem().get();
            (void)mapData.selectedContest().get();
        },
        [this, &elections, &mapData] {
            const std::optional<QString> &election = elections.selectedElection().peek();
            const std::optional<ElectionSubItem> &item = elections.selectedSubItem().peek();
            if (!election || !item) {
                title_->setText(QString());
                title_->hide();
                return;
            }
            // A national item gives "Sample 2020 · United States" with no contest appended; a
            // state item with a contest gives "Sample 2020 · Pennsylvania · President".
            QStringList parts{*election, item->isNational ? QStringLiteral("United States") : item->name};
            const std::optional<ElectionContest> &contest = mapData.selectedContest().peek();
            if (contest && !item->isNational) {
                parts << contest->label();
            }
            title_->setText(parts.join(QStringLiteral(" \u00B7 ")));
            title_->setAccessibleName(title_->text());
            title_->show();
        });
    // Flushed once here so the title matches the current selection from construction on, before
    // any tracked value changes.
    titleReaction_->flush();
}

MapViewPanel::~MapViewPanel() = default;

// isVisibleTo(this) depends only on title_'s own hide()/show(), not on whether the panel is on
// screen yet; const_cast is needed because isVisibleTo takes a non-const widget.
QString MapViewPanel::title() const { return title_->isVisibleTo(const_cast<MapViewPanel *>(this)) ? title_->text() : QString(); }

void MapViewPanel::setNotice(QWidget *notice) {
    // deleteLater defers the deletion to the event loop, so an old notice still handling an event
    // is not freed under it; passing nullptr just removes the current strip.
    if (notice_) {
        layout_->removeWidget(notice_);
        notice_->deleteLater();
    }
    notice_ = notice;
    if (notice_) {
        notice_->setParent(this);
        // Index 0 puts the strip above the title.
        layout_->insertWidget(0, notice_);
    }
}

void MapViewPanel::openFind() {
    if (canvas_->showing() != MapCanvas::Showing::map) {
        return;
    }
    findBox_->open();
}

void MapViewPanel::exportMap() {
    // The findChild check stops a second Export dialog while one is open; WA_DeleteOnClose removes
    // it from the children once closed.
    if (canvas_->showing() != MapCanvas::Showing::map || exporting_ || findChild<MapExportDialog *>()) {
        return;
    }
    // The last export path is suggested first, else ballotra-map.png in the Pictures folder, else
    // in the home folder when Pictures is missing.
    QString suggested = lastExportPath_;
    if (suggested.isEmpty()) {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
            folder = QDir::homePath();
        }
        suggested = QDir(folder).filePath(QStringLiteral("ballotra-map.png"));
    }
    auto *dialog = new MapExportDialog(canvas_->size(), QDir::toNativeSeparators(suggested),
                                       !legend_->isCollapsed(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        // The arrows' state is read when the dialog is accepted, not when it opens.
        startExport(QDir::fromNativeSeparators(dialog->path()), dialog->size(), dialog->withLegend(),
                    canvas_->swingArrows().enabled());
    });
    dialog->open();
}

bool MapViewPanel::startExport(const QString &path, const QSize &size, bool withLegend, bool withArrows) {
    if (exporting_) {
        return false;
    }
    // The legend style follows the canvas palette, so the exported legend matches the window's
    // theme; no style means no legend.
    const std::optional<LegendStyle> style =
        withLegend ? std::optional<LegendStyle>(LegendStyle::forPalette(canvas_->palette())) : std::nullopt;
    // The job is prepared here on the UI thread from the stores; a null job (nothing to export)
    // returns false before any state changes.
    std::optional<MapExportJob> job = prepareMapExport(stores_.mapData(), stores_.mapState(), path, size, style, withArrows);
    if (!job) {
        return false;
    }
    exporting_ = true;
    lastExportPath_ = path;
    // A 0..0 range gives a busy indicator with no percentage; with no cancel button the user can
    // only wait, and the 400 ms minimum duration keeps short exports from flashing the dialog.
    progress_ = new QProgressDialog(QStringLiteral("Exporting the map…"), QString(), 0, 0, this);
    progress_->setWindowTitle(QStringLiteral("Export map"));
    progress_->setCancelButton(nullptr);
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setMinimumDuration(400);
    auto *watcher = new QFutureWatcher<std::optional<QString>>(this);
    // The watcher is parented to the panel, so finished runs on the UI thread; it is deleted
    // later, after its result has been read.
    connect(watcher, &QFutureWatcher<std::optional<QString>>::finished, this, [this, watcher, path] {
        finishExport(path, watcher->result());
        watcher->deleteLater();
    });
    // The prepared job is moved into the worker's lambda.
    watcher->setFuture(QtConcurrent::run([job = std::move(*job)] { return writeMapExport(job); }));
    return true;
}

void MapViewPanel::exportData() {
    // The findChild check stops a second save dialog while one is open.
    if (canvas_->showing() != MapCanvas::Showing::map || exporting_ || findChild<QFileDialog *>()) {
        return;
    }
    QString suggested = lastDataPath_;
    if (suggested.isEmpty()) {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
            folder = QDir::homePath();
        }
        const QString layer = layerTypeName(stores_.mapState().filledLayer().peek());
        // The default file name carries the filled layer's name: "ballotra-<layer>.csv".
        suggested = QDir(folder).filePath(QStringLiteral("ballotra-") + layer + QStringLiteral(".csv"));
    }
    static const QStringList filters = {QStringLiteral("CSV (*.csv)"), QStringLiteral("GeoJSON (*.geojson)"),
                                        QStringLiteral("GeoPackage (*.gpkg)")};
    auto *dialog = new QFileDialog(this, QStringLiteral("Export data"), QDir::toNativeSeparators(suggested));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilters(filters);
    const std::optional<RegionDataFormat> lastFormat = regionDataFormatForPath(suggested);
    // The filter list's order must match RegionDataFormat's values: the format casts to an index
    // here, and an index casts back to a format below.
    dialog->selectNameFilter(filters.value(lastFormat ? int(*lastFormat) : 0));
    connect(dialog, &QFileDialog::fileSelected, this, [this, dialog](const QString &chosen) {
        QString path = QDir::fromNativeSeparators(chosen);
        std::optional<RegionDataFormat> format = regionDataFormatForPath(path);
        if (!format) {
            // No known suffix: the chosen filter decides, and its suffix is added.
            const qsizetype index = filters.indexOf(dialog->selectedNameFilter());
            // indexOf gives -1 when the selected filter is not in the list; the clamp turns that
            // into index 0, CSV. "results" with the GeoJSON filter becomes "results." plus that
            // format's name.
            format = RegionDataFormat(std::max<qsizetype>(0, index));
            path += QLatin1Char('.') + regionDataFormatName(*format);
        }
        startDataExport(path, *format);
    });
    dialog->open();
}

bool MapViewPanel::startDataExport(const QString &path, RegionDataFormat format) {
    MapDataStore &mapData = stores_.mapData();
    MapStateStore &state = stores_.mapState();
    // No export while data loads or while there are no bounds, which is the case when no map is
    // loaded.
    if (exporting_ || mapData.isLoading().peek() || !mapData.bounds().peek()) {
        return false;
    }
    const FillMode mode = state.fillMode().peek();
    // The spec is resolved only in the comparison modes, and untracked so the read doesn't
    // subscribe whatever reaction is running.
    const std::optional<ComparisonSpec> spec =
        isComparisonFillMode(mode) ? reactive::untracked([&] { return mapData.resolveComparison().spec; })
                                   : std::optional<ComparisonSpec>();
    // The table is built on the UI thread; the shared pointer to const lets the worker's copied
    // lambda share it without copying the table.
    auto prepared = std::make_shared<const RegionDataExport>(reactive::untracked(
        [&] { return prepareRegionDataExport(mapData, state.filledLayer().peek(), spec, mode, format); }));
    exporting_ = true;
    lastDataPath_ = path;
    // Unlike the map export, this dialog has a 0..100 range, fed by the worker's progress through
    // the watcher.
    progress_ = new QProgressDialog(QStringLiteral("Exporting the data…"), QString(), 0, 100, this);
    progress_->setWindowTitle(QStringLiteral("Export data"));
    progress_->setCancelButton(nullptr);
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setMinimumDuration(400);
    auto *watcher = new QFutureWatcher<std::optional<QString>>(this);
    connect(watcher, &QFutureWatcher<std::optional<QString>>::progressValueChanged, progress_,
            &QProgressDialog::setValue);
    connect(watcher, &QFutureWatcher<std::optional<QString>>::finished, this, [this, watcher, path] {
        finishExport(path, watcher->result());
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run([prepared, path](QPromise<std::optional<QString>> &promise) {
        promise.setProgressRange(0, 100);
        promise.addResult(writeRegionData(*prepared, path,
                                          [&promise](double share) { promise.setProgressValue(int(share * 100)); }));
    }));
    return true;
}

void MapViewPanel::finishExport(const QString &path, const std::optional<QString> &error) {
    // The flag is cleared before exportFinished is emitted, so a slot connected to it can start
    // another export.
    exporting_ = false;
    if (progress_) {
        progress_->close();
        progress_->deleteLater();
        progress_ = nullptr;
    }
    if (error) {
        showSnackBar(this, QStringLiteral("Export failed: ") + *error, 6000);
    } else {
        // The message is chosen by suffix: a path with a known data format suffix reads "Data
        // exported to", any other "Map exported to".
        const bool dataFile = regionDataFormatForPath(path).has_value();
        showSnackBar(this, (dataFile ? QStringLiteral("Data exported to ") : QStringLiteral("Map exported to ")) +
                               QDir::toNativeSeparators(path));
    }
    // On success the error string is empty, which is how listeners tell the two outcomes apart.
    emit exportFinished(path, error.value_or(QString()));
}

} // namespace ballotra
