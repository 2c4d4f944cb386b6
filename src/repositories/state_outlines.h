#pragma once
// The U.S. Census outline of every state (id = the state's FIPS code), for the national map of
// an election whose national database holds only some states: those it lacks are drawn from
// these outlines, without data.
//
// The outlines are a database built into the program (":/assets/atlas/us_states.db", written
// at build time from the same atlas as the sample elections). Read once per run, on first
// use; a program built without it (or a damaged copy) gives the empty list and the national
// map shows what the election holds. Any thread; the first call reads.

#include "models/geo_cell.h"

#include <QString>

#include <vector>

namespace ballotra {

// The highest FIPS code of a state (Wyoming); territories have higher codes.
inline constexpr qint64 kLastStateFips = 56;

// The outline of every state and of the District of Columbia (no territory): layer state, no
// database, no vote summary.
const std::vector<GeoCell> &censusStateOutlines();

// The outlines of `outlines` whose id and name no state of `states` has, appended to `states`
// in the outlines' order. Returns how many were appended.
std::size_t appendMissingStates(std::vector<GeoCell> &states, const std::vector<GeoCell> &outlines);

// Reads outlines from a database file's bytes (the form above); empty for anything else.
std::vector<GeoCell> readStateOutlines(const QByteArray &databaseBytes);

} // namespace ballotra
