#pragma once
// Helpers for tests that build small election databases and folders in a temp dir.

#include <SQLiteCpp/Database.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Failure messages show texts as text.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace ballotra::test {

// Runs `sql` on the SQLite file at `path`, creating the file and its folder when missing.
inline void writeDb(const QString &path, const std::string &sql) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Fixtures are rebuilt by every run: no journal, no syncs.
    db.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;");
    db.exec(sql);
}

// Writes `bytes` to `path`, creating its folder.
inline void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

inline QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Collects the program's log lines while it lives.
class LogCapture {
public:
    LogCapture() {
        current() = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const QStringList &lines() const { return lines_; }
    // True when a line starts with `prefix`.
    bool has(const QString &prefix) const {
        for (const QString &line : lines_) {
            if (line.startsWith(prefix)) {
                return true;
            }
        }
        return false;
    }
    std::string dump() const { return lines_.join(QLatin1Char('\n')).toStdString(); }

private:
    static LogCapture *&current() {
        static LogCapture *capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message) {
        if (current() != nullptr) {
            current()->lines_.append(message);
        }
    }

    QtMessageHandler previous_ = nullptr;
    QStringList lines_;
};

// A national database with a `states` table.
inline const char *const kStatesTable =
    "CREATE TABLE states (id INTEGER NOT NULL, name TEXT NOT NULL, boundary BLOB, center_lat REAL,"
    " center_lon REAL, db_name TEXT, vote_summary TEXT);";

// The tables of a state database without the `elections` table (the older layout).
inline const char *const kStateSchema = R"(
CREATE TABLE state_regions (id INTEGER PRIMARY KEY, region_id INTEGER NOT NULL, region_type TEXT NOT NULL);
CREATE TABLE counties (id INTEGER PRIMARY KEY, name TEXT NOT NULL, boundary BLOB, center_lat REAL, center_lon REAL);
CREATE TABLE congressional_districts (id INTEGER PRIMARY KEY, name TEXT NOT NULL, boundary BLOB, center_lat REAL,
                                      center_lon REAL);
CREATE TABLE precincts (id INTEGER PRIMARY KEY, name TEXT NOT NULL, boundary BLOB, center_lat REAL, center_lon REAL);
CREATE TABLE county_precincts (county_id INTEGER NOT NULL, precinct_id INTEGER NOT NULL);
CREATE TABLE congressional_district_precincts (congressional_district_id INTEGER NOT NULL,
                                               precinct_id INTEGER NOT NULL);
CREATE TABLE candidates (id, name TEXT, party_id, district TEXT, election_id INTEGER, votes INTEGER);
CREATE TABLE parties (id, code TEXT, name TEXT, color, election_id INTEGER);
CREATE TABLE precinct_results (id INTEGER PRIMARY KEY, precinct_id, candidate_id, votes, election_id INTEGER);
)";

// The contests table of the current layout.
inline const char *const kElectionsTable =
    "CREATE TABLE elections (id INTEGER PRIMARY KEY, office TEXT, special INTEGER, name TEXT, total_votes INTEGER);";

} // namespace ballotra::test
