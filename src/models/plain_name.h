#pragma once
// The one gate through which a name from outside (an election name from a manifest or a
// meta.json, the last component of a download address) may become part of a path.

#include <QStringView>

namespace ballotra {

// True when `name` is a single plain file or folder name that stays inside the folder it is
// joined to, on every platform the program runs on. Refused: the empty name, "." and "..",
// any "/", "\" or ":" (separators, drive letters, alternate data streams), NUL and other
// control characters, a trailing dot or space (Windows drops them, so "a." would name "a"),
// and the Windows device names CON, PRN, AUX, NUL, COM0-9, LPT0-9 (also with superscript
// digits), CONIN$ and CONOUT$, in any letter case and with or without an extension, and the
// percent-encoded forms of "/", "\", ":", "." and NUL ("%2F", "%5c", "%3A", "%2E", "%00"),
// which a later decoding would turn into separators or dots.
bool isPlainName(QStringView name);

} // namespace ballotra
