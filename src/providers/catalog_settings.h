#pragma once
// The catalog addresses the program settings hold, read where the stores need them; the
// records of models/ take them as an argument and never read settings themselves.

#include "models/catalog_addresses.h"

namespace ballotra {

// The current base and the two legacy bases of the program settings (read once per call:
// pass the result down when reading many records). UI thread.
CatalogAddresses catalogAddressesFromSettings();

} // namespace ballotra
