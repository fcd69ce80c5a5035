#pragma once

// The running local service stack, for tests: its endpoints (TOLVANE_STACK_ENV, written by the
// CTest fixture, see cmake/Devstack.cmake) and helpers that use the identity emulator's own API to
// create, verify, disable and delete accounts and to read the mails it "sent".

#include "core/core_http.h"
#include "settings.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>
#include <source_location>

namespace tolvane::test {

struct StackEnv {
    Settings settings;  // every endpoint of the stack; extraCaFile is the stack's CA
    QUrl authEmulatorUrl;  // the identity emulator itself (plain http on loopback)
    QUrl firestoreControlUrl;
    QString serviceToken;
    QUrl livekitUrl;
    QUrl livekitApiUrl;
    QString livekitApiKey;
    QString livekitApiSecret;
    QString caFile;
    QJsonObject raw;  // the whole env.json
};

// A stack environment file read: the stack, or (no stack and) why it cannot be used, one sentence
// naming the file.
struct StackEnvRead {
    std::optional<StackEnv> env;
    QString problem;
};

// Reads and checks `path`: a JSON object with every endpoint and a readable PEM CA. Never throws.
[[nodiscard]] StackEnvRead readStackEnv(const QString& path);

// The stack named by TOLVANE_STACK_ENV, or none: when the variable is unset (the suite then skips)
// and when the file is unusable. Then the running test function has already failed with the
// problem, at `where` (the caller's line), so the suite stops cleanly instead of aborting the run.
[[nodiscard]] std::optional<StackEnv> loadStackEnv(std::source_location where = std::source_location::current());

// loadStackEnv(), and on success makes Qt Network trust the stack's CA for the whole process.
[[nodiscard]] std::optional<StackEnv> useStack(std::source_location where = std::source_location::current());

// Why a suite that calls over the stack with real audio cannot run here, for its QSKIP: the stack
// is not set up or unusable (`env` empty) or the PulseAudio fixture is not (PULSE_SERVER unset).
// nullptr when both are there.
[[nodiscard]] const char* missingStackOrPulse(const std::optional<StackEnv>& env);

// An address nobody used before in this emulator run: "<tag>-<random>@example.test".
[[nodiscard]] QString uniqueEmail(const QString& tag);

// POSTs `body` to the stack's control endpoint `operation` (e.g. "/livekit/stop") with the service
// token and returns its answer; throws std::runtime_error unless it answers 200.
[[nodiscard]] QCoro::Task<QJsonObject> stackControl(StackEnv env, QString operation, QJsonObject body = {});

struct EmulatorUser {
    QString uid;
    QString email;
    QString password;
    QString idToken;
    QString refreshToken;
};

struct OobCode {
    QString email;
    QString requestType;  // "VERIFY_EMAIL", "PASSWORD_RESET", ...
    QString oobCode;
};

// The identity emulator's REST and administration API. Every call throws std::runtime_error with
// the emulator's answer when it does not succeed.
class IdentityEmulator {
public:
    explicit IdentityEmulator(StackEnv env, core::HttpTransport& http = core::NetworkHttpTransport::shared());

    // Signs up through the public REST API (over the stack's TLS proxy).
    [[nodiscard]] QCoro::Task<EmulatorUser> createUser(QString email, QString password, QString displayName = {});
    QCoro::Task<> setEmailVerified(QString uid, bool verified = true);
    QCoro::Task<> setDisabled(QString uid, bool disabled = true);
    QCoro::Task<> deleteUser(QString uid);
    // Every out-of-band code the emulator has issued (verification and reset mails).
    [[nodiscard]] QCoro::Task<QList<OobCode>> oobCodes();
    [[nodiscard]] QCoro::Task<QList<OobCode>> oobCodesFor(QString email);

private:
    [[nodiscard]] QCoro::Task<QJsonObject> adminPost(QString operation, QJsonObject body);

    StackEnv m_env;
    core::HttpTransport& m_http;
};

}  // namespace tolvane::test
