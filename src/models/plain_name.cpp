#include "models/plain_name.h"

#include <QString>

namespace ballotra {

namespace {

bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Windows reserves these names before the first dot, ignoring trailing spaces: "nul.db" and
// "COM1 .txt" open the device, not a file.
bool isDeviceName(QStringView name) {
    QStringView stem = name;
    const qsizetype dot = stem.indexOf(u'.');
    if (dot >= 0) {
        stem = stem.first(dot);
    }
    while (!stem.isEmpty() && stem.back() == u' ') {
        stem.chop(1);
    }
    const QString upper = stem.toString().toUpper();
    static const QStringView fixed[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
    for (QStringView reserved : fixed) {
        if (upper == reserved) {
            return true;
        }
    }
    if (upper.size() == 4 && (upper.startsWith(u"COM") || upper.startsWith(u"LPT"))) {
        const char16_t digit = upper.at(3).unicode();
        return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
               digit == u'\u00B3';
    }
    return false;
}

} // namespace

bool isPlainName(QStringView name) {
    if (name.isEmpty() || name == u"." || name == u"..") {
        return false;
    }
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u == u'/' || u == u'\\' || u == u':' || isControl(u)) {
            return false;
        }
    }
    // Percent-encoded separators, dots and NUL: a name that a later decoding step would
    // turn into a path is refused as if it were decoded already.
    static const QStringView encoded[] = {u"%2f", u"%5c", u"%3a", u"%00", u"%2e"};
    for (QStringView code : encoded) {
        if (name.contains(code, Qt::CaseInsensitive)) {
            return false;
        }
    }
    const char16_t last = name.back().unicode();
    if (last == u'.' || last == u' ') {
        return false;
    }
    return !isDeviceName(name);
}

} // namespace ballotra
