/*
 * Windows-only steps for the host: attaching to or opening a console for standard output and
 * error, holding a single-threaded COM apartment while the object lives, and theming a window's
 * title bar from the user's AppsUseLightTheme setting. prepareWindow applies that theme once and
 * installs a native event filter that reapplies it on colourisation-change messages. On other
 * platforms every entry point is an empty stub.
 */
#include "host/windows_host.h"

#include <QWidget>

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>
#include <dwmapi.h>
#include <objbase.h>

#include <cstdio>

#ifndef DWMWA_USE_IMMERSIVE_DARK_MODE
#define DWMWA_USE_IMMERSIVE_DARK_MODE 20
#endif
#endif

namespace ballotra::host {

#ifdef Q_OS_WIN

namespace {

// Reads HKCU\...\Themes\Personalize\AppsUseLightTheme; false when it cannot be read.
bool readAppsUseLightTheme(DWORD &value) {
    DWORD size = sizeof(value);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER,
                                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    return status == ERROR_SUCCESS;
}

void applyTitleBarTheme(HWND hwnd) {
    DWORD light = 1;
    if (!readAppsUseLightTheme(light)) {
        return; // the title bar keeps the system default
    }
    // AppsUseLightTheme 0 means apps use the dark theme, so 0 maps to TRUE for the dark-mode
    // attribute and any other value to FALSE.
    const BOOL dark = light == 0 ? TRUE : FALSE;
    DwmSetWindowAttribute(hwnd, DWMWA_USE_IMMERSIVE_DARK_MODE, &dark, sizeof(dark));
}

class ColorizationFilter final : public QAbstractNativeEventFilter {
public:
    explicit ColorizationFilter(HWND hwnd) : hwnd_(hwnd) {}
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override {
        if (type == "windows_generic_MSG") {
            const MSG *msg = static_cast<const MSG *>(message);
            if (msg->hwnd == hwnd_ && msg->message == WM_DWMCOLORIZATIONCOLORCHANGED) {
                applyTitleBarTheme(hwnd_);
            }
        }
        return false;
    }

private:
    HWND hwnd_;
};

} // namespace

void attachConsole() {
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        FILE *stream = nullptr;
        freopen_s(&stream, "CONOUT$", "w", stdout);
        freopen_s(&stream, "CONOUT$", "w", stderr);
        return;
    }
    // With no parent console, a new one is opened only under a debugger, so an ordinary launch
    // shows no console window.
    if (IsDebuggerPresent() && AllocConsole()) {
        FILE *stream = nullptr;
        freopen_s(&stream, "CONOUT$", "w", stdout);
        freopen_s(&stream, "CONOUT$", "w", stderr);
        std::ios::sync_with_stdio();
    }
}

ComApartment::ComApartment() {
    // Only a successful call is balanced by CoUninitialize in the destructor; SUCCEEDED also
    // accepts S_FALSE for an already initialised thread, which still needs its matching
    // uninitialise.
    initialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

ComApartment::~ComApartment() {
    if (initialised_) {
        CoUninitialize();
    }
}

void prepareWindow(QWidget *window) {
    const HWND hwnd = reinterpret_cast<HWND>(window->winId());
    applyTitleBarTheme(hwnd);
    // The filter is allocated here and never removed in this file, so each call installs one more
    // filter that lasts for the rest of the application.
    QCoreApplication::instance()->installNativeEventFilter(new ColorizationFilter(hwnd));
}

#else

void attachConsole() {}
ComApartment::ComApartment() = default;
ComApartment::~ComApartment() = default;
void prepareWindow(QWidget *) {}

#endif

} // namespace ballotra::host
