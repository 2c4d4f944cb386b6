#include "modules/main_shell/ballotra_app.h"

#include "core/theme/app_theme.h"
#include "modules/auth/auth_gate.h"
#include "providers/app_settings_store.h"
#include "providers/stores.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScopedValueRollback>
#include <QStyleHints>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace ballotra {

namespace {

// The platform's palette, captured before the first theme replaces it and again whenever the
// platform reports a theme change.
QPalette &platformPaletteStorage() {
    static QPalette palette = QGuiApplication::palette();
    return palette;
}
const QPalette &platformPalette() { return platformPaletteStorage(); }

// Set while the program changes the application palette itself, so that the palette-change
// events this causes are not taken for the platform's.
bool applyingTheme = false;

// The palette the program applied last; a palette-change event while it is still the
// application's palette cannot come from the platform.
QPalette &appliedPalette() {
    static QPalette palette;
    return palette;
}

} // namespace

bool BallotraApp::systemPrefersDark() {
#ifdef Q_OS_WIN
    const QSettings personalize(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    const QVariant light = personalize.value(QStringLiteral("AppsUseLightTheme"));
    if (light.isValid()) {
        return light.toInt() == 0;
    }
#endif
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (QGuiApplication::styleHints()->colorScheme() != Qt::ColorScheme::Unknown) {
        return QGuiApplication::styleHints()->colorScheme() == Qt::ColorScheme::Dark;
    }
#endif
    const QByteArray gtkTheme = qgetenv("GTK_THEME");
    if (gtkTheme.toLower().contains("dark")) {
        return true;
    }
    return platformPalette().color(QPalette::Window).lightness() < 128;
}

Brightness BallotraApp::resolve(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::Light:
        return Brightness::Light;
    case ThemeMode::Dark:
        return Brightness::Dark;
    case ThemeMode::System:
        break;
    }
    return systemPrefersDark() ? Brightness::Dark : Brightness::Light;
}

void BallotraApp::applyTheme(const AppTheme &theme) {
    (void)platformPalette();
    const QScopedValueRollback<bool> guard(applyingTheme, true);
    QApplication::setPalette(theme.palette());
    // Tooltips keep a palette of their own, which the application palette does not reach.
    QToolTip::setPalette(theme.palette());
    appliedPalette() = QGuiApplication::palette();
    QFont font = theme.text().bodyMedium.font();
    QApplication::setFont(font);
    qApp->setStyleSheet(theme.styleSheet());
}

BallotraApp::BallotraApp(Stores &stores, QWidget *parent)
    : QWidget(parent), stores_(stores), brightness_(resolve(stores.appSettings().themeMode())) {
    setObjectName(QStringLiteral("ballotraApp"));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    applyTheme(AppTheme::forBrightness(brightness_));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AuthGate(stores_, this));
    listenerId_ = stores_.appSettings().addListener([this] { rebuildTheme(true); });

    // "System" follows the platform while the program runs: the platform announces a change of
    // its look with ThemeChange events (to every window) and, where the application palette is
    // its own, ApplicationPaletteChange; Qt 6.5 adds the colour scheme signal.
    systemThemeTimer_ = new QTimer(this);
    systemThemeTimer_->setSingleShot(true);
    systemThemeTimer_->setInterval(0);
    connect(systemThemeTimer_, &QTimer::timeout, this, &BallotraApp::onSystemThemeChanged);
    qApp->installEventFilter(this);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, systemThemeTimer_,
            qOverload<>(&QTimer::start));
#endif
}

BallotraApp::~BallotraApp() {
    qApp->removeEventFilter(this);
    stores_.appSettings().removeListener(listenerId_);
}

bool BallotraApp::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    const bool fromPlatform = type == QEvent::ApplicationPaletteChange && !applyingTheme &&
                                 !(QGuiApplication::palette() == appliedPalette());
    if ((type == QEvent::ThemeChange || fromPlatform) && !systemThemeTimer_->isActive()) {
        // Sent to every window and widget: one re-check after they all had it.
        systemThemeTimer_->start();
    }
    return QWidget::eventFilter(watched, event);
}

void BallotraApp::onSystemThemeChanged() {
    refreshPlatformPalette();
    if (stores_.appSettings().themeMode() == ThemeMode::System) {
        rebuildTheme(true);
    }
}

void BallotraApp::refreshPlatformPalette() {
    // A palette without any role set lets the platform's palette show through; the program's
    // own is put back at once, before anything paints.
    const QPalette ours = QGuiApplication::palette();
    const QScopedValueRollback<bool> guard(applyingTheme, true);
    QApplication::setPalette(QPalette());
    platformPaletteStorage() = QGuiApplication::palette();
    QApplication::setPalette(ours);
}

void BallotraApp::rebuildTheme(bool animate) {
    const Brightness next = resolve(stores_.appSettings().themeMode());
    if (next == brightness_) {
        return;
    }
    brightness_ = next;
    // Cross-fade: a picture of the old look fades out over the new one.
    QLabel *fade = nullptr;
    if (animate && isVisible()) {
        fade = new QLabel(this);
        fade->setPixmap(grab());
        fade->setGeometry(rect());
        fade->setAttribute(Qt::WA_TransparentForMouseEvents);
        fade->show();
        fade->raise();
    }
    applyTheme(AppTheme::forBrightness(brightness_));
    if (fade != nullptr) {
        auto *effect = new QGraphicsOpacityEffect(fade);
        fade->setGraphicsEffect(effect);
        auto *animation = new QPropertyAnimation(effect, "opacity", fade);
        animation->setDuration(200);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        connect(animation, &QPropertyAnimation::finished, fade, &QObject::deleteLater);
        animation->start();
    }
}

} // namespace ballotra
