#pragma once

#include <QString>

#include <stdexcept>

namespace ballotra {

// A database operation asked for in the wrong state ("No election is currently open. ..."),
// a name refused as a path, or a connection used after it was closed. `what()` is UTF-8.
class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace ballotra
