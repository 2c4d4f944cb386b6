// The bars of the slower work a user starts, as real widgets on the offscreen platform: the
// delayed bar itself, the map canvas's bars for a contest switch and for merging custom group
// outlines, the elections list's bar for a library scan; and the map tooltip's colours in both
// themes.

#include "map_fixture.h"

#include "core/theme/app_theme.h"
#include "modules/common/work_progress_bar.h"
#include "modules/elections/custom_layers/editor_map_canvas.h"
#include "modules/elections/election_list_panel.h"
#include "modules/elections/map/base_map_painter.h"
#include "modules/elections/map/map_canvas.h"
#include "modules/main_shell/ballotra_app.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QToolTip>

namespace ballotra::test {
namespace {

// What a bar did while it was watched: its values and whether it was on screen at each.
struct BarTrace {
    explicit BarTrace(QProgressBar *bar) : bar_(bar) {
        // The bar is the connection's context, so Qt also drops the connection if the bar is
        // destroyed first; each change records the new value and whether the bar was visible at
        // that moment.
        connection_ = QObject::connect(bar, &QProgressBar::valueChanged, bar, [this](int value) {
            values.push_back(value);
            visible.push_back(bar_->isVisible());
        });
    }
    // The lambda captures this, so the connection must end with the trace or it would write into
    // freed memory.
    ~BarTrace() { QObject::disconnect(connection_); }
    // Copies are deleted because a copy would hold no connection while the original's lambda still
    // wrote into the original's vectors.
    BarTrace(const BarTrace &) = delete;
    BarTrace &operator=(const BarTrace &) = delete;
    // The values rose to the end and went back to 0 when the work ended.
    void expectRanToTheEnd() const {
        std::string all;
        for (const int v : values) {
            all += std::to_string(v) + " ";
        }
        SCOPED_TRACE("values: " + all);
        // ASSERT rather than EXPECT, so that during below holds at least one value before back()
        // is read.
        ASSERT_GE(values.size(), 2u) << "the bar never moved";
        EXPECT_EQ(values.back(), 0) << "not reset after the work";
        // during leaves out the final reset to 0, which would otherwise break the sort check.
        const std::vector<int> during(values.begin(), values.end() - 1);
        EXPECT_TRUE(std::is_sorted(during.begin(), during.end())) << "the bar went backwards";
        EXPECT_EQ(during.back(), bar_->maximum()) << "the bar stopped short of its end";
        EXPECT_FALSE(bar_->isVisible()) << "the bar stayed after the work";
    }
    std::vector<int> values;
    std::vector<bool> visible;

private:
    QProgressBar *bar_;
    QMetaObject::Connection connection_;
};

TEST(WorkProgressBar, ShowsOnlyWorkThatLastsItsDelayAndFollowsEveryValue) {
    // Each case: the show delay, then the steps reported, with whether the bar must be on
    // screen once the delay had the chance to pass (fast work ends before it can).
    struct Case {
        const char *what;
        int delayMs;
        bool shows;
    };
    // A delay of an hour cannot pass while the test runs, so that bar must never show; a delay of
    // 0 must show as soon as the event loop runs.
    const Case cases[] = {
        {"work that ends before the delay", 60 * 60 * 1000, false},
        {"work that outlasts the delay", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The bar works while the observable holds a value and stops when it holds nullopt, as the
        // isWorking checks below show.
        reactive::Observable<std::optional<double>> fraction;
        QWidget parent;
        parent.resize(400, 300);
        parent.show();
        // The parent owns the bar, so it is destroyed with the parent at the end of each case,
        // after the trace has disconnected.
        auto *bar = new WorkProgressBar([&] { return fraction.get(); }, QStringLiteral("Working… %p%"),
                                        QStringLiteral("Work"), &parent, WorkProgressBar::Overlay::bottomCentre);
        bar->setShowDelay(c.delayMs);
        BarTrace trace(bar);
        EXPECT_FALSE(bar->isVisible()) << "nothing runs yet";

        fraction.set(0.0);
        EXPECT_TRUE(bar->isWorking());
        if (c.shows) {
            // The bar shows through the event loop, so qWaitFor spins it for up to 5 s until the
            // zero delay lets the bar appear.
            ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, 5000));
        } else {
            // One pass of the event loop gives a pending show its chance; with an hour's delay
            // nothing may appear.
            QCoreApplication::processEvents();
            EXPECT_FALSE(bar->isVisible()) << "a bar for fast work";
        }
        // With the bar's maximum of 1000 these fractions become 250, 750 and 1000; the earlier 0.0
        // adds no entry to the trace.
        fraction.set(0.25);
        fraction.set(0.75);
        fraction.set(1.0);
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_EQ(bar->isVisible(), c.shows);
        // nullopt ends the work: the bar returns to 0 and hides, also when it was never shown.
        fraction.set(std::nullopt);
        EXPECT_FALSE(bar->isWorking());
        QCoreApplication::processEvents();
        EXPECT_EQ(trace.values, (std::vector<int>{250, 750, 1000, 0})) << "every value reaches the bar";
        trace.expectRanToTheEnd();
        // Overlaid centred on the bottom edge of its parent.
        EXPECT_NEAR(bar->geometry().center().x(), parent.width() / 2, 1);
        EXPECT_GT(bar->geometry().top(), parent.height() / 2);
        EXPECT_LE(bar->geometry().bottom(), parent.height());
    }
}

// After a run shown with no delay ends, the delay is raised to an hour and a new run starts; the
// bar must stay hidden, so each run waits for its own delay.
TEST(WorkProgressBar, ANewRunAfterTheEndWaitsForItsOwnDelay) {
    reactive::Observable<std::optional<double>> fraction;
    QWidget parent;
    parent.show();
    auto *bar = new WorkProgressBar([&] { return fraction.get(); }, QStringLiteral("%p%"), QStringLiteral("Work"),
                                    &parent);
    bar->setShowDelay(0);
    fraction.set(0.5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, 5000));
    fraction.set(std::nullopt);
    EXPECT_FALSE(bar->isVisible());
    bar->setShowDelay(60 * 60 * 1000);
    fraction.set(0.0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar->isVisible()) << "the end of the last run must not let the next one show at once";
}

class MapWorkProgress : public MapStoresFixture {
protected:
    // The canvas is built over the fixture's stores and shown before the state is selected, and
    // the custom layers finish loading before any test edits them.
    void SetUp() override {
        MapStoresFixture::SetUp();
        canvas = std::make_unique<MapCanvas>(*data, *mapState, *elections);
        canvas->resize(500, 300);
        canvas->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
        selectState();
        QCoro::waitFor(customLayers->whenLoaded());
    }
    void TearDown() override {
        // The canvas goes first so it is gone before the stores it was built over are torn down.
        canvas.reset();
        MapStoresFixture::TearDown();
    }
    WorkProgressBar *bar(const char *name) const {
        // Looks a bar up by object name among the canvas's children; null when there is none,
        // which the tests assert against.
        return canvas->findChild<WorkProgressBar *>(QString::fromLatin1(name));
    }
    std::unique_ptr<MapCanvas> canvas;
};

TEST_F(MapWorkProgress, TheCanvasBarsFollowAContestSwitchAndAGroupRebuildToTheirEnd) {
    struct Case {
        const char *bar;
        const char *what;
        std::function<void()> work;
        // Where the bar sits: under the spinner, or at the bottom over the map.
        bool belowCentre;
    };
    const Case cases[] = {
        {"contestSwitchProgress", "a contest switch", [this] { switchContest(QStringLiteral("US House")); }, true},
        {"groupOutlineProgress", "merging the outlines of three groups",
         [this] {
             // Three groups of 4, 2 and 4 precincts are built; all writes finish before the layer
             // becomes active, so the outline merge sees every assignment.
             const CustomLayer layer = *QCoro::waitFor(customLayers->createLayer());
             const std::vector<std::vector<qint64>> groups = {{1, 2, 6, 7}, {3, 4}, {5, 8, 9, 10}};
             for (const std::vector<qint64> &precincts : groups) {
                 const std::optional<GroupCell> group = QCoro::waitFor(customLayers->addGroup(layer.id, QStringLiteral("G")));
                 ASSERT_TRUE(group);
                 customLayers->assignPrecincts(layer.id, group->id, PrecinctIdSet(precincts));
             }
             QCoro::waitFor(customLayers->whenWritesDone());
             // The version is read after the writes and before activation, so its rise comes from
             // merging this layer's outlines.
             const qint64 before = data->customVersion().peek();
             customLayers->setActiveLayer(layer.id);
             ASSERT_TRUE(QTest::qWaitFor([&] { return data->customVersion().peek() > before; }, 10000));
             // One merged cell per group, three in all.
             ASSERT_EQ(data->customCells().peek().size(), groups.size());
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WorkProgressBar *progress = bar(c.bar);
        ASSERT_NE(progress, nullptr);
        // Both canvas bars keep the default delay, so they show only for work that outlasts it.
        EXPECT_EQ(progress->showDelay(), WorkProgressBar::kDefaultShowDelayMs);
        EXPECT_FALSE(progress->isVisible());
        BarTrace trace(progress);
        c.work();
        trace.expectRanToTheEnd();
        EXPECT_NEAR(progress->geometry().center().x(), canvas->width() / 2, 1);
        // On the 500x300 canvas: the contest bar's top must lie below 150 and its bottom above
        // 225; the outline bar's top must lie below 225.
        if (c.belowCentre) {
            EXPECT_GT(progress->geometry().top(), canvas->height() / 2);
            EXPECT_LT(progress->geometry().bottom(), canvas->height() * 3 / 4);
        } else {
            EXPECT_GT(progress->geometry().top(), canvas->height() * 3 / 4);
        }
    }
}

TEST_F(MapWorkProgress, TheEditorCanvasShowsTheGroupRebuildToo) {
    // The editor canvas has its own bar with the same object name, and it must follow a rebuild of
    // one group of five precincts.
    EditorMapCanvas editor(*data);
    editor.resize(400, 300);
    editor.show();
    auto *progress = editor.findChild<WorkProgressBar *>(QStringLiteral("groupOutlineProgress"));
    ASSERT_NE(progress, nullptr);
    BarTrace trace(progress);
    const CustomLayer layer = *QCoro::waitFor(customLayers->createLayer());
    const std::optional<GroupCell> group = QCoro::waitFor(customLayers->addGroup(layer.id, QStringLiteral("All")));
    ASSERT_TRUE(group);
    customLayers->assignPrecincts(layer.id, group->id, PrecinctIdSet(std::vector<qint64>{1, 2, 3, 4, 5}));
    QCoro::waitFor(customLayers->whenWritesDone());
    const qint64 before = data->customVersion().peek();
    customLayers->setActiveLayer(layer.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return data->customVersion().peek() > before; }, 10000));
    trace.expectRanToTheEnd();
}

TEST_F(MapWorkProgress, TheElectionListBarFollowsALocalScanAndStaysAwayInRemoteMode) {
    ElectionListPanel panel(*elections);
    panel.resize(300, 500);
    panel.show();
    auto *progress = panel.findChild<WorkProgressBar *>(QStringLiteral("libraryScanProgress"));
    ASSERT_NE(progress, nullptr);

    // Remote mode (the fixture's): a scan moves nothing.
    {
        // The braces end this trace, and with it its connection, before the local-mode trace
        // starts.
        BarTrace trace(progress);
        QCoro::waitFor(elections->refreshLocalDatabases());
        EXPECT_TRUE(trace.values.empty()) << "a library bar over the remote list";
    }
    // Local mode: the switch itself rescans; wait for it, then time a reload.
    elections->setRemoteMode(false);
    // Switching to local mode starts a scan of its own; waiting until the scan progress holds no
    // value makes the traced refresh a fresh run from its beginning.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !elections->libraryScanProgress().peek(); }, 10000));
    BarTrace trace(progress);
    QCoro::waitFor(elections->refreshLocalDatabases());
    trace.expectRanToTheEnd();
    // It sits in the list's column, above the elections.
    EXPECT_EQ(progress->parentWidget(), &panel);
}

// --- The map tooltip in both themes ----------------------------------------------------------

// Puts back the application look a test changed.
class LookGuard {
public:
    // Snapshots the application palette, the tooltip palette, the style sheet and the font, all of
    // which applyTheme may change.
    LookGuard()
        : palette_(QGuiApplication::palette()), tipPalette_(QToolTip::palette()), sheet_(qApp->styleSheet()),
          font_(QApplication::font()) {}
    ~LookGuard() {
        // The tooltip is hidden first so no tooltip built in the test's theme stays on screen
        // after the look is restored.
        QToolTip::hideText();
        qApp->setStyleSheet(sheet_);
        QApplication::setPalette(palette_);
        QToolTip::setPalette(tipPalette_);
        QApplication::setFont(font_);
    }

private:
    QPalette palette_;
    QPalette tipPalette_;
    QString sheet_;
    QFont font_;
};

// Sum of absolute channel differences, from 0 to 765; black against white gives 765.
int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The visible tooltip window, or null.
QWidget *shownTooltip() {
    // Qt's tooltip window is matched by class name through the meta-object; a hidden one left from
    // an earlier case does not count.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

TEST_F(MapWorkProgress, TheMapTooltipTakesTheThemesColoursAndFollowsAThemeChange) {
    LookGuard guard;
    // The map is built at once and the test waits for rendering to end, so the hover below lands
    // on a drawn map.
    canvas->rebuildNow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !canvas->isRendering(); }, 5000));
    // Maps the map's bounds into the canvas's pixel size, giving the widget point over the centre
    // of county 1's bounds.
    const QTransform fit = fitTransform(*data->bounds().peek(), QSizeF(canvas->size()));
    const QPointF kent = fit.map(cell(LayerType::county, 1).bounds.center());

    // Table: the theme the tooltip first shows in, then the theme switched to while it shows.
    const struct {
        Brightness first;
        Brightness then;
    } cases[] = {{Brightness::Dark, Brightness::Light}, {Brightness::Light, Brightness::Dark}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first == Brightness::Dark ? "dark, then light" : "light, then dark");
        BallotraApp::applyTheme(AppTheme::forBrightness(c.first));
        // Hidden first so a tooltip from the previous case cannot satisfy the wait below.
        QToolTip::hideText();
        QMouseEvent move(QEvent::MouseMove, kent, canvas->mapToGlobal(kent), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(canvas.get(), &move);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownTooltip() != nullptr; }, 5000));
        QWidget *tip = shownTooltip();
        EXPECT_EQ(QToolTip::text(), canvas->tooltipText());

        // The first pass checks the tooltip in the theme it opened in; the second switches the
        // theme while it shows and requires the same window to stay open.
        for (const Brightness brightness : {c.first, c.then}) {
            SCOPED_TRACE(brightness == Brightness::Dark ? "dark" : "light");
            const AppTheme theme = AppTheme::forBrightness(brightness);
            if (brightness != c.first) {
                BallotraApp::applyTheme(theme);
                QCoreApplication::processEvents();
                ASSERT_EQ(shownTooltip(), tip) << "the theme change closed the tooltip";
            }
            const QImage image = tip->grab().toImage();
            ASSERT_FALSE(image.isNull());
            // Inside the outline, in the padding: the background.
            const QColor background = image.pixelColor(2, image.height() / 2);
            EXPECT_LE(distance(background, theme.tooltipBackground()), 6) << background.name().toStdString();
            const QColor border = image.pixelColor(0, image.height() / 2);
            EXPECT_LE(distance(border, theme.tooltipBorder()), 6) << border.name().toStdString();
            // The text: the pixel farthest from the background has the text colour.
            QColor text = background;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 1; x < image.width() - 1; ++x) {
                    if (distance(image.pixelColor(x, y), background) > distance(text, background)) {
                        text = image.pixelColor(x, y);
                    }
                }
            }
            // The wider tolerance of 60 leaves room for antialiased glyph edges, which rarely
            // reach the exact text colour.
            EXPECT_LE(distance(text, theme.tooltipText()), 60) << text.name().toStdString();
            // The lightness bounds check the themes apart from their exact colours: dark
            // background with light text, or the reverse.
            if (brightness == Brightness::Dark) {
                EXPECT_LT(background.lightness(), 80) << "a light tooltip in the dark theme";
                EXPECT_GT(text.lightness(), 170);
            } else {
                EXPECT_GT(background.lightness(), 180) << "a dark tooltip in the light theme";
                EXPECT_LT(text.lightness(), 90);
            }
            // The palette the tooltip is built with carries the same colours.
            EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipBase), theme.tooltipBackground());
            EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipText), theme.tooltipText());
        }
    }
}

} // namespace
} // namespace ballotra::test
