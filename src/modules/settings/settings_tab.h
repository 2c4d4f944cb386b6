#pragma once
// The Settings tab: the theme choice, feedback mail, the privacy policy and the version.

#include <QFuture>
#include <QPointer>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QLabel;
class QVBoxLayout;

namespace ballotra {

class AppSettingsStore;
class AppUpdateStore;
class ElectionStore;

// The application's version text, looked up once per process by the first caller and
// shared by every later one. A failed lookup is logged and gives an empty text.
class AppVersion {
public:
    static QFuture<QString> get(AppUpdateStore &updates);
    // Forgets the shared lookup (tests).
    static void resetForTesting();
};

class SettingsTab : public QWidget {
    Q_OBJECT
public:
    // With `elections`, the tab also offers to restore the sample elections.
    SettingsTab(AppSettingsStore &settings, AppUpdateStore &updates, QWidget *parent = nullptr,
                ElectionStore *elections = nullptr);
    ~SettingsTab() override;

    // Opens the system's mail program on a feedback message; shows the address in a
    // transient message when that fails.
    void sendFeedbackMail();
    void openPrivacyPolicy();
    // Puts `section` above every other section (the account section, when there is one).
    void addTopSection(QWidget *section);

private:
    void syncThemeSegments();
    void syncPaletteSegments();
    QWidget *buildAppearanceCard();
    QWidget *buildAboutCard();

    AppSettingsStore &settings_;
    AppUpdateStore &updates_;
    QButtonGroup *themeGroup_ = nullptr;
    QButtonGroup *paletteGroup_ = nullptr;
    QLabel *versionLabel_ = nullptr;
    QVBoxLayout *column_ = nullptr;
    int listenerId_ = 0;
};

} // namespace ballotra
