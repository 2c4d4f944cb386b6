// Progress of a map load: the store reports the decoded share of the boundaries from 0 up to 1
// while it loads, and the bar under the canvas's spinner shows it and hides when the map is
// there.
//
// Election "Big": BG.db with a 36 × 20 grid of precincts (720 boundaries, several decoding
// tasks), beside the small map fixture.

#include "map_fixture.h"

#include "modules/elections/map/load_progress_bar.h"
#include "modules/elections/map/map_canvas.h"

#include <QProgressBar>
#include <QSignalSpy>

namespace ballotra::test {
namespace {

// 36 × 20 gives the 720 precincts selectBig() expects.
constexpr int kColumns = 36;
constexpr int kRows = 20;

// Builds a single INSERT holding all 720 precincts, with ids running 1 to 720 row by row. Only
// precincts 1 and 2 get results.
std::string bigStateSql() {
    std::string sql = std::string(kStateSchema) + "INSERT INTO precincts VALUES ";
    for (int row = 0; row < kRows; ++row) {
        for (int col = 0; col < kColumns; ++col) {
            const int id = row * kColumns + col + 1;
            sql += gridRow(id, "P-" + std::to_string(id), col, col, row, row);
            // The last id closes the statement. For example, row 19, column 35 gives 19·36 + 35 +
            // 1 = 720.
            sql += id == kRows * kColumns ? ";\n" : ", ";
        }
    }
    sql += "INSERT INTO precinct_results (precinct_id, candidate_id, votes) VALUES (1, 'a', 10), (2, 'b', 20);";
    return sql;
}

class LoadProgressFixture : public MapStoresFixture {
protected:
    // The Big files are written before the base SetUp runs.
    void SetUp() override {
        writeDb(QDir(helper.dbDir()).filePath(QStringLiteral("Big/BG.db")), bigStateSql());
        writeDb(QDir(helper.dbDir()).filePath(QStringLiteral("Big/National.db")),
                std::string(kStatesTable) + "INSERT INTO states (id, name, db_name) VALUES (99, 'Big', 'BG.db');");
        MapStoresFixture::SetUp();
        // Every value the store publishes, with whether it was still loading then.
        recorder = reactive::autorun([this] {
            const std::optional<double> progress = data->loadProgress().get();
            const bool loading = data->isLoading().get();
            reactive::untracked([&] { seen.push_back({progress, loading}); });
        });
        // Drops whatever was recorded during setup, so seen holds only what later loads produce.
        seen.clear();
    }
    void TearDown() override {
        // Stops the recorder before the base fixture tears down the stores it reads.
        recorder.reset();
        MapStoresFixture::TearDown();
    }
    // Selects Big's state sub-item, waits until the stores are idle and checks that all 720 cells
    // loaded. A failing ASSERT here leaves only this helper.
    void selectBig() {
        const QList<ElectionSubItem> items = elections->subItemsByElection().peek().value(QStringLiteral("Big"));
        const auto state = std::find_if(items.cbegin(), items.cend(), [](const auto &i) { return !i.isNational; });
        ASSERT_NE(state, items.cend());
        elections->selectSubItem(QStringLiteral("Big"), *state);
        ASSERT_TRUE(waitIdle());
        ASSERT_EQ(data->precinctCells().peek().size(), std::size_t(kRows * kColumns));
    }

    struct Seen {
        std::optional<double> progress;
        bool loading;
    };
    std::vector<Seen> seen;
    reactive::ReactionHandle recorder;
};

// Every progress value must fall inside a load, start at 0, end at 1 and never decrease. After the
// load the last record shows no progress and no loading.
TEST_F(LoadProgressFixture, ProgressRisesFromZeroToOneWhileLoadingAndIsClearedAfter) {
    selectBig();
    std::vector<double> values;
    for (const Seen &s : seen) {
        if (s.progress) {
            EXPECT_TRUE(s.loading) << "progress " << *s.progress << " outside a load";
            values.push_back(*s.progress);
        }
    }
    ASSERT_FALSE(values.empty()) << "no progress reported";
    EXPECT_EQ(values.front(), 0.0);
    EXPECT_EQ(values.back(), 1.0) << "progress stopped short of the end";
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << "progress went backwards";
    EXPECT_FALSE(seen.back().progress.has_value()) << "progress left over after the load";
    EXPECT_FALSE(seen.back().loading);
}

// Three loads in one fixture, each of which must restart at 0 and reach 1 with at least two
// reports. No progress may remain after any of them.
TEST_F(LoadProgressFixture, EveryLoadReportsAgainFromZero) {
    struct Case {
        const char *what;
        std::function<void()> load;
    };
    const Case cases[] = {
        {"a state", [this] { selectState(); }},
        {"a larger state", [this] { selectBig(); }},
        {"the national map", [this] {
             // The national map is the 2020 sub-item marked national.
             const QList<ElectionSubItem> items = elections->subItemsByElection().peek().value(QStringLiteral("2020"));
             elections->selectSubItem(QStringLiteral("2020"), *std::find_if(items.cbegin(), items.cend(),
                                                                             [](const auto &i) { return i.isNational; }));
             ASSERT_TRUE(waitIdle());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        seen.clear();
        c.load();
        std::vector<double> values;
        for (const Seen &s : seen) {
            if (s.progress) {
                values.push_back(*s.progress);
            }
        }
        ASSERT_GE(values.size(), 2u);
        EXPECT_EQ(values.front(), 0.0);
        EXPECT_EQ(values.back(), 1.0);
        EXPECT_FALSE(data->loadProgress().peek().has_value());
    }
}

// The bar is hidden before any load, visible whenever its value rises above 0, and reaches its
// maximum. It ends reset to 0 and hidden, centred horizontally within 1 px, with its top below the
// canvas's middle.
TEST_F(LoadProgressFixture, TheCanvasBarFollowsTheLoadToItsEndThenHides) {
    MapCanvas canvas(*data, *mapState, *elections);
    canvas.resize(500, 300);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    auto *bar = canvas.findChild<LoadProgressBar *>();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible()) << "hidden before any load";

    QSignalSpy values(bar, &QProgressBar::valueChanged);
    std::vector<bool> shownWhileAdvancing;
    // With the bar as context object in the same thread, this runs as each value is set, so
    // isVisible() is read at that moment.
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int value) {
        if (value > 0) {
            shownWhileAdvancing.push_back(bar->isVisible());
        }
    });
    selectBig();
    ASSERT_FALSE(values.isEmpty());
    // The last value emitted is 0, the reset after the load.
    EXPECT_EQ(values.last().at(0).toInt(), 0) << "reset after the load";
    QList<int> during;
    for (const QList<QVariant> &v : values) {
        during.append(v.at(0).toInt());
    }
    EXPECT_TRUE(during.contains(bar->maximum())) << "the bar never reached its end";
    EXPECT_FALSE(shownWhileAdvancing.empty());
    EXPECT_TRUE(std::all_of(shownWhileAdvancing.begin(), shownWhileAdvancing.end(), [](bool v) { return v; }))
        << "the bar advanced while hidden";
    EXPECT_FALSE(bar->isVisible()) << "the map replaces the bar";
    // Centred under the spinner.
    EXPECT_NEAR(bar->geometry().center().x(), canvas.width() / 2, 1);
    EXPECT_GT(bar->geometry().top(), canvas.height() / 2);
}

} // namespace
} // namespace ballotra::test
