// The cells of the active custom layer: one region per group cell, with its merged outline,
// and the two questions the custom layer editor asks (which precincts a region stands for,
// what a group is made of).

#include "providers/map_data_store.h"

#include "core/geometry/region_outline.h"
#include "providers/custom_layer_store.h"

#include <QCoroFuture>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>
#include <vector>

namespace ballotra {

// Builds one group's merged outline by toggling member precincts' fill paths into an edge set.
// With a previous build, its edges are copied and only the precincts in exactly one of the two
// sets are toggled. For example, previous {1,2,3} and now {2,3,4} toggles only 1 and 4; without a
// previous build every member is toggled.
MapDataStore::GroupBuild MapDataStore::buildGroupCell(const GroupCell &group, const RenderableCellMap &precincts,
                                                      const GroupCellCacheEntry *previous) {
    // The previous edges are dereferenced into a new object, so the edges held by the cache entry
    // are never modified by this build.
    auto edges = std::make_shared<geometry::OutlineEdges>(previous && previous->edges ? *previous->edges
                                                                                      : geometry::OutlineEdges());
    // Ids missing from the current precinct map are skipped, so a group may still list precincts
    // the loaded map no longer has.
    const auto toggle = [&](qint64 id) {
        if (const RenderableCell *cell = precincts.find(id)) {
            edges->toggle(cell->fillPath);
        }
    };
    if (previous && previous->edges) {
        for (const qint64 id : previous->precinctIds) {
            if (!group.precinctIds.contains(id)) {
                toggle(id);
            }
        }
        for (const qint64 id : group.precinctIds) {
            if (!previous->precinctIds.contains(id)) {
                toggle(id);
            }
        }
    } else {
        for (const qint64 id : group.precinctIds) {
            toggle(id);
        }
    }
    // Bounds are taken over every member found, not only the changed ones; if none is found, the
    // cell gets a zero rectangle.
    std::optional<QRectF> bounds;
    for (const qint64 id : group.precinctIds) {
        if (const RenderableCell *cell = precincts.find(id)) {
            bounds = bounds ? bounds->united(cell->bounds) : cell->bounds;
        }
    }
    QPainterPath outline = edges->path();
    if (!outline.isEmpty()) {
        // (Setting a rule on an empty path would give it an element: the empty outline stays empty.)
        outline.setFillRule(Qt::OddEvenFill);
    }
    GroupBuild built;
    built.cell.cell.id = group.id;
    built.cell.cell.name = group.title;
    built.cell.cell.layer = LayerType::custom;
    // The fill path is copied before the outline is moved into the outline path, so both end up
    // holding the same path.
    built.cell.fillPath = outline;
    built.cell.outlinePath = std::move(outline);
    built.cell.bounds = bounds.value_or(QRectF(0, 0, 0, 0));
    built.edges = std::move(edges);
    return built;
}

void MapDataStore::rebuildCustomCells() {
    // Started in a statement of its own; it runs until its first wait and continues from the
    // event loop.
    QCoro::Task<> rebuild = runCustomRebuild();
    // The task object is discarded; the rebuild goes on from the event loop without anyone
    // awaiting it.
    Q_UNUSED(rebuild);
}

// Each call takes a new generation number. A rebuild that finds a newer generation after one of
// its waits stops, so only the latest one publishes.
QCoro::Task<> MapDataStore::runCustomRebuild() {
    const qint64 generation = ++customRebuildGeneration_;
    const std::optional<CustomLayer> layer = reactive::untracked([&] { return customLayers_.activeLayer().get(); });
    const qint64 version = dataVersion_.peek();
    const RenderableCellMap precincts = cellsByLayer_.peek().value(LayerType::precinct);
    // Cached cells were built from an earlier map's precinct paths, so a new data version drops
    // them all before anything is reused.
    if (version != groupCellCacheVersion_) {
        groupCellCache_.clear();
        groupCellCacheVersion_ = version;
    }

    // This rebuild owns the progress from here; an overtaken one leaves it alone.
    customRebuildProgress_.set(std::nullopt);
    // With no active layer or no precincts, everything custom is emptied. When the cells and the
    // membership map are already empty, nothing is set, so the version is not bumped again.
    if (!layer || precincts.empty()) {
        groupCellCache_.clear();
        if (customCells_.peek().empty() && precinctsByGroup_.peek().empty()) {
            co_return;
        }
        reactive::batch([&] {
            customCells_.set({});
            customCellsById_.set({});
            precinctsByGroup_.set({});
            customCellColors_.set({});
            precinctToCustomCell_.set({});
            customVersion_.set(customVersion_.peek() + 1);
            customComparisonCache_.clear();
            // The custom entry is replaced only if one exists, and only then is the comparison
            // version bumped.
            if (comparisonVotesByLayer_.peek().contains(LayerType::custom)) {
                QMap<LayerType, RegionVotesMap> layers = comparisonVotesByLayer_.peek();
                layers.insert(LayerType::custom, RegionVotesMap());
                comparisonVotesByLayer_.set(std::move(layers));
                comparisonVersion_.set(comparisonVersion_.peek() + 1);
            }
        });
        co_return;
    }

    // Groups whose set object changed are built on the worker pool, one task each, from their
    // previous build where there is one; a group that was only renamed keeps its cell.
    std::vector<std::pair<qint64, QFuture<GroupBuild>>> building;
    for (const GroupCell &group : layer->groups) {
        const auto cached = groupCellCache_.find(group.id);
        // Comparing set identity instead of contents makes an unchanged group cost nothing. Only
        // the name is patched into the cached cell when the title alone differs.
        if (cached != groupCellCache_.end() && cached->precinctIds.identity() == group.precinctIds.identity()) {
            if (cached->title != group.title) {
                cached->cell.cell.name = group.title;
                cached->title = group.title;
            }
            continue;
        }
        std::optional<GroupCellCacheEntry> previous;
        if (cached != groupCellCache_.end()) {
            // The worker gets its own copy of the entry, so inserts and erases on the cache from
            // this thread cannot reach it.
            previous = *cached;
        }
        // The group and the precinct map are captured by value, because the worker may still be
        // running after this frame waits.
        building.emplace_back(group.id, QtConcurrent::run(&workers_, [group, precincts, previous = std::move(previous)] {
                                  return buildGroupCell(group, precincts, previous ? &*previous : nullptr);
                              }));
    }
    if (!building.empty()) {
        QPointer<MapDataStore> self(this);
        // Each group that finishes adds 1/total. With 4 groups, the progress goes 0.25, 0.5, 0.75,
        // 1.0 in whatever order they end.
        const double total = static_cast<double>(building.size());
        customRebuildProgress_.set(0.0);
        // Groups finish in any order: each one done moves the progress, while this rebuild is
        // the latest (the watchers go with the rebuild's end, or with the store).
        auto done = std::make_shared<int>(0);
        std::vector<QFutureWatcher<GroupBuild> *> watchers;
        for (auto &[id, future] : building) {
            // The watchers are parented to the store, so they are freed with it if the store ends
            // before the rebuild does.
            auto *watcher = new QFutureWatcher<GroupBuild>(this);
            connect(watcher, &QFutureWatcherBase::finished, this, [this, generation, done, total] {
                ++*done;
                if (generation == customRebuildGeneration_ && customRebuildProgress_.peek() &&
                    *done / total > *customRebuildProgress_.peek()) {
                    customRebuildProgress_.set(std::min(1.0, *done / total));
                }
            });
            watcher->setFuture(future);
            watchers.push_back(watcher);
        }
        const auto dropWatchers = [&watchers] {
            for (QFutureWatcher<GroupBuild> *watcher : watchers) {
                watcher->disconnect();
                watcher->deleteLater();
            }
        };
        // The futures are awaited in vector order. One that finished early returns at once, so the
        // loop ends after the slowest task.
        for (auto &[id, future] : building) {
            QFuture<GroupBuild> pending = future;
            co_await pending;
            if (!self) {
                co_return; // the store's end took its watchers with it
            }
            if (generation != customRebuildGeneration_) {
                dropWatchers();
                co_return; // a newer rebuild took over
            }
        }
        dropWatchers();
        // Builds made from the old precinct paths are dropped rather than cached; the dataVersion_
        // check at the next rebuild clears the cache anyway.
        if (version != dataVersion_.peek()) {
            customRebuildProgress_.set(std::nullopt);
            co_return; // the map changed meanwhile; the rebuild that change scheduled follows
        }
        for (auto &[id, future] : building) {
            const GroupCell *group = layer->groupById(id);
            GroupBuild built = future.result();
            groupCellCache_.insert(id, GroupCellCacheEntry{std::move(built.cell), group->precinctIds, group->title,
                                                           std::move(built.edges)});
            ++groupCellsBuilt_;
        }
    }

    std::vector<RenderableCell> cells;
    cells.reserve(static_cast<std::size_t>(layer->groups.size()));
    RegionPrecinctMap byGroup;
    QHash<qint64, QColor> colors;
    QHash<qint64, qint64> precinctToGroup;
    QSet<qint64> live;
    // Every group now has a cache entry, either reused or just built, so the cells follow the
    // layer's group order. A precinct listed in two groups maps to the later one.
    for (const GroupCell &group : layer->groups) {
        live.insert(group.id);
        colors.insert(group.id, QColor::fromRgba(group.color));
        byGroup.set(group.id, group.precinctIds.ids());
        for (const qint64 id : group.precinctIds) {
            precinctToGroup.insert(id, group.id);
        }
        cells.push_back(groupCellCache_.value(group.id).cell);
    }
    // Groups removed from the layer lose their entries here; otherwise a stale entry could be
    // reused if an id came back.
    for (auto it = groupCellCache_.begin(); it != groupCellCache_.end();) {
        it = live.contains(it.key()) ? std::next(it) : groupCellCache_.erase(it);
    }
    const RenderableCellList list(std::move(cells));
    // Progress is shown as complete only when this rebuild built something; the batch below then
    // clears it together with the new cells.
    if (customRebuildProgress_.peek()) {
        customRebuildProgress_.set(1.0);
    }
    reactive::batch([&] {
        customRebuildProgress_.set(std::nullopt);
        customCells_.set(list);
        customCellsById_.set(RenderableCellMap(list));
        precinctsByGroup_.set(std::move(byGroup));
        customCellColors_.set(std::move(colors));
        precinctToCustomCell_.set(std::move(precinctToGroup));
        customVersion_.set(customVersion_.peek() + 1);
        // The compared votes of the groups go with the cells, so no reader sees the new
        // groups with the old groups' comparison.
        if (comparisonPlacedVotes_) {
            QMap<LayerType, RegionVotesMap> layers = comparisonVotesByLayer_.peek();
            // Only the currently listed groups are summed, from the same layer snapshot as the
            // cells.
            layers.insert(LayerType::custom,
                          RegionVotesMap(customComparisonSums(std::span<const GroupCell>(
                              layer->groups.constData(), static_cast<std::size_t>(layer->groups.size())))));
            comparisonVotesByLayer_.set(std::move(layers));
            comparisonVersion_.set(comparisonVersion_.peek() + 1);
        }
    });
}

// Reports which counties and districts lie wholly inside the set and how many precincts no such
// region accounts for. For example, with {1,2,3,4}, county A = {1,2} and county B = {3,5}, A is
// whole and B is not, leaving 2 remaining.
GroupComposition MapDataStore::compositionOf(const PrecinctIdSet &precinctIds) const {
    GroupComposition composition;
    if (precinctIds.empty()) {
        return composition;
    }
    QSet<qint64> covered;
    const CellsByLayer &layers = cellsByLayer_.get();
    const auto wholeRegions = [&](const RegionPrecinctMap &regions, LayerType layer) {
        QList<GeoCell> whole;
        const RenderableCellMap cells = layers.value(layer);
        for (const auto &[regionId, list] : regions) {
            // An empty member list is skipped, since all_of over nothing is true and would count
            // every empty region as whole.
            if (list.empty() ||
                !std::all_of(list.begin(), list.end(), [&](qint64 id) { return precinctIds.contains(id); })) {
                continue;
            }
            // A region without a cell in its layer is not listed, and its precincts are not
            // counted as covered.
            if (const RenderableCell *cell = cells.find(regionId)) {
                whole.append(cell->cell);
                // Covered is a set, so a precinct in both a whole county and a whole district is
                // subtracted only once.
                covered.unite(QSet<qint64>(list.begin(), list.end()));
            }
        }
        std::sort(whole.begin(), whole.end(), [](const GeoCell &a, const GeoCell &b) { return a.name < b.name; });
        return whole;
    };
    composition.wholeCounties = wholeRegions(countyPrecinctIds_.get(), LayerType::county);
    composition.wholeDistricts = wholeRegions(districtPrecinctIds_.get(), LayerType::congressionalDistrict);
    composition.totalPrecincts = static_cast<qint64>(precinctIds.size());
    composition.remainingPrecincts = static_cast<qint64>(
        std::count_if(precinctIds.begin(), precinctIds.end(), [&](qint64 id) { return !covered.contains(id); }));
    return composition;
}

// Returns the precinct ids a region of the given layer stands for, or an empty list when the
// region is unknown.
std::vector<qint64> MapDataStore::precinctIdsOfCell(LayerType layer, qint64 id) const {
    const auto listOf = [&](const RegionPrecinctMap &regions) {
        const std::vector<qint64> *list = regions.find(id);
        return list ? *list : std::vector<qint64>();
    };
    switch (layer) {
    // For the state layer the id is ignored: the result is every precinct that has a vote summary.
    case LayerType::state: {
        std::vector<qint64> ids;
        for (const auto &entry : voteSummaries_.get()) {
            ids.push_back(entry.first);
        }
        return ids;
    }
    case LayerType::county:
        return listOf(countyPrecinctIds_.get());
    case LayerType::congressionalDistrict:
        return listOf(districtPrecinctIds_.get());
    case LayerType::precinct: {
        const RenderableCellMap precincts = cellsByLayer_.get().value(LayerType::precinct);
        return precincts.contains(id) ? std::vector<qint64>{id} : std::vector<qint64>();
    }
    case LayerType::custom:
        return listOf(precinctsByGroup_.get());
    }
    // Reached only for a layer value outside the cases above.
    return {};
}

} // namespace ballotra
