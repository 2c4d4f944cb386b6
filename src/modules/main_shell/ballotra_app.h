#pragma once
// The root view: applies the theme that the settings store asks for (with a 200 ms
// cross-fade when it changes), and shows the first screen chosen by the account gate.
// Without an account store the gate shows the main shell at once.

#include <QPalette>
#include <QWidget>

class QTimer;

namespace ballotra {

class Stores;
class AppTheme;
enum class ThemeMode;
enum class Brightness;

class BallotraApp : public QWidget {
    Q_OBJECT
public:
    explicit BallotraApp(Stores &stores, QWidget *parent = nullptr);
    ~BallotraApp() override;

    // The brightness in force for a mode: light and dark are fixed; system follows the platform.
    static Brightness resolve(ThemeMode mode);
    // The platform's own preference, read from its palette as it was before the program
    // applied a theme (and from the registry on Windows).
    static bool systemPrefersDark();
    // Applies a theme to the whole application (palette and component styles).
    static void applyTheme(const AppTheme &theme);

    Brightness brightness() const { return brightness_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildTheme(bool animate);
    // The platform's look changed: re-read its palette and, in "System" mode, follow it.
    void onSystemThemeChanged();
    void refreshPlatformPalette();

    Stores &stores_;
    Brightness brightness_;
    int listenerId_ = 0;
    QTimer *systemThemeTimer_ = nullptr;
};

} // namespace ballotra
