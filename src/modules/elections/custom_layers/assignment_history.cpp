/*
 * Turns two snapshots of a custom layer into one step of per-precinct group changes, and keeps
 * those steps on an undo stack and a redo stack. diff maps each snapshot to precinct owners
 * through ownersOf and compares only the precincts it is given. record pushes a non-empty step.
 * undo and redo move the newest step from one stack to the other and return the placements that
 * the caller must apply to the layer itself, since the history never touches a layer.
 */
#include "modules/elections/custom_layers/assignment_history.h"

#include <QSet>

namespace ballotra {

QHash<qint64, qint64> AssignmentHistory::ownersOf(const CustomLayer &layer) {
    QHash<qint64, qint64> owners;
    for (const GroupCell &group : layer.groups) {
        for (const qint64 precinct : group.precinctIds) {
            // A precinct listed in several groups ends up with the id of the last of those groups,
            // because insert overwrites the earlier entry.
            owners.insert(precinct, group.id);
        }
    }
    return owners;
}

AssignmentHistory::Step AssignmentHistory::diff(const CustomLayer &before, const CustomLayer &after,
                                                std::span<const qint64> precincts) {
    const QHash<qint64, qint64> was = ownersOf(before);
    const QHash<qint64, qint64> is = ownersOf(after);
    const auto ownerIn = [](const QHash<qint64, qint64> &owners, qint64 precinct) -> std::optional<qint64> {
        const auto it = owners.constFind(precinct);
        return it == owners.cend() ? std::nullopt : std::optional<qint64>(*it);
    };
    Step step;
    QSet<qint64> seen;
    for (const qint64 precinct : precincts) {
        // A precinct that appears twice in the input is compared only once, so a step never holds
        // two changes for the same precinct.
        if (seen.contains(precinct)) {
            continue;
        }
        seen.insert(precinct);
        Change change{precinct, ownerIn(was, precinct), ownerIn(is, precinct)};
        // Precincts whose group did not change are dropped, including ones in no group both before
        // and after. An edit that changed nothing therefore gives an empty step, which record
        // ignores.
        if (change.before != change.after) {
            step.push_back(change);
        }
    }
    return step;
}

void AssignmentHistory::record(Step step) {
    if (step.empty()) {
        return;
    }
    undo_.push_back(std::move(step));
    // Trims the oldest step once the stack reaches kMaxSteps + 1 entries. For example, the 201st
    // recorded step pushes out the first one.
    if (undo_.size() > kMaxSteps) {
        undo_.erase(undo_.begin());
    }
    // A new step starts a new line of edits, so steps undone earlier can no longer be redone.
    redo_.clear();
}

std::optional<AssignmentHistory::Placement> AssignmentHistory::undo() {
    if (undo_.empty()) {
        return std::nullopt;
    }
    Step step = std::move(undo_.back());
    undo_.pop_back();
    Placement placement;
    for (const Change &change : step) {
        // Each precinct goes back to its group before the edit. A nullopt here means it leaves
        // every group.
        placement.emplace_back(change.precinct, change.before);
    }
    redo_.push_back(std::move(step));
    return placement;
}

std::optional<AssignmentHistory::Placement> AssignmentHistory::redo() {
    if (redo_.empty()) {
        return std::nullopt;
    }
    Step step = std::move(redo_.back());
    redo_.pop_back();
    Placement placement;
    for (const Change &change : step) {
        // Redo reapplies the group after the edit, which mirrors undo.
        placement.emplace_back(change.precinct, change.after);
    }
    undo_.push_back(std::move(step));
    return placement;
}

void AssignmentHistory::clear() {
    undo_.clear();
    redo_.clear();
}

} // namespace ballotra
