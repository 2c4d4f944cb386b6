/*
 * Reads and writes a party's JSON form through the shared JSON readers, so a wrong type throws a
 * CatalogError naming the key.
 */
#include "models/party.h"

namespace ballotra {

Party Party::fromJson(const json::Json &value) {
    json::requireObject(value, QStringLiteral("a party"));
    Party party;
    party.id = json::requiredString(value, "id");
    party.name = json::optionalString(value, "name").value_or(QString());
    party.fullName = json::optionalString(value, "full_name");
    const std::optional<qint64> color = json::optionalInteger(value, "color");
    // Only the low 32 bits are kept: -1 becomes 0xFFFFFFFF, opaque white.
    party.colorValue = color ? colorFromNumber(*color) : kDefaultColor;
    return party;
}

json::Json Party::toJson() const {
    json::Json object = json::Json::object();
    object["id"] = json::toStd(id);
    object["name"] = json::toStd(name);
    if (fullName) {
        object["full_name"] = json::toStd(*fullName);
    }
    // Written as the unsigned ARGB number, so reading it back through colorFromNumber gives the
    // same value.
    object["color"] = colorValue;
    return object;
}

} // namespace ballotra
