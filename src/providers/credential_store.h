#pragma once
// Where the account's long-lived credential (the service's refresh token) is kept between
// runs. The secret is never logged; errors name the store, not the value.
//
// - `FileCredentialStore`: one file that only the user can read or write (0600, in a folder
//   only the user can enter, 0700). Written through a temporary file and renamed, so a
//   crash never leaves half a token.
// - `KeychainCredentialStore`: the platform's credential store (Secret Service / KWallet on
//   Linux, Credential Manager on Windows, Keychain on macOS) through QtKeychain. When the
//   platform has none (no backend, no session bus), it uses the fallback file store; a
//   value written to the keychain removes any copy left in the fallback.

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace ballotra {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The kept value; none when nothing is kept. Throws when the store cannot be read.
    virtual QCoro::Task<std::optional<QString>> read() = 0;
    // Keeps `value`, replacing any earlier one. Throws when it could not be kept.
    virtual QCoro::Task<> write(QString value) = 0;
    // Forgets the value; nothing kept is not an error.
    virtual QCoro::Task<> remove() = 0;
};

class FileCredentialStore : public CredentialStore {
public:
    explicit FileCredentialStore(QString path);
    const QString &path() const { return path_; }

    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<> write(QString value) override;
    QCoro::Task<> remove() override;

    // Synchronous forms (the file is tiny).
    std::optional<QString> readNow() const;
    void writeNow(const QString &value) const;
    void removeNow() const;

private:
    QString path_;
};

class KeychainCredentialStore : public CredentialStore {
public:
    KeychainCredentialStore(QString service, QString key, std::unique_ptr<FileCredentialStore> fallback);

    QCoro::Task<std::optional<QString>> read() override;
    QCoro::Task<> write(QString value) override;
    QCoro::Task<> remove() override;

private:
    QString service_;
    QString key_;
    std::unique_ptr<FileCredentialStore> fallback_;
};

} // namespace ballotra
