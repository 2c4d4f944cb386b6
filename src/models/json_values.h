#pragma once
// Small readers for JSON that comes from outside (manifests, meta.json, vote summaries).
// Each names the key it reads in the error it throws (CatalogError), so a failure says
// which value was wrong.

#include <nlohmann/json.hpp>

#include <QByteArray>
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

// Limits on a JSON document from outside (a manifest, a meta.json, a versions.json).
inline constexpr qint64 kMaxDocumentBytes = qint64(16) << 20;
inline constexpr int kMaxDocumentDepth = 64;

// Parses a document from outside. Refuses, with a CatalogError that names `what`, text
// longer than `maxBytes`, arrays and objects nested deeper than kMaxDocumentDepth (checked
// before parsing, so hostile nesting costs no recursion), malformed JSON and malformed UTF-8.
Json parseDocument(const QByteArray &bytes, const QString &what, qint64 maxBytes = kMaxDocumentBytes);

// The deepest nesting of arrays and objects in JSON text (brackets inside strings ignored).
int nestingDepth(const QByteArray &bytes);

// Throws a CatalogError unless `value` is an object; `what` names it in the message.
void requireObject(const Json &value, const QString &what);

} // namespace ballotra::json
