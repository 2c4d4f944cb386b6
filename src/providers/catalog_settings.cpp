/*
 * Reads the current catalog base and both legacy bases from the program settings, freshly on every
 * call.
 */
#include "providers/catalog_settings.h"

#include "core/platform/program_settings.h"

namespace ballotra {

CatalogAddresses catalogAddressesFromSettings() {
    return CatalogAddresses{ProgramSettings::catalogBaseUrl(), ProgramSettings::legacyBaseUrl1(),
                            ProgramSettings::legacyBaseUrl2()};
}

} // namespace ballotra
