#pragma once
// Opens web and "mailto" addresses in the system's handler. Tests replace the handler to
// see what would be opened without starting a browser or a mail program.

#include <QUrl>

#include <functional>

namespace ballotra {

using UrlHandler = std::function<bool(const QUrl &)>;

// Opens `url`; false when the system reports that it could not.
bool openUrl(const QUrl &url);
// Replaces the handler for the rest of the run (or until replaced again); an empty
// handler restores the system's.
void setUrlHandler(UrlHandler handler);

} // namespace ballotra
