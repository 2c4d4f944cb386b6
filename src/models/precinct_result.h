#pragma once

#include <QString>

namespace ballotra {

// One row of `precinct_results`: a candidate's votes in one precinct.
struct PrecinctResult {
    qint64 precinctId = 0;
    QString candidateId;
    qint64 votes = 0;

    friend bool operator==(const PrecinctResult &, const PrecinctResult &) = default;
};

} // namespace ballotra
