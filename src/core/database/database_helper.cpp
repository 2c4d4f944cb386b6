/*
 * Manages the SQLite files kept under the app's Databases folder, one subfolder per election. The
 * open election's national connection sits in nationalDb_, its state connections are cached in
 * stateDbs_ by file name, and comparison connections are cached in comparisonDbs_ under
 * "election/file" keys. Every election or file name passes isPlainName before it becomes a path.
 * openElection must come before getStateDb, and closeCurrentElection closes all three kinds of
 * connection. Bundled databases under options_.resourceRoot are copied in unless already present
 * or listed in the removed-samples JSON record, which recordRemovedSamples fills when the user
 * deletes a built-in file.
 */
#include "core/database/database_helper.h"

#include "core/database/database_error.h"
#include "core/database/sql_select.h"
#include "core/platform/app_paths.h"
#include "models/plain_name.h"

#include <SQLiteCpp/Statement.h>

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QSet>

#include <algorithm>

namespace ballotra {

namespace {

// A resource key is this prefix plus the path relative to options_.resourceRoot; resourceTargetFor
// and copyResourceDatabases strip it again.
const QString kResourcePrefix = QStringLiteral("assets/db/");
// A database with a sibling named its path plus this suffix counts as incomplete, so
// hasNationalDb, getDownloadedDbNames and ensureDefaultAndListDatabases all pass it over.
const QString kTmpSuffix = QStringLiteral(".tmp");

bool isFile(const QString &path) { return QFileInfo(path).isFile(); }
bool exists(const QString &path) { return QFileInfo::exists(path); }

// Native separators keep the built paths consistent, and openElection compares them with the open
// connection's path.
QString join(const QString &dir, const QString &name) { return QDir::toNativeSeparators(QDir(dir).filePath(name)); }

// A NULL column becomes a null QString, not an error; readStateDbMeta keeps NULL values this way
// but skips NULL keys.
QString columnText(const SQLite::Column &column) {
    return column.isNull() ? QString() : QString::fromStdString(column.getString());
}

void logRefused(const QString &name) {
    qDebug().noquote() << QStringLiteral("Refusing a name that is not a plain file name: ") + name;
}

} // namespace

DatabaseHelper::DatabaseHelper() : DatabaseHelper(Options{}) {}

DatabaseHelper::DatabaseHelper(Options options) : options_(std::move(options)) {
    // Initialises the SQLite library here, on the thread that creates the helper.
    SQLite::Database warmUp(":memory:", SQLite::OPEN_READWRITE);
}

// Closes every connection the helper still holds, including the static instance's at program exit.
DatabaseHelper::~DatabaseHelper() { closeCurrentElection(); }

// Function-local static, built with default Options on the first call.
DatabaseHelper &DatabaseHelper::instance() {
    static DatabaseHelper helper;
    return helper;
}

// An empty appDir option falls back to AppPaths::appDir(); a given folder is created if absent
// before it is returned.
QString DatabaseHelper::appDir() const {
    if (options_.appDir.isEmpty()) {
        return AppPaths::appDir();
    }
    QDir().mkpath(options_.appDir);
    return QDir::toNativeSeparators(options_.appDir);
}

QString DatabaseHelper::customLayerDbPath() const { return join(appDir(), QStringLiteral("custom_layers.db")); }

// Created on every call, so callers may join names into it without checking.
QString DatabaseHelper::dbDir() const {
    const QString dir = join(appDir(), QStringLiteral("Databases"));
    QDir().mkpath(dir);
    return dir;
}

// A name failing isPlainName is logged and gives nullopt, never a path.
std::optional<QString> DatabaseHelper::electionPath(const QString &election) const {
    if (!isPlainName(election)) {
        logRefused(election);
        return std::nullopt;
    }
    return join(dbDir(), election);
}

// Both names must pass isPlainName; the file name is checked first, so when both fail only it is
// logged.
std::optional<QString> DatabaseHelper::databasePath(const QString &election, const QString &fileName) const {
    if (!isPlainName(fileName)) {
        logRefused(fileName);
        return std::nullopt;
    }
    const std::optional<QString> folder = electionPath(election);
    if (!folder) {
        return std::nullopt;
    }
    return join(*folder, fileName);
}

// Throws instead of returning null, unlike openElection.
DbConnectionPtr DatabaseHelper::nationalDb() const {
    if (!isNationalDbOpen()) {
        throw DatabaseError(QStringLiteral("No election database is currently open. Call openElection first."));
    }
    return nationalDb_;
}

bool DatabaseHelper::isNationalDbOpen() const { return nationalDb_ && nationalDb_->isOpen(); }

// True only for a regular file with no ".tmp" companion; an unplain name gives false.
bool DatabaseHelper::hasNationalDb(const QString &name) const {
    const std::optional<QString> path = databasePath(name, kNationalDb);
    return path && isFile(*path) && !exists(*path + kTmpSuffix);
}

DbConnectionPtr DatabaseHelper::openElection(const QString &name) {
    // The same election name in another databases folder (the folder moved, tests that make
    // one per case) is another election: its connections are not reused.
    const std::optional<QString> current = databasePath(name, kNationalDb);
    // True when nothing is open, or when the open connection's path equals the path this name
    // builds now; an unplain name with an open connection gives false.
    const bool sameFolder = !nationalDb_ || (current && nationalDb_->path() == *current);
    // Same name and folder: return the live connection, or null if the file is missing or
    // incomplete; a closed connection to a complete file falls through and is reopened.
    if (currentElection_ == name && sameFolder) {
        if (isNationalDbOpen()) {
            return nationalDb_;
        }
        if (!hasNationalDb(name)) {
            return nullptr;
        }
    }
    // Any other case drops every connection of the previous election, comparison ones included,
    // before switching.
    closeCurrentElection();
    // Set before the file checks, so a failed open still leaves this name current for getStateDb
    // and releaseDb.
    currentElection_ = name;
    const std::optional<QString> path = databasePath(name, kNationalDb);
    // A missing national file triggers a copy of the bundled databases, which may supply it.
    if (path && !isFile(*path)) {
        copyResourceDatabases();
    }
    if (!path || !isFile(*path)) {
        qDebug().noquote() << QStringLiteral("National.db not downloaded for ") + name;
        return nullptr;
    }
    nationalDb_ = DbConnection::open(*path);
    return nationalDb_;
}

// Comparison, state and national connections are closed in that order, then the name is forgotten,
// so the next openElection of any name opens afresh.
void DatabaseHelper::closeCurrentElection() {
    closeComparisonDbs();
    for (const DbConnectionPtr &connection : std::as_const(stateDbs_)) {
        connection->close();
    }
    stateDbs_.clear();
    if (nationalDb_) {
        nationalDb_->close();
        nationalDb_.reset();
    }
    currentElection_.reset();
}

// A cached connection is reused only while open and at the path built now; otherwise a new one
// replaces the cache entry.
DbConnectionPtr DatabaseHelper::getStateDb(const QString &fileName) {
    if (!currentElection_) {
        throw DatabaseError(QStringLiteral("No election is currently open. Call openElection first."));
    }
    const std::optional<QString> path = databasePath(*currentElection_, fileName);
    if (!path) {
        throw DatabaseError(QStringLiteral("Refusing to open a database named ") + fileName);
    }
    const DbConnectionPtr cached = stateDbs_.value(fileName);
    if (cached && cached->isOpen() && cached->path() == *path) {
        return cached;
    }
    DbConnectionPtr connection = DbConnection::open(*path);
    stateDbs_.insert(fileName, connection);
    return connection;
}

QString DatabaseHelper::comparisonKeyFor(const QString &election, const QString &fileName) const {
    return QDir::toNativeSeparators(election + QLatin1Char('/') + fileName);
}

// Null is returned rather than thrown for a missing file or unplain name, unlike getStateDb; a
// cached open connection is returned without checking the file.
DbConnectionPtr DatabaseHelper::getComparisonStateDb(const QString &election, const QString &fileName) {
    const QString key = comparisonKeyFor(election, fileName);
    const DbConnectionPtr cached = comparisonDbs_.value(key);
    if (cached && cached->isOpen()) {
        return cached;
    }
    const std::optional<QString> path = databasePath(election, fileName);
    if (!path || !isFile(*path)) {
        return nullptr;
    }
    // Other comparison connections are closed first, so the cache holds at most this one entry,
    // which comparisonKey then reports.
    closeComparisonDbs();
    DbConnectionPtr connection = DbConnection::open(*path);
    comparisonDbs_.insert(key, connection);
    return connection;
}

void DatabaseHelper::closeComparisonDbs() {
    for (const DbConnectionPtr &connection : std::as_const(comparisonDbs_)) {
        connection->close();
    }
    comparisonDbs_.clear();
}

// The state connection is closed only when this election is current; the comparison connection for
// the same pair is closed in either case, and a missing entry is no error.
void DatabaseHelper::releaseDb(const QString &election, const QString &fileName) {
    if (currentElection_ == election) {
        if (const DbConnectionPtr connection = stateDbs_.take(fileName)) {
            connection->close();
        }
    }
    if (const DbConnectionPtr connection = comparisonDbs_.take(comparisonKeyFor(election, fileName))) {
        connection->close();
    }
}

// Uses a connection of its own, not the caches; a missing file, a missing meta table or any SQLite
// error gives an empty map, and a repeated key keeps its last row.
QMap<QString, QString> DatabaseHelper::readStateDbMeta(const QString &election, const QString &fileName) const {
    const std::optional<QString> path = databasePath(election, fileName);
    if (!path || !isFile(*path)) {
        return {};
    }
    QMap<QString, QString> meta;
    try {
        const DbConnectionPtr connection = DbConnection::open(*path);
        DbConnection::Use use = connection->use();
        SQLite::Statement query(use.db(), "SELECT key, value FROM meta");
        while (query.executeStep()) {
            const SQLite::Column key = query.getColumn(0);
            if (!key.isNull()) {
                meta.insert(columnText(key), columnText(query.getColumn(1)));
            }
        }
    } catch (const std::exception &) {
        return {};
    }
    return meta;
}

// Opens its own connection, copying bundled databases first if the national file is missing;
// errors are logged and give an empty list.
QList<StateInfo> DatabaseHelper::getStatesInfoForElection(const QString &election) {
    const std::optional<QString> path = databasePath(election, kNationalDb);
    if (!path) {
        return {};
    }
    if (!isFile(*path)) {
        copyResourceDatabases();
        if (!isFile(*path)) {
            return {};
        }
    }
    QList<StateInfo> states;
    try {
        const DbConnectionPtr connection = DbConnection::open(*path);
        DbConnection::Use use = connection->use();
        SQLite::Statement query(use.db(), selectColumnsSql(use.db(), "states", {"id", "name", "db_name"}));
        while (query.executeStep()) {
            states.append(StateInfo{columnText(query.getColumn(0)), columnText(query.getColumn(1)),
                                    columnText(query.getColumn(2))});
        }
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("Error reading states info for election %1: %2")
                                  .arg(election, QString::fromUtf8(error.what()));
        return {};
    }
    return states;
}

// Sorted names of ".db" files with no ".tmp" companion; an unplain name or absent folder gives an
// empty list.
QStringList DatabaseHelper::getDownloadedDbNames(const QString &election) const {
    const std::optional<QString> folder = electionPath(election);
    if (!folder || !QFileInfo(*folder).isDir()) {
        return {};
    }
    QStringList names;
    const QFileInfoList entries = QDir(*folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        const QString path = entry.filePath();
        if (path.endsWith(QLatin1String(".db")) && !exists(path + kTmpSuffix)) {
            names.append(entry.fileName());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Copies bundled databases first, so a fresh install lists the sample elections.
QStringList DatabaseHelper::ensureDefaultAndListDatabases() {
    const QString root = dbDir();
    copyResourceDatabases();
    QStringList elections;
    const QFileInfoList entries =
        QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        const QString folder = entry.filePath();
        const bool hasMeta = isFile(join(folder, kMetaFile));
        const QString national = join(folder, kNationalDb);
        // A folder counts when it has the meta file or a complete national database; only such
        // folders reach the name check and its log line.
        if (!hasMeta && !(isFile(national) && !exists(national + kTmpSuffix))) {
            continue;
        }
        if (!isPlainName(name)) {
            logRefused(name);
            continue;
        }
        elections.append(name);
    }
    std::sort(elections.begin(), elections.end());
    return elections;
}

// Closes the election if current, then every comparison connection under it.
void DatabaseHelper::releaseElection(const QString &election) {
    if (currentElection_ == election) {
        closeCurrentElection();
    }
    // The trailing separator keeps election "2020" from matching keys like "2020b/x.db".
    const QString prefix = QDir::toNativeSeparators(election + QLatin1Char('/'));
    for (auto it = comparisonDbs_.begin(); it != comparisonDbs_.end();) {
        if (it.key().startsWith(prefix)) {
            it.value()->close();
            it = comparisonDbs_.erase(it);
        } else {
            ++it;
        }
    }
}

// An unplain name does nothing; connections are released before deletion so no open file is
// removed.
void DatabaseHelper::deleteElectionFolder(const QString &name) {
    const std::optional<QString> folder = electionPath(name);
    if (!folder) {
        return;
    }
    releaseElection(name);
    if (QFileInfo(*folder).isDir()) {
        removeElectionFolder(*folder);
    }
}

// Throws DatabaseError at the first entry it cannot remove, leaving entries removed before it
// gone; a symlinked folder is removed as a link, not followed.
void DatabaseHelper::removeElectionFolder(const QString &folder) {
    const auto fail = [](const QString &path) {
        throw DatabaseError(QStringLiteral("Could not delete ") + QDir::toNativeSeparators(path));
    };
    QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // Everything but the two files that make the folder a listed election.
    for (const QFileInfo &entry : entries) {
        if (entry.fileName() == kNationalDb || entry.fileName() == kMetaFile) {
            continue;
        }
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                 : QFile::remove(entry.filePath());
        if (!removed) {
            fail(entry.filePath());
        }
    }
    // These two files go last, so a deletion that stops early still leaves the folder listed as an
    // election.
    for (const QString &last : {kNationalDb, kMetaFile}) {
        const QString path = dir.filePath(last);
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            fail(path);
        }
    }
    // rmdir removes only an empty folder, so anything left or added meanwhile makes this throw.
    if (!QDir().rmdir(folder)) {
        fail(folder);
    }
}

// Turns "assets/db/E/x.db" into "E" and "x.db" joined by the native separator when both are plain
// names; another prefix, an empty rest, a trailing slash or any unplain part gives nullopt.
std::optional<QString> DatabaseHelper::resourceTargetFor(const QString &key) {
    if (!key.startsWith(kResourcePrefix)) {
        return std::nullopt;
    }
    const QString rest = key.mid(kResourcePrefix.size());
    if (rest.isEmpty() || rest.endsWith(QLatin1Char('/'))) {
        return std::nullopt;
    }
    const QStringList parts = rest.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (!isPlainName(part)) {
            return std::nullopt;
        }
    }
    return parts.join(QDir::separator());
}

// Walks resourceRoot recursively; keys are sorted so copying runs in a fixed order, and relative
// paths use '/' to match builtInFilesOf and the removed-samples record.
QList<std::pair<QString, QString>> DatabaseHelper::resourceFiles() const {
    QStringList keys;
    const QString root = options_.resourceRoot;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        keys.append(kResourcePrefix + QDir(root).relativeFilePath(path));
    }
    std::sort(keys.begin(), keys.end());
    QList<std::pair<QString, QString>> files;
    for (const QString &key : std::as_const(keys)) {
        if (const std::optional<QString> relative = resourceTargetFor(key)) {
            files.append({key, QDir::fromNativeSeparators(*relative)});
        }
    }
    return files;
}

QString DatabaseHelper::removedSamplesPath() const { return join(dbDir(), kRemovedSamplesFile); }

// readable is false only when the record exists but cannot be opened, parsed or read as a list of
// texts; a missing record reads as empty, and one bad entry discards the whole list.
QStringList DatabaseHelper::removedSamples(bool *readable) const {
    if (readable != nullptr) {
        *readable = true;
    }
    const QString path = removedSamplesPath();
    if (!exists(path)) {
        return {};
    }
    QString problem;
    QFile file(path);
    QStringList paths;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            problem = parseError.errorString();
        } else if (!document.isArray()) {
            problem = QStringLiteral("not a list");
        } else {
            for (const QJsonValue &value : document.array()) {
                if (!value.isString()) {
                    problem = QStringLiteral("an entry is not a text");
                    break;
                }
                paths.append(value.toString());
            }
        }
    }
    if (!problem.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Error reading %1: %2 (no built-in database is copied until the "
                                             "sample elections are restored)")
                                  .arg(path, problem);
        if (readable != nullptr) {
            *readable = false;
        }
        return {};
    }
    return paths;
}

QStringList DatabaseHelper::builtInFilesOf(const QString &election) const {
    QStringList files;
    // The trailing slash keeps election "E" from claiming files of "E2".
    const QString prefix = election + QLatin1Char('/');
    for (const auto &[key, relative] : resourceFiles()) {
        if (relative.startsWith(prefix)) {
            files.append(relative);
        }
    }
    return files;
}

// Records one built-in file as removed, or all of the election's built-in files when fileName is
// empty or no other ".db" remains in the folder.
void DatabaseHelper::recordRemovedSamples(const QString &election, const QString &fileName) {
    const std::optional<QString> folder = electionPath(election);
    if (!folder) {
        return;
    }
    const QStringList builtIn = builtInFilesOf(election);
    if (builtIn.isEmpty()) {
        return;
    }
    bool wholeFolder = fileName.isEmpty();
    if (!wholeFolder) {
        const QStringList files = QDir(*folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
        // For example, a folder holding only x.db and the meta file makes deleting x.db record
        // every built-in file of the election.
        wholeFolder = std::none_of(files.cbegin(), files.cend(), [&](const QString &name) {
            return name != fileName && name.endsWith(QLatin1String(".db"));
        });
    }
    QStringList removed;
    if (wholeFolder) {
        removed = builtIn;
    } else if (const QString relative = election + QLatin1Char('/') + fileName; builtIn.contains(relative)) {
        removed.append(relative);
    }
    if (removed.isEmpty()) {
        return;
    }

    bool readable = true;
    QStringList record = removedSamples(&readable);
    if (!readable) {
        // Everything counted as recorded: keep that for every built-in file not on disk.
        const QString databases = dbDir();
        for (const auto &[key, relative] : resourceFiles()) {
            if (!exists(join(databases, relative))) {
                record.append(relative);
            }
        }
    }
    const QSet<QString> known(record.cbegin(), record.cend());
    // Starts true for an unreadable record, so the rebuilt list is written even when nothing new
    // was added.
    bool changed = !readable;
    for (const QString &relative : std::as_const(removed)) {
        if (!known.contains(relative)) {
            record.append(relative);
            changed = true;
        }
    }
    if (!changed) {
        return;
    }
    record.removeDuplicates();
    // QSaveFile writes aside and replaces the record only on commit; any failed step throws with
    // the file's error text.
    const QByteArray bytes = QJsonDocument(QJsonArray::fromStringList(record)).toJson(QJsonDocument::Indented);
    QSaveFile out(removedSamplesPath());
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        throw DatabaseError(QStringLiteral("Could not record the deleted sample databases in %1: %2")
                                .arg(removedSamplesPath(), out.errorString()));
    }
}

// Deleting the record first lets every bundled file missing from disk be copied again; if deletion
// fails, nothing is copied.
QStringList DatabaseHelper::restoreResourceDatabases() {
    const QString path = removedSamplesPath();
    if (exists(path) && !QFile::remove(path)) {
        throw DatabaseError(QStringLiteral("Could not remove ") + path);
    }
    return copyResourceDatabases();
}

// Returns the relative paths copied; errors are logged, not thrown, and files copied before the
// error stay and are still returned.
QStringList DatabaseHelper::copyResourceDatabases() {
    QStringList copied;
    try {
        const QString root = options_.resourceRoot;
        const QList<std::pair<QString, QString>> files = resourceFiles();
        if (files.isEmpty()) {
            return copied;
        }
        bool readable = true;
        const QStringList removedList = removedSamples(&readable);
        // An unreadable record copies nothing, so deleted samples cannot reappear.
        if (!readable) {
            return copied;
        }
        const QSet<QString> removed(removedList.cbegin(), removedList.cend());
        const QString databases = dbDir();
        for (const auto &[key, relative] : files) {
            const QString target = join(databases, relative);
            // An existing target is never overwritten.
            if (exists(target) || removed.contains(relative)) {
                continue;
            }
            if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
                throw DatabaseError(QStringLiteral("cannot create the folder of ") + target);
            }
            QFile source(QDir(root).filePath(key.mid(kResourcePrefix.size())));
            if (!source.open(QIODevice::ReadOnly)) {
                throw DatabaseError(QStringLiteral("cannot read %1: %2").arg(key, source.errorString()));
            }
            const QByteArray bytes = source.readAll();
            // Written aside and renamed into place, so an interrupted copy never leaves a
            // partial database that would count as present and never be replaced.
            QSaveFile out(target);
            if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
                throw DatabaseError(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
            }
            copied.append(relative);
        }
    } catch (const std::exception &error) {
        qDebug().noquote() << QStringLiteral("Error copying assets: ") + QString::fromUtf8(error.what());
    }
    return copied;
}

// Only open connections, in key order.
QStringList DatabaseHelper::openStateDbNames() const {
    QStringList names;
    for (auto it = stateDbs_.cbegin(); it != stateDbs_.cend(); ++it) {
        if (it.value()->isOpen()) {
            names.append(it.key());
        }
    }
    return names;
}

// Names the single comparison connection getComparisonStateDb keeps, or nullopt when none.
std::optional<QString> DatabaseHelper::comparisonKey() const {
    if (comparisonDbs_.isEmpty()) {
        return std::nullopt;
    }
    return comparisonDbs_.firstKey();
}

} // namespace ballotra
