/*
 * Formats a contest's display label and hashes a contest from its id, office and special flag.
 */
#include "models/election_contest.h"

namespace ballotra {

QString ElectionContest::label() const {
    return special ? office + QStringLiteral(" (Special)") : office;
}

size_t qHash(const ElectionContest &contest, size_t seed) noexcept {
    return qHashMulti(seed, contest.id, contest.office, contest.special);
}

} // namespace ballotra
