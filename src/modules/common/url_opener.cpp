/*
 * Opens URLs through a replaceable handler held in a function-local static; while that handler is
 * empty, QDesktopServices opens them.
 */
#include "modules/common/url_opener.h"

#include <QDesktopServices>

namespace ballotra {

namespace {
UrlHandler &handler() {
    static UrlHandler current;
    return current;
}
} // namespace

bool openUrl(const QUrl &url) {
    if (handler()) {
        return handler()(url);
    }
    return QDesktopServices::openUrl(url);
}

void setUrlHandler(UrlHandler h) { handler() = std::move(h); }

} // namespace ballotra
