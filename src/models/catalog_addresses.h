#pragma once
// The catalog file server's addresses: the current base and two earlier ones. A plain value:
// the caller reads them from the program settings (providers/catalog_settings.h) and hands
// them in.

#include <QString>

namespace ballotra {

struct CatalogAddresses {
    QString catalogBaseUrl;
    QString legacyBaseUrl1;
    QString legacyBaseUrl2;

    // Replaces every occurrence of the first legacy base, then of the second, by the current
    // base, so descriptions written while an older server was in use keep working. An empty
    // legacy base is not applied.
    QString rewrite(const QString &url) const;
};

} // namespace ballotra
