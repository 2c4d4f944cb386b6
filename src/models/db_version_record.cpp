/*
 * Writes one fingerprint record as a JSON object and reads a whole versions.json text back into
 * records keyed by file name. Reading is all-or-nothing: any malformed entry, and any exception
 * thrown while parsing, yields an empty map instead of a partial one.
 */
#include "models/db_version_record.h"

namespace ballotra {

json::Json DbVersionRecord::toJson() const {
    json::Json object = json::Json::object();
    object["sha256"] = json::toStd(sha256);
    object["size"] = size;
    object["modified"] = modified;
    // The optional fields are written only when set, matching what fromDocument treats as
    // optional.
    if (!source.isEmpty()) {
        object["source"] = json::toStd(source);
    }
    if (manifestVersion) {
        object["manifestVersion"] = *manifestVersion;
    }
    if (!replaces.isEmpty()) {
        object["replaces"] = json::toStd(replaces);
    }
    return object;
}

QMap<QString, DbVersionRecord> DbVersionRecord::fromDocument(const QByteArray &text) {
    QMap<QString, DbVersionRecord> records;
    try {
        const json::Json document = json::parseDocument(text, kFileName);
        if (!document.is_object()) {
            return {};
        }
        for (auto it = document.begin(); it != document.end(); ++it) {
            const json::Json &entry = it.value();
            if (!entry.is_object()) {
                return {};
            }
            const auto digest = entry.find("sha256");
            const auto size = entry.find("size");
            const auto modified = entry.find("modified");
            if (digest == entry.end() || !digest->is_string() || size == entry.end() || modified == entry.end()) {
                return {};
            }
            // Here size and modified only need to be present; a none from truncatedInteger for
            // either of them empties the whole result.
            const std::optional<qint64> sizeValue = json::truncatedInteger(*size);
            const std::optional<qint64> modifiedValue = json::truncatedInteger(*modified);
            if (!sizeValue || !modifiedValue) {
                return {};
            }
            // The optional fields start empty and are filled below only when present with the
            // right type; a wrongly typed one is skipped rather than failing the document.
            DbVersionRecord record{json::toQString(digest->get<std::string>()), *sizeValue, *modifiedValue, {}, {}, {}};
            if (const auto source = entry.find("source"); source != entry.end() && source->is_string()) {
                record.source = json::toQString(source->get<std::string>());
            }
            if (const auto version = entry.find("manifestVersion"); version != entry.end() && version->is_number()) {
                record.manifestVersion = json::truncatedInteger(*version);
            }
            if (const auto replaced = entry.find("replaces"); replaced != entry.end() && replaced->is_string()) {
                record.replaces = json::toQString(replaced->get<std::string>());
            }
            // Records end up ordered by file name, since QMap keeps its keys sorted.
            records.insert(json::toQString(it.key()), record);
        }
    } catch (const std::exception &) {
        return {};
    }
    return records;
}

} // namespace ballotra
