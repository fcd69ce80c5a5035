/*
 * Stores secrets under text keys, either in the platform keychain or in a JSON file. Each keychain
 * method builds one QtKeychain job, has runJob await it and turns the outcome into a result or a
 * SecureStoreError. The file methods load the whole object and, for a change, replace the whole
 * file, without suspending. In both stores a missing entry is a normal case: read gives none and
 * remove succeeds.
 */
#include "platform/platform_secure_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <stdexcept>

namespace tolvane::platform {

namespace {

// What is kept of a job that may already have deleted itself; `text` is filled for read jobs only.
struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

// Runs a QtKeychain job to its end without blocking the event loop. The outcome is copied in a
// handler connected before the job starts, so it is safe whenever the job deletes itself.
template <typename JobType>
QCoro::Task<JobOutcome> runJob(JobType* job, std::chrono::milliseconds timeout)
{
    // Shared with the handler, because after a time-out this coroutine has ended while the job may
    // still finish and write its outcome.
    auto outcome = std::make_shared<std::optional<JobOutcome>>();
    QObject::connect(job, &QKeychain::Job::finished, job, [outcome](QKeychain::Job* finished) {
        JobOutcome result{finished->error(), finished->errorString(), {}};
        // Decided at compile time, so the cast is not compiled for the write and delete jobs,
        // which have no text to return.
        if constexpr (std::is_same_v<JobType, QKeychain::ReadPasswordJob>)
            result.text = static_cast<QKeychain::ReadPasswordJob*>(finished)->textData();
        outcome->emplace(std::move(result));
    });
    job->setAutoDelete(true);
    job->start();
    // A job that finished inside start() has already emitted its signal, and waiting for another
    // would only run into the time-out. Otherwise the handler above, connected first, has filled
    // the outcome before this coroutine resumes.
    if (!outcome->has_value())
        co_await qCoro(job, &QKeychain::Job::finished, timeout);
    // On a time-out the job stays alive and deletes itself when the backend finally answers.
    if (!outcome->has_value())
        throw SecureStoreError(QStringLiteral("the credential store did not answer in time"));
    co_return std::move(**outcome);
}

// Ends by throwing, so callers need no return after it.
[[noreturn]] void fail(const char* action, const JobOutcome& outcome)
{
    throw SecureStoreError(QStringLiteral("could not %1 the stored credential: %2")
                               .arg(QLatin1String(action), outcome.errorString));
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service, std::chrono::milliseconds jobTimeout)
    : m_service(std::move(service)), m_jobTimeout(jobTimeout)
{
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    // Nothing here owns the job: runJob sets it to delete itself once finished.
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    const JobOutcome outcome = co_await runJob(job, m_jobTimeout);
    // Has to come before the general error test, which would turn an absent entry into an
    // exception.
    if (outcome.error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (outcome.error != QKeychain::NoError)
        fail("read", outcome);
    co_return outcome.text;
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString secret)
{
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(secret);
    const JobOutcome outcome = co_await runJob(job, m_jobTimeout);
    if (outcome.error != QKeychain::NoError)
        fail("write", outcome);
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    const JobOutcome outcome = co_await runJob(job, m_jobTimeout);
    // Deleting an absent entry already has the wanted result, so only other errors count.
    if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound)
        fail("delete", outcome);
}

namespace {

QJsonObject readEntries(const QString& path)
{
    QFile file(path);
    // No file yet means an empty store, which lets the first write create it.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw SecureStoreError(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(file.readAll(), &error);
    // Throwing here also stops write and remove from replacing a damaged file with one that holds
    // only their own change.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw SecureStoreError(QStringLiteral("%1 is not a credential file").arg(path));
    return document.object();
}

void writeEntries(const QString& path, const QJsonObject& entries)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw SecureStoreError(QStringLiteral("cannot create the folder of %1").arg(path));
    // QSaveFile writes to a temporary file that commit() moves over the target, so a failure
    // before that leaves the old entries whole.
    QSaveFile file(path);
    // Owner-only from the first byte: the temporary file gets these permissions before the write.
    if (!file.open(QIODevice::WriteOnly))
        throw SecureStoreError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(entries).toJson(QJsonDocument::Compact));
    // commit() also fails when an earlier write did, so the result of write() needs no test of its
    // own.
    if (!file.commit())
        throw SecureStoreError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

}  // namespace

FileSecureStore::FileSecureStore(QString filePath) : m_filePath(std::move(filePath)) {}

QCoro::Task<std::optional<QString>> FileSecureStore::read(QString key)
{
    const QJsonObject entries = readEntries(m_filePath);
    const auto value = entries.value(key);
    // Undefined means the key is absent; a JSON null is a present value and fails the text check
    // below.
    if (value.isUndefined())
        co_return std::nullopt;
    if (!value.isString())
        throw SecureStoreError(QStringLiteral("the stored credential is not text"));
    co_return value.toString();
}

QCoro::Task<> FileSecureStore::write(QString key, QString secret)
{
    // There is no suspension between this read and the replacement, so no other coroutine on this
    // thread can change the file in between.
    QJsonObject entries = readEntries(m_filePath);
    entries.insert(key, secret);
    writeEntries(m_filePath, entries);
    co_return;
}

QCoro::Task<> FileSecureStore::remove(QString key)
{
    QJsonObject entries = readEntries(m_filePath);
    // Returning early avoids creating or rewriting the file for nothing.
    if (!entries.contains(key))
        co_return;
    entries.remove(key);
    writeEntries(m_filePath, entries);
}

std::unique_ptr<SecureStore> makeSecureStore(SecureStoreKind kind, const QString& service, const QString& filePath)
{
    switch (kind) {
    case SecureStoreKind::Keychain:
        return std::make_unique<KeychainSecureStore>(service);
    case SecureStoreKind::File:
        if (filePath.isEmpty())
            throw std::invalid_argument("a file-backed secure store needs a file path");
        return std::make_unique<FileSecureStore>(filePath);
    }
    // Reached only by a value cast from outside the enum's named kinds.
    throw std::invalid_argument("unknown secure store kind");
}

}  // namespace tolvane::platform
