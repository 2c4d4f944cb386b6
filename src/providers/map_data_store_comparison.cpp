// The comparison with another election: keeping it in step with the picks, loading the
// compared state database, matching its precincts onto the current map by position, summing
// its results into the current regions, and the queries over the result.
//
// A load reads on `comparisonReader_` (the second half of the precincts on `workers_`, through a
// connection of its own), decodes on `workers_` and matches and sums on
// `workers_`; the UI thread opens the connection, chooses the contest and publishes. After
// every wait the load checks that its key and request are still the current ones and stops,
// changing nothing, when they are not.

#include "core/database/database_helper.h"
#include "core/geometry/banded_path.h"
#include "core/geometry/geometry_parser.h"
#include "core/geometry/spatial_index.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "providers/worker_await.h"

#include <QDebug>
#include <QEventLoop>
#include <QPointer>

#include <exception>

namespace ballotra {

namespace {

const QString kPresident = QStringLiteral("President");
const QString kUsHouse = QStringLiteral("US House");

// "<election>/<file>/<label, or @office>/<excluded label>".
QString comparisonKeyFor(const QString &election, const QString &file, const std::optional<QString> &requestedLabel,
                         const std::optional<QString> &office, const std::optional<ElectionContest> &excluded) {
    const QString contestPart = requestedLabel ? *requestedLabel : QStringLiteral("@") + office.value_or(QString());
    return election + QLatin1Char('/') + file + QLatin1Char('/') + contestPart + QLatin1Char('/') +
           (excluded ? excluded->label() : QString());
}

struct ComparedContests {
    bool hasElectionsTable = false;
    std::vector<ElectionContest> contests;
};

struct ComparedContestRows {
    std::vector<Party> parties;
    std::vector<Candidate> candidates;
};

// What a load computes off the UI thread from the compared results before placing them.
struct ComparisonResult {
    std::shared_ptr<const InsertionOrderedMap<qint64, RegionPartyVotes>> votes;
    std::vector<BaselinePoint> points;
    ComparisonStateTotals totals;
};

// One half of the compared precincts decoded with `projection`, the cells without area left
// out; none when it cannot be read.
std::optional<std::vector<RenderableCell>> decodePrecinctHalf(DbConnection &connection, int half,
                                                              const geometry::MapProjection &projection) {
    try {
        std::vector<RenderableCell> cells;
        ElectionRepository::visitPrecinctHalf(
            connection, half, [&cells, &projection](GeoCell &&cell, std::optional<QByteArrayView> boundary) {
                if (!boundary) {
                    return;
                }
                geometry::GeoPathData paths = geometry::GeometryParser::parseWkbToPaths(*boundary, projection);
                RenderableCell renderable{std::move(cell), std::move(paths.fillPath), std::move(paths.outlinePath),
                                          paths.bounds, std::nullopt};
                if (renderable.hasArea()) {
                    cells.push_back(std::move(renderable));
                }
            });
        return cells;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QPointF centreOf(const RenderableCell &cell, const geometry::MapProjection &projection) {
    if (cell.cell.centerLon && cell.cell.centerLat) {
        return projection.project(*cell.cell.centerLon, *cell.cell.centerLat);
    }
    return cell.bounds.center();
}

} // namespace

// --- Keeping in step ---------------------------------------------------------------------------

void MapDataStore::syncComparison(const std::optional<QString> &comparisonElection,
                                  const std::optional<QString> &comparisonContestLabel,
                                  const std::optional<ElectionContest> &currentContest,
                                  const std::optional<QString> &currentElection, bool inComparisonMode,
                                  const std::optional<QString> &stateCode, bool force) {
    std::optional<QString> file;
    if (inComparisonMode && comparisonElection && stateCode) {
        file = elections_.dbNameFor(*comparisonElection, *stateCode);
    }
    if (!file || file->isEmpty()) {
        if (comparisonKey_) {
            comparisonKey_.reset();
            ++comparisonRequest_;
            // Nothing is being compared, so nothing is loading either.
            reactive::batch([&] {
                comparisonLoading_.set(false);
                clearComparisonData();
            });
        }
        return;
    }
    const std::optional<ElectionContest> excluded =
        comparisonElection == currentElection ? currentContest : std::nullopt;
    const std::optional<QString> office = currentContest ? std::optional<QString>(currentContest->office) : std::nullopt;
    const QString key = comparisonKeyFor(*comparisonElection, *file, comparisonContestLabel, office, excluded);
    if (key == comparisonKey_ && !force) {
        return;
    }
    comparisonKey_ = key;
    const qint64 request = ++comparisonRequest_;
    const QString dbPath = *comparisonElection + QLatin1Char('/') + *file;
    reactive::batch([&] {
        if (dbPath != comparisonDbPath_) {
            comparisonDbPath_ = dbPath;
            comparisonContests_.set({});
        }
        comparisonContest_.set(std::nullopt);
        comparisonParties_.set({});
        comparisonStateTotals_.set(std::nullopt);
        comparisonLoading_.set(true);
    });
    if (isBusy_) {
        // The map is being replaced: the resync at the end of the load or switch starts the
        // comparison for the new map.
        return;
    }
    loadComparison(*comparisonElection, *file, key, excluded, office, comparisonContestLabel, request);
}

bool MapDataStore::comparisonCurrent(const QString &key, qint64 request) const {
    return comparisonKey_ == key && comparisonRequest_ == request;
}

void MapDataStore::endComparisonLoad(const QString &key, qint64 request) {
    if (comparisonCurrent(key, request)) {
        comparisonLoading_.set(false);
    }
}

// --- Loading ------------------------------------------------------------------------------------

QCoro::Task<> MapDataStore::loadComparison(QString election, QString file, QString key,
                                           std::optional<ElectionContest> excluded, std::optional<QString> office,
                                           std::optional<QString> requestedLabel, qint64 request) {
    QPointer<MapDataStore> self(this);
    const auto stale = [&] { return !self || !comparisonCurrent(key, request); };
    comparisonLoading_.set(true);

    // The map the results are placed on; a new map starts a new request.
    const geometry::MapProjection projection = projection_;
    const RenderableCellList counties = countyCells_.peek();
    const RenderableCellList districts = districtCells_.peek();
    const RenderableCellList precincts = precinctCells_.peek();
    const RenderableCellList custom = customCells_.peek();

    try {
        const DbConnectionPtr db = databases_.getComparisonStateDb(election, file);
        if (!db) {
            qDebug().noquote() << QStringLiteral("Comparison DB ") + file + QStringLiteral(" not found in ") + election;
            clearComparisonData();
            endComparisonLoad(key, request);
            co_return;
        }

        QCoro::Task<ComparedContests> contestReading = worker::runOnPool(comparisonReader_, [db] {
            ComparedContests rows;
            rows.hasElectionsTable = ElectionRepository::hasElectionsTable(*db);
            if (rows.hasElectionsTable) {
                rows.contests = ElectionRepository::loadElections(*db);
            }
            return rows;
        });
        const ComparedContests contestRows = co_await contestReading;
        if (stale()) {
            co_return;
        }
        const QList<ElectionContest> contests =
            contestRows.hasElectionsTable
                ? QList<ElectionContest>(contestRows.contests.cbegin(), contestRows.contests.cend())
                : QList<ElectionContest>{ElectionContest{0, kPresident, false}};
        const std::optional<ElectionContest> contest =
            resolveComparisonContest(contests, excluded, office, requestedLabel);
        if (!contest) {
            qDebug().noquote() << QStringLiteral("Comparison DB ") + file + QStringLiteral(" in ") + election +
                                      QStringLiteral(" holds no other contest");
            clearComparisonData();
            endComparisonLoad(key, request);
            co_return;
        }
        comparisonContests_.set(contests);
        if (contest->label() != requestedLabel) {
            // The load goes on under the key of the contest it chose; the reaction that the
            // label write runs finds that key unchanged.
            key = comparisonKeyFor(election, file, contest->label(), office, excluded);
            comparisonKey_ = key;
            mapState_.setComparisonContestLabel(contest->label());
            if (stale()) {
                co_return;
            }
        }

        // Parties and candidates: from the database, or from the election's description for
        // a database without contests.
        std::vector<Party> parties;
        std::vector<Candidate> candidates;
        if (contestRows.hasElectionsTable) {
            QCoro::Task<ComparedContestRows> partyReading =
                worker::runOnPool(comparisonReader_, [db, chosen = *contest] {
                    return ComparedContestRows{ElectionRepository::loadParties(*db, chosen.id),
                                               ElectionRepository::loadCandidates(*db, chosen.id, chosen.office)};
                });
            ComparedContestRows rows = co_await partyReading;
            if (stale()) {
                co_return;
            }
            parties = std::move(rows.parties);
            candidates = std::move(rows.candidates);
        } else {
            const QMap<QString, RemoteElectionItem> &metas = elections_.electionMeta().peek();
            const auto meta = metas.constFind(election);
            if (meta != metas.cend()) {
                parties.assign(meta->parties.cbegin(), meta->parties.cend());
                candidates.assign(meta->candidates.cbegin(), meta->candidates.cend());
            }
        }
        PartiesById partiesById;
        QHash<QString, Party> partiesByName;
        QSet<QString> partyNames;
        for (const Party &party : parties) {
            partiesById.set(party.id, party);
            partiesByName.insert(party.name, party);
            partyNames.insert(party.name);
        }
        QHash<QString, QString> partyOfCandidate;
        QHash<QString, QString> nameOfCandidate;
        QHash<QString, QString> partyIdOfCandidate;
        QList<Candidate> candidateList;
        for (const Candidate &candidate : candidates) {
            QString name = candidate.name;
            if (candidate.district && !candidate.district->isEmpty()) {
                name += QStringLiteral(" (District ") + *candidate.district + QLatin1Char(')');
            }
            nameOfCandidate.insert(candidate.id, name);
            if (candidate.partyId) {
                partyIdOfCandidate.insert(candidate.id, *candidate.partyId);
                if (const Party *party = partiesById.find(*candidate.partyId)) {
                    partyOfCandidate.insert(candidate.id, party->name);
                }
            }
            candidateList.append(candidate);
        }
        reactive::batch([&] {
            comparisonContest_.set(contest);
            comparisonParties_.set(partyNames);
        });

        // The projection is the current map's, so each half of the compared precincts is
        // decoded as its rows are read, straight from SQLite's buffers, on two connections side
        // by side; the results are read on a third. A half that cannot be read leaves the
        // comparison without boundaries, as one failed read does.
        const std::optional<qint64> contestId =
            contestRows.hasElectionsTable ? std::optional<qint64>(contest->id) : std::nullopt;
        QCoro::Task<std::optional<std::vector<RenderableCell>>> firstHalfDecoding =
            worker::runOnPool(comparisonReader_, [db, projection] { return decodePrecinctHalf(*db, 0, projection); });
        QCoro::Task<std::optional<std::vector<RenderableCell>>> secondHalfDecoding =
            worker::runOnPool(workers_, [path = db->path(), projection]() -> std::optional<std::vector<RenderableCell>> {
                try {
                    return decodePrecinctHalf(*DbConnection::open(path), 1, projection);
                } catch (const std::exception &) {
                    return std::nullopt;
                }
            });
        // The votes by precinct and the totals need no boundary: they are made with the read.
        const bool isHouse = contest->office == kUsHouse;
        QCoro::Task<ComparisonResult> voteReading = worker::runOnPool(
            workers_, [path = db->path(), contestId, partyOfCandidate, nameOfCandidate, partyIdOfCandidate, candidateList,
                       partiesById, partiesByName, isHouse] {
                PrecinctVoteMap voteMap;
                try {
                    voteMap = ElectionRepository::loadPrecinctVoteMap(*DbConnection::open(path), contestId);
                } catch (const std::exception &) {
                    // No connection: no results to compare, as with an unreadable table.
                }
                ComparisonResult result;
                result.votes = std::make_shared<const InsertionOrderedMap<qint64, RegionPartyVotes>>(
                    votesByPrecinctId(voteMap, partyOfCandidate, nameOfCandidate));
                std::vector<RegionPartyVotes> all;
                all.reserve(result.votes->size());
                for (const auto &[id, record] : *result.votes) {
                    all.push_back(record);
                }
                result.totals.votes = sumRegionVotes(all);
                if (isHouse) {
                    result.totals.seats =
                        HouseSeatSummary::compute(partyIdOfCandidate, candidateTotals(voteMap), candidateList, partiesById);
                }
                result.totals.partiesByName = partiesByName;
                return result;
            });
        std::optional<std::vector<RenderableCell>> firstHalf = co_await firstHalfDecoding;
        std::optional<std::vector<RenderableCell>> secondHalf = co_await secondHalfDecoding;
        ComparisonResult result = co_await voteReading;
        if (stale()) {
            co_return;
        }
        std::vector<RenderableCell> decoded;
        if (firstHalf && secondHalf) {
            decoded = std::move(*firstHalf);
            decoded.reserve(decoded.size() + secondHalf->size());
            std::move(secondHalf->begin(), secondHalf->end(), std::back_inserter(decoded));
        }

        // The votes, the points and the totals first; then the regions are summed and the
        // precincts matched side by side on the workers.
        auto compared = std::make_shared<const RenderableCellList>(std::move(decoded));
        QCoro::Task<std::vector<BaselinePoint>> placing =
            worker::runOnPool(workers_, [compared, votes = result.votes, projection] {
                std::vector<BaselinePoint> points;
                for (const RenderableCell &cell : *compared) {
                    if (const RegionPartyVotes *found = votes->find(cell.cell.id)) {
                        points.push_back(BaselinePoint{centreOf(cell, projection), *found});
                    }
                }
                return points;
            });
        result.points = co_await placing;
        if (stale()) {
            co_return;
        }
        struct RegionSums {
            QHash<qint64, RegionPartyVotes> counties, districts, custom;
        };
        struct PrecinctMatch {
            QHash<qint64, RegionPartyVotes> precincts;
            int unmatched = 0;
        };
        const auto points = std::make_shared<const std::vector<BaselinePoint>>(std::move(result.points));
        QCoro::Task<RegionSums> summing = worker::runOnPool(workers_, [points, counties, districts, custom] {
            return RegionSums{aggregateBaselineInto(counties, *points), aggregateBaselineInto(districts, *points),
                              aggregateBaselineInto(custom, *points)};
        });
        QCoro::Task<PrecinctMatch> matching =
            worker::runOnPool(workers_, [precincts, projection, compared, votes = result.votes] {
                PrecinctMatch match;
                match.precincts =
                    matchPrecinctsToComparison(precincts, projection, *compared, *votes, &match.unmatched);
                return match;
            });
        RegionSums sums = co_await summing;
        PrecinctMatch match = co_await matching;
        // The compared cells and their votes are not kept: freed on a worker, not here.
        worker::releaseOnPool(workers_, std::move(compared));
        worker::releaseOnPool(workers_, std::move(result.votes));
        if (stale()) {
            co_return;
        }
        if (match.unmatched > 0) {
            qDebug().noquote() << QStringLiteral("Comparison: %1 of %2 precincts have no counterpart in the comparison election")
                                      .arg(match.unmatched)
                                      .arg(precincts.size());
        }
        baselinePoints_ = points;
        reactive::batch([&] {
            comparisonVotesByLayer_.set(QMap<LayerType, RegionVotesMap>{
                {LayerType::county, RegionVotesMap(std::move(sums.counties))},
                {LayerType::congressionalDistrict, RegionVotesMap(std::move(sums.districts))},
                {LayerType::custom, RegionVotesMap(std::move(sums.custom))}});
            comparisonPrecinctVotes_.set(RegionVotesMap(std::move(match.precincts)));
            comparisonStateTotals_.set(std::move(result.totals));
            comparisonVersion_.set(comparisonVersion_.peek() + 1);
            comparisonLoading_.set(false);
        });
        if (!(customCells_.peek() == custom)) {
            refreshCustomComparison();
        }
    } catch (const std::exception &error) {
        if (!self) {
            co_return;
        }
        qDebug().noquote() << QStringLiteral("Error loading comparison ") + election + QLatin1Char('/') + file +
                                  QStringLiteral(": ") + QString::fromUtf8(error.what());
        if (comparisonCurrent(key, request)) {
            clearComparisonData();
            comparisonLoading_.set(false);
        }
    }
}

void MapDataStore::clearComparisonData() {
    comparisonDbPath_.reset();
    baselinePoints_.reset();
    reactive::batch([&] {
        comparisonContests_.set({});
        comparisonContest_.set(std::nullopt);
        comparisonParties_.set({});
        comparisonStateTotals_.set(std::nullopt);
        comparisonVotesByLayer_.set({});
        comparisonPrecinctVotes_.set({});
        comparisonVersion_.set(comparisonVersion_.peek() + 1);
    });
}

void MapDataStore::refreshCustomComparison() { recomputeCustomComparison(); }

QCoro::Task<> MapDataStore::recomputeCustomComparison() {
    QPointer<MapDataStore> self(this);
    if (!baselinePoints_) {
        co_return;
    }
    const RenderableCellList custom = customCells_.peek();
    const std::shared_ptr<const std::vector<BaselinePoint>> points = baselinePoints_;
    QCoro::Task<QHash<qint64, RegionPartyVotes>> summing =
        worker::runOnPool(workers_, [custom, points] { return aggregateBaselineInto(custom, *points); });
    QHash<qint64, RegionPartyVotes> sums = co_await summing;
    // Dropped when the cells or the baseline changed meanwhile; the newer call publishes.
    if (!self || !(customCells_.peek() == custom) || baselinePoints_ != points) {
        co_return;
    }
    QMap<LayerType, RegionVotesMap> layers = comparisonVotesByLayer_.peek();
    layers.insert(LayerType::custom, RegionVotesMap(std::move(sums)));
    reactive::batch([&] {
        comparisonVotesByLayer_.set(std::move(layers));
        comparisonVersion_.set(comparisonVersion_.peek() + 1);
    });
}

ComparisonSelection MapDataStore::resolveComparison() const {
    return ComparisonSelection::resolve(*this, elections_, mapState_);
}

void MapDataStore::waitUntilComparisonIdle() {
    QEventLoop loop;
    reactive::Reaction watch([&] {
        if (!comparisonLoading_.get()) {
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        }
    });
    loop.exec();
}

// --- Contest choice, matching, summing ------------------------------------------------------------

std::optional<ElectionContest> MapDataStore::resolveComparisonContest(const QList<ElectionContest> &contests,
                                                                      const std::optional<ElectionContest> &excluded,
                                                                      const std::optional<QString> &office,
                                                                      const std::optional<QString> &requestedLabel) {
    QList<ElectionContest> candidates;
    for (const ElectionContest &contest : contests) {
        if (!excluded || contest.label() != excluded->label()) {
            candidates.append(contest);
        }
    }
    if (requestedLabel) {
        for (const ElectionContest &contest : candidates) {
            if (contest.label() == *requestedLabel) {
                return contest;
            }
        }
    }
    return pickContest(candidates, office.value_or(kPresident));
}

QHash<qint64, RegionPartyVotes> MapDataStore::aggregateBaselineInto(const RenderableCellList &regions,
                                                                    const std::vector<BaselinePoint> &points) {
    const std::optional<QRectF> bounds = boundsOf(regions);
    if (!bounds || points.empty()) {
        return {};
    }
    const geometry::SpatialIndex index = geometry::SpatialIndex::build(regions, *bounds);
    // Counties and districts have long outlines, and every point of the state is tested
    // against them: those are answered from a band index (the same answers as the path's).
    std::vector<std::optional<geometry::BandedPath>> banded(regions.size());
    for (std::size_t i = 0; i < regions.size(); ++i) {
        if (regions[i].fillPath.elementCount() >= geometry::BandedPath::kWorthIndexing) {
            banded[i].emplace(regions[i].fillPath);
        }
    }
    QHash<qint64, RegionPartyVotes> sums;
    for (const BaselinePoint &point : points) {
        for (const int position : index.candidatesAt(point.position)) {
            const auto i = static_cast<std::size_t>(position);
            if (i >= regions.size() || !geometry::SpatialIndex::containsHalfOpen(regions[i].bounds, point.position)) {
                continue;
            }
            const bool inside =
                banded[i] ? banded[i]->contains(point.position) : regions[i].fillPath.contains(point.position);
            if (inside) {
                sums[regions[i].cell.id].add(point.votes);
                break;
            }
        }
    }
    for (auto it = sums.begin(); it != sums.end();) {
        it = it->total > 0 ? std::next(it) : sums.erase(it);
    }
    return sums;
}

QHash<qint64, RegionPartyVotes>
MapDataStore::matchPrecinctsToComparison(const RenderableCellList &precincts, const geometry::MapProjection &projection,
                                         const RenderableCellList &comparedCells,
                                         const InsertionOrderedMap<qint64, RegionPartyVotes> &votes, int *unmatched) {
    if (unmatched) {
        *unmatched = 0;
    }
    const std::optional<QRectF> bounds = boundsOf(comparedCells);
    if (precincts.empty() || !bounds) {
        return {};
    }
    const geometry::SpatialIndex index = geometry::SpatialIndex::build(comparedCells, *bounds);
    QHash<qint64, RegionPartyVotes> matched;
    int missing = 0;
    for (const RenderableCell &precinct : precincts) {
        const int i = index.hitTest(centreOf(precinct, projection), comparedCells);
        const RegionPartyVotes *found =
            i < 0 ? nullptr : votes.find(comparedCells[static_cast<std::size_t>(i)].cell.id);
        if (found) {
            matched.insert(precinct.cell.id, *found);
        } else {
            ++missing;
        }
    }
    if (unmatched) {
        *unmatched = missing;
    }
    return matched;
}

// --- Queries ------------------------------------------------------------------------------------

const std::vector<BaselinePoint> &MapDataStore::baselinePoints() const {
    static const std::vector<BaselinePoint> none;
    return baselinePoints_ ? *baselinePoints_ : none;
}

std::optional<RegionPartyVotes> MapDataStore::comparisonVotesFor(LayerType layer, qint64 regionId) const {
    const RegionPartyVotes *found = nullptr;
    if (layer == LayerType::precinct) {
        found = comparisonPrecinctVotes_.get().find(regionId);
    } else {
        const QMap<LayerType, RegionVotesMap> &layers = comparisonVotesByLayer_.get();
        const auto it = layers.constFind(layer);
        if (it != layers.cend()) {
            found = it->find(regionId);
        }
    }
    return found ? std::optional<RegionPartyVotes>(*found) : std::nullopt;
}

std::optional<double> MapDataStore::comparisonShareFor(LayerType layer, qint64 regionId, const QString &party) const {
    const RegionPartyVotes *found = nullptr;
    if (layer == LayerType::precinct) {
        found = comparisonPrecinctVotes_.get().find(regionId);
    } else {
        const QMap<LayerType, RegionVotesMap> &layers = comparisonVotesByLayer_.get();
        const auto it = layers.constFind(layer);
        if (it != layers.cend()) {
            found = it->find(regionId);
        }
    }
    return found ? std::optional<double>(found->shareOf(party)) : std::nullopt;
}

double MapDataStore::partyShareIn(const PrecinctVoteSummary &summary, const QString &party) const {
    if (summary.total <= 0) {
        return 0;
    }
    const QStringList *ids = partyCandidateIds_.get().find(party);
    if (!ids || ids->isEmpty()) {
        return 0;
    }
    qint64 votes = 0;
    for (const QString &id : *ids) {
        votes += summary.votes.value(id, 0);
    }
    return static_cast<double>(votes) / static_cast<double>(summary.total);
}

std::optional<ComparisonStateTotals> MapDataStore::comparisonTotalsInView() const {
    const std::optional<ComparisonStateTotals> &totals = comparisonStateTotals_.get();
    if (!totals || !focusPrecincts_.get()) {
        return totals;
    }
    ComparisonStateTotals focused;
    const std::optional<qint64> district = mapState_.focusDistrictId().get();
    if (district) {
        if (const std::optional<RegionPartyVotes> votes = comparisonVotesFor(LayerType::congressionalDistrict, *district)) {
            focused.votes = *votes;
        }
    }
    focused.partiesByName = totals->partiesByName;
    return focused;
}

} // namespace ballotra
