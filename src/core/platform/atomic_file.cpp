/*
 * Writes files so that readers see either the old content or the complete new content. On POSIX,
 * write() puts the bytes into a uniquely named sibling ".part" file, syncs it, checks its size,
 * renames it over the target and then syncs the folder so the rename itself persists; on Windows,
 * QSaveFile performs the write and commit. replace() syncs a file that was already written and
 * then moves it over its target. Failures throw FileWriteError with text from describe().
 */
#include "core/platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <QSaveFile>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ballotra {

namespace {

QString fileNameOf(const QString &path) { return QFileInfo(path).fileName(); }

#ifndef Q_OS_WIN
// Maps each Qt flag to its mode bit; ReadOwner, WriteOwner and ReadGroup together give 0640.
mode_t modeOf(QFileDevice::Permissions permissions) {
    mode_t mode = 0;
    if (permissions & QFileDevice::ReadOwner) mode |= S_IRUSR;
    if (permissions & QFileDevice::WriteOwner) mode |= S_IWUSR;
    if (permissions & QFileDevice::ExeOwner) mode |= S_IXUSR;
    if (permissions & QFileDevice::ReadGroup) mode |= S_IRGRP;
    if (permissions & QFileDevice::WriteGroup) mode |= S_IWGRP;
    if (permissions & QFileDevice::ExeGroup) mode |= S_IXGRP;
    if (permissions & QFileDevice::ReadOther) mode |= S_IROTH;
    if (permissions & QFileDevice::WriteOther) mode |= S_IWOTH;
    if (permissions & QFileDevice::ExeOther) mode |= S_IXOTH;
    return mode;
}

// A write interrupted by a signal goes on; a short write goes on from where it stopped.
bool writeAll(int fd, const char *data, qint64 size) {
    while (size > 0) {
        // write may accept fewer bytes than asked for; the loop then continues with the rest.
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}
#endif

} // namespace

// EDQUOT is guarded because not every platform defines it. For example, ENOSPC with the verb
// "write" on ".../catalog.db" gives "disk full while writing catalog.db".
QString AtomicFile::describe(int error, const QString &path, const QString &verb) {
    const QString name = fileNameOf(path);
#ifdef EDQUOT
    if (error == EDQUOT) {
        return QStringLiteral("disk full while %1 %2").arg(verb == QLatin1String("write") ? QStringLiteral("writing") : verb, name);
    }
#endif
    if (error == ENOSPC) {
        return QStringLiteral("disk full while %1 %2").arg(verb == QLatin1String("write") ? QStringLiteral("writing") : verb, name);
    }
    if (error == EFBIG) {
        return QStringLiteral("the file size limit was reached while writing ") + name;
    }
    return QStringLiteral("could not %1 %2: %3").arg(verb, name, QString::fromLocal8Bit(std::strerror(error)));
}

bool AtomicFile::syncFile(const QString &path) {
#ifdef Q_OS_WIN
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.flush();
#else
    // A read-only descriptor is enough for fsync to flush the file's data and metadata.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
#endif
}

bool AtomicFile::syncFolder(const QString &folder) {
#ifdef Q_OS_WIN
    Q_UNUSED(folder);
    return true; // NTFS journals the rename itself
#else
    // O_DIRECTORY makes the open fail when the path is not a folder.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL; // some file systems cannot sync a folder
    ::close(fd);
    return ok;
#endif
}

void AtomicFile::write(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions) {
#ifdef Q_OS_WIN
    // QSaveFile writes to a temporary file and renames it over the target only on commit().
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw FileWriteError(QStringLiteral("could not write ") + fileNameOf(path) + QStringLiteral(": ") + file.errorString());
    }
    if (permissions) {
        file.setPermissions(permissions);
    }
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        throw FileWriteError(QStringLiteral("could not write ") + fileNameOf(path) + QStringLiteral(": ") + file.errorString());
    }
#else
    const QString folder = QFileInfo(path).absolutePath();
    // The random suffix has 8 hex digits, for example "x.db.1a2b3c4d.part"; with O_EXCL, an
    // existing file of that name makes the open fail instead of being reused.
    const QString part = path + QStringLiteral(".%1.part").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    const QByteArray partName = QFile::encodeName(part);
    // The mode given to open is reduced by the umask; that is why explicit permissions are applied
    // again with fchmod.
    const mode_t mode = permissions ? modeOf(permissions) : mode_t(0666);
    const int fd = ::open(partName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        throw FileWriteError(describe(errno, path));
    }
    // failure holds the first errno; later steps are skipped, but the descriptor is still closed.
    int failure = 0;
    if (permissions && ::fchmod(fd, mode) != 0) {
        failure = errno;
    }
    if (failure == 0 && !writeAll(fd, bytes.constData(), bytes.size())) {
        failure = errno;
    }
    if (failure == 0 && ::fsync(fd) != 0) {
        failure = errno;
    }
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure == 0) {
        // What reached the disk is what was meant: a file system that accepted fewer bytes
        // without saying so is caught here.
        struct stat info {};
        if (::stat(partName.constData(), &info) != 0) {
            failure = errno;
        } else if (info.st_size != bytes.size()) {
            failure = EIO;
        }
    }
    // The .part file sits in the target's own folder, so rename replaces the target in a single
    // step.
    if (failure == 0 && ::rename(partName.constData(), QFile::encodeName(path).constData()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(partName.constData());
        throw FileWriteError(describe(failure, path));
    }
    // The result is ignored; the new content is already in place.
    syncFolder(folder);
#endif
}

void AtomicFile::replace(const QString &source, const QString &target) {
    // The source is flushed before the move, so after a crash the target cannot show up empty or
    // half-written.
    if (!syncFile(source)) {
        throw FileWriteError(describe(errno, source, QStringLiteral("sync")));
    }
#ifdef Q_OS_WIN
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move has been flushed to disk.
    if (!MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(source).utf16()),
                     reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(target).utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw FileWriteError(QStringLiteral("could not replace ") + fileNameOf(target));
    }
#else
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0) {
        throw FileWriteError(describe(errno, target, QStringLiteral("replace")));
    }
    syncFolder(QFileInfo(target).absolutePath());
#endif
}

} // namespace ballotra
