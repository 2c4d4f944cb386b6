// The comparison with another election: keeping it in step with the picks, loading the
// compared state database, matching its precincts onto the current map by position, summing
// its results into the current regions, and the queries over the result.
//
// A load indexes the regions to sum into and reads the compared results on `comparisonReader_`,
// then reads the compared precincts in parts there and on `workers_` (each reader through a
// connection of its own), places and sums each part on whichever of those threads gets to it
// first, and matches the current precincts on the last one; the UI thread opens the
// connection, chooses the contest, adds up the parts' sums and publishes. After every wait the
// load checks that its key and request are still the current ones and stops, changing nothing,
// when they are not.

#include "core/database/database_helper.h"
#include "core/geometry/fill_shape.h"
#include "core/geometry/geometry_parser.h"
#include "core/geometry/point_grid.h"
#include "core/geometry/region_locator.h"
#include "core/geometry/spatial_index.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "providers/state_comparison.h"
#include "providers/worker_await.h"

#include <QDebug>
#include <QEventLoop>
#include <QPointer>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <span>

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
    ComparisonStateTotals totals;
};

// The point a precinct is placed by: its stored centre projected, else the centre of its bounds.
QPointF centreOf(const GeoCell &cell, const QRectF &bounds, const geometry::MapProjection &projection) {
    if (cell.centerLon && cell.centerLat) {
        return projection.project(*cell.centerLon, *cell.centerLat);
    }
    return bounds.center();
}

QPointF centreOf(const RenderableCell &cell, const geometry::MapProjection &projection) {
    return centreOf(cell.cell, cell.bounds, projection);
}

// The current precincts' points, in list order, indexed for the compared regions to find.
std::shared_ptr<const geometry::PointGrid> precinctPoints(const RenderableCellList &precincts,
                                                          const geometry::MapProjection &projection) {
    std::vector<QPointF> points;
    points.reserve(static_cast<std::size_t>(precincts.size()));
    for (const RenderableCell &precinct : precincts) {
        points.push_back(centreOf(precinct, projection));
    }
    return std::make_shared<const geometry::PointGrid>(points);
}

// Matching asks, for each current point, which compared region is the first (lowest position)
// to hold it. It is answered region by region: the region at `position`, with `bounds` and a
// point test, takes every point inside it that no earlier region holds. firstHolder[i] is the
// position of the first region holding point i, -1 while none does. Offering the regions in
// ascending position gives what a hit test over all of them would.
template <typename Contains>
void offerRegion(const geometry::PointGrid &points, int position, const QRectF &bounds, const Contains &contains,
                 std::vector<int> &firstHolder) {
    points.forEachIn(bounds, [&](std::size_t i) {
        const QPointF &point = points.point(i);
        if (firstHolder[i] < 0 && geometry::SpatialIndex::containsHalfOpen(bounds, point) && contains(point)) {
            firstHolder[i] = position;
        }
    });
}

// The current precincts' results from the compared region first holding each one's point.
// `holderOf(i)` is that region's id, none when no region holds point i; a point outside the
// compared regions' bounds (half-open, as the hit test's index has them) is held by none.
template <typename HolderOf>
QHash<qint64, RegionPartyVotes> takeMatches(const RenderableCellList &precincts, const geometry::PointGrid &points,
                                            const QRectF &comparedBounds, const HolderOf &holderOf,
                                            const InsertionOrderedMap<qint64, RegionPartyVotes> &votes, int &unmatched) {
    QHash<qint64, RegionPartyVotes> matched;
    unmatched = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(precincts.size()); ++i) {
        const std::optional<qint64> holder = holderOf(i);
        const RegionPartyVotes *found =
            holder && geometry::SpatialIndex::containsHalfOpen(comparedBounds, points.point(i)) ? votes.find(*holder)
                                                                                                 : nullptr;
        if (found) {
            matched.insert(precincts[i].cell.id, *found);
        } else {
            ++unmatched;
        }
    }
    return matched;
}

// Regions (current precincts, counties, districts) that compared results are placed in: each
// point counts once, in the first region holding it (the summing step's hit test, with long
// outlines answered from band indexes). Locates nothing when the regions have no bounds. The
// index is made by the first lookup (whichever thread asks first; the others wait for it): the
// counties and districts are asked only about points in gaps of the current precincts, which
// most comparisons never have.
class RegionSummer {
public:
    explicit RegionSummer(const RenderableCellList &regions)
        : regions_(regions), index_(std::make_unique<Index>()) {}
    // The position of the region first holding `point`, -1 for none.
    int locate(const QPointF &point) const {
        std::call_once(index_->made, [this] {
            if (const std::optional<QRectF> bounds = MapDataStore::boundsOf(regions_)) {
                index_->locator = geometry::RegionLocator(regions_, *bounds);
            }
        });
        return index_->locator.locate(point);
    }
    // Makes the index now rather than at the first lookup.
    void index() const { locate(QPointF()); }
    // Adds `votes` to the sum of the region at `position` (none for -1).
    void addAt(QHash<qint64, RegionPartyVotes> &sums, int position, const RegionPartyVotes &votes) const {
        if (position >= 0) {
            sums[regions_[static_cast<std::size_t>(position)].cell.id].add(votes);
        }
    }
    void addTo(QHash<qint64, RegionPartyVotes> &sums, const QPointF &point, const RegionPartyVotes &votes) const {
        addAt(sums, locate(point), votes);
    }

private:
    struct Index {
        std::once_flag made;
        geometry::RegionLocator locator;
    };
    RenderableCellList regions_;
    std::unique_ptr<Index> index_;
};

// Only regions with a total above 0 keep a sum.
void dropEmptySums(QHash<qint64, RegionPartyVotes> &sums) {
    for (auto it = sums.begin(); it != sums.end();) {
        it = it->total > 0 ? std::next(it) : sums.erase(it);
    }
}

// The regions a compared precinct is placed in. A compared precinct goes to the current
// precinct holding its centre and from there, through the current map's own memberships, to
// every county, district and group that lists that precinct: the rule the current side's sums
// follow, so that an election compared with itself shows no swing. Only a compared precinct
// whose centre lies in no current precinct (a gap of the current map) is placed in the county
// and district holding its centre.
struct RegionSummers {
    RegionSummer precincts;
    RegionSummer counties;
    RegionSummer districts;
};

// Sums by region id of one run of points: per current precinct, and per county and district
// for the points that no current precinct holds.
struct RegionSums {
    QHash<qint64, RegionPartyVotes> precincts;
    QHash<qint64, RegionPartyVotes> counties;
    QHash<qint64, RegionPartyVotes> districts;
    // The total of the votes placed anywhere.
    qint64 placedTotal = 0;
};

// `later`'s sums added after `earlier`'s: what summing both runs of points in order gives.
void appendSums(QHash<qint64, RegionPartyVotes> &earlier, const QHash<qint64, RegionPartyVotes> &later) {
    for (auto it = later.cbegin(); it != later.cend(); ++it) {
        earlier[it.key()].add(*it);
    }
    dropEmptySums(earlier);
}

// `direct` plus, for each region of `lists`, the sums placed in the precincts it lists.
QHash<qint64, RegionPartyVotes> sumThroughLists(QHash<qint64, RegionPartyVotes> direct, const RegionPrecinctMap &lists,
                                                const QHash<qint64, RegionPartyVotes> &byPrecinct) {
    if (!byPrecinct.isEmpty()) {
        for (const auto &[regionId, list] : lists) {
            RegionPartyVotes *sum = nullptr;
            for (const qint64 precinct : list) {
                const auto found = byPrecinct.constFind(precinct);
                if (found == byPrecinct.cend()) {
                    continue;
                }
                if (!sum) {
                    sum = &direct[regionId];
                }
                sum->add(*found);
            }
        }
    }
    dropEmptySums(direct);
    return direct;
}

struct PrecinctMatch {
    QHash<qint64, RegionPartyVotes> precincts;
    int unmatched = 0;
};

// A compared precinct with area, as placing needs it.
struct ComparedRegion {
    qint64 id = 0;
    QRectF box; // holds the region: its bounds, or a box around them
    QPointF centre;
};

// One part of the compared precincts, decoded row by row straight from SQLite's buffers and
// tested against the current precincts' points in the current map's projection; nothing of a
// row's outline is kept. Unreadable: the part could not be read (nothing else is set).
struct ComparedPart {
    bool readable = true;
    std::vector<ComparedRegion> regions; // with area, in row order
    std::vector<int> firstHolder;        // per current point, a position in `regions` or -1
    // Per region, when located before placing: the positions of the current precinct, county
    // and district holding its centre (-1 for none; the county and district are looked up only
    // for a centre that no current precinct holds, the only case that uses them).
    std::vector<std::array<int, 3>> located;
};

ComparedPart placeComparedPart(DbConnection &connection, int part, int parts, const geometry::MapProjection &projection,
                               const geometry::PointGrid &points) {
    ComparedPart out;
    out.firstHolder.assign(points.size(), -1);
    try {
        geometry::DegreeShape degrees;
        geometry::FillShape shape;
        ElectionRepository::visitPrecinctPart(
            connection, part, parts, [&](GeoCell &&cell, std::optional<QByteArrayView> boundary) {
                if (!boundary) {
                    return;
                }
                // Most rows are tested in degrees, projecting a few vertices per point; the
                // fill shape is decoded only for a point that test cannot tell, or for a row
                // it cannot stand in for.
                geometry::GeometryParser::parseWkbToDegrees(*boundary, degrees);
                if (cell.centerLon && cell.centerLat && degrees.prepare(projection)) {
                    const int position = static_cast<int>(out.regions.size());
                    out.regions.push_back(ComparedRegion{cell.id, degrees.searchBox(),
                                                         projection.project(*cell.centerLon, *cell.centerLat)});
                    bool decoded = false;
                    points.forEachIn(degrees.searchBox(), [&](std::size_t i) {
                        if (out.firstHolder[i] >= 0) {
                            return;
                        }
                        const QPointF &point = points.point(i);
                        std::optional<bool> held = degrees.holds(point);
                        if (!held) {
                            if (!decoded) {
                                geometry::GeometryParser::parseWkbToShape(*boundary, projection, shape);
                                decoded = true;
                            }
                            held = geometry::SpatialIndex::containsHalfOpen(shape.bounds(), point) &&
                                   shape.contains(point);
                        }
                        if (*held) {
                            out.firstHolder[i] = position;
                        }
                    });
                    return;
                }
                geometry::GeometryParser::parseWkbToShape(*boundary, projection, shape);
                if (!shape.hasArea()) {
                    return;
                }
                const int position = static_cast<int>(out.regions.size());
                out.regions.push_back(ComparedRegion{cell.id, shape.bounds(), centreOf(cell, shape.bounds(), projection)});
                offerRegion(points, position, shape.bounds(),
                            [&shape](const QPointF &point) { return shape.contains(point); }, out.firstHolder);
            });
    } catch (const std::exception &) {
        return ComparedPart{false, {}, {}, {}};
    }
    return out;
}

// What placing a compared part gives: its points with their results, in row order, and the
// sums of those into the regions.
struct Placed {
    std::vector<BaselinePoint> points;
    RegionSums sums;
};

// The positions of the regions holding `point`, in the order of ComparedPart::located (county
// and district -1 when a current precinct holds it).
std::array<int, 3> locate(const RegionSummers &summers, const QPointF &point) {
    if (const int precinct = summers.precincts.locate(point); precinct >= 0) {
        return {precinct, -1, -1};
    }
    return {-1, summers.counties.locate(point), summers.districts.locate(point)};
}

Placed placePart(const ComparedPart &part, const RegionSummers &summers,
                 const InsertionOrderedMap<qint64, RegionPartyVotes> &votes) {
    Placed placed;
    placed.points.reserve(part.regions.size());
    const bool isLocated = part.located.size() == part.regions.size();
    for (std::size_t i = 0; i < part.regions.size(); ++i) {
        const ComparedRegion &region = part.regions[i];
        if (const RegionPartyVotes *found = votes.find(region.id)) {
            placed.points.push_back(BaselinePoint{region.centre, *found});
            const std::array<int, 3> holders = isLocated ? part.located[i] : locate(summers, region.centre);
            if (holders[0] >= 0) {
                summers.precincts.addAt(placed.sums.precincts, holders[0], *found);
            } else {
                summers.counties.addAt(placed.sums.counties, holders[1], *found);
                summers.districts.addAt(placed.sums.districts, holders[2], *found);
            }
            if (holders[0] >= 0 || holders[1] >= 0 || holders[2] >= 0) {
                placed.sums.placedTotal += found->total;
            }
        }
    }
    return placed;
}

// The compared precincts read in parts by id, and what is made of them. Readers on several
// threads take the parts in turn, each through a connection of its own, so that every thread's
// reading ends at about the same time; a part's result stays in the part's slot, so the parts
// in order are the rows in order.
//
// Each part is placed (its points summed into the regions) as soon as it is read and the
// results and the index of the regions are there, by whichever thread gets there first; the
// current precincts are matched once every part is read and the results are there. So the work
// that needs everything starts while the last parts are still being read.
struct ComparedParts {
    static constexpr int kCount = 8;

    ComparedParts(const geometry::MapProjection &map, std::shared_ptr<const geometry::PointGrid> currentPoints,
                  RenderableCellList currentPrecincts)
        : projection(map), points(std::move(currentPoints)), precincts(std::move(currentPrecincts)) {}

    bool allTaken() const { return next.load() >= kCount; }
    bool readable() const {
        return std::all_of(parts.cbegin(), parts.cend(), [](const ComparedPart &part) { return part.readable; });
    }

    const geometry::MapProjection projection;
    const std::shared_ptr<const geometry::PointGrid> points;
    const RenderableCellList precincts;

    std::atomic<int> next{0};               // the next part to take
    std::array<ComparedPart, kCount> parts; // each written by the reader that took it
    std::array<std::atomic<bool>, kCount> read{};
    std::atomic<int> readCount{0};

    // Set once each, before `awaited` is counted down.
    std::shared_ptr<const InsertionOrderedMap<qint64, RegionPartyVotes>> votes;
    std::shared_ptr<const RegionSummers> summers;
    std::atomic<bool> indexed{false}; // `summers` is set
    std::atomic<int> awaited{2}; // the results and the index

    std::array<std::atomic<bool>, kCount> placingTaken{};
    std::array<Placed, kCount> placed;
    std::atomic<bool> matchingTaken{false};
    PrecinctMatch match;
};

// The current precincts matched with the compared regions first holding their points, the
// parts' regions in row order.
PrecinctMatch matchParts(const ComparedParts &shared) {
    PrecinctMatch match;
    std::optional<QRectF> comparedBounds;
    for (const ComparedPart &part : shared.parts) {
        for (const ComparedRegion &region : part.regions) {
            comparedBounds = comparedBounds ? comparedBounds->united(region.box) : region.box;
        }
    }
    if (comparedBounds && !shared.precincts.empty()) {
        const auto holderOf = [&shared](std::size_t i) -> std::optional<qint64> {
            for (const ComparedPart &part : shared.parts) {
                if (const int position = part.firstHolder[i]; position >= 0) {
                    return part.regions[static_cast<std::size_t>(position)].id;
                }
            }
            return std::nullopt;
        };
        match.precincts =
            takeMatches(shared.precincts, *shared.points, *comparedBounds, holderOf, *shared.votes, match.unmatched);
    }
    return match;
}

// Does whatever placing and matching has become possible and no other thread has taken.
void placeWhatIsReady(ComparedParts &shared) {
    if (shared.awaited.load() != 0) {
        return;
    }
    for (std::size_t i = 0; i < ComparedParts::kCount; ++i) {
        if (shared.read[i].load() && !shared.placingTaken[i].exchange(true)) {
            shared.placed[i] = placePart(shared.parts[i], *shared.summers, *shared.votes);
        }
    }
    if (shared.readCount.load() == ComparedParts::kCount && !shared.matchingTaken.exchange(true)) {
        shared.match = matchParts(shared);
    }
}

// Reads parts through `connection` until none is left to take.
void readComparedParts(ComparedParts &shared, DbConnection &connection) {
    for (int part = shared.next++; part < ComparedParts::kCount; part = shared.next++) {
        const auto slot = static_cast<std::size_t>(part);
        ComparedPart read = placeComparedPart(connection, part, ComparedParts::kCount, shared.projection, *shared.points);
        // With the index there, the regions are located now rather than when the results are.
        if (shared.indexed.load()) {
            read.located.reserve(read.regions.size());
            for (const ComparedRegion &region : read.regions) {
                read.located.push_back(locate(*shared.summers, region.centre));
            }
        }
        shared.parts[slot] = std::move(read);
        shared.read[slot].store(true);
        ++shared.readCount;
        placeWhatIsReady(shared);
    }
}

// The same through a connection of its own, opened only while parts are left. A connection
// that cannot be opened leaves the parts to the other readers.
void readComparedParts(ComparedParts &shared, const QString &path) {
    if (shared.allTaken()) {
        return;
    }
    DbConnectionPtr connection;
    try {
        connection = DbConnection::openForOnePass(path);
    } catch (const std::exception &) {
        return;
    }
    readComparedParts(shared, *connection);
}

// Hands over the results or the index; the second to arrive places what is read.
void arrived(ComparedParts &shared) {
    if (--shared.awaited == 0) {
        placeWhatIsReady(shared);
    }
}

// The parts' placings added up in row order, and the match, taken out of `shared`. A part that
// could not be read leaves both empty: no points, no sums, no matches.
void takePlaced(ComparedParts &shared, Placed &placed, PrecinctMatch &match) {
    if (!shared.readable()) {
        return;
    }
    placed = std::move(shared.placed[0]);
    for (std::size_t i = 1; i < ComparedParts::kCount; ++i) {
        Placed &later = shared.placed[i];
        appendSums(placed.sums.precincts, later.sums.precincts);
        appendSums(placed.sums.counties, later.sums.counties);
        appendSums(placed.sums.districts, later.sums.districts);
        placed.sums.placedTotal += later.sums.placedTotal;
        placed.points.insert(placed.points.end(), std::make_move_iterator(later.points.begin()),
                             std::make_move_iterator(later.points.end()));
    }
    match = std::move(shared.match);
}

// The compared contest's parties and candidates as the sums name them.
struct ComparedPartyMaps {
    PartiesById partiesById;
    QHash<QString, Party> partiesByName;
    QSet<QString> partyNames;
    QHash<QString, QString> partyOfCandidate;   // candidate id → party short name
    QHash<QString, QString> nameOfCandidate;    // candidate id → display name
    QHash<QString, QString> partyIdOfCandidate; // candidate id → party id
    QList<Candidate> candidateList;
};

ComparedPartyMaps partyMapsOf(const std::vector<Party> &parties, const std::vector<Candidate> &candidates) {
    ComparedPartyMaps maps;
    for (const Party &party : parties) {
        maps.partiesById.set(party.id, party);
        maps.partiesByName.insert(party.name, party);
        maps.partyNames.insert(party.name);
    }
    for (const Candidate &candidate : candidates) {
        QString name = candidate.name;
        if (candidate.district && !candidate.district->isEmpty()) {
            name += QStringLiteral(" (District ") + *candidate.district + QLatin1Char(')');
        }
        maps.nameOfCandidate.insert(candidate.id, name);
        if (candidate.partyId) {
            maps.partyIdOfCandidate.insert(candidate.id, *candidate.partyId);
            if (const Party *party = maps.partiesById.find(*candidate.partyId)) {
                maps.partyOfCandidate.insert(candidate.id, party->name);
            }
        }
        maps.candidateList.append(candidate);
    }
    return maps;
}

} // namespace

// --- One state on one thread (the national map) ------------------------------------------------

StateComparison compareStateDatabase(const StateComparisonInput &input) {
    StateComparison out;
    try {
        const DbConnectionPtr db = DbConnection::openForOnePass(input.path);
        const bool hasElectionsTable = ElectionRepository::hasElectionsTable(*db);
        if (hasElectionsTable) {
            const std::vector<ElectionContest> rows = ElectionRepository::loadElections(*db);
            out.contests = QList<ElectionContest>(rows.cbegin(), rows.cend());
        } else {
            out.contests = {ElectionContest{0, kPresident, false}};
        }
        out.contest = MapDataStore::resolveComparisonContest(out.contests, std::nullopt, input.office,
                                                             input.requestedLabel);
        if (!out.contest) {
            return out;
        }
        std::vector<Party> parties = input.fallbackParties;
        std::vector<Candidate> candidates = input.fallbackCandidates;
        if (hasElectionsTable) {
            parties = ElectionRepository::loadParties(*db, out.contest->id);
            candidates = ElectionRepository::loadCandidates(*db, out.contest->id, out.contest->office);
        }
        const ComparedPartyMaps maps = partyMapsOf(parties, candidates);
        out.partyNames = maps.partyNames;
        MapDataStore::PartyVotes read =
            MapDataStore::readPartyVotes(*db, hasElectionsTable ? std::optional<qint64>(out.contest->id) : std::nullopt,
                                         maps.partyOfCandidate, maps.nameOfCandidate);
        out.totals.votes = std::move(read.total);
        out.totals.partiesByName = maps.partiesByName;

        // The state map's steps, one after another on this thread.
        ComparedParts parts(input.projection, precinctPoints(input.precincts, input.projection), input.precincts);
        parts.votes = std::make_shared<const InsertionOrderedMap<qint64, RegionPartyVotes>>(std::move(read.byPrecinct));
        auto summers = std::make_shared<const RegionSummers>(RegionSummers{
            RegionSummer(input.precincts), RegionSummer(input.counties), RegionSummer(RenderableCellList())});
        summers->precincts.index();
        parts.summers = std::move(summers);
        parts.indexed.store(true);
        arrived(parts);
        arrived(parts);
        readComparedParts(parts, *db);

        Placed placed;
        PrecinctMatch match;
        takePlaced(parts, placed, match);
        out.counties = sumThroughLists(std::move(placed.sums.counties), input.countyLists, placed.sums.precincts);
        out.precincts = std::move(match.precincts);
        out.unmatched = match.unmatched;
        out.unplacedVotes = std::max<qint64>(0, out.totals.votes.total - placed.sums.placedTotal);
    } catch (const std::exception &error) {
        StateComparison failed;
        failed.error = QString::fromUtf8(error.what());
        return failed;
    }
    return out;
}

// --- Keeping in step ---------------------------------------------------------------------------

void MapDataStore::syncComparison(const std::optional<QString> &comparisonElection,
                                  const std::optional<QString> &comparisonContestLabel,
                                  const std::optional<ElectionContest> &currentContest,
                                  const std::optional<QString> &currentElection, bool inComparisonMode,
                                  const std::optional<QString> &stateCode, bool force) {
    // The national map compares state by state (map_data_store_national.cpp).
    const std::optional<QString> nationalKey =
        nationalComparisonKey(comparisonElection, comparisonContestLabel, inComparisonMode);
    std::optional<QString> file;
    if (nationalKey) {
        file = DatabaseHelper::kNationalDb;
    } else if (inComparisonMode && comparisonElection && stateCode) {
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
    const QString key =
        nationalKey.value_or(comparisonKeyFor(*comparisonElection, *file, comparisonContestLabel, office, excluded));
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
    if (nationalKey) {
        loadNationalComparison(*comparisonElection, key, comparisonContestLabel, request);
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
    const RegionPrecinctMap countyLists = countyPrecinctIds_.peek();
    const RegionPrecinctMap districtLists = districtPrecinctIds_.peek();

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
        const ComparedPartyMaps maps = partyMapsOf(parties, candidates);
        const PartiesById &partiesById = maps.partiesById;
        const QHash<QString, Party> &partiesByName = maps.partiesByName;
        const QSet<QString> &partyNames = maps.partyNames;
        const QHash<QString, QString> &partyOfCandidate = maps.partyOfCandidate;
        const QHash<QString, QString> &nameOfCandidate = maps.nameOfCandidate;
        const QHash<QString, QString> &partyIdOfCandidate = maps.partyIdOfCandidate;
        const QList<Candidate> &candidateList = maps.candidateList;
        reactive::batch([&] {
            comparisonContest_.set(contest);
            comparisonParties_.set(partyNames);
        });

        // The projection is the current map's and the current precincts are known: the compared
        // precincts are read in parts, by readers on two threads (and a third once the results
        // are read and the regions to sum into are indexed), each region tested against the
        // current precincts' points as its row is read. A part that cannot be read leaves the
        // comparison without boundaries, as one failed read does.
        const std::optional<qint64> contestId =
            contestRows.hasElectionsTable ? std::optional<qint64>(contest->id) : std::nullopt;
        QCoro::Task<std::shared_ptr<const geometry::PointGrid>> pointing =
            worker::runOnPool(workers_, [precincts, projection] { return precinctPoints(precincts, projection); });
        std::shared_ptr<const geometry::PointGrid> points = co_await pointing;
        if (stale()) {
            co_return;
        }
        auto parts = std::make_shared<ComparedParts>(projection, points, precincts);
        // The regions to sum into are indexed and the results read first, on the thread of
        // their own, so that the parts can be placed while the last ones are read, and so that
        // these records take the memory their predecessors left in that thread's heap. The
        // readers share the parts whenever they start.
        QCoro::Task<bool> indexing = worker::runOnPool(comparisonReader_, [parts, precincts, counties, districts] {
            auto summers = std::make_shared<const RegionSummers>(
                RegionSummers{RegionSummer(precincts), RegionSummer(counties), RegionSummer(districts)});
            summers->precincts.index(); // every compared centre is looked up among them
            parts->summers = std::move(summers);
            parts->indexed.store(true);
            arrived(*parts);
            return true;
        });
        // The votes by precinct and the totals need no boundary: they are made with the read.
        const bool isHouse = contest->office == kUsHouse;
        QCoro::Task<ComparisonResult> voteReading = worker::runOnPool(
            comparisonReader_, [path = db->path(), parts, contestId, partyOfCandidate, nameOfCandidate, partyIdOfCandidate,
                       candidateList, partiesById, partiesByName, isHouse] {
                PartyVotes read;
                try {
                    read = readPartyVotes(*DbConnection::openForOnePass(path), contestId, partyOfCandidate, nameOfCandidate);
                } catch (const std::exception &) {
                    // No connection: no results to compare, as with an unreadable table.
                }
                ComparisonResult result;
                result.votes =
                    std::make_shared<const InsertionOrderedMap<qint64, RegionPartyVotes>>(std::move(read.byPrecinct));
                result.totals.votes = std::move(read.total);
                if (isHouse) {
                    result.totals.seats =
                        HouseSeatSummary::compute(partyIdOfCandidate, read.candidateTotals, candidateList, partiesById);
                }
                result.totals.partiesByName = partiesByName;
                parts->votes = result.votes;
                arrived(*parts);
                return result;
            });
        QCoro::Task<bool> firstReading = worker::runOnPool(comparisonReader_, [db, parts] {
            readComparedParts(*parts, *db);
            return true;
        });
        QCoro::Task<bool> secondReading = worker::runOnPool(workers_, [path = db->path(), parts] {
            readComparedParts(*parts, path);
            return true;
        });
        QCoro::Task<bool> thirdReading = worker::runOnPool(workers_, [path = db->path(), parts] {
            readComparedParts(*parts, path);
            return true;
        });
        co_await firstReading;
        co_await secondReading;
        ComparisonResult result = co_await voteReading;
        co_await indexing;
        co_await thirdReading;
        if (stale()) {
            co_return;
        }

        // Every part is placed and the current precincts are matched by now (by the last of the
        // readers and the hand-overs): the parts' sums are added up in row order here, a few
        // hundred regions at most. A part that could not be read leaves the comparison without
        // boundaries: no points, no sums, no matches.
        Placed placed;
        PrecinctMatch match;
        takePlaced(*parts, placed, match);
        const auto baseline = std::make_shared<const std::vector<BaselinePoint>>(std::move(placed.points));
        const qint64 unplaced = std::max<qint64>(0, result.totals.votes.total - placed.sums.placedTotal);
        // What the placing needed is not kept: freed on a worker, not here.
        worker::releaseOnPool(workers_, std::move(parts));
        worker::releaseOnPool(workers_, std::move(result.votes));
        worker::releaseOnPool(workers_, std::move(points));

        // The counties and districts take what was placed in the precincts they list.
        struct LayerSums {
            std::shared_ptr<const QHash<qint64, RegionPartyVotes>> byPrecinct;
            QHash<qint64, RegionPartyVotes> counties;
            QHash<qint64, RegionPartyVotes> districts;
        };
        QCoro::Task<LayerSums> listing = worker::runOnPool(
            workers_, [sums = std::move(placed.sums), countyLists, districtLists]() mutable {
                LayerSums out;
                out.counties = sumThroughLists(std::move(sums.counties), countyLists, sums.precincts);
                out.districts = sumThroughLists(std::move(sums.districts), districtLists, sums.precincts);
                out.byPrecinct = std::make_shared<const QHash<qint64, RegionPartyVotes>>(std::move(sums.precincts));
                return out;
            });
        LayerSums layerSums = co_await listing;
        if (stale()) {
            co_return;
        }
        if (match.unmatched > 0) {
            qDebug().noquote() << QStringLiteral("Comparison: %1 of %2 precincts have no counterpart in the comparison election")
                                      .arg(match.unmatched)
                                      .arg(precincts.size());
        }
        if (unplaced > 0) {
            qDebug().noquote() << QStringLiteral("Comparison: %1 compared votes lie in no precinct, county or district of this map")
                                      .arg(unplaced);
        }
        baselinePoints_ = baseline;
        comparisonPlacedVotes_ = layerSums.byPrecinct;
        customComparisonCache_.clear();
        reactive::batch([&] {
            comparisonVotesByLayer_.set(QMap<LayerType, RegionVotesMap>{
                {LayerType::county, RegionVotesMap(std::move(layerSums.counties))},
                {LayerType::congressionalDistrict, RegionVotesMap(std::move(layerSums.districts))},
                {LayerType::custom, RegionVotesMap(customComparisonSums(publishedGroups()))}});
            comparisonPrecinctVotes_.set(RegionVotesMap(std::move(match.precincts)));
            comparisonStateTotals_.set(std::move(result.totals));
            comparisonUnplacedVotes_.set(unplaced);
            comparisonVersion_.set(comparisonVersion_.peek() + 1);
            comparisonLoading_.set(false);
        });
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
    comparisonPlacedVotes_.reset();
    customComparisonCache_.clear();
    reactive::batch([&] {
        comparisonContests_.set({});
        comparisonContest_.set(std::nullopt);
        comparisonParties_.set({});
        comparisonStateTotals_.set(std::nullopt);
        comparisonVotesByLayer_.set({});
        comparisonPrecinctVotes_.set({});
        comparisonUnplacedVotes_.set(0);
        comparisonVersion_.set(comparisonVersion_.peek() + 1);
    });
}

QHash<qint64, RegionPartyVotes> MapDataStore::customComparisonSums(std::span<const GroupCell> groups) {
    QHash<qint64, RegionPartyVotes> sums;
    if (!comparisonPlacedVotes_) {
        customComparisonCache_.clear();
        return sums;
    }
    const QHash<qint64, RegionPartyVotes> &byPrecinct = *comparisonPlacedVotes_;
    QHash<qint64, CustomComparisonEntry> kept;
    for (const GroupCell &group : groups) {
        const auto cached = customComparisonCache_.constFind(group.id);
        CustomComparisonEntry entry;
        if (cached != customComparisonCache_.cend() && cached->precinctIds == group.precinctIds) {
            entry = *cached;
        } else {
            entry.precinctIds = group.precinctIds;
            for (const qint64 precinct : group.precinctIds) {
                const auto found = byPrecinct.constFind(precinct);
                if (found != byPrecinct.cend()) {
                    entry.votes.add(*found);
                }
            }
        }
        if (entry.votes.total > 0) {
            sums.insert(group.id, entry.votes);
        }
        kept.insert(group.id, std::move(entry));
    }
    customComparisonCache_ = std::move(kept);
    return sums;
}

std::vector<GroupCell> MapDataStore::publishedGroups() const {
    std::vector<GroupCell> groups;
    for (const RenderableCell &cell : customCells_.peek()) {
        const auto cached = groupCellCache_.constFind(cell.cell.id);
        if (cached != groupCellCache_.cend()) {
            GroupCell group;
            group.id = cell.cell.id;
            group.precinctIds = cached->precinctIds;
            groups.push_back(std::move(group));
        }
    }
    return groups;
}

ComparisonSelection MapDataStore::resolveComparison() const {
    return ComparisonSelection::resolve(*this, elections_, mapState_);
}

QStringList MapDataStore::comparableElections() const {
    return ComparisonSelection::comparableElections(elections_, *this, elections_.selectedSubItem().peek());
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
    const RegionSummer summer(regions);
    QHash<qint64, RegionPartyVotes> sums;
    for (const BaselinePoint &point : points) {
        summer.addTo(sums, point.position, point.votes);
    }
    dropEmptySums(sums);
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
    const std::shared_ptr<const geometry::PointGrid> points = precinctPoints(precincts, projection);
    std::vector<int> firstHolder(points->size(), -1);
    for (std::size_t position = 0; position < static_cast<std::size_t>(comparedCells.size()); ++position) {
        const RenderableCell &cell = comparedCells[position];
        offerRegion(*points, static_cast<int>(position), cell.bounds,
                    [&cell](const QPointF &point) { return cell.fillPath.contains(point); }, firstHolder);
    }
    const auto holderOf = [&](std::size_t i) -> std::optional<qint64> {
        return firstHolder[i] < 0 ? std::nullopt
                                  : std::optional<qint64>(comparedCells[static_cast<std::size_t>(firstHolder[i])].cell.id);
    };
    int missing = 0;
    QHash<qint64, RegionPartyVotes> matched = takeMatches(precincts, *points, *bounds, holderOf, votes, missing);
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
