#pragma once
// The bars of the map's slower work besides the load itself (load_progress_bar.h), each a
// WorkProgressBar, so it appears only once the work has lasted its show delay:
// - a contest switch: under the canvas's spinner, "Loading results… <n>%";
// - a rebuild of the custom groups' merged outlines: at the bottom of the map, over it,
//   "Merging group outlines… <n>%".

#include "modules/common/work_progress_bar.h"

namespace ballotra {

class MapDataStore;

WorkProgressBar *addContestSwitchBar(const MapDataStore &data, QWidget *canvas);
WorkProgressBar *addGroupOutlineBar(const MapDataStore &data, QWidget *canvas);

} // namespace ballotra
