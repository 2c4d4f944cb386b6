// The catalog on the command line: `catalog`, `download`, `check-updates`, `upgrade` (the same
// store as the window, no window), and `publish`, which writes a catalog for a file server.

#include "core/database/db_connection.h"
#include "core/platform/atomic_file.h"
#include "models/catalog_error.h"
#include "models/plain_name.h"
#include "modules/cli/command_line.h"
#include "core/net/blocking_wait.h"
#include "providers/db_version_files.h"
#include "providers/election_store.h"

#include <QCoroTask>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMap>
#include <QSet>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>

namespace ballotra::cli {

namespace {

using json::Json;

// Options of the form `--name VALUE`; flags listed in `flags`. Positional arguments go to
// `positional`. Returns an error text, empty on success.
struct Options {
    QMap<QString, QString> values;
    QSet<QString> flags;
    QStringList positional;
};

// Splits `args` in one left-to-right pass. An option named in `valued` takes the next argument as
// its value, even if that argument starts with '-'. A repeated option keeps its last value. Names
// in `flagNames` go into the flag set. Any other argument beginning with '-' is an error, and
// everything else is positional. Example: {"--db", "a.db", "x"} with valued {"--db"} gives values
// {--db: a.db} and positional {x}. The first error ends the parse, so `options` may already hold
// the arguments before it.
QString parseOptions(const QStringList &args, const QStringList &valued, const QStringList &flagNames, Options &options) {
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (valued.contains(arg)) {
            // A valued option as the last argument has nothing to take, so parsing stops here
            // rather than reading past the end.
            if (i + 1 >= args.size()) {
                return arg + QStringLiteral(" needs a value");
            }
            options.values.insert(arg, args[++i]);
        } else if (flagNames.contains(arg)) {
            options.flags.insert(arg);
        } else if (arg.startsWith(QLatin1Char('-'))) {
            return QStringLiteral("unknown option ") + arg;
        } else {
            options.positional.append(arg);
        }
    }
    return QString();
}

// Waits for every download, upgrade and fetch the store runs.
void waitUntilIdle(const ElectionStore &store) {
    // Blocks in the event loop for up to about 100 ms at a time, then checks the count again. Work
    // the store still has running (reported in `runningOperations`) keeps making progress until it
    // reaches zero.
    while (store.runningOperations() > 0) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
}

bool loadCatalog(ElectionStore &store, QTextStream &err) {
    // Local databases are loaded before the catalog is fetched.
    store.loadLocalDatabases();
    try {
        QCoro::Task<bool> loading = store.loadCatalog();
        // Runs the fetch to completion on this thread. A false result means the fetch failed and
        // the store holds the reason. An exception means the catalog arrived but could not be
        // used.
        if (blockingWait(loading)) {
            return true;
        }
        err << "could not fetch the catalog: " << store.catalogFetchError().peek() << "\n";
    } catch (const std::exception &error) {
        err << "could not use the catalog: " << QString::fromUtf8(error.what()) << "\n";
    }
    return false;
}

const RemoteElectionItem *findElection(const ElectionStore &store, const QString &name) {
    const QList<RemoteElectionItem> &remote = store.remoteElections().peek();
    // Matches the name exactly, case included; the first election with that name wins.
    const auto it = std::find_if(remote.cbegin(), remote.cend(), [&](const RemoteElectionItem &e) { return e.name == name; });
    // The pointer refers into the store's own list, so callers use it only while that list is
    // untouched.
    return it == remote.cend() ? nullptr : &*it;
}

QString digestOf(const QString &path) {
    // Blocks until the store's helper has hashed the file. Callers compare the result with a
    // lowercased published digest and catch any exception it throws.
    QCoro::Task<QString> digesting = DbVersionFiles::sha256Of(path);
    return blockingWait(digesting);
}

// --- catalog ---------------------------------------------------------------------------------

int runCatalog(const QStringList &args, QTextStream &out, QTextStream &err) {
    Options options;
    // `catalog` takes only the `--json` flag; any positional argument is a usage error.
    if (const QString error = parseOptions(args, {}, {QStringLiteral("--json")}, options); !error.isEmpty() ||
        !options.positional.isEmpty()) {
        err << "ballotra catalog: " << (error.isEmpty() ? QStringLiteral("unexpected argument") : error) << "\n";
        return kExitUsage;
    }
    ElectionStore store;
    // A failed load has already printed its reason, so only the exit code is left to set.
    if (!loadCatalog(store, err)) {
        return kExitFailure;
    }
    const QList<RemoteElectionItem> &remote = store.remoteElections().peek();
    if (options.flags.contains(QStringLiteral("--json"))) {
        Json list = Json::array();
        for (const RemoteElectionItem &item : remote) {
            list.push_back(item.toJson());
        }
        // Indented by two spaces; each element is whatever `RemoteElectionItem::toJson` produces.
        out << QString::fromStdString(list.dump(2)) << "\n";
        return kExitOk;
    }
    for (const RemoteElectionItem &item : remote) {
        // Plain text form: the election name, then " - description" only when there is one, then
        // one indented line per file.
        out << item.name << (item.description.isEmpty() ? QString() : QStringLiteral(" - ") + item.description) << "\n";
        for (const RemoteDbItem &db : item.dbs) {
            out << "  " << db.name << " (" << db.localFileName();
            // The size is optional in the catalog and printed only when present.
            if (db.size) {
                out << ", " << *db.size << " bytes";
            }
            // "downloaded" is decided by the store for this election and file address, not by
            // looking for a file name on disk.
            out << (store.isDbFileDownloaded(item.name, db.url) ? QStringLiteral(", downloaded") : QString()) << ")\n";
        }
    }
    return kExitOk;
}

// --- download --------------------------------------------------------------------------------

int runDownload(const QStringList &args, QTextStream &out, QTextStream &err) {
    Options options;
    const QString parseError =
        parseOptions(args, {QStringLiteral("--election"), QStringLiteral("--db")}, {}, options);
    // Both a bad option and a missing `--election` are usage errors; the parse error, if any, is
    // the one reported.
    if (!parseError.isEmpty() || !options.positional.isEmpty() || !options.values.contains(QStringLiteral("--election"))) {
        err << "ballotra download: " << (parseError.isEmpty() ? QStringLiteral("--election E is required") : parseError) << "\n";
        return kExitUsage;
    }
    const QString electionName = options.values.value(QStringLiteral("--election"));
    ElectionStore store;
    if (!loadCatalog(store, err)) {
        return kExitFailure;
    }
    const RemoteElectionItem *found = findElection(store, electionName);
    if (found == nullptr) {
        err << "ballotra download: no election " << electionName << " in the catalog\n";
        // An unknown election is treated as a usage mistake (`kExitUsage`), not as a runtime
        // failure.
        return kExitUsage;
    }
    // Copied out of the store's list, so nothing below depends on that list staying unchanged
    // while downloads run.
    const RemoteElectionItem election = *found;
    QList<RemoteDbItem> wanted = election.dbs;
    // An election listed with no files cannot be downloaded at all, so this exits before any timer
    // or download starts.
    if (wanted.isEmpty()) {
        err << "ballotra download: nothing of " << electionName
            << " could be downloaded: the catalog lists no file of it that can be saved safely (see --verbose)\n";
        return kExitFailure;
    }
    if (options.values.contains(QStringLiteral("--db"))) {
        const QString file = options.values.value(QStringLiteral("--db"));
        // `--db` names the local file name, not the display name. The first file whose local name
        // matches is the only one downloaded and checked.
        const auto db = std::find_if(wanted.cbegin(), wanted.cend(), [&](const RemoteDbItem &d) { return d.localFileName() == file; });
        if (db == wanted.cend()) {
            err << "ballotra download: no file " << file << " in " << electionName << "\n";
            return kExitUsage;
        }
        wanted = {*db};
    }

    // Progress on stderr, twice a second.
    QTimer ticker;
    ticker.setInterval(500);
    // Each tick prints every entry of the store's progress map. The key loses the election name
    // and one separator character, keeps its last path segment, and the fraction is printed as a
    // whole percent (0.375 gives 37%).
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        for (auto it = store.dbDownloadProgress().peek().cbegin(); it != store.dbDownloadProgress().peek().cend(); ++it) {
            err << RemoteDbItem::lastPathSegment(it.key().mid(electionName.size() + 1)) << " "
                << int(it.value() * 100) << "%\n";
        }
        err.flush();
    });
    ticker.start();
    // One file goes through `downloadSingleDb`, a whole election through `downloadElection`.
    // Either way the call blocks until its task ends.
    if (options.values.contains(QStringLiteral("--db"))) {
        QCoro::Task<> downloading = store.downloadSingleDb(electionName, wanted.first());
        blockingWait(downloading);
    } else {
        QCoro::Task<> downloading = store.downloadElection(election);
        blockingWait(downloading);
    }
    // The task can finish while other work the store started is still running; waiting here lets
    // `downloadErrors` and the files on disk settle before they are checked.
    waitUntilIdle(store);
    ticker.stop();

    // Notices the store collected during the run go to stderr before the per-file report.
    for (const QString &notice : store.takeNotices()) {
        err << notice << "\n";
    }
    // Every requested file in place and, where a digest is published, equal to it; each file
    // that is not says why.
    const QMap<QString, QString> &errors = store.downloadErrors().peek();
    int failures = 0;
    int present = 0;
    // The names of the files this election already has on disk. `localCopyOf` looks each requested
    // file up among them.
    const QStringList local = store.databases().getDownloadedDbNames(electionName);
    for (const RemoteDbItem &db : wanted) {
        const QString reason = errors.value(ElectionStore::downloadKey(electionName, db.url));
        // The checks run in this order: a plain name, then present on disk, then no recorded
        // error, then the digest. Each failure is counted once and skips the rest of that file's
        // checks.
        if (!isPlainName(db.localFileName())) {
            err << db.url << ": skipped, not a plain file name\n";
            ++failures;
            continue;
        }
        // The local copy may carry a name other than the catalog's file name; the report then says
        // "present as" that name.
        const std::optional<QString> copy = ElectionStore::localCopyOf(db.localFileName(), local);
        if (!store.isDbFileDownloaded(electionName, db.url) || !copy) {
            err << db.localFileName() << ": not downloaded" << (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason) << "\n";
            ++failures;
            continue;
        }
        // The file exists, but the store still recorded an error for its address, so it counts as
        // a failure.
        if (!reason.isEmpty()) {
            err << db.localFileName() << ": " << reason << "\n";
            ++failures;
            continue;
        }
        const std::optional<QString> path = store.databases().databasePath(electionName, *copy);
        // A digest is checked only when the catalog publishes one and the store can give a path.
        // Otherwise the file passes without "verified".
        if (db.sha256 && path) {
            try {
                if (digestOf(*path) != db.sha256->toLower()) {
                    err << db.localFileName() << ": the local file " << *copy
                        << " differs from the published one (see `ballotra upgrade`)\n";
                    ++failures;
                    continue;
                }
            } catch (const std::exception &error) {
                err << db.localFileName() << ": " << QString::fromUtf8(error.what()) << "\n";
                ++failures;
                continue;
            }
        }
        ++present;
        out << db.localFileName() << ": " << (*copy == db.localFileName() ? QStringLiteral("in place") : QStringLiteral("present as ") + *copy)
            << (db.sha256 ? QStringLiteral(", verified") : QString()) << "\n";
    }
    // A failure of the election as a whole (its meta.json) that no file reported.
    const QString whole = errors.value(electionName);
    // The election-wide error text may hold several lines. Only those starting with "meta.json: "
    // are reported and counted here, since the file errors are reported above.
    for (const QString &line : whole.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("meta.json: "))) {
            err << line << "\n";
            ++failures;
        }
    }
    // Getting nothing at all gets its own message. Partial success still exits with `kExitFailure`
    // when any file failed.
    if (present == 0 && !wanted.isEmpty()) {
        err << "ballotra download: nothing of " << electionName << " could be downloaded\n";
        return kExitFailure;
    }
    return failures == 0 ? kExitOk : kExitFailure;
}

// --- check-updates / upgrade --------------------------------------------------------------

bool checkUpdates(ElectionStore &store, QTextStream &err) {
    // The catalog must be loaded first: the update check compares local files against it.
    if (!loadCatalog(store, err)) {
        return false;
    }
    QCoro::Task<> checking = store.checkForUpdates();
    blockingWait(checking);
    // A non-empty `updateCheckError` after the check is what marks it as failed; the task itself
    // returns nothing.
    if (!store.updateCheckError().isEmpty()) {
        err << "the update check failed: " << store.updateCheckError() << "\n";
        return false;
    }
    return true;
}

int runCheckUpdates(const QStringList &args, QTextStream &out, QTextStream &err) {
    Options options;
    if (const QString error = parseOptions(args, {}, {QStringLiteral("--json")}, options); !error.isEmpty() ||
        !options.positional.isEmpty()) {
        err << "ballotra check-updates: " << (error.isEmpty() ? QStringLiteral("unexpected argument") : error) << "\n";
        return kExitUsage;
    }
    ElectionStore store;
    if (!checkUpdates(store, err)) {
        return kExitFailure;
    }
    // Keys have the form "election/file". Each key is split at its first '/', so a file name that
    // itself holds '/' stays whole in "db".
    const QMap<QString, RemoteDbItem> &marks = store.upgradableDbs().peek();
    Json list = Json::array();
    for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(QLatin1Char('/'));
        Json entry = Json::object();
        entry["election"] = json::toStd(it.key().left(slash));
        entry["db"] = json::toStd(it.key().mid(slash + 1));
        entry["url"] = json::toStd(it->url);
        // A missing published digest becomes an empty string, so every entry has the same four
        // fields.
        entry["sha256"] = json::toStd(it->sha256.value_or(QString()));
        list.push_back(std::move(entry));
    }
    if (options.flags.contains(QStringLiteral("--json"))) {
        out << QString::fromStdString(list.dump(2)) << "\n";
    } else if (marks.isEmpty()) {
        // Without `--json`, an empty map gets one sentence instead of an empty output. Note that
        // `--json` prints "[]" in that case.
        out << "Every local database is up to date.\n";
    } else {
        for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
            // Prints the local key and the catalog's file name that would replace it.
            out << it.key() << " → " << it->localFileName() << "\n";
        }
    }
    return kExitOk;
}

// Whether the local file is the one the catalog publishes now (its recorded digest equals the
// published one).
bool isCurrent(const ElectionStore &store, const QString &election, const QString &file) {
    const RemoteElectionItem *item = findElection(store, election);
    const std::optional<QString> folder = store.databases().electionPath(election);
    // Either an unknown election or no local folder means there is nothing to compare, so the file
    // counts as not current.
    if (item == nullptr || !folder) {
        return false;
    }
    // Reads the digests recorded for downloaded files in the election's folder. A file with no
    // record is never treated as current.
    const QMap<QString, DbVersionRecord> records = DbVersionFiles::readAll(*folder);
    const auto record = records.constFind(file);
    if (record == records.cend()) {
        return false;
    }
    for (const RemoteDbItem &db : item->dbs) {
        // Any catalog file whose local name maps onto `file` and whose published digest,
        // lowercased, equals the recorded digest makes it current. Files without a published
        // digest never do.
        if (db.sha256 && ElectionStore::localCopyOf(db.localFileName(), {file}) && record->sha256 == db.sha256->toLower()) {
            return true;
        }
    }
    return false;
}

int runUpgrade(const QStringList &args, QTextStream &out, QTextStream &err) {
    Options options;
    const QString parseError = parseOptions(args, {QStringLiteral("--election"), QStringLiteral("--db")}, {}, options);
    // `upgrade` needs both `--election` and `--db`; positional arguments are refused.
    if (!parseError.isEmpty() || !options.positional.isEmpty() || !options.values.contains(QStringLiteral("--election")) ||
        !options.values.contains(QStringLiteral("--db"))) {
        err << "ballotra upgrade: " << (parseError.isEmpty() ? QStringLiteral("--election E and --db FILE are required") : parseError) << "\n";
        return kExitUsage;
    }
    const QString election = options.values.value(QStringLiteral("--election"));
    const QString file = options.values.value(QStringLiteral("--db"));
    ElectionStore store;
    // Runs the update check, which also loads the catalog, so `upgradableDbs` is filled before the
    // lookup below.
    if (!checkUpdates(store, err)) {
        return kExitFailure;
    }
    const QList<ElectionSubItem> items = store.subItemsByElection().peek().value(election);
    // `--db` is matched against the local database name, as the store lists it under the election.
    const auto item = std::find_if(items.cbegin(), items.cend(), [&](const ElectionSubItem &i) { return i.dbName == file; });
    if (item == items.cend()) {
        err << "ballotra upgrade: no local database " << file << " in " << election << "\n";
        return kExitUsage;
    }
    try {
        // "Up to date" needs two things: the file is not marked upgradable, and its recorded
        // digest matches the catalog. A file with no record falls through to `upgradeDb`.
        if (!store.upgradableDbs().peek().contains(ElectionStore::dbKey(election, file)) && isCurrent(store, election, file)) {
            out << election << "/" << file << " is already up to date\n";
            return kExitOk;
        }
        QCoro::Task<bool> upgrading = store.upgradeDb(election, *item);
        // False from `upgradeDb` means the catalog offers nothing to replace the file with. That
        // is reported as a usage error, while exceptions below are failures.
        if (!blockingWait(upgrading)) {
            err << "ballotra upgrade: " << election << "/" << file
                << " is not upgradable (the catalog offers no newer file for it)\n";
            return kExitUsage;
        }
    } catch (const std::exception &error) {
        err << "ballotra upgrade: " << QString::fromUtf8(error.what()) << "\n";
        return kExitFailure;
    }
    out << election << "/" << file << " upgraded\n";
    return kExitOk;
}

// --- publish ---------------------------------------------------------------------------------

// The label of a database: "National" for the national file, else its row in the national
// database's states table, else its own meta table's state_name, else the file name.
QString stateNameOf(const QString &folder, const QString &file, const QMap<QString, QString> &nationalNames) {
    // The national file is recognised by its exact file name only.
    if (file == DatabaseHelper::kNationalDb) {
        return QStringLiteral("National");
    }
    // A name recorded in the national database's states table wins, but an empty entry there falls
    // through to the file's own meta table.
    if (const auto it = nationalNames.constFind(file); it != nationalNames.cend() && !it->isEmpty()) {
        return *it;
    }
    try {
        const DbConnectionPtr connection = DbConnection::open(QDir(folder).filePath(file));
        DbConnection::Use use = connection->use();
        // Only the first row is read. A missing table or an unreadable file throws and lands in
        // the catch below.
        SQLite::Statement query(use.db(), "SELECT value FROM meta WHERE key = 'state_name'");
        if (query.executeStep() && !query.getColumn(0).isNull()) {
            const QString name = QString::fromStdString(query.getColumn(0).getString());
            if (!name.isEmpty()) {
                return name;
            }
        }
    } catch (const std::exception &) {
        // A database without a meta table is named after its file.
    }
    // Last resort: the file name without its final extension, "ohio.db" giving "ohio".
    return QFileInfo(file).completeBaseName();
}

QMap<QString, QString> nationalNamesOf(const QString &folder) {
    QMap<QString, QString> names;
    const QString path = QDir(folder).filePath(DatabaseHelper::kNationalDb);
    // Without a national file every state is labelled from its own database or its file name.
    if (!QFileInfo::exists(path)) {
        return names;
    }
    try {
        const DbConnectionPtr connection = DbConnection::open(path);
        DbConnection::Use use = connection->use();
        SQLite::Statement query(use.db(), "SELECT name, db_name FROM states");
        while (query.executeStep()) {
            // The map runs from file name (db_name) to display name. Rows with either column null
            // are skipped, and a repeated db_name keeps the later row.
            if (!query.getColumn(1).isNull() && !query.getColumn(0).isNull()) {
                names.insert(QString::fromStdString(query.getColumn(1).getString()),
                             QString::fromStdString(query.getColumn(0).getString()));
            }
        }
    } catch (const std::exception &) {
        // No states table: labels come from the state databases.
    }
    return names;
}

// `path` with its links resolved: the longest part that exists, canonical, then the rest as
// written (cleaned). An output folder that does not exist yet is compared this way.
QString resolvedPath(const QString &path) {
    // Walks up from the absolute, cleaned path until it reaches a part that exists, collecting the
    // names that were stripped. Example: "/srv/out/new/e1" with only "/srv/out" existing gives
    // rest {"new", "e1"}.
    QString existing = QDir::cleanPath(QDir(path).absolutePath());
    QStringList rest;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        // At the root a parent path equals the path itself; stopping there keeps the loop from
        // spinning on a path that does not exist at all.
        if (info.path() == existing) {
            break;
        }
        rest.prepend(info.fileName());
        existing = info.path();
    }
    // Resolves links in the existing part. If canonicalisation fails the existing path is kept as
    // written. If "/srv/out" links to "/data/out", the example above becomes "/data/out/new/e1".
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty()) {
        resolved = existing;
    }
    for (const QString &part : rest) {
        resolved = QDir(resolved).filePath(part);
    }
    return QDir::cleanPath(resolved);
}

bool isInsideOrEqual(const QString &path, const QString &folder) {
    // The appended '/' keeps sibling names apart: "/a/bc" is not inside "/a/b", but "/a/b/c" is.
    // `folder` is expected to be a resolved path, as the callers pass.
    return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

// Why a file of an election folder may not be published; empty when it may. A link must stay
// inside the folder, the file must be a regular one, and it must be a sound SQLite database
// with the tables of an election (the national file its states, a state file its precincts).
QString refusalOf(const QFileInfo &entry, const QString &folder) {
    const QString name = entry.fileName();
    // A link is accepted only when its canonical target lies strictly inside the election folder.
    // A dangling link, a link to the folder itself and a link elsewhere are all refused.
    if (entry.isSymLink()) {
        const QString target = entry.canonicalFilePath();
        if (target.isEmpty() || !isInsideOrEqual(target, folder) || target == folder) {
            return name + QStringLiteral(" is a link that leads outside the election folder");
        }
    }
    const QFileInfo real(entry.canonicalFilePath());
    // Checks the canonical target, so a link to a folder or to a device is refused like the entry
    // itself would be.
    if (!real.isFile() || real.isSymLink()) {
        return name + QStringLiteral(" is not a regular file");
    }
    try {
        // Opened read-only, so the check cannot change the file it is about to approve.
        SQLite::Database db(real.absoluteFilePath().toStdString(), SQLite::OPEN_READONLY);
        // Turned off before any query so that nothing in the file's schema runs while it is
        // checked.
        db.exec("PRAGMA trusted_schema = OFF");
        SQLite::Statement check(db, "PRAGMA quick_check");
        // `quick_check` answers "ok" in its first row when it finds nothing wrong. Anything else,
        // or no row at all, is reported with that answer.
        if (!check.executeStep() || check.getColumn(0).getString() != "ok") {
            return name + QStringLiteral(" is damaged (PRAGMA quick_check: %1)")
                              .arg(QString::fromStdString(check.hasRow() ? check.getColumn(0).getString() : std::string("no answer")));
        }
        // The national file must have a states table; every other .db file must have a precincts
        // table.
        const char *table = name == DatabaseHelper::kNationalDb ? "states" : "precincts";
        if (!db.tableExists(table)) {
            return name + QStringLiteral(" is not an election database (it has no %1 table)").arg(QLatin1String(table));
        }
    } catch (const std::exception &error) {
        // Files that are not SQLite, and files that cannot be opened, throw here and are refused
        // with the library's message.
        return name + QStringLiteral(" is not a readable SQLite database (%1)").arg(QString::fromUtf8(error.what()));
    }
    return QString();
}

int runPublish(const QStringList &args, QTextStream &out, QTextStream &err) {
    Options options;
    const QString parseError = parseOptions(
        args, {QStringLiteral("--base-url"), QStringLiteral("--version"), QStringLiteral("-o")}, {}, options);
    // `--version` is optional; `--base-url`, `-o` and at least one election folder are required.
    if (!parseError.isEmpty() || !options.values.contains(QStringLiteral("--base-url")) ||
        !options.values.contains(QStringLiteral("-o")) || options.positional.isEmpty()) {
        err << "ballotra publish: "
            << (parseError.isEmpty() ? QStringLiteral("--base-url URL, -o OUT_DIR and at least one election folder are required") : parseError)
            << "\n";
        return kExitUsage;
    }
    QString base = options.values.value(QStringLiteral("--base-url"));
    // The trailing slash is added before validation, so the file addresses built later are the
    // base followed directly by "name/file".
    if (!base.endsWith(QLatin1Char('/'))) {
        base += QLatin1Char('/');
    }
    const QUrl baseUrl(base, QUrl::StrictMode);
    // Only an absolute https address with a host is accepted as the base of the published
    // addresses.
    if (!baseUrl.isValid() || baseUrl.scheme() != QLatin1String("https") || baseUrl.host().isEmpty()) {
        err << "ballotra publish: the base address must be an https address\n";
        return kExitUsage;
    }
    std::optional<qint64> version;
    if (options.values.contains(QStringLiteral("--version"))) {
        bool ok = false;
        // Any text that is not a whole number, or that is negative, is refused. "0" is allowed.
        version = options.values.value(QStringLiteral("--version")).toLongLong(&ok);
        if (!ok || *version < 0) {
            err << "ballotra publish: --version needs a whole number\n";
            return kExitUsage;
        }
    }
    const QString outDir = options.values.value(QStringLiteral("-o"));

    // Check every name before anything is written.
    QStringList folders = options.positional;
    QStringList names;
    for (const QString &folder : folders) {
        // The election name is the folder's last component after cleaning, so "elections/ohio/"
        // and "elections/ohio" both give "ohio".
        const QString name = QFileInfo(QDir::cleanPath(folder)).fileName();
        if (!QFileInfo(folder).isDir()) {
            err << "ballotra publish: not a folder: " << folder << "\n";
            return kExitFailure;
        }
        // Names must be plain and distinct. Two folders that end in the same name would write into
        // the same output folder and the same catalog key.
        if (!isPlainName(name) || names.contains(name)) {
            err << "ballotra publish: refusing the election name \"" << name << "\"\n";
            return kExitFailure;
        }
        // The versioned catalog is one object whose keys are election names beside its own
        // "version" and records: an election may not take one of those.
        if (version && (name == QLatin1String("version") || name == QLatin1String(RemoteElectionItem::kElectionRecordsKey))) {
            err << "ballotra publish: the election name \"" << name
                << "\" is taken by the versioned catalog itself; rename the folder\n";
            return kExitFailure;
        }
        names.append(name);
    }
    // The output never holds an input: publishing into an election's own folder (or its
    // parent) would replace the files being read.
    const QString resolvedOut = resolvedPath(outDir);
    // Three cases are refused: an input inside the output, the output inside an input, and an
    // output election folder inside its input. Example: input "/e/ohio" with `-o /e` is refused
    // because "/e/ohio" lies inside "/e".
    for (qsizetype e = 0; e < folders.size(); ++e) {
        // The input is canonical and the output is resolved with `resolvedPath`, so links and
        // relative spellings cannot hide an overlap.
        const QString input = QFileInfo(folders[e]).canonicalFilePath();
        const QString target = resolvedPath(QDir(outDir).filePath(names[e]));
        if (isInsideOrEqual(input, resolvedOut) || isInsideOrEqual(resolvedOut, input) || isInsideOrEqual(target, input)) {
            err << "ballotra publish: the output folder " << QDir::toNativeSeparators(outDir) << " holds or lies inside the election folder "
                << QDir::toNativeSeparators(folders[e]) << "; choose an output folder apart from the elections\n";
            return kExitUsage;
        }
    }
    // Every file is checked before anything is written.
    for (qsizetype e = 0; e < folders.size(); ++e) {
        const QString input = QFileInfo(folders[e]).canonicalFilePath();
        // Hidden and system entries are listed too, so any .db entry the copy pass below can list
        // has already been checked. Name order makes the first refusal the same on every run.
        const QFileInfoList entries = QDir(folders[e]).entryInfoList({QStringLiteral("*.db")},
                                                                     QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
        for (const QFileInfo &entry : entries) {
            // The first refusing file stops the whole publish before any file is copied or the
            // catalog is written.
            if (const QString refusal = refusalOf(entry, input); !refusal.isEmpty()) {
                err << "ballotra publish: refusing " << names[e] << "/" << refusal << "\n";
                return kExitFailure;
            }
        }
    }

    QList<RemoteElectionItem> elections;
    try {
        for (qsizetype e = 0; e < folders.size(); ++e) {
            const QString &folder = folders[e];
            RemoteElectionItem item;
            item.name = names[e];
            const QString metaPath = QDir(folder).filePath(DatabaseHelper::kMetaFile);
            // meta.json is optional. When present, it supplies the description, candidates and
            // parties, and its own name and files are ignored.
            if (QFileInfo::exists(metaPath)) {
                QFile metaFile(metaPath);
                if (!metaFile.open(QIODevice::ReadOnly)) {
                    throw CatalogError(QStringLiteral("cannot read ") + metaPath);
                }
                const Json document = json::parseDocument(metaFile.readAll(), metaPath);
                // Parsed with empty catalog addresses: only the descriptive fields are taken from
                // the result.
                const RemoteElectionItem described = RemoteElectionItem::fromJson(document, CatalogAddresses{});
                item.description = described.description;
                item.candidates = described.candidates;
                item.parties = described.parties;
            }
            const QMap<QString, QString> nationalNames = nationalNamesOf(folder);
            // Sorted by name, so the order of the files in the catalog is stable between runs.
            QStringList files = QDir(folder).entryList({QStringLiteral("*.db")}, QDir::Files, QDir::Name);
            std::sort(files.begin(), files.end());
            const QString target = QDir(outDir).filePath(item.name);
            // The output election folder is created along with any missing parents.
            if (!QDir().mkpath(target)) {
                throw CatalogError(QStringLiteral("cannot create ") + target);
            }
            for (const QString &file : files) {
                if (!isPlainName(file)) {
                    throw CatalogError(QStringLiteral("refusing the file name \"") + file + QLatin1Char('"'));
                }
                const QString source = QDir(folder).filePath(file);
                const QString copy = QDir(target).filePath(file);
                // Copied beside, then renamed over the published file in one step.
                const QString part = copy + QStringLiteral(".part");
                // A .part file left from an earlier run is removed first, because `QFile::copy`
                // does not overwrite an existing destination.
                QFile::remove(part);
                if (!QFile::copy(source, part)) {
                    QFile::remove(part);
                    throw CatalogError(QStringLiteral("cannot copy ") + source + QStringLiteral(" to ") + copy);
                }
                try {
                    // Readers of the output folder see either the old file or the complete new
                    // one, never a half-written copy.
                    AtomicFile::replace(part, copy);
                } catch (const FileWriteError &error) {
                    QFile::remove(part);
                    throw CatalogError(error.message());
                }
                RemoteDbItem db;
                db.name = stateNameOf(folder, file, nationalNames);
                // The election name and the file name are percent-encoded separately and joined
                // with '/', so spaces and reserved characters stay within their own path segment.
                db.url = base + QString::fromLatin1(QUrl::toPercentEncoding(item.name)) + QLatin1Char('/') +
                         QString::fromLatin1(QUrl::toPercentEncoding(file));
                // Size and digest are taken from the published copy, the file the server will
                // actually serve.
                db.size = QFileInfo(copy).size();
                db.sha256 = digestOf(copy);
                item.dbs.append(db);
            }
            elections.append(item);
        }
    } catch (const std::exception &error) {
        err << "ballotra publish: " << QString::fromUtf8(error.what()) << "\n";
        return kExitFailure;
    }

    Json manifest;
    // Versioned form: one object holding "version", one key per election whose value is its list
    // of files, and the records key described below.
    if (version) {
        manifest = Json::object();
        manifest["version"] = *version;
        for (const RemoteElectionItem &item : elections) {
            Json dbs = Json::array();
            for (const RemoteDbItem &db : item.dbs) {
                dbs.push_back(db.toJson());
            }
            manifest[json::toStd(item.name)] = std::move(dbs);
        }
        // Descriptions, candidates and parties ride beside the db lists, under a key whose
        // value is an object so that readers of db lists alone pass over it.
        Json records = Json::object();
        for (const RemoteElectionItem &item : elections) {
            Json record = item.toJson();
            // The name is already the record's key and the files are already listed under the
            // election, so both are removed from the record.
            record.erase("name");
            record.erase("dbs");
            records[json::toStd(item.name)] = std::move(record);
        }
        manifest[RemoteElectionItem::kElectionRecordsKey] = std::move(records);
    } else {
        // Unversioned form: an array of complete election items, files included.
        manifest = Json::array();
        for (const RemoteElectionItem &item : elections) {
            manifest.push_back(item.toJson());
        }
    }
    const std::string text = manifest.dump(2) + "\n";
    try {
        // The catalog is written last, after every database is in place, so it never lists a file
        // that has not been copied.
        AtomicFile::write(QDir(outDir).filePath(QStringLiteral("new_elections.json")), QByteArray::fromStdString(text));
    } catch (const FileWriteError &error) {
        err << "ballotra publish: " << error.message() << "\n";
        return kExitFailure;
    }
    // Chooses singular or plural from the count: one folder gives "Published 1 election to out".
    out << "Published " << elections.size() << (elections.size() == 1 ? " election" : " elections") << " to "
        << QDir::toNativeSeparators(outDir) << "\n";
    return kExitOk;
}

} // namespace

CliCommand catalogCommand() {
    // Each command is registered with its name, its usage line, a one-line help text and the
    // function that runs it.
    return CliCommand{QStringLiteral("catalog"), QStringLiteral("[--json]"),
                      QStringLiteral("fetch the catalog of downloadable elections and list it"), runCatalog};
}

CliCommand downloadCommand() {
    // `--db` takes the local file name of one catalog file, as matched in `runDownload`.
    return CliCommand{QStringLiteral("download"), QStringLiteral("--election E [--db FILE]"),
                      QStringLiteral("download a whole election, or one of its files, and verify it"), runDownload};
}

CliCommand checkUpdatesCommand() {
    // Read-only with respect to local files: it only reports what `upgrade` could replace.
    return CliCommand{QStringLiteral("check-updates"), QStringLiteral("[--json]"),
                      QStringLiteral("list the local databases that have a newer published file"), runCheckUpdates};
}

CliCommand upgradeCommand() {
    // Both options are required; `runUpgrade` refuses either one alone.
    return CliCommand{QStringLiteral("upgrade"), QStringLiteral("--election E --db FILE"),
                      QStringLiteral("replace a local database by its newer published file"), runUpgrade};
}

CliCommand publishCommand() {
    // The election folders come last as positional arguments. `--version` switches the catalog to
    // its versioned object form.
    return CliCommand{QStringLiteral("publish"), QStringLiteral("--base-url URL [--version N] -o OUT_DIR ELECTION_DIR..."),
                      QStringLiteral("write a catalog (new_elections.json and the databases) for a file server"), runPublish};
}

} // namespace ballotra::cli
