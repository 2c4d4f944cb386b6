#pragma once
// The Elections tab: a header (election list toggle, reload, layer chips and fill controls,
// in the comparison modes a third line with the comparison pickers, the contest menu,
// inspector toggle) over a body with the election list (250 px, optional), the map, and the
// inspector (300 px, optional). In remote mode the header is lower and the
// body shows only the list.

#include <QWidget>

#include <memory>

class QToolButton;
class QHBoxLayout;
class QVBoxLayout;

namespace ballotra {

class Stores;
class ElectionListPanel;
class ViewReaction;

class ElectionsTab : public QWidget {
    Q_OBJECT
public:
    explicit ElectionsTab(Stores &stores, QWidget *parent = nullptr);
    ~ElectionsTab() override;

    bool showElectionList() const { return showElectionList_; }
    bool showInspector() const { return showInspector_; }
    void setShowElectionList(bool show);
    void setShowInspector(bool show);

    // Local mode: rescans the library and asks the map to reset its view. Remote mode:
    // fetches the catalog again.
    void reload();

    ElectionListPanel *electionList() const { return list_; }

private:
    void applyMode();

    Stores &stores_;
    bool showElectionList_ = false;
    bool showInspector_ = false;
    bool remote_ = false;

    QWidget *header_ = nullptr;
    QToolButton *menuButton_ = nullptr;
    QToolButton *reloadButton_ = nullptr;
    QToolButton *inspectorButton_ = nullptr;
    QWidget *localControls_ = nullptr;
    QWidget *localActions_ = nullptr;
    QWidget *comparisonLine_ = nullptr;
    ElectionListPanel *list_ = nullptr;
    QWidget *listDivider_ = nullptr;
    QWidget *mapArea_ = nullptr;
    QWidget *inspectorDivider_ = nullptr;
    QWidget *inspector_ = nullptr;
    std::unique_ptr<ViewReaction> modeReaction_;
    std::unique_ptr<ViewReaction> selectionReaction_;
};

} // namespace ballotra
