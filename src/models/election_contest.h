#pragma once
// One contest of a state database's `elections` table.

#include <QHashFunctions>
#include <QString>

#include <cstddef>
#include <functional>

namespace ballotra {

struct ElectionContest {
    qint64 id = 0;
    QString office;
    bool special = false;

    // How contests are named in menus and matched across elections: the office, followed
    // by " (Special)" for a special election.
    QString label() const;

    // All three fields take part: the same id and office with another `special` is another contest.
    friend bool operator==(const ElectionContest &, const ElectionContest &) = default;
};

size_t qHash(const ElectionContest &contest, size_t seed = 0) noexcept;

} // namespace ballotra

template <>
struct std::hash<ballotra::ElectionContest> {
    size_t operator()(const ballotra::ElectionContest &contest) const noexcept {
        return ballotra::qHash(contest);
    }
};
