#pragma once
// Writes an imported state into an election folder: the state database `<XX>.db`, the state's
// row in National.db (added, or replacing the row of the same state) and meta.json (written,
// or merged with the existing one). Every file is first written beside its target as
// "<name>.importing"; the targets are replaced only after all of them were written, so a
// failed import leaves the folder as it was.

#include "import_model.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace ballotra::importer {

struct ElectionTarget {
    std::filesystem::path databasesDir; // the program's Databases folder
    std::string election;               // a plain folder name (checked by the caller)
    std::string description;            // used when the election has no meta.json yet
};

// The state database's file name: "<XX>.db".
std::string stateFileName(const ImportedState &state);

// Writes and commits the three files. Throws ImportError (with nothing changed) on failure.
std::filesystem::path writeElection(GeosContext &geos, const ImportedState &state, const ElectionTarget &target);

// Writes only the state database to `path` (replacing it); used by writeElection.
void writeStateDatabase(GeosContext &geos, const ImportedState &state, const std::string &election,
                        const std::filesystem::path &path);

// Replaces every target with its staged file, or none of them: a target that existed is
// moved aside first and put back when a later step fails. `rename` is the step that moves a
// file (std::filesystem::rename unless a test gives another). Throws ImportError naming the
// target that could not be replaced; the staged files are left for the caller to remove.
using RenameStep = void (*)(const std::filesystem::path &from, const std::filesystem::path &to, std::error_code &error);
void replaceAllOrNone(const std::vector<std::filesystem::path> &staged, const std::vector<std::filesystem::path> &targets,
                      RenameStep rename = nullptr);

} // namespace ballotra::importer
