#pragma once
// The scripted series of assignments that the crash test's child applies and the test replays
// in memory: step k moves (or removes) a run of precinct ids of one of five groups.

#include "repositories/custom_layer_repository.h"

#include <QHash>

#include <vector>

namespace ballotra::test {

inline constexpr int kScriptGroups = 5;
inline const QString kScriptElection = QStringLiteral("Crash 2020");
inline const QString kScriptDb = QStringLiteral("PA.db");

struct ScriptStep {
    bool assign = true;
    int group = 0;
    std::vector<qint64> ids;
};

inline ScriptStep scriptStep(qint64 k) {
    ScriptStep step;
    step.assign = k % 4 != 3;
    step.group = static_cast<int>((k * 7) % kScriptGroups);
    const qint64 start = (k * 131) % 2000;
    const qint64 length = 1 + (k * 389) % 1100; // up to three runs of 400
    for (qint64 id = start; id < start + length; ++id) {
        step.ids.push_back(id);
    }
    return step;
}

inline qint64 scriptLayerId(CustomLayerRepository &repository) {
    const QList<CustomLayer> layers = repository.loadLayers(kScriptElection, kScriptDb);
    return layers.isEmpty() ? 0 : layers.first().id;
}

// The script's layer and its five groups, created when missing (a killed first run may have
// left only some of them). Returns the group ids in order.
inline std::vector<qint64> ensureScriptLayer(CustomLayerRepository &repository) {
    QList<CustomLayer> layers = repository.loadLayers(kScriptElection, kScriptDb);
    if (layers.isEmpty()) {
        repository.insertLayer(kScriptElection, kScriptDb, QStringLiteral("Crash layer"), 1);
        layers = repository.loadLayers(kScriptElection, kScriptDb);
    }
    for (qsizetype i = layers.first().groups.size(); i < kScriptGroups; ++i) {
        repository.insertGroup(layers.first().id, QStringLiteral("G-%1").arg(i + 1), 0xFF000000u + static_cast<QRgb>(i), i);
    }
    layers = repository.loadLayers(kScriptElection, kScriptDb);
    std::vector<qint64> ids;
    for (const GroupCell &group : layers.first().groups) {
        ids.push_back(group.id);
    }
    return ids;
}

// Applies step k to a model of precinct id → group index.
inline void applyScriptStep(QHash<qint64, int> &owner, qint64 k) {
    const ScriptStep step = scriptStep(k);
    for (const qint64 id : step.ids) {
        if (step.assign) {
            owner[id] = step.group;
        } else if (owner.value(id, -1) == step.group) {
            owner.remove(id);
        }
    }
}

} // namespace ballotra::test
