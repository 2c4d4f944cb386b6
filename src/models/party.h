#pragma once
// A party of one contest, from a state database or from an election's description.

#include "models/json_values.h"

#include <QColor>
#include <QString>

#include <optional>

namespace ballotra {

struct Party {
    // Colour of a party without one: opaque grey.
    static constexpr quint32 kDefaultColor = 0xFF9E9E9E;

    QString id;
    // The short name (the `code` column).
    QString name;
    std::optional<QString> fullName;
    // 32-bit ARGB.
    quint32 colorValue = kDefaultColor;

    // `colorValue` as an sRGB colour: alpha, red, green, blue from the highest byte down.
    QColor color() const { return QColor::fromRgba(colorValue); }

    // A stored colour number as ARGB: the fraction is dropped and the low 32 bits are kept.
    static quint32 colorFromNumber(qint64 number) { return static_cast<quint32>(number); }

    // JSON form: "id" (string, required), "name" (null reads as ""), "full_name" (string or
    // null), "color" (number, fraction dropped; null reads as grey). Throws CatalogError on
    // another shape.
    static Party fromJson(const json::Json &value);
    // Writes "id", "name", "full_name" (only when set), "color".
    json::Json toJson() const;

    friend bool operator==(const Party &, const Party &) = default;
};

} // namespace ballotra
