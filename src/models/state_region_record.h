#pragma once

#include <QString>

namespace ballotra {

// One row of `state_regions`: a county or congressional district that belongs to the state.
// `regionType` is "county" or "congressional_district"; readers ignore other values.
struct StateRegionRecord {
    qint64 regionId = 0;
    QString regionType;

    friend bool operator==(const StateRegionRecord &, const StateRegionRecord &) = default;
};

} // namespace ballotra
