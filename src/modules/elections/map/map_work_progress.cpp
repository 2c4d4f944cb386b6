/*
 * Creates the two progress bars that sit over the map canvas. Each reads its progress from
 * MapDataStore through a lambda that holds the store by reference, so the store must outlive the
 * bar, and both share one style sheet that stays readable over the dark map.
 */
#include "modules/elections/map/map_work_progress.h"

#include "providers/map_data_store.h"

namespace ballotra {

namespace {

// Readable on the map's dark background and over the map in both themes; the chunk takes the
// theme's accent.
const QString kOverMapStyle =
    QStringLiteral("QProgressBar { background: rgba(26, 26, 46, 210); border: 1px solid rgba(255, 255, 255, 70);"
                   " border-radius: 4px;"
                   " color: rgba(255, 255, 255, 230); font-size: 11px; }"
                   " QProgressBar::chunk { background: palette(highlight); border-radius: 4px; }");

} // namespace

WorkProgressBar *addContestSwitchBar(const MapDataStore &data, QWidget *canvas) {
    // "%p%" is QProgressBar's placeholder for the current percentage, so the text reads "Loading
    // results… 42%".
    auto *bar = new WorkProgressBar([&data] { return data.switchProgress().get(); },
                                    QStringLiteral("Loading results… %p%"), QStringLiteral("Contest loading progress"),
                                    canvas, WorkProgressBar::Overlay::belowCentre);
    bar->setObjectName(QStringLiteral("contestSwitchProgress"));
    bar->setStyleSheet(kOverMapStyle);
    return bar;
}

// Same build as the contest bar, but it reads the custom groups' rebuild progress and sits at the
// bottom centre.
WorkProgressBar *addGroupOutlineBar(const MapDataStore &data, QWidget *canvas) {
    auto *bar = new WorkProgressBar([&data] { return data.customRebuildProgress().get(); },
                                    QStringLiteral("Merging group outlines… %p%"),
                                    QStringLiteral("Group outline progress"), canvas,
                                    WorkProgressBar::Overlay::bottomCentre);
    bar->setObjectName(QStringLiteral("groupOutlineProgress"));
    bar->setStyleSheet(kOverMapStyle);
    return bar;
}

} // namespace ballotra
