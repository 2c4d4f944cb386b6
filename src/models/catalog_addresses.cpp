#include "models/catalog_addresses.h"

#include "core/platform/program_settings.h"

namespace ballotra {

CatalogAddresses CatalogAddresses::fromSettings() {
    return CatalogAddresses{ProgramSettings::catalogBaseUrl(), ProgramSettings::legacyBaseUrl1(),
                            ProgramSettings::legacyBaseUrl2()};
}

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
