#pragma once
// The row of menus that decides how the map is coloured: "Fill: " (the fill mode, in plain
// words), "Filled layer: ", "Only See: " (one congressional district of a US House contest)
// and "Candidate: " (for the single-candidate mode) with "Fit scale", a check box offered
// when the candidate's best share in the filled layer is under 50% (where the usual ramp
// starts) or the fitted scale is on. Every menu shows what the stores hold and
// writes one field of the map state store when the user chooses; nothing is kept here.
//
// Two writes wait until after the current event, so no store changes while the row is
// being built: a comparison fill mode without any comparable election falls back to
// winnerOpaque, and the single-candidate mode without a chosen candidate takes the first.

#include <QWidget>

#include <memory>

class QCheckBox;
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
    QCheckBox *fitScaleBox() const { return fitScale_; }
    // The comparison pickers, shown in the comparison modes when an election is comparable.
    // They are made here but placed by the owner on a row of their own (the header is too
    // narrow for both rows at ordinary window widths); comparisonRowShown says when the row
    // is wanted.
    ComparisonPickers *comparisonPickers() const { return comparisonPickers_; }
    bool comparisonRowWanted() const { return comparing_; }
    // Brings the menus up to date at once (tests).
    void flush();

signals:
    void comparisonRowShown(bool shown);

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
    QCheckBox *fitScale_ = nullptr;
    ComparisonPickers *comparisonPickers_ = nullptr;
    bool rebuilding_ = false;
    bool comparing_ = false;
    std::unique_ptr<ViewReaction> reaction_;
};

} // namespace ballotra
