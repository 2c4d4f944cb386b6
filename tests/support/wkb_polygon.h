#pragma once
// Little-endian WKB for test fixtures.

#include <QByteArray>
#include <QtEndian>

#include <utility>
#include <vector>

namespace ballotra::test {

// A polygon with one ring through `points` (closed by the caller).
inline QByteArray wkbPolygon(const std::vector<std::pair<double, double>> &points) {
    QByteArray bytes;
    const auto putU32 = [&](quint32 value) {
        char buffer[4];
        qToLittleEndian(value, buffer);
        bytes.append(buffer, 4);
    };
    const auto putDouble = [&](double value) {
        char buffer[8];
        qToLittleEndian(value, buffer);
        bytes.append(buffer, 8);
    };
    bytes.append(char(1));
    putU32(3);
    putU32(1);
    putU32(static_cast<quint32>(points.size()));
    for (const auto &[x, y] : points) {
        putDouble(x);
        putDouble(y);
    }
    return bytes;
}

} // namespace ballotra::test
