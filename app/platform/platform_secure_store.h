#pragma once

// The platform's secure credential store, behind a small interface so the account service can be
// tested and run where no keychain exists.
//
// Two implementations: KeychainSecureStore (Windows Credential Manager / Secret Service through
// QtKeychain) for the application, and FileSecureStore, a file readable only by the current user,
// for machines without a keychain (CI). Which one runs is always the caller's explicit choice;
// nothing falls back from one to the other.

#include "core/core_errors.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace tolvane::platform {

// The store could not be read or written (locked, no backend, denied, time-out, bad file).
class SecureStoreError : public core::Error {
public:
    using core::Error::Error;
};

class SecureStore {
public:
    virtual ~SecureStore() = default;

    // The secret under `key`, or none when there is no entry. Throws SecureStoreError.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Creates or replaces the entry. Throws SecureStoreError.
    virtual QCoro::Task<> write(QString key, QString secret) = 0;
    // Removes the entry; a missing entry is not an error. Throws SecureStoreError.
    virtual QCoro::Task<> remove(QString key) = 0;
};

class KeychainSecureStore final : public SecureStore {
public:
    static constexpr std::chrono::milliseconds kJobTimeout{15'000};

    // `service` groups the entries in the platform store (e.g. "Tolvane").
    explicit KeychainSecureStore(QString service, std::chrono::milliseconds jobTimeout = kJobTimeout);

    [[nodiscard]] QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString secret) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
    std::chrono::milliseconds m_jobTimeout;
};

// A JSON object of key -> secret in one file, created with owner-only permissions and replaced
// atomically. For CI and tests only; it protects the secret no better than the file system does.
class FileSecureStore final : public SecureStore {
public:
    explicit FileSecureStore(QString filePath);

    [[nodiscard]] const QString& filePath() const { return m_filePath; }

    [[nodiscard]] QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString secret) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_filePath;
};

enum class SecureStoreKind { Keychain, File };

// The store the caller asked for: the keychain under `service`, or the file at `filePath`.
[[nodiscard]] std::unique_ptr<SecureStore> makeSecureStore(SecureStoreKind kind, const QString& service,
                                                           const QString& filePath = {});

}  // namespace tolvane::platform
