#pragma once
// The undo and redo stacks of the custom layer editor: which group each precinct touched by
// an edit belonged to before and after it. Only assignments are kept (clicks on the map and
// lasso selections); adding, renaming, recolouring or deleting a group is not undone.
//
// A step records, for every precinct the edit touched, its group before and after (none for
// no group). Undoing a step puts each precinct back in its group before; redoing puts it in
// its group after. Recording a new step empties the redo stack. A step that changed nothing
// is not recorded. At most kMaxSteps steps are kept (the oldest go first).

#include "models/custom_layer.h"

#include <QHash>

#include <optional>
#include <span>
#include <vector>

namespace ballotra {

class AssignmentHistory {
public:
    static constexpr std::size_t kMaxSteps = 200;

    struct Change {
        qint64 precinct = 0;
        std::optional<qint64> before;
        std::optional<qint64> after;
        friend bool operator==(const Change &, const Change &) = default;
    };
    using Step = std::vector<Change>;
    // A precinct and the group it should go to (none: out of every group).
    using Placement = std::vector<std::pair<qint64, std::optional<qint64>>>;

    // The group of each precinct of the layer.
    static QHash<qint64, qint64> ownersOf(const CustomLayer &layer);
    // The changes of `precincts` between two states of a layer.
    static Step diff(const CustomLayer &before, const CustomLayer &after, std::span<const qint64> precincts);

    void record(Step step);
    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    // Where the precincts of the last step go back to, or none when there is nothing to undo.
    std::optional<Placement> undo();
    // Where the precincts of the last undone step go again, or none.
    std::optional<Placement> redo();
    void clear();

private:
    std::vector<Step> undo_;
    std::vector<Step> redo_;
};

} // namespace ballotra
