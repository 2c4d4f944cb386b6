#include "modules/main_shell/ballotra_app.h"

#include "core/theme/app_theme.h"
#include "modules/auth/auth_gate.h"
#include "providers/app_settings_store.h"
#include "providers/stores.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QStyleHints>
#include <QVBoxLayout>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace ballotra {

namespace {

// The platform's palette, captured before the first theme replaces it.
const QPalette &platformPalette() {
    static const QPalette palette = QGuiApplication::palette();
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
    QApplication::setPalette(theme.palette());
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
}

BallotraApp::~BallotraApp() { stores_.appSettings().removeListener(listenerId_); }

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
