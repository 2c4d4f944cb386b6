/*
 * Keeps one sign-in secret in the platform keychain through QtKeychain when one is usable, and
 * otherwise in a file only the owner can read. Each keychain method runs its job to the end with
 * finish. It turns to its FileCredentialStore when the error means no usable keychain, and throws
 * std::runtime_error for other errors. A successful keychain write and every remove also delete
 * the fallback file. The file store works synchronously; its coroutine methods only call the
 * matching Now method.
 */
#include "providers/credential_store.h"

#include "core/platform/atomic_file.h"

#include <QCoro/QCoroSignal>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <qt6keychain/keychain.h>

#include <memory>
#include <stdexcept>

namespace ballotra {

namespace {

// Permissions for the secret file: read and write for its owner alone.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// The folder also needs the owner's execute bit so its files can be reached.
constexpr QFileDevice::Permissions kOwnerFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Errors after which the keychain is not used and the fallback file is.
bool keychainUnavailable(QKeychain::Error error) {
    // These four mean no usable keychain; EntryNotFound is handled separately by each caller.
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented ||
           error == QKeychain::OtherError || error == QKeychain::AccessDenied;
}

// Runs a job to its end on the event loop. A job may finish inside start() (no backend),
// so the end is watched before it starts.
QCoro::Task<> finish(QKeychain::Job *job) {
    // Auto-delete is off because the caller's unique_ptr deletes the job after reading its error
    // and data.
    job->setAutoDelete(false);
    // A shared flag, so the lambda's copy and this coroutine see the same value.
    auto done = std::make_shared<bool>(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [done] { *done = true; });
    job->start();
    // Waiting for a finished signal that start() already emitted would never end, hence the flag
    // check.
    if (!*done) {
        co_await qCoro(job, &QKeychain::Job::finished);
    }
}

} // namespace

FileCredentialStore::FileCredentialStore(QString path) : path_(std::move(path)) {}

std::optional<QString> FileCredentialStore::readNow() const {
    QFile file(path_);
    // A missing file means nothing is kept, not an error.
    if (!file.exists()) {
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("the kept sign-in could not be read: " + file.errorString().toStdString());
    }
    // Trimmed, so a file of only whitespace reads as nothing kept.
    const QString value = QString::fromUtf8(file.readAll()).trimmed();
    if (value.isEmpty()) {
        return std::nullopt;
    }
    return value;
}

void FileCredentialStore::writeNow(const QString &value) const {
    const QFileInfo info(path_);
    QDir folder = info.absoluteDir();
    if (!folder.exists()) {
        if (!folder.mkpath(QStringLiteral("."))) {
            throw std::runtime_error("the folder for the sign-in could not be created");
        }
        // Permissions are set only on a folder created here; an existing folder keeps its own.
        QFile::setPermissions(folder.absolutePath(), kOwnerFolder);
    }
    // Owner-only before any byte of the secret is written; on any failure the earlier file stays.
    try {
        AtomicFile::write(path_, value.toUtf8(), kOwnerOnly);
    } catch (const FileWriteError &error) {
        throw std::runtime_error("the sign-in could not be kept: " + error.message().toStdString());
    }
}

void FileCredentialStore::removeNow() const {
    // An absent file counts as removed; only a failed removal of an existing file throws.
    if (QFile::exists(path_) && !QFile::remove(path_)) {
        throw std::runtime_error("the kept sign-in could not be removed");
    }
}

QCoro::Task<std::optional<QString>> FileCredentialStore::read() { co_return readNow(); }

QCoro::Task<> FileCredentialStore::write(QString value) {
    writeNow(value);
    co_return;
}

QCoro::Task<> FileCredentialStore::remove() {
    removeNow();
    co_return;
}

KeychainCredentialStore::KeychainCredentialStore(QString service, QString key,
                                                 std::unique_ptr<FileCredentialStore> fallback)
    : service_(std::move(service)), key_(std::move(key)), fallback_(std::move(fallback)) {}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read() {
    // The unique_ptr keeps the job alive across the wait and deletes it when the coroutine ends.
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(service_);
    job->setKey(key_);
    QCoro::Task<> running = finish(job.get());
    co_await running;
    if (job->error() == QKeychain::NoError) {
        const QString value = job->textData();
        // An empty keychain entry reads as nothing kept, without consulting the file.
        if (!value.isEmpty()) {
            co_return value;
        }
        co_return std::nullopt;
    }
    // EntryNotFound and the no-keychain errors fall through to the file; every other error throws.
    if (job->error() != QKeychain::EntryNotFound && !keychainUnavailable(job->error())) {
        throw std::runtime_error("the credential store could not be read: " + job->errorString().toStdString());
    }
    // Nothing in the keychain (or no keychain): a value kept in the fallback file counts.
    co_return fallback_->readNow();
}

QCoro::Task<> KeychainCredentialStore::write(QString value) {
    auto job = std::make_unique<QKeychain::WritePasswordJob>(service_);
    job->setKey(key_);
    job->setTextData(value);
    QCoro::Task<> running = finish(job.get());
    co_await running;
    if (job->error() == QKeychain::NoError) {
        // The file copy is deleted once the keychain holds the value; a failed deletion throws
        // although the keychain write succeeded.
        fallback_->removeNow();
        co_return;
    }
    if (!keychainUnavailable(job->error())) {
        throw std::runtime_error("the credential store could not be written: " + job->errorString().toStdString());
    }
    qDebug().noquote() << QStringLiteral("CredentialStore: no platform credential store (") + job->errorString() +
                              QStringLiteral("); keeping the sign-in in a file only the user can read");
    // The file store creates the owner-only folder if it is missing.
    fallback_->writeNow(value);
}

QCoro::Task<> KeychainCredentialStore::remove() {
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(service_);
    job->setKey(key_);
    QCoro::Task<> running = finish(job.get());
    co_await running;
    // The file copy is deleted whatever the keychain job returned, before its error is checked.
    fallback_->removeNow();
    // EntryNotFound means there was nothing to clear, so it is not an error.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound &&
        !keychainUnavailable(job->error())) {
        throw std::runtime_error("the credential store could not be cleared: " + job->errorString().toStdString());
    }
}

} // namespace ballotra
