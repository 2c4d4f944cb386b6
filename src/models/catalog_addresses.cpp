#include "models/catalog_addresses.h"

namespace ballotra {

QString CatalogAddresses::rewrite(const QString &url) const {
    QString result = url;
    for (const QString *legacy : {&legacyBaseUrl1, &legacyBaseUrl2}) {
        if (!legacy->isEmpty()) {
            result.replace(*legacy, catalogBaseUrl);
        }
    }
    return result;
}

} // namespace ballotra
