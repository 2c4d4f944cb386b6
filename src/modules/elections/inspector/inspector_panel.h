#pragma once
// The right-hand panel of the elections tab: the "Interactive Layer" menu, then the
// breakdown of the selected region, or the statewide overview when nothing is selected.

#include "modules/elections/inspector/inspector_model.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QScrollArea;

namespace ballotra {

class Stores;
class ViewReaction;

class InspectorPanel : public QWidget {
    Q_OBJECT
public:
    explicit InspectorPanel(Stores &stores, QWidget *parent = nullptr);
    ~InspectorPanel() override;

    QComboBox *layerMenu() const { return layerMenu_; }
    const InspectorLines &lines() const { return lines_; }
    // Brings the panel up to date at once (tests).
    void flush();

private:
    void rebuild();

    Stores &stores_;
    QComboBox *layerMenu_ = nullptr;
    QScrollArea *scroll_ = nullptr;
    InspectorLines lines_;
    std::unique_ptr<ViewReaction> reaction_;
};

} // namespace ballotra
