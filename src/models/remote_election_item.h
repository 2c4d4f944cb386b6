#pragma once
// One election of the catalog, and the description of a local election (its meta.json).

#include "models/candidate.h"
#include "models/catalog_addresses.h"
#include "models/json_values.h"
#include "models/party.h"
#include "models/remote_db_item.h"

#include <QList>
#include <QString>

#include <optional>

namespace ballotra {

struct RemoteElectionItem {
    // Election name; also the name of its local folder.
    QString name;
    QString description;
    QList<Candidate> candidates;
    QList<Party> parties;
    // In manifest order.
    QList<RemoteDbItem> dbs;

    // Reads an election object: "name" (string, required), "description" (string; absent
    // or null gives ""), "candidates" and "parties" (arrays of objects; absent or null give
    // none), "dbs" (array, required). A wrong type throws CatalogError. A db entry whose
    // local file name is not a plain name (see isPlainName) is logged and left out.
    static RemoteElectionItem fromJson(const json::Json &value, const CatalogAddresses &addresses);
    // The meta.json form: "name", "description", "candidates", "parties", "dbs".
    json::Json toJson() const;

    // The key of an object manifest that holds the elections' descriptions, candidates and
    // parties: an object from election name to {"description", "candidates", "parties"}.
    // Being an object, not an array, it is skipped by readers that know only db lists.
    static constexpr const char *kElectionRecordsKey = "elections";

    // The elections of a manifest. An array lists election objects; an object maps each
    // election name to its array of db entries (keys in descending order, the description
    // being the key followed by " elections"; keys whose value is not an array, such as
    // "version", are skipped). In the object form, an election named in the object under
    // kElectionRecordsKey takes its description (when not empty), candidates and parties
    // from there; a record of the wrong shape is logged and ignored. An election whose name
    // is not a plain name is logged and left out. Any other value throws CatalogError
    // "Unrecognised elections manifest: <type>".
    static QList<RemoteElectionItem> listFromManifest(const json::Json &manifest,
                                                      const CatalogAddresses &addresses);

    // The "version" of an object manifest, fraction dropped; none for an array, a missing or
    // null "version", or any value that is not an object. A "version" of another type (or a
    // number outside the 64-bit range) throws CatalogError.
    static std::optional<qint64> manifestVersionOf(const json::Json &manifest);

    friend bool operator==(const RemoteElectionItem &, const RemoteElectionItem &) = default;
};

} // namespace ballotra
