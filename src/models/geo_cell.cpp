/*
 * Tells whether a precinct cell stands for voters without an address, by a case-sensitive name
 * prefix.
 */
#include "models/geo_cell.h"

namespace ballotra {

bool GeoCell::isNoResidence() const {
    return layer == LayerType::precinct && name.startsWith(QLatin1String("No-Residence-"));
}

} // namespace ballotra
