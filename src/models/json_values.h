#pragma once
// Small readers for JSON that comes from outside (manifests, meta.json, vote summaries).
// Each names the key it reads in the error it throws (CatalogError), so a failure says
// which value was wrong.

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>
#include <string>

namespace ballotra::json {

using Json = nlohmann::ordered_json;

inline QString toQString(const std::string &text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string toStd(const QString &text) { return text.toStdString(); }

// The name of the value's JSON type ("null", "boolean", "number", "string", "array", "object").
QString typeName(const Json &value);

// A JSON number with any fraction dropped; none for anything else, for NaN or infinity, and
// for a number outside the 64-bit integer range (which could not be converted).
std::optional<qint64> truncatedInteger(const Json &value);

// Members of an object. Absent and null read alike. A value of another type throws a
// CatalogError naming `key`.
QString requiredString(const Json &object, const char *key);
std::optional<QString> optionalString(const Json &object, const char *key);
std::optional<qint64> optionalInteger(const Json &object, const char *key);

// Throws a CatalogError unless `value` is an object; `what` names it in the message.
void requireObject(const Json &value, const QString &what);

} // namespace ballotra::json
