#include "models/db_version_record.h"

namespace ballotra {

json::Json DbVersionRecord::toJson() const {
    json::Json object = json::Json::object();
    object["sha256"] = json::toStd(sha256);
    object["size"] = size;
    object["modified"] = modified;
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
            const std::optional<qint64> sizeValue = json::truncatedInteger(*size);
            const std::optional<qint64> modifiedValue = json::truncatedInteger(*modified);
            if (!sizeValue || !modifiedValue) {
                return {};
            }
            records.insert(json::toQString(it.key()),
                           DbVersionRecord{json::toQString(digest->get<std::string>()), *sizeValue, *modifiedValue});
        }
    } catch (const std::exception &) {
        return {};
    }
    return records;
}

} // namespace ballotra
