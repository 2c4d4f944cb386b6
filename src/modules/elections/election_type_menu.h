#pragma once
// The contest menu of the elections tab: a bordered button with a ballot icon, the current
// contest's label (or the remembered office) and a drop-down arrow. Hidden while no state
// database is selected; enabled only when the state lists more than one contest.

#include <QToolButton>

#include <memory>
#include <optional>

namespace ballotra {

class Stores;
class ViewReaction;

class ElectionTypeMenu : public QToolButton {
    Q_OBJECT
public:
    explicit ElectionTypeMenu(Stores &stores, QWidget *parent = nullptr);
    ~ElectionTypeMenu() override;
    void flush();

private:
    void rebuild();

    Stores &stores_;
    std::unique_ptr<ViewReaction> reaction_;
};

// The layer chips: "States" alone (selected, inert) for the national database; otherwise one
// checkable chip per layer — Counties, Congressional districts, Precincts — that shows and
// hides it, and "Custom" when the state has custom layers, which shows the custom layer last
// shown (else the first) or hides it.
class LayerChips : public QWidget {
    Q_OBJECT
public:
    explicit LayerChips(Stores &stores, QWidget *parent = nullptr);
    ~LayerChips() override;
    void flush();

private:
    void rebuild();

    Stores &stores_;
    std::optional<qint64> lastCustomLayer_;
    std::unique_ptr<ViewReaction> reaction_;
};

} // namespace ballotra
