#pragma once
// The centre of the elections tab: a column with room for a notice strip at the top (the
// comparison notice goes there), the title of the map ("Sample 2020 · Pennsylvania ·
// President", the national map without a contest; cut with "…" when narrow; hidden while no
// database is selected), and the map canvas, which takes all remaining space.
//
// Over the canvas: the legend (bottom left) and the find box (top right, Ctrl+F). Ctrl+E and
// exportMap() open the Export dialog; an export renders the same drawing as `ballotra render`
// (map_export.h) with the legend in the window's theme, on a worker thread behind a busy
// dialog (shown when it takes more than 0.4 s), and says where the file went (or why it
// failed) in a transient message. Ctrl+Shift+E and exportData() write the filled layer's data
// (region_data_export.h) the same way. The shortcuts work while the panel is shown.

#include "providers/region_data_export.h"

#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QVBoxLayout;
class QProgressDialog;

namespace ballotra {

class Stores;
class MapCanvas;
class MapFindBox;
class MapLegendView;
class ElidedLabel;
class ViewReaction;

class MapViewPanel : public QWidget {
    Q_OBJECT
public:
    explicit MapViewPanel(Stores &stores, QWidget *parent = nullptr);
    ~MapViewPanel() override;

    MapCanvas *canvas() const { return canvas_; }
    MapLegendView *legend() const { return legend_; }
    MapFindBox *findBox() const { return findBox_; }
    // The title's text, empty while hidden.
    QString title() const;
    // Places a strip above the map (owned by the panel from then on); replaces a previous one.
    void setNotice(QWidget *notice);

    // Opens the find box (Ctrl+F); nothing while no map is shown.
    void openFind();
    // Opens the Export dialog (Ctrl+E, the header's Export button); nothing while no map is
    // shown. Accepting it starts the export.
    void exportMap();
    // Exports the shown map to `path` (.png or .svg) at `size`, with the swing arrows when
    // asked (comparison modes); false when there is no map to export or an export runs. Ends
    // with exportFinished.
    bool startExport(const QString &path, const QSize &size, bool withLegend, bool withArrows = false);
    bool isExporting() const { return exporting_; }

    // Opens a save dialog for the data of the filled layer (Ctrl+Shift+E, the header's "Export
    // data…"): CSV, GeoJSON or GeoPackage by the chosen filter or suffix; nothing while no map
    // is shown.
    void exportData();
    // Writes the filled layer's table (the comparison's columns while comparing) to `path`
    // on a worker thread behind a progress dialog; false when there is nothing to export or
    // an export runs. Ends with exportFinished.
    bool startDataExport(const QString &path, RegionDataFormat format);

signals:
    // An export ended: `error` is empty on success.
    void exportFinished(const QString &path, const QString &error);

private:
    void finishExport(const QString &path, const std::optional<QString> &error);

    Stores &stores_;
    QVBoxLayout *layout_ = nullptr;
    QWidget *notice_ = nullptr;
    ElidedLabel *title_ = nullptr;
    std::unique_ptr<ViewReaction> titleReaction_;
    MapCanvas *canvas_ = nullptr;
    MapLegendView *legend_ = nullptr;
    MapFindBox *findBox_ = nullptr;
    QProgressDialog *progress_ = nullptr;
    bool exporting_ = false;
    QString lastExportPath_;
    QString lastDataPath_;
};

} // namespace ballotra
