#pragma once
// The Elections tab: a header (election list toggle, reload, layer chips and fill controls,
// the contest menu, in the comparison modes a third line with the comparison pickers, the swing
// arrows toggle of the comparison modes, map and data export, chart and inspector toggles) over a
// body with the election list (250 px, optional), the map, the chart panel (360 px, optional) and
// the inspector (300 px, optional). In remote mode the header keeps its height and the
// body shows only the list.

#include <QWidget>

#include <memory>

class QToolButton;
class QHBoxLayout;
class QVBoxLayout;

namespace ballotra {

class Stores;
class ElectionListPanel;
class ChartPanel;
class RemoteElectionDetails;
class ViewReaction;

class ElectionsTab : public QWidget {
    Q_OBJECT
public:
    explicit ElectionsTab(Stores &stores, QWidget *parent = nullptr);
    ~ElectionsTab() override;

    bool showElectionList() const { return showElectionList_; }
    bool showInspector() const { return showInspector_; }
    bool showChart() const { return showChart_; }
    void setShowElectionList(bool show);
    void setShowInspector(bool show);
    // The chart panel beside the map (header button, Ctrl+Shift+C), remembered between runs.
    void setShowChart(bool show);

    // Local mode: rescans the library and asks the map to reset its view. Remote mode:
    // fetches the catalog again.
    void reload();

    ElectionListPanel *electionList() const { return list_; }
    ChartPanel *chart() const { return chart_; }

    // Opens "Import election…"; an imported election is then opened in the local list.
    void openImportDialog();

private:
    void applyMode();

    Stores &stores_;
    bool showElectionList_ = false;
    bool showInspector_ = false;
    bool showChart_ = false;
    bool remote_ = false;

    QWidget *header_ = nullptr;
    QToolButton *menuButton_ = nullptr;
    QToolButton *reloadButton_ = nullptr;
    QToolButton *inspectorButton_ = nullptr;
    QToolButton *chartButton_ = nullptr;
    QToolButton *arrowsButton_ = nullptr;
    QWidget *localControls_ = nullptr;
    QWidget *localActions_ = nullptr;
    QWidget *comparisonLine_ = nullptr;
    bool comparisonWanted_ = false;
    ElectionListPanel *list_ = nullptr;
    QWidget *listDivider_ = nullptr;
    QWidget *mapArea_ = nullptr;
    RemoteElectionDetails *remoteDetails_ = nullptr;
    QWidget *inspectorDivider_ = nullptr;
    QWidget *inspector_ = nullptr;
    QWidget *chartDivider_ = nullptr;
    ChartPanel *chart_ = nullptr;
    std::unique_ptr<ViewReaction> arrowsReaction_;
    std::unique_ptr<ViewReaction> modeReaction_;
    std::unique_ptr<ViewReaction> selectionReaction_;
};

} // namespace ballotra
