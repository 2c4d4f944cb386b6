#pragma once
// The main window's content: a navigation rail with "Elections", "Help" and "Settings",
// a one-pixel divider, and the selected tab filling the rest. Only the selected tab exists;
// switching tabs builds the new one afresh (lasting state is in the stores). Ctrl+1..3 pick a
// tab; Ctrl+Q closes the window.
//
// The shell also owns the "Update available" prompt: whenever the update store holds a
// release, the prompt opens right after the current event, unless one is already showing
// or the shell is not on screen.

#include "core/reactive/reactive.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

class QButtonGroup;
class QDialog;
class QVBoxLayout;

namespace ballotra {

class Stores;
struct AppRelease;

class MainShell : public QWidget {
    Q_OBJECT
public:
    enum Tab { ElectionsTab = 0, HelpTab = 1, SettingsTab = 2 };
    // The smallest window in which the elections tab, with the election list and the
    // inspector open, keeps every control usable.
    static constexpr QSize kMinimumSize{900, 560};

    explicit MainShell(Stores &stores, QWidget *parent = nullptr);
    ~MainShell() override;

    int selectedTab() const { return selectedTab_; }
    void selectTab(int tab);
    QWidget *currentTab() const { return current_; }

    bool promptShowing() const { return promptShowing_; }
    QDialog *prompt() const { return prompt_; }

    // What the content needs, and never less than kMinimumSize: the window that holds the
    // shell gets it as its minimum size.
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildRail();
    QWidget *buildTab(int tab);
    void showPrompt(const AppRelease &release);

    Stores &stores_;
    int selectedTab_ = 0;
    bool promptShowing_ = false;
    QPointer<QDialog> prompt_;
    QButtonGroup *destinations_ = nullptr;
    QVBoxLayout *content_ = nullptr;
    QWidget *current_ = nullptr;
    reactive::ReactionHandle releaseReaction_;
};

} // namespace ballotra
