#pragma once

#include <QString>

#include <stdexcept>

namespace ballotra {

// A catalog record or a manifest that does not have the expected shape: a missing required
// key, a value of the wrong JSON type, a db entry that is neither a string nor an object, a
// manifest that is neither an array nor an object. `what()` is UTF-8.
class CatalogError : public std::runtime_error {
public:
    explicit CatalogError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace ballotra
