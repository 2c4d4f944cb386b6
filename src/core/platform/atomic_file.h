#pragma once
// Small files written so that a crash, a kill or a full disk never leaves a half-written or
// empty file in place of a good one, and whole files replaced in one step.
//
// write(): the bytes go to a temporary file beside the target ("<name>.<random>.part"), are
// flushed, checked, synced to the disk, and only then renamed over the target; the folder is
// synced after the rename. Any error removes the temporary file, leaves the old file as it
// was, and throws FileWriteError naming the file and the reason ("disk full while writing
// versions.json"). replace() is the last two steps for a file that is already complete.
//
// Both must be given paths in one folder (a rename never crosses file systems).

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <stdexcept>

namespace ballotra {

class FileWriteError : public std::runtime_error {
public:
    explicit FileWriteError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

class AtomicFile {
public:
    // Replaces (or creates) `path` with `bytes`. `permissions`, when not empty, are set on the
    // temporary file before the first byte is written (an owner-only secret is never readable
    // by others, not even for a moment). Throws FileWriteError.
    static void write(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions = {});

    // Renames the complete file `source` over `target` in one step: `source` is synced
    // first, the folder after, so that either the old or the new file is there after a
    // crash, never neither. Throws FileWriteError (the target then stays as it was).
    static void replace(const QString &source, const QString &target);

    // Syncs a file's or a folder's entries to the disk; false when it could not be synced.
    static bool syncFile(const QString &path);
    static bool syncFolder(const QString &folder);

    // "disk full while writing <file name>" for ENOSPC and EDQUOT, "the file size limit was
    // reached while writing <file name>" for EFBIG, else "could not <verb> <file name>:
    // <system message>". `verb` is "write", "replace", ...
    static QString describe(int error, const QString &path, const QString &verb = QStringLiteral("write"));
};

} // namespace ballotra
