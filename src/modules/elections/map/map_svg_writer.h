#pragma once
// The SVG document of a map export, written straight from the recorded pictures.
//
// Every region is its own element, named by a <title> child with the region's name (XML-escaped;
// characters that XML 1.0 cannot carry are left out), so an editor or a browser shows which
// precinct a shape is. Fills and borders are drawn in the pictures' order, one element per
// operation, with the same colours, opacities and widths as the PNG renderer; coordinates are
// image pixels with two decimals, from the rings simplified to the job's SVG tolerance. The
// hatching of partly covered regions is cut to the region's outline here (plain line segments,
// which every viewer draws the same); a picture's clip becomes an SVG clip path. The legend and
// the swing arrows come from Qt's SVG generator, which draws their text, and are placed above the
// map unchanged.
//
// The document's size is the job's size in millimetres at 96 dots per inch (what browsers and
// editors assume), over a view box of the size in pixels.
//
// Cost: one pass over the operations, numbers formatted with std::to_chars into a buffer that
// is handed to the device in chunks of about a megabyte. Safe on a worker thread under the same
// terms as writeMapExport (it reads only the job and the cells' path elements and bounds).

#include "modules/elections/map/map_export.h"

#include <QIODevice>

namespace ballotra {

// Writes the document to `out`; false when the device refused a write.
bool writeMapSvg(const MapExportJob &job, QIODevice &out);

} // namespace ballotra
