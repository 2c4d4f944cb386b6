#include "models/catalog_addresses.h"

namespace ballotra {

QString CatalogAddresses::rewrite(const QString &url) const {
    QString result = url;
    if (catalogBaseUrl.isEmpty()) {
        return result; // nothing to point the earlier addresses at
    }
    for (const QString *legacy : {&legacyBaseUrl1, &legacyBaseUrl2}) {
        if (!legacy->isEmpty()) {
            result.replace(*legacy, catalogBaseUrl);
        }
    }
    return result;
}

} // namespace ballotra
