#pragma once
// A transient message at the bottom of a window: shown for a few seconds, then removed.

#include <QString>

class QWidget;

namespace ballotra {

// Shows `text` over the bottom of `anchor`'s window for `milliseconds`.
void showSnackBar(QWidget *anchor, const QString &text, int milliseconds = 4000);

} // namespace ballotra
