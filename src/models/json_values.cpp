/*
 * Reads typed values out of JSON objects and parses outside documents under size and depth limits,
 * turning each failure into a CatalogError. The member readers share one lookup that treats a null
 * member like an absent one, then check the type and throw a message naming the key. parseDocument
 * checks the byte length first, then scans the text for bracket depth, and only then hands the
 * bytes to the parser, whose own exceptions are rethrown with the document's label.
 */
#include "models/json_values.h"

#include "models/catalog_error.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ballotra::json {

QString typeName(const Json &value) {
    // Signed, unsigned and floating values all report as "number".
    if (value.is_number()) {
        return QStringLiteral("number");
    }
    return QString::fromLatin1(value.type_name());
}

std::optional<qint64> truncatedInteger(const Json &value) {
    // Unsigned is tested before signed because an unsigned value also passes is_number_integer;
    // reading it as int64 would wrap, so 2^63 gives none here instead.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
        return static_cast<qint64>(number);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        // Truncation is toward zero: 2.9 gives 2 and -2.9 gives -2.
        const double number = std::trunc(value.get<double>());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!std::isfinite(number) || number >= 9223372036854775808.0 || number < -9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<qint64>(number);
    }
    return std::nullopt;
}

namespace {
[[noreturn]] void typeError(const char *key, const QString &expected, const Json &found) {
    throw CatalogError(QStringLiteral("type error: \"%1\" must be %2, found %3")
                           .arg(QString::fromLatin1(key), expected, typeName(found)));
}

// Returns nullptr for both a missing and a null member, which is how every reader below treats the
// two alike.
const Json *member(const Json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}
} // namespace

QString requiredString(const Json &object, const char *key) {
    const Json *value = member(object, key);
    // A null value also lands here and is reported as missing.
    if (value == nullptr) {
        throw CatalogError(QStringLiteral("type error: \"%1\" is required").arg(QString::fromLatin1(key)));
    }
    if (!value->is_string()) {
        typeError(key, QStringLiteral("a string"), *value);
    }
    return toQString(value->get_ref<const std::string &>());
}

std::optional<QString> optionalString(const Json &object, const char *key) {
    const Json *value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        typeError(key, QStringLiteral("a string"), *value);
    }
    return toQString(value->get_ref<const std::string &>());
}

std::optional<qint64> optionalInteger(const Json &object, const char *key) {
    const Json *value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (!value->is_number()) {
        typeError(key, QStringLiteral("a number"), *value);
    }
    const std::optional<qint64> number = truncatedInteger(*value);
    // A number such as 1e20 passes the type check but does not fit, so the message quotes its raw
    // JSON text.
    if (!number) {
        throw CatalogError(QStringLiteral("type error: \"%1\" is out of range: %2")
                               .arg(QString::fromLatin1(key), toQString(value->dump())));
    }
    return number;
}

void requireObject(const Json &value, const QString &what) {
    if (!value.is_object()) {
        throw CatalogError(QStringLiteral("type error: %1 must be an object, found %2").arg(what, typeName(value)));
    }
}

// Escapes are tracked so that \" inside a string does not end it; in {"a":[1,"]"]} the bracket
// inside the string is skipped and the result is 2.
int nestingDepth(const QByteArray &bytes) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

Json parseDocument(const QByteArray &bytes, const QString &what, qint64 maxBytes) {
    // The limit is shown in MiB by shifting right 20 bits: 16 << 20 bytes reads as 16, and a limit
    // that is not a whole MiB is rounded down.
    if (bytes.size() > maxBytes) {
        throw CatalogError(QStringLiteral("%1 is larger than %2 MiB").arg(what).arg(maxBytes >> 20));
    }
    // The scan is a single loop with no recursion, so deep nesting is refused before the recursive
    // parser sees it.
    if (nestingDepth(bytes) > kMaxDocumentDepth) {
        throw CatalogError(QStringLiteral("%1 is nested deeper than %2 levels").arg(what).arg(kMaxDocumentDepth));
    }
    try {
        // Parse failures are rethrown as a CatalogError prefixed with `what`.
        return Json::parse(bytes.cbegin(), bytes.cend());
    } catch (const Json::exception &error) {
        throw CatalogError(what + QStringLiteral(": ") + QString::fromUtf8(error.what()));
    }
}

} // namespace ballotra::json
