#pragma once
// One region of any map layer, as read from an election database.

#include "models/layer_type.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace ballotra {

struct GeoCell {
    qint64 id = 0;
    QString name;
    // The outline as WKB; none when the row has no boundary.
    std::optional<QByteArray> boundary;
    // Set by the reader from the table it read.
    LayerType layer = LayerType::state;
    // Centre point in degrees; none when the row has none.
    std::optional<double> centerLat;
    std::optional<double> centerLon;
    // File name of the state's database (state rows of the national database only).
    std::optional<QString> dbName;
    // Statewide results as JSON text (state rows only).
    std::optional<QString> voteSummary;

    // A precinct that stands for voters without a residence address ("No-Residence-...").
    // Always false outside the precinct layer.
    bool isNoResidence() const;

    friend bool operator==(const GeoCell &, const GeoCell &) = default;
};

} // namespace ballotra
