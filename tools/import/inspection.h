#pragma once
// What a set of input files is, before an import: for `ballotra-import inspect` and the
// window's import dialog, which runs it as a child process (`inspect --json`).
//
// For each file: its layers, its fields (name, whether numeric), the number of features, the
// format its columns look like (VEST names, NYT names, OpenElections or MEDSL CSV headers, or
// "columns" when only numeric columns are there to map), and the state where most of its
// precinct centres lie. A file that cannot be read gets an "error" with the reason.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace ballotra::importer {

// {"files": [{"file", "kind": "vector"|"table", "layers": [...], "layer", "fields": [{"name",
// "numeric"}], "features", "format", "recognised", "error"}], "format", "state", "stateName",
// "stateShare", "precincts"}
nlohmann::ordered_json inspectFiles(const std::vector<std::string> &paths, const std::string &layer, const std::string &sourceCrs,
                                    const std::string &atlasPath);

// The same as readable lines.
std::string describeInspection(const nlohmann::ordered_json &inspection);

// The format a file's column names look like ("vest", "nyt", "openelections", "medsl"), or "".
std::string formatOfColumns(const std::vector<std::string> &columns, bool table);

} // namespace ballotra::importer
