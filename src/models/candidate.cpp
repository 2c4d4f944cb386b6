/*
 * Converts a Candidate to and from its JSON object; optionalText maps an unset optional to JSON
 * null.
 */
#include "models/candidate.h"

namespace ballotra {

namespace {
json::Json optionalText(const std::optional<QString> &text) {
    return text ? json::Json(json::toStd(*text)) : json::Json(nullptr);
}
} // namespace

Candidate Candidate::fromJson(const json::Json &value) {
    json::requireObject(value, QStringLiteral("a candidate"));
    Candidate candidate;
    candidate.id = json::requiredString(value, "id");
    candidate.office = json::optionalString(value, "office");
    // A missing or null name becomes an empty string, so a round trip writes "" where null was
    // read.
    candidate.name = json::optionalString(value, "name").value_or(QString());
    candidate.partyId = json::optionalString(value, "party_id");
    candidate.district = json::optionalString(value, "district");
    return candidate;
}

json::Json Candidate::toJson() const {
    json::Json object = json::Json::object();
    object["id"] = json::toStd(id);
    object["office"] = optionalText(office);
    object["name"] = json::toStd(name);
    object["party_id"] = optionalText(partyId);
    // An unset district is left out entirely rather than written as null, unlike office and
    // party_id.
    if (district) {
        object["district"] = json::toStd(*district);
    }
    return object;
}

} // namespace ballotra
