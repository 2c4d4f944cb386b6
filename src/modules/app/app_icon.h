#pragma once
// The application icon, drawn from its SVG source (":/assets/icons/ballotra.svg") at the
// usual icon sizes, so it is sharp at every size without an icon-engine plug-in.

#include <QIcon>
#include <QImage>

namespace ballotra {

// The icon at 16, 24, 32, 48, 64, 128 and 256 pixels; a null icon if the resource is missing.
QIcon appIcon();

// The SVG source drawn into a transparent square of `size` pixels; a null image when the
// source cannot be read.
QImage renderAppIcon(int size);

} // namespace ballotra
