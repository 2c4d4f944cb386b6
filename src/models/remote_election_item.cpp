/*
 * Reads an elections manifest into RemoteElectionItem records in either of two shapes, and writes
 * one item back as JSON. An array manifest holds full election objects, each read by fromJson. An
 * object manifest maps election names to arrays of database entries, and describeFrom merges in
 * descriptions from the record under kElectionRecordsKey. Both paths pass each election name and
 * each database's local file name through isPlainName, dropping failures with a debug log, while
 * shape errors in the required parts throw CatalogError. Only describeFrom catches its own errors,
 * so a bad description record never costs the election.
 */
#include "models/remote_election_item.h"

#include "models/catalog_error.h"
#include "models/plain_name.h"

#include <QDebug>

#include <algorithm>
#include <vector>

namespace ballotra {

namespace {

// Null and absent read as an empty array; another type is an error.
const json::Json *optionalArray(const json::Json &object, const char *key) {
    // Uses the same null-as-absent rule as the member readers in json_values.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    if (!it->is_array()) {
        throw CatalogError(QStringLiteral("type error: \"%1\" must be an array, found %2")
                               .arg(QString::fromLatin1(key), json::typeName(*it)));
    }
    return &*it;
}

QList<RemoteDbItem> readDbs(const json::Json &array, const CatalogAddresses &addresses, const QString &election) {
    QList<RemoteDbItem> dbs;
    for (const json::Json &entry : array) {
        // A malformed entry throws here and aborts the whole election; only entries with unsafe
        // file names are skipped.
        RemoteDbItem db = RemoteDbItem::fromJson(entry, addresses);
        // The check runs on the decoded last path segment, the name the downloaded file will get.
        if (!isPlainName(db.localFileName())) {
            qDebug().noquote() << QStringLiteral("Skipping database with an unsafe file name in %1: %2")
                                      .arg(election, db.url);
            continue;
        }
        dbs.append(std::move(db));
    }
    return dbs;
}

// Fills an election of the object manifest from its record under "elections": description,
// candidates and parties. A record of the wrong shape is logged and the election keeps what
// the object form alone gives it.
void describeFrom(const json::Json &records, RemoteElectionItem &item) {
    // Records are keyed by election name; a missing or null record leaves the item unchanged.
    const auto it = records.find(json::toStd(item.name));
    if (it == records.end() || it->is_null()) {
        return;
    }
    try {
        json::requireObject(*it, QStringLiteral("an election record"));
        // Parsing goes into a separate item that is copied over only after every part has been
        // read, so a throw part-way leaves `item` without a half-filled candidate list.
        RemoteElectionItem described;
        if (const std::optional<QString> description = json::optionalString(*it, "description");
            description && !description->isEmpty()) {
            described.description = *description;
        }
        if (const json::Json *candidates = optionalArray(*it, "candidates")) {
            for (const json::Json &candidate : *candidates) {
                described.candidates.append(Candidate::fromJson(candidate));
            }
        }
        if (const json::Json *parties = optionalArray(*it, "parties")) {
            for (const json::Json &party : *parties) {
                described.parties.append(Party::fromJson(party));
            }
        }
        // An empty or absent description keeps the default "<name> elections".
        if (!described.description.isEmpty()) {
            item.description = described.description;
        }
        // Candidates and parties are replaced as a whole, with empty lists when the record has
        // none.
        item.candidates = std::move(described.candidates);
        item.parties = std::move(described.parties);
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("Skipping the description of %1 in the manifest: %2")
                                  .arg(item.name, QString::fromUtf8(error.what()));
    }
}

bool keepElection(const QString &name) {
    if (isPlainName(name)) {
        return true;
    }
    qDebug().noquote() << QStringLiteral("Skipping election with an unsafe name: ") + name;
    return false;
}

} // namespace

RemoteElectionItem RemoteElectionItem::fromJson(const json::Json &value, const CatalogAddresses &addresses) {
    // The array form needs an object with a string "name" and a "dbs" array; the description
    // defaults to "".
    json::requireObject(value, QStringLiteral("an election"));
    RemoteElectionItem item;
    item.name = json::requiredString(value, "name");
    item.description = json::optionalString(value, "description").value_or(QString());
    if (const json::Json *candidates = optionalArray(value, "candidates")) {
        for (const json::Json &candidate : *candidates) {
            item.candidates.append(Candidate::fromJson(candidate));
        }
    }
    if (const json::Json *parties = optionalArray(value, "parties")) {
        for (const json::Json &party : *parties) {
            item.parties.append(Party::fromJson(party));
        }
    }
    const json::Json *dbs = optionalArray(value, "dbs");
    // A null "dbs" counts as missing, since optionalArray gives nullptr for null.
    if (dbs == nullptr) {
        throw CatalogError(QStringLiteral("type error: \"dbs\" is required"));
    }
    // The whole record is parsed before listFromManifest checks the name, so a shape error throws
    // even for an election that would then be dropped.
    item.dbs = readDbs(*dbs, addresses, item.name);
    return item;
}

json::Json RemoteElectionItem::toJson() const {
    json::Json object = json::Json::object();
    object["name"] = json::toStd(name);
    object["description"] = json::toStd(description);
    // Every array and the description are always written, even when empty; this is the object
    // shape fromJson reads back.
    json::Json candidateArray = json::Json::array();
    for (const Candidate &candidate : candidates) {
        candidateArray.push_back(candidate.toJson());
    }
    object["candidates"] = std::move(candidateArray);
    json::Json partyArray = json::Json::array();
    for (const Party &party : parties) {
        partyArray.push_back(party.toJson());
    }
    object["parties"] = std::move(partyArray);
    json::Json dbArray = json::Json::array();
    for (const RemoteDbItem &db : dbs) {
        dbArray.push_back(db.toJson());
    }
    object["dbs"] = std::move(dbArray);
    return object;
}

QList<RemoteElectionItem> RemoteElectionItem::listFromManifest(const json::Json &manifest,
                                                               const CatalogAddresses &addresses) {
    QList<RemoteElectionItem> elections;
    if (manifest.is_array()) {
        for (const json::Json &entry : manifest) {
            // fromJson throws on any malformed entry, which aborts the whole manifest.
            RemoteElectionItem item = fromJson(entry, addresses);
            if (keepElection(item.name)) {
                elections.append(std::move(item));
            }
        }
        return elections;
    }
    if (manifest.is_object()) {
        // The sort compares code units, not numbers: "999" sorts before "2024" because '9' is
        // greater than '2'.
        std::vector<QString> keys;
        for (auto it = manifest.begin(); it != manifest.end(); ++it) {
            keys.push_back(json::toQString(it.key()));
        }
        // Plain code-unit order, descending: later years first.
        std::sort(keys.begin(), keys.end(), std::greater<>());
        const auto recordsIt = manifest.find(kElectionRecordsKey);
        const json::Json *records =
            recordsIt != manifest.end() && recordsIt->is_object() ? &*recordsIt : nullptr;
        for (const QString &key : keys) {
            const json::Json &value = manifest.at(json::toStd(key));
            // Non-array members are skipped, among them the description records when they are an
            // object.
            if (!value.is_array()) {
                continue;
            }
            RemoteElectionItem item;
            item.name = key;
            if (!keepElection(item.name)) {
                continue;
            }
            // The default description, which describeFrom replaces when the record has a non-empty
            // one.
            item.description = item.name + QStringLiteral(" elections");
            item.dbs = readDbs(value, addresses, item.name);
            if (records != nullptr) {
                describeFrom(*records, item);
            }
            elections.append(std::move(item));
        }
        return elections;
    }
    // Any other top-level type (string, number, boolean or null) is rejected.
    throw CatalogError(QStringLiteral("Unrecognised elections manifest: ") + json::typeName(manifest));
}

std::optional<qint64> RemoteElectionItem::manifestVersionOf(const json::Json &manifest) {
    // Only the object shape carries a version; a non-number "version" throws through
    // optionalInteger.
    if (!manifest.is_object()) {
        return std::nullopt;
    }
    return json::optionalInteger(manifest, "version");
}

} // namespace ballotra
