#pragma once
// A candidate of one contest, from a state database or from an election's description.

#include "models/json_values.h"

#include <QString>

#include <optional>

namespace ballotra {

struct Candidate {
    QString id;
    QString name;
    std::optional<QString> partyId;
    std::optional<QString> office;
    std::optional<QString> district;

    // JSON form: "id" (string, required), "office", "name", "party_id", "district" (string
    // or null; a null "name" reads as ""). Throws CatalogError on another shape.
    static Candidate fromJson(const json::Json &value);
    // Writes "id", "office", "name", "party_id" in this order (null when unset), then
    // "district" only when it is set.
    json::Json toJson() const;

    friend bool operator==(const Candidate &, const Candidate &) = default;
};

} // namespace ballotra
