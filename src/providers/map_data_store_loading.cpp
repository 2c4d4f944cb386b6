// Following the selection: the drain of pending selections, the load of the national and of
// a state view, contest switches, and the worker-thread steps they await.
//
// Every step that waits checks afterwards that the store still exists (QPointer) and that no
// clear happened meanwhile (the clear generation); a load that finds either ends without
// publishing anything more.
//
// A coroutine called for its result is always started in a statement of its own and its task
// awaited by name: g++ 12 destroys the by-value arguments of a coroutine call made inside a
// co_await expression twice.

#include "core/database/database_helper.h"
#include "core/geometry/geometry_parser.h"
#include "core/geometry/national_insets.h"
#include "core/platform/vector_state.h"
#include "models/statewide_vote_summary.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "providers/worker_await.h"
#include "repositories/state_outlines.h"

#include <QCoroFuture>
#include <QDebug>
#include <QFutureWatcher>
#include <QPointer>
#include <QTransform>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <exception>
#include <functional>
#include <iterator>
#include <span>
#include <type_traits>
#include <utility>

namespace ballotra {

namespace {

// Cells decoded per task: small enough to balance two threads, large enough that the
// scheduling cost disappears next to the decoding.
constexpr std::size_t kDecodeChunk = 128;

// The part of a load's progress that decoding the boundaries makes up; the rest (reading the
// results alongside, publishing) completes when the load publishes.
constexpr double kDecodeShare = 0.9;
// A contest switch: reading the contest's candidates and parties, before its results.
constexpr double kSwitchContestShare = 0.1;

const QString kPresident = QStringLiteral("President");

using worker::ResumeFromEventLoop;

// The rows of a state database that a state view needs first.
struct StateRows {
    std::vector<GeoCell> counties;
    std::vector<GeoCell> districts;
    std::vector<GeoCell> precincts;
    bool hasElectionsTable = false;
    std::vector<ElectionContest> contests;
};

// Everything but the second half of the precincts, which a second connection reads meanwhile
// (see readSecondPrecinctHalf).
StateRows readStateRows(DbConnection &connection) {
    std::vector<qint64> countyIds;
    std::vector<qint64> districtIds;
    for (const StateRegionRecord &region : ElectionRepository::getStateRegions(connection)) {
        if (region.regionType == QLatin1String("county")) {
            countyIds.push_back(region.regionId);
        } else if (region.regionType == QLatin1String("congressional_district")) {
            districtIds.push_back(region.regionId);
        }
    }
    StateRows rows;
    rows.counties = ElectionRepository::getCountiesForState(connection, countyIds);
    rows.districts = ElectionRepository::getCongressionalDistrictsForState(connection, districtIds);
    rows.precincts = ElectionRepository::getPrecinctHalf(connection, 0);
    rows.hasElectionsTable = ElectionRepository::hasElectionsTable(connection);
    if (rows.hasElectionsTable) {
        rows.contests = ElectionRepository::loadElections(connection);
    }
    return rows;
}

// The second half of a state's precincts, on a connection of its own to the same file.
std::vector<GeoCell> readSecondPrecinctHalf(const QString &path) {
    const DbConnectionPtr connection = DbConnection::openForOnePass(path);
    return ElectionRepository::getPrecinctHalf(*connection, 1);
}

struct ContestRows {
    std::vector<Candidate> candidates;
    std::vector<Party> parties;
};

ContestRows readContestRows(DbConnection &connection, const ElectionContest &contest) {
    ContestRows rows;
    rows.parties = ElectionRepository::loadParties(connection, contest.id);
    rows.candidates = ElectionRepository::loadCandidates(connection, contest.id, contest.office);
    return rows;
}

VoteSummaryMap summariesOf(const PrecinctVoteMap &votes) {
    VoteSummaryMap summaries;
    for (const auto &[precinct, candidates] : votes) {
        summaries.set(precinct, PrecinctVoteSummary::fromVotes(candidates));
    }
    return summaries;
}

struct ResultRows {
    RegionPrecinctMap countyPrecincts;
    RegionPrecinctMap districtPrecincts;
    VoteSummaryMap summaries;
};

ResultRows readResultRows(DbConnection &connection, std::optional<qint64> contestId) {
    ResultRows rows;
    rows.countyPrecincts = ElectionRepository::getCountyPrecinctMapForState(connection);
    rows.districtPrecincts = ElectionRepository::getCdPrecinctMapForState(connection);
    rows.summaries = summariesOf(ElectionRepository::getPrecinctVoteMapForState(connection, contestId));
    return rows;
}

QString errorText(const std::exception &error) { return QString::fromUtf8(error.what()); }

// Decoded cells, and with them (when asked for) the area inside each one's fill path.
struct DecodedCells {
    std::vector<RenderableCell> cells;
    std::vector<double> areas; // MapDataStore::pathArea of cells[i].fillPath, or empty
};

// Decodes every cell with a boundary on `pool`, in order, in chunks. With `measureAreas`, each
// kept cell's area is measured on the decoding thread, right after its path is built.
// `progress`, when set, is called on `context`'s thread with the share of chunks decoded.
QCoro::Task<DecodedCells> decodeOnPool(QThreadPool &pool, QObject *context, std::shared_ptr<const std::vector<GeoCell>> cells,
                                       geometry::MapProjection projection, bool keepEmpty, bool measureAreas,
                                       std::function<void(double)> progress);

// The area inside each precinct's fill path, by precinct id.
QHash<qint64, double> precinctAreas(const RenderableCellList &precincts);
// How much of each region the precincts of `members` cover, from the precincts' areas by id.
// `regionAreas` holds the regions' own areas in their order; a region past its end is measured.
QHash<qint64, double> coverageFromAreas(const RenderableCellList &regions, std::span<const double> regionAreas,
                                        const QHash<qint64, double> &areas, const RegionPrecinctMap &members);

// The national rows split into the mainland and the inset states, with the row order kept:
// fromInsets[i] tells whether the i-th row that has a boundary is an inset state.
struct NationalSplit {
    std::vector<GeoCell> mainland;
    std::vector<GeoCell> insets;
    std::vector<bool> fromInsets;
};

NationalSplit splitNational(const std::vector<GeoCell> &states) {
    NationalSplit split;
    for (const GeoCell &state : states) {
        const bool inset = geometry::NationalInsets::isInsetState(state.id);
        (inset ? split.insets : split.mainland).push_back(state);
        if (state.boundary) {
            split.fromInsets.push_back(inset);
        }
    }
    return split;
}

// Moves each inset cell (paths, bounds and centre) into its slot below the mainland.
void placeInsets(std::vector<RenderableCell> &cells, const std::optional<QRectF> &mainBounds) {
    if (!mainBounds) {
        return;
    }
    for (RenderableCell &cell : cells) {
        if (!cell.hasArea()) {
            continue;
        }
        const QTransform moved = geometry::NationalInsets::placement(cell.cell.id, *mainBounds, cell.bounds);
        const bool sharedOutline = cell.outlinePath == cell.fillPath;
        cell.fillPath = moved.map(cell.fillPath);
        cell.outlinePath = sharedOutline ? cell.fillPath : moved.map(cell.outlinePath);
        cell.bounds = moved.mapRect(cell.bounds);
        if (cell.cell.centerLat && cell.cell.centerLon) {
            const geometry::MapProjection own =
                geometry::MapProjection::forPoints(std::vector<geometry::LatLon>{{*cell.cell.centerLat, *cell.cell.centerLon}});
            cell.placedCenter = moved.map(own.project(*cell.cell.centerLon, *cell.cell.centerLat));
        } else {
            cell.placedCenter = cell.bounds.center();
        }
    }
}

// The decoded mainland and inset cells back in the order of the rows they came from.
std::vector<RenderableCell> mergeInRowOrder(std::vector<RenderableCell> mainland, std::vector<RenderableCell> insets,
                                            const std::vector<bool> &fromInsets) {
    std::vector<RenderableCell> merged;
    merged.reserve(mainland.size() + insets.size());
    auto nextMain = mainland.begin();
    auto nextInset = insets.begin();
    for (const bool inset : fromInsets) {
        if (inset && nextInset != insets.end()) {
            merged.push_back(std::move(*nextInset++));
        } else if (!inset && nextMain != mainland.end()) {
            merged.push_back(std::move(*nextMain++));
        }
    }
    std::move(nextMain, mainland.end(), std::back_inserter(merged));
    std::move(nextInset, insets.end(), std::back_inserter(merged));
    return merged;
}

} // namespace

// --- Drain and load ----------------------------------------------------------------------

QCoro::Task<> MapDataStore::drainPendingSelection() {
    QPointer<MapDataStore> self(this);
    while (pendingSelection_ && !isBusy_) {
        const PendingSelection next = *pendingSelection_;
        pendingSelection_.reset();
        loadedElection_ = next.election;
        loadedSubItem_ = next.subItem;
        QCoro::Task<> load = loadSelection(next.election, next.subItem);
        co_await load;
        if (!self) {
            co_return;
        }
    }
}

QCoro::Task<> MapDataStore::loadSelection(QString election, ElectionSubItem subItem) {
    QPointer<MapDataStore> self(this);
    const qint64 generation = clearGeneration_;
    isBusy_ = true;
    lastError_.reset();
    nationalDetail_ = false;
    nationalStatesRead_.clear();
    nationalRanges_.clear();
    statePlacements_.clear();
    isLoading_.set(true);
    mapState_.resetSelection();

    std::optional<QString> failure;
    try {
        databases_.openElection(election);
        loadElectionMetadata(election);
        if (subItem.isNational) {
            QCoro::Task<> view = loadNationalView(generation);
            co_await view;
        } else if (subItem.dbName && !subItem.dbName->isEmpty()) {
            QCoro::Task<> view = loadStateView(*subItem.dbName, generation);
            co_await view;
        }
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self) {
        co_return;
    }
    if (failure && generation == clearGeneration_) {
        lastError_ = failure;
        qDebug().noquote() << QStringLiteral("Error loading selection (") + election + QStringLiteral(" - ") +
                                  subItem.name + QStringLiteral("): ") + *failure;
    }
    finishOperation(subItem.stateCode());
}

void MapDataStore::finishOperation(const std::optional<QString> &stateCode) {
    isBusy_ = false;
    // One batch, so that no dependant sees the new version while the store still says it
    // is loading.
    reactive::batch([&] {
        dataVersion_.set(dataVersion_.peek() + 1);
        isLoading_.set(false);
        loadProgress_.set(std::nullopt);
        switchProgress_.set(std::nullopt);
    });
    resyncComparison(stateCode);
}

void MapDataStore::loadElectionMetadata(const QString &election) {
    const QMap<QString, RemoteElectionItem> &metas = elections_.electionMeta().peek();
    const auto meta = metas.constFind(election);
    QList<Candidate> candidates;
    PartiesById parties;
    if (meta != metas.cend()) {
        candidates = meta->candidates;
        for (const Party &party : meta->parties) {
            parties.set(party.id, party);
        }
    }
    reactive::batch([&] {
        candidates_.set(candidates);
        parties_.set(parties);
        setPartyMaps(candidates, parties);
    });
}

void MapDataStore::publishContestMetadata(const std::vector<Candidate> &candidates, const std::vector<Party> &parties) {
    QList<Candidate> named;
    named.reserve(static_cast<qsizetype>(candidates.size()));
    for (Candidate candidate : candidates) {
        if (candidate.district && !candidate.district->isEmpty()) {
            candidate.name += QStringLiteral(" (District ") + *candidate.district + QLatin1Char(')');
        }
        named.append(std::move(candidate));
    }
    PartiesById byId;
    for (const Party &party : parties) {
        byId.set(party.id, party);
    }
    reactive::batch([&] {
        candidates_.set(named);
        parties_.set(byId);
        setPartyMaps(named, byId);
    });
}

void MapDataStore::setPartyMaps(const QList<Candidate> &candidates, const PartiesById &parties) {
    QHash<QString, QString> partyIds;
    PartyCandidateIds byParty;
    for (const Candidate &candidate : candidates) {
        if (!candidate.partyId) {
            continue;
        }
        partyIds.insert(candidate.id, *candidate.partyId);
        if (const Party *party = parties.find(*candidate.partyId)) {
            byParty[party->name].append(candidate.id);
        }
    }
    candidatePartyIds_.set(partyIds);
    partyCandidateIds_.set(byParty);
}

QCoro::Task<> MapDataStore::loadNationalView(qint64 generation) {
    QPointer<MapDataStore> self(this);
    std::vector<GeoCell> states = repository_.getStates();
    // The states the election holds no row for are drawn from the Census outlines, without
    // data, so the country is whole.
    if (!states.empty()) {
        appendMissingStates(states, censusStateOutlines());
    }

    VoteSummaryMap summaries;
    for (const GeoCell &state : states) {
        if (!state.voteSummary || state.voteSummary->isEmpty()) {
            continue;
        }
        QString error;
        const std::optional<std::vector<StatewideVote>> votes = parseStatewideVoteSummary(*state.voteSummary, &error);
        if (!votes) {
            qDebug().noquote() << QStringLiteral("Error parsing state vote_summary for ") + state.name +
                                      QStringLiteral(": ") + error;
            continue;
        }
        CandidateVotes byCandidate;
        for (const StatewideVote &vote : *votes) {
            byCandidate.set(vote.candidateId, vote.votes);
        }
        summaries.set(state.id, PrecinctVoteSummary::fromVotes(std::move(byCandidate)));
    }
    voteSummaries_.set(summaries);

    // Alaska and Hawaii become insets when there is a mainland to place them under: the
    // mainland gets a projection fitted to itself, each inset state one of its own.
    NationalSplit split = splitNational(states);
    const bool insets = !split.mainland.empty() && !split.insets.empty();
    if (!insets) {
        split.mainland = std::move(states);
        split.insets.clear();
        split.fromInsets.assign(split.mainland.size(), false);
    }
    projection_ = projectionFor(split.mainland);
    auto rows = std::make_shared<const std::vector<GeoCell>>(std::move(split.mainland));
    QCoro::Task<std::vector<RenderableCell>> decoding = decodeCells(rows, projection_, true, true);
    std::vector<RenderableCell> decoded = co_await decoding;
    if (!self || generation != clearGeneration_) {
        co_return;
    }
    std::vector<RenderableCell> insetCells;
    for (const GeoCell &state : split.insets) {
        const geometry::MapProjection own = projectionFor(std::span<const GeoCell>(&state, 1));
        auto one = std::make_shared<const std::vector<GeoCell>>(1, state);
        QCoro::Task<std::vector<RenderableCell>> insetDecoding = decodeCells(one, own, true);
        std::vector<RenderableCell> insetDecoded = co_await insetDecoding;
        if (!self || generation != clearGeneration_) {
            co_return;
        }
        for (RenderableCell &cell : insetDecoded) {
            insetCells.push_back(std::move(cell));
        }
    }
    const std::optional<QRectF> mainBounds = boundsOf(RenderableCellList(decoded));
    recordStatePlacements(*rows, split.insets, insetCells, insets ? mainBounds : std::nullopt);
    if (insets) {
        placeInsets(insetCells, mainBounds);
    }

    const RenderableCellList cells(mergeInRowOrder(std::move(decoded), std::move(insetCells), split.fromInsets));
    loadProgress_.set(1.0);
    reactive::batch([&] {
        stateCells_.set(cells);
        countyCells_.set({});
        districtCells_.set({});
        precinctCells_.set({});
        cellsByLayer_.set(CellsByLayer{{LayerType::state, RenderableCellMap(cells)}});
        bounds_.set(boundsOf(cells));
        precinctBounds_.set(std::nullopt);
        coverage_.set({});
        mapState_.setVisibleLayers({LayerType::state});
    });
}

QCoro::Task<> MapDataStore::loadStateView(QString file, qint64 generation) {
    QPointer<MapDataStore> self(this);
    const auto stale = [&] { return !self || generation != clearGeneration_; };

    const DbConnectionPtr connection = databases_.getStateDb(file);
    // The precincts are most of the bytes: two connections read their two halves side by side.
    QCoro::Task<StateRows> reading = worker::runOnPool(reader_, [connection] { return readStateRows(*connection); });
    QCoro::Task<std::vector<GeoCell>> secondHalfReading =
        worker::runOnPool(workers_, [path = connection->path()] { return readSecondPrecinctHalf(path); });
    StateRows rows = co_await reading;
    std::vector<GeoCell> secondHalf = co_await secondHalfReading;
    if (stale()) {
        co_return;
    }
    rows.precincts.reserve(rows.precincts.size() + secondHalf.size());
    std::move(secondHalf.begin(), secondHalf.end(), std::back_inserter(rows.precincts));

    // Decoding needs only the region rows: it runs on the workers while the contest and the
    // results are read.
    auto all = std::make_shared<std::vector<GeoCell>>();
    all->reserve(rows.counties.size() + rows.districts.size() + rows.precincts.size());
    for (std::vector<GeoCell> *layer : {&rows.counties, &rows.districts, &rows.precincts}) {
        std::move(layer->begin(), layer->end(), std::back_inserter(*all));
    }
    const geometry::MapProjection projection = projectionFor(*all);
    // Each cell's area is measured as it is decoded, for the coverage below.
    loadProgress_.set(0.0);
    QCoro::Task<DecodedCells> decoding =
        decodeOnPool(workers_, this, std::move(all), projection, true, true,
                     [this](double share) { loadProgress_.set(kDecodeShare * share); });

    loadedStateDb_ = file;
    hasElectionsTable_ = rows.hasElectionsTable;
    std::optional<ElectionContest> contest;
    if (rows.hasElectionsTable) {
        contests_.set(QList<ElectionContest>(rows.contests.cbegin(), rows.contests.cend()));
        contest = pickContest(contests_.peek(), elections_.selectedOffice().peek());
        if (contest) {
            QCoro::Task<ContestRows> contestReading = worker::runOnPool(
                reader_, [connection, picked = *contest] { return readContestRows(*connection, picked); });
            const ContestRows contestRows = co_await contestReading;
            if (stale()) {
                co_return;
            }
            publishContestMetadata(contestRows.candidates, contestRows.parties);
        }
    } else {
        const ElectionContest only{0, kPresident, false};
        contests_.set({only});
        contest = only;
    }
    selectedContest_.set(contest);

    const std::optional<qint64> contestId =
        rows.hasElectionsTable && contest ? std::optional<qint64>(contest->id) : std::nullopt;
    QCoro::Task<ResultRows> resultReading =
        worker::runOnPool(reader_, [connection, contestId] { return readResultRows(*connection, contestId); });
    ResultRows results = co_await resultReading;
    if (stale()) {
        co_return;
    }
    reactive::batch([&] {
        voteSummaries_.set(std::move(results.summaries));
        countyPrecinctIds_.set(std::move(results.countyPrecincts));
        districtPrecinctIds_.set(std::move(results.districtPrecincts));
    });

    projection_ = projection;
    DecodedCells decodedCells = co_await decoding;
    if (stale()) {
        co_return;
    }
    loadProgress_.set(kDecodeShare);
    std::vector<RenderableCell> &decoded = decodedCells.cells;
    const std::vector<double> &areas = decodedCells.areas;

    std::vector<RenderableCell> counties;
    std::vector<RenderableCell> districts;
    std::vector<RenderableCell> precincts;
    // The areas split as the cells are: counties' and districts' in their lists' order, the
    // precincts' by id.
    std::vector<double> countyAreas;
    std::vector<double> districtAreas;
    QHash<qint64, double> precinctAreaById;
    precinctAreaById.reserve(static_cast<qsizetype>(decoded.size()));
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        RenderableCell &cell = decoded[i];
        const double area = areas[i];
        switch (cell.cell.layer) {
        case LayerType::county:
            countyAreas.push_back(area);
            counties.push_back(std::move(cell));
            break;
        case LayerType::congressionalDistrict:
            districtAreas.push_back(area);
            districts.push_back(std::move(cell));
            break;
        default:
            precinctAreaById.insert(cell.cell.id, area);
            precincts.push_back(std::move(cell));
            break;
        }
    }
    loadProgress_.set(1.0);
    const RenderableCellList countyList(std::move(counties));
    const RenderableCellList districtList(std::move(districts));
    const RenderableCellList precinctList(std::move(precincts));
    std::optional<QRectF> bounds;
    for (const RenderableCellList *list : {&countyList, &districtList, &precinctList}) {
        if (const std::optional<QRectF> layerBounds = boundsOf(*list)) {
            bounds = bounds ? bounds->united(*layerBounds) : *layerBounds;
        }
    }
    // How much of each county and district the precincts cover (data for part of a county
    // only, such as one city's precincts), from the areas measured while decoding. On a
    // worker: the membership lists of a large state take a while to walk.
    QCoro::Task<QMap<LayerType, QHash<qint64, double>>> measuring = worker::runOnPool(
        workers_, [countyList, districtList, countyAreas = std::move(countyAreas),
                   districtAreas = std::move(districtAreas), precinctAreaById = std::move(precinctAreaById),
                   countyMembers = countyPrecinctIds_.peek(), districtMembers = districtPrecinctIds_.peek()] {
            QMap<LayerType, QHash<qint64, double>> measured;
            measured.insert(LayerType::county, coverageFromAreas(countyList, countyAreas, precinctAreaById, countyMembers));
            measured.insert(LayerType::congressionalDistrict,
                            coverageFromAreas(districtList, districtAreas, precinctAreaById, districtMembers));
            return measured;
        });
    QMap<LayerType, QHash<qint64, double>> coverage = co_await measuring;
    if (stale()) {
        co_return;
    }
    reactive::batch([&] {
        stateCells_.set({});
        precinctBounds_.set(boundsOf(precinctList));
        coverage_.set(std::move(coverage));
        countyCells_.set(countyList);
        districtCells_.set(districtList);
        precinctCells_.set(precinctList);
        cellsByLayer_.set(CellsByLayer{{LayerType::county, RenderableCellMap(countyList)},
                                       {LayerType::congressionalDistrict, RenderableCellMap(districtList)},
                                       {LayerType::precinct, RenderableCellMap(precinctList)}});
        bounds_.set(bounds);
        mapState_.setVisibleLayers({LayerType::county, LayerType::congressionalDistrict});
    });
}

// --- Contest switch --------------------------------------------------------------------------

void MapDataStore::setContest(const ElectionContest &contest) {
    elections_.setSelectedOffice(contest.office);
    if (!hasElectionsTable_ || !loadedStateDb_ || isBusy_ || selectedContest_.peek() == contest) {
        return;
    }
    switchContest(contest);
}

QCoro::Task<> MapDataStore::switchContest(ElectionContest contest) {
    QPointer<MapDataStore> self(this);
    const qint64 generation = clearGeneration_;
    const auto stale = [&] { return !self || generation != clearGeneration_; };
    const QString file = *loadedStateDb_;
    isBusy_ = true;
    lastError_.reset();
    reactive::batch([&] {
        isLoading_.set(true);
        switchProgress_.set(0.0);
    });

    std::optional<QString> failure;
    try {
        const DbConnectionPtr connection = databases_.getStateDb(file);
        QCoro::Task<ContestRows> contestReading =
            worker::runOnPool(reader_, [connection, contest] { return readContestRows(*connection, contest); });
        const ContestRows contestRows = co_await contestReading;
        if (!stale()) {
            // The contest's candidates are read; its results, by far the larger read, follow.
            switchProgress_.set(kSwitchContestShare);
            publishContestMetadata(contestRows.candidates, contestRows.parties);
            QCoro::Task<VoteSummaryMap> resultReading = worker::runOnPool(reader_, [connection, id = contest.id] {
                return summariesOf(ElectionRepository::getPrecinctVoteMapForState(*connection, id));
            });
            VoteSummaryMap summaries = co_await resultReading;
            if (!stale()) {
                switchProgress_.set(1.0);
                reactive::batch([&] {
                    voteSummaries_.set(std::move(summaries));
                    selectedContest_.set(contest);
                    mapState_.setSelectedCandidateId(std::nullopt);
                    mapState_.setComparisonPartyA(std::nullopt);
                    mapState_.setComparisonPartyB(std::nullopt);
                });
            }
        }
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!self) {
        co_return;
    }
    if (failure && generation == clearGeneration_) {
        lastError_ = failure;
        qDebug().noquote() << QStringLiteral("Error switching ") + file + QStringLiteral(" to ") + contest.label() +
                                  QStringLiteral(": ") + *failure;
    }
    finishOperation(ElectionSubItem::stateCodeOf(file));
    if (pendingSelection_) {
        drainPendingSelection();
    }
}

// --- Decoding ----------------------------------------------------------------------------------

namespace {

QCoro::Task<DecodedCells> decodeOnPool(QThreadPool &pool, QObject *context, std::shared_ptr<const std::vector<GeoCell>> cells,
                                       geometry::MapProjection projection, bool keepEmpty, bool measureAreas,
                                       std::function<void(double)> progress) {
    using Range = std::pair<std::size_t, std::size_t>;
    // Chunks and the result travel behind pointers, so cells are moved, never copied.
    using Result = std::shared_ptr<DecodedCells>;

    std::vector<Range> chunks;
    for (std::size_t start = 0; start < cells->size(); start += kDecodeChunk) {
        chunks.emplace_back(start, std::min(cells->size(), start + kDecodeChunk));
    }
    if (chunks.empty()) {
        co_return DecodedCells{};
    }

    const auto decodeRange = [cells, projection, keepEmpty, measureAreas](const Range &range) {
        platform::clearUpperVectorState();
        auto out = std::make_shared<DecodedCells>();
        out->cells.reserve(range.second - range.first);
        if (measureAreas) {
            out->areas.reserve(range.second - range.first);
        }
        for (std::size_t i = range.first; i < range.second; ++i) {
            const GeoCell &cell = (*cells)[i];
            if (!cell.boundary) {
                continue;
            }
            geometry::GeoPathData paths = geometry::GeometryParser::parseWkbToPaths(*cell.boundary, projection);
            RenderableCell renderable{cell, std::move(paths.fillPath), std::move(paths.outlinePath), paths.bounds, std::nullopt};
            if (keepEmpty || renderable.hasArea()) {
                if (measureAreas) {
                    out->areas.push_back(MapDataStore::pathArea(renderable.fillPath));
                }
                out->cells.push_back(std::move(renderable));
            }
        }
        return out;
    };
    // The reduce takes one chunk at a time in chunk order, so the areas stay beside their cells.
    const auto append = [total = cells->size(), measureAreas](Result &result, const Result &chunk) {
        if (!result) {
            result = std::make_shared<DecodedCells>();
            result->cells.reserve(total);
            if (measureAreas) {
                result->areas.reserve(total);
            }
        }
        result->cells.insert(result->cells.end(), std::make_move_iterator(chunk->cells.begin()),
                             std::make_move_iterator(chunk->cells.end()));
        result->areas.insert(result->areas.end(), chunk->areas.begin(), chunk->areas.end());
    };
    const std::size_t chunkCount = chunks.size();
    QFuture<Result> future =
        QtConcurrent::mappedReduced<Result>(&pool, std::move(chunks), decodeRange, append,
                                            QtConcurrent::OrderedReduce | QtConcurrent::SequentialReduce);
    if (progress) {
        const double total = static_cast<double>(chunkCount);
        auto *watcher = new QFutureWatcher<Result>(context);
        QObject::connect(watcher, &QFutureWatcherBase::progressValueChanged, context,
                         [progress, total](int done) { progress(std::min(1.0, done / total)); });
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
        watcher->setFuture(future);
    }
    ResumeFromEventLoop<Result> finished(future);
    const Result result = co_await finished;
    co_return result ? std::move(*result) : DecodedCells{};
}

} // namespace

QCoro::Task<std::vector<RenderableCell>> MapDataStore::decodeCells(std::shared_ptr<const std::vector<GeoCell>> cells,
                                                                    geometry::MapProjection projection,
                                                                    bool keepEmpty, bool reportProgress) {
    QPointer<MapDataStore> self(this);
    std::function<void(double)> progress;
    if (reportProgress) {
        loadProgress_.set(0.0);
        progress = [this](double share) { loadProgress_.set(kDecodeShare * share); };
    }
    QCoro::Task<DecodedCells> decoding =
        decodeOnPool(workers_, this, std::move(cells), projection, keepEmpty, false, std::move(progress));
    DecodedCells decoded = co_await decoding;
    if (reportProgress && self) {
        loadProgress_.set(kDecodeShare);
    }
    co_return std::move(decoded.cells);
}

// --- Coverage ----------------------------------------------------------------------------------

double MapDataStore::pathArea(const QPainterPath &path) {
    // The signed areas of the rings summed: holes run the other way round than their outer
    // ring, whichever way the file wound them, so the sum is the area inside.
    double sum = 0;
    QPointF start;
    QPointF previous;
    bool open = false;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        const QPointF point(element.x, element.y);
        if (element.isMoveTo()) {
            if (open) {
                sum += previous.x() * start.y() - start.x() * previous.y();
            }
            start = point;
            open = true;
        } else {
            sum += previous.x() * point.y() - point.x() * previous.y();
        }
        previous = point;
    }
    if (open) {
        sum += previous.x() * start.y() - start.x() * previous.y();
    }
    return std::abs(sum) / 2;
}

QHash<qint64, double> MapDataStore::coverageOf(const RenderableCellList &regions, const RenderableCellList &precincts,
                                               const RegionPrecinctMap &members) {
    return coverageFromAreas(regions, {}, precinctAreas(precincts), members);
}

namespace {

QHash<qint64, double> precinctAreas(const RenderableCellList &precincts) {
    QHash<qint64, double> areas;
    areas.reserve(static_cast<qsizetype>(precincts.size()));
    for (const RenderableCell &precinct : precincts) {
        areas.insert(precinct.cell.id, MapDataStore::pathArea(precinct.fillPath));
    }
    return areas;
}

QHash<qint64, double> coverageFromAreas(const RenderableCellList &regions, std::span<const double> regionAreas,
                                        const QHash<qint64, double> &areas, const RegionPrecinctMap &members) {
    QHash<qint64, double> coverage;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const RenderableCell &region = regions[i];
        const double own = i < regionAreas.size() ? regionAreas[i] : MapDataStore::pathArea(region.fillPath);
        if (!(own > 0)) {
            continue;
        }
        double covered = 0;
        if (const auto *ids = members.find(region.cell.id)) {
            for (const qint64 id : *ids) {
                covered += areas.value(id);
            }
        }
        coverage.insert(region.cell.id, std::clamp(covered / own, 0.0, 1.0));
    }
    return coverage;
}

} // namespace

std::optional<double> MapDataStore::coverageOf(LayerType layer, qint64 id) const {
    const QHash<qint64, double> coverage = coverage_.get().value(layer);
    const auto it = coverage.constFind(id);
    return it == coverage.cend() ? std::nullopt : std::optional<double>(*it);
}

} // namespace ballotra
