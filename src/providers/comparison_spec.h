#pragma once
// What the comparison fill modes compare: one party (single-party mode) or two parties
// (two-party mode) by their short names, with the colours of the current election's
// parties, and the version of the comparison data it was made for.
//
// A value with value equality: a ComparisonSpec made after new comparison data arrived differs from
// the old one through `version`, so map pictures keyed by it are drawn again.

#include <QHashFunctions>
#include <QRgb>
#include <QString>

#include <optional>

namespace ballotra {

struct ComparisonSpec {
    QString partyA;
    QRgb colorA = 0;
    std::optional<QString> partyB;
    std::optional<QRgb> colorB;
    qint64 version = 0;

    friend bool operator==(const ComparisonSpec &, const ComparisonSpec &) = default;
};

inline size_t qHash(const ComparisonSpec &spec, size_t seed = 0) noexcept {
    return qHashMulti(seed, spec.partyA, spec.colorA, spec.partyB.value_or(QString()), spec.partyB.has_value(),
                      spec.colorB.value_or(0), spec.colorB.has_value(), spec.version);
}

} // namespace ballotra
