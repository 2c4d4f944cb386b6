#include "models/plain_name.h"

#include <QString>

#include <gtest/gtest.h>

#include <string_view>

namespace ballotra {
namespace {

using namespace std::string_view_literals;

struct NameCase {
    std::u16string_view name;
    bool plain;
};

TEST(PlainNameTest, RefusesEveryNameThatCouldLeaveItsFolder) {
    const NameCase cases[] = {
        // Ordinary names of elections and databases.
        {u"2024 General"sv, true},
        {u"CA.db"sv, true},
        {u"ca-2020.db"sv, true},
        {u"National.db"sv, true},
        {u".hidden"sv, true},
        {u"a..b"sv, true},
        {u"Élection présidentielle"sv, true},
        {u"console.db"sv, true},   // only the exact device names are reserved
        {u"COM10"sv, true},
        {u"LPTX"sv, true},
        {u"nul_results.db"sv, true},
        // Empty and the two dot names.
        {u""sv, false},
        {u"."sv, false},
        {u".."sv, false},
        // Separators of any platform, drive letters, streams.
        {u"/"sv, false},
        {u"\\"sv, false},
        {u"../etc"sv, false},
        {u"..\\windows"sv, false},
        {u"a/b"sv, false},
        {u"/etc/passwd"sv, false},
        {u"a\\b"sv, false},
        {u"C:"sv, false},
        {u"C:evil.db"sv, false},
        {u"CA.db:stream"sv, false},
        // NUL and control characters.
        {u"a\0b"sv, false},
        {u"tab\there"sv, false},
        {u"line\nbreak"sv, false},
        {u"del\u007F"sv, false},
        {u"c1\u0085"sv, false},
        // Trailing dots and spaces, which Windows drops.
        {u"name."sv, false},
        {u"name "sv, false},
        {u"... "sv, false},
        {u"..."sv, false},
        // Windows device names, any case, with or without an extension or trailing spaces.
        {u"CON"sv, false},
        {u"con"sv, false},
        {u"Prn"sv, false},
        {u"AUX"sv, false},
        {u"NUL"sv, false},
        {u"nul.db"sv, false},
        {u"COM1"sv, false},
        {u"com9.txt"sv, false},
        {u"LPT1"sv, false},
        {u"lpt0"sv, false},
        {u"COM\u00B9"sv, false},
        {u"LPT\u00B3.db"sv, false},
        {u"CONIN$"sv, false},
        {u"conout$.db"sv, false},
        {u"CON .db"sv, false},
        // Percent-encoded separators, dots and NUL, in either letter case.
        {u"..%2Fetc"sv, false},
        {u"a%2fb.db"sv, false},
        {u"a%5Cb.db"sv, false},
        {u"C%3Aevil.db"sv, false},
        {u"%2E%2E"sv, false},
        {u"x%00.db"sv, false},
        {u"100%25 turnout.db"sv, true}, // an encoded percent sign is no separator
    };
    for (const NameCase &c : cases) {
        const QString name = QStringView(c.name.data(), qsizetype(c.name.size())).toString();
        EXPECT_EQ(isPlainName(name), c.plain) << "name: " << name.toStdString();
    }
}

} // namespace
} // namespace ballotra
