#pragma once
// The row of menus that decides how the map is coloured: "Fill: " (the fill mode),
// "Filled layer: ", "Only See: " (one congressional district of a US House contest) and
// "Candidate: " (for the single-candidate mode). Every menu shows what the stores hold and
// writes one field of the map state store when the user chooses; nothing is kept here.
//
// Two writes wait until after the current event, so no store changes while the row is
// being built: a comparison fill mode without any comparable election falls back to
// winnerOpaque, and the single-candidate mode without a chosen candidate takes the first.

#include <QWidget>

#include <memory>

class QComboBox;
class QHBoxLayout;
class QLabel;

namespace ballotra {

class ComparisonPickers;
class Stores;
class ViewReaction;

class FillModeControls : public QWidget {
    Q_OBJECT
public:
    explicit FillModeControls(Stores &stores, QWidget *parent = nullptr);
    ~FillModeControls() override;

    QComboBox *fillMenu() const { return fill_; }
    QComboBox *filledLayerMenu() const { return filledLayer_; }
    QComboBox *onlySeeMenu() const { return onlySee_; }
    QComboBox *candidateMenu() const { return candidate_; }
    // The comparison pickers, shown in the comparison modes when an election is comparable.
    ComparisonPickers *comparisonPickers() const { return comparisonPickers_; }
    // Brings the menus up to date at once (tests).
    void flush();

private:
    void rebuild();

    Stores &stores_;
    QComboBox *fill_ = nullptr;
    QWidget *filledLayerBox_ = nullptr;
    QComboBox *filledLayer_ = nullptr;
    QWidget *onlySeeBox_ = nullptr;
    QComboBox *onlySee_ = nullptr;
    QWidget *candidateBox_ = nullptr;
    QComboBox *candidate_ = nullptr;
    ComparisonPickers *comparisonPickers_ = nullptr;
    bool rebuilding_ = false;
    std::unique_ptr<ViewReaction> reaction_;
};

} // namespace ballotra
