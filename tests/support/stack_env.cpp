/*
 * Reads the JSON description of a local service stack from the path in TOLVANE_STACK_ENV and talks
 * to that stack's control and identity emulator endpoints over HTTP. Loading runs from useStack
 * through loadStackEnv to readStackEnv: an unset variable quietly gives nullopt, while a set but
 * unusable one is also reported. The HTTP calls are coroutines that pass their response through
 * decodeObject, so a refused call surfaces as a std::runtime_error at the caller's co_await.
 */
#include "stack_env.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QStringList>
#include <QTest>

#include <cstdio>
#include <stdexcept>

namespace tolvane::test {

namespace {

// Only status 200 with a JSON object passes; a 204 or an array body throws too. The message
// carries the status and at most 400 bytes of the body.
QJsonObject decodeObject(const core::HttpResponse& response, const QString& what)
{
    const auto document = QJsonDocument::fromJson(response.body);
    if (response.status != 200 || !document.isObject())
        throw std::runtime_error(QStringLiteral("%1 failed (%2): %3")
                                     .arg(what)
                                     .arg(response.status)
                                     .arg(QString::fromUtf8(response.body.left(400)))
                                     .toStdString());
    return document.object();
}

core::HttpRequest jsonPost(QUrl url, const QJsonObject& body)
{
    core::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request;
}

}  // namespace

// The checks run in order and the first that fails ends the read, with the reason in the problem
// text and no environment.
StackEnvRead readStackEnv(const QString& path)
{
    const auto unusable = [&path](const QString& why) {
        return StackEnvRead{std::nullopt, QStringLiteral("the stack environment %1 (TOLVANE_STACK_ENV) %2").arg(path, why)};
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return unusable(QStringLiteral("cannot be read: ") + file.errorString());
    QJsonParseError parseError{};
    const auto document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return unusable(QStringLiteral("is not JSON: ") + parseError.errorString());
    // Valid JSON such as [] gets past the parse check but has no members to read.
    if (!document.isObject())
        return unusable(QStringLiteral("is not a JSON object"));
    const QJsonObject raw = document.object();

    QStringList missing;
    // A required member that is absent, empty or not a string is noted in `missing` and reading
    // goes on. toString() gives an empty string for a non-string, so an optional member written as
    // a number reads as if it were absent.
    const auto member = [&raw, &missing](const char* name, bool required = true) {
        const QJsonValue value = raw.value(QLatin1String(name));
        if (required && (!value.isString() || value.toString().isEmpty()))
            missing.append(QLatin1String(name));
        return value.toString();
    };
    StackEnv env;
    env.raw = raw;
    env.caFile = member("caFile");
    Settings& s = env.settings;
    s.identityUrl = QUrl(member("identityUrl"));
    s.tokenUrl = QUrl(member("tokenUrl"));
    s.backendUrl = QUrl(member("backendUrl"));
    s.inviteSiteUrl = QUrl(member("inviteSiteUrl"));
    s.firestoreRestUrl = QUrl(member("firestoreRestUrl"));
    s.firestoreGrpcTarget = member("firestoreGrpcTarget");
    s.projectId = member("projectId");
    s.apiKey = member("apiKey");
    s.urlScheme = QStringLiteral("tolvane");
    s.extraCaFile = env.caFile;
    env.authEmulatorUrl = QUrl(member("authEmulatorUrl"));
    // The members read with false may be absent: the read still succeeds and they stay empty, so
    // code that needs one has to check it first.
    env.firestoreControlUrl = QUrl(member("firestoreControlUrl", false));
    env.serviceToken = member("serviceToken", false);
    env.livekitUrl = QUrl(member("livekitUrl", false));
    env.livekitApiUrl = QUrl(member("livekitApiUrl", false));
    env.livekitApiKey = member("livekitApiKey", false);
    env.livekitApiSecret = member("livekitApiSecret", false);
    // Tested only after every member was read, so one message names all the gaps, such as "has no
    // tokenUrl, apiKey".
    if (!missing.isEmpty())
        return unusable(QStringLiteral("has no ") + missing.join(QStringLiteral(", ")));
    // fromPath gives an empty list both for an unreadable file and for one holding no PEM
    // certificate, so this covers both.
    if (QSslCertificate::fromPath(env.caFile, QSsl::Pem).isEmpty())
        return unusable(QStringLiteral("names a CA that is not a readable PEM certificate: ") + env.caFile);
    return StackEnvRead{std::move(env), {}};
}

namespace {

// Fails the running test function with `problem` (or says it on stderr outside one, e.g. in bench).
void reportUnusable(const QString& problem, const std::source_location& where)
{
    // qFail marks the test as failed but does not leave the test function, so the loaders still
    // return nullopt and the test must stop itself. `where` is the position the failure is shown
    // at.
    if (QTest::currentTestFunction())
        QTest::qFail(qPrintable(problem), where.file_name(), static_cast<int>(where.line()));
    else
        std::fprintf(stderr, "%s\n", qPrintable(problem));
}

}  // namespace

std::optional<StackEnv> loadStackEnv(std::source_location where)
{
    const QString path = qEnvironmentVariable("TOLVANE_STACK_ENV");
    if (path.isEmpty())
        return std::nullopt;
    StackEnvRead read = readStackEnv(path);
    if (!read.env)
        reportUnusable(read.problem, where);
    // The move is needed because a member of a local is not moved implicitly on return; without it
    // the whole environment would be copied.
    return std::move(read.env);
}

// Loads the environment and also has its CA trusted. If that fails, the result is nullopt even
// though the file itself was read.
std::optional<StackEnv> useStack(std::source_location where)
{
    auto env = loadStackEnv(where);
    if (env && !trustExtraCa(env->caFile)) {
        reportUnusable(QStringLiteral("the stack's CA %1 cannot be read").arg(env->caFile), where);
        return std::nullopt;
    }
    return env;
}

// Returns the reason a test cannot run, or nullptr when it can.
const char* missingStackOrPulse(const std::optional<StackEnv>& env)
{
    // Has to come before the plain !env test, or a broken environment file would be described as a
    // stack that was never configured.
    if (!env && !qEnvironmentVariableIsEmpty("TOLVANE_STACK_ENV"))
        return "the stack environment is unusable (the failure above says why)";
    if (!env)
        return "needs the local service stack (TOLVANE_STACK_ENV)";
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        return "needs the PulseAudio fixture (PULSE_SERVER)";
    return nullptr;
}

QString uniqueEmail(const QString& tag)
{
    return QStringLiteral("%1-%2@example.test")
        .arg(tag)
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

// Needs firestoreControlUrl and serviceToken, which readStackEnv lets be absent. The parameters
// are taken by value so that the coroutine frame owns them while the request is under way.
QCoro::Task<QJsonObject> stackControl(StackEnv env, QString operation, QJsonObject body)
{
    QUrl url = env.firestoreControlUrl;
    // The operation is appended as it is, so the slash between the two has to come from one of
    // them.
    url.setPath(url.path() + operation);
    auto request = jsonPost(url, body);
    request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + env.serviceToken.toUtf8()));
    request.timeout = std::chrono::seconds(90);  // starting livekit-server again may take a while
    const auto response = co_await core::NetworkHttpTransport::shared().send(std::move(request));
    co_return decodeObject(response, QStringLiteral("control ") + operation);
}

IdentityEmulator::IdentityEmulator(StackEnv env, core::HttpTransport& http) : m_env(std::move(env)), m_http(http) {}

// The email and password in the result are the arguments; the id and tokens come from the answer,
// where an absent one reads as an empty string.
QCoro::Task<EmulatorUser> IdentityEmulator::createUser(QString email, QString password, QString displayName)
{
    QUrl url = m_env.settings.identityUrl;
    url.setPath(url.path() + QStringLiteral("/v1/accounts:signUp"));
    url.setQuery(QStringLiteral("key=") + m_env.settings.apiKey);
    QJsonObject body;
    body.insert(QStringLiteral("email"), email);
    body.insert(QStringLiteral("password"), password);
    // Asks for the tokens that are read from the answer below.
    body.insert(QStringLiteral("returnSecureToken"), true);
    if (!displayName.isEmpty())
        body.insert(QStringLiteral("displayName"), displayName);
    const auto response = co_await m_http.send(jsonPost(url, body));
    const QJsonObject created = decodeObject(response, QStringLiteral("signUp"));
    co_return EmulatorUser{created.value(QStringLiteral("localId")).toString(), email, password,
                           created.value(QStringLiteral("idToken")).toString(),
                           created.value(QStringLiteral("refreshToken")).toString()};
}

QCoro::Task<QJsonObject> IdentityEmulator::adminPost(QString operation, QJsonObject body)
{
    QUrl url = m_env.authEmulatorUrl;
    // setPath replaces any path in authEmulatorUrl, unlike createUser, which extends the one in
    // identityUrl. Project "demo" with "update" gives
    // /identitytoolkit.googleapis.com/v1/projects/demo/accounts:update.
    url.setPath(QStringLiteral("/identitytoolkit.googleapis.com/v1/projects/%1/accounts:%2")
                    .arg(m_env.settings.projectId, operation));
    auto request = jsonPost(url, body);
    // The emulator's administrator credential; it only exists on the emulator.
    request.headers.append(qMakePair(QByteArray("Authorization"), QByteArray("Bearer owner")));
    const auto response = co_await m_http.send(std::move(request));
    co_return decodeObject(response, operation);
}

// The answer is dropped, but a failure still throws through the co_await. ID tokens issued earlier
// keep their old claim until they are refreshed.
QCoro::Task<> IdentityEmulator::setEmailVerified(QString uid, bool verified)
{
    QJsonObject body;
    body.insert(QStringLiteral("localId"), uid);
    body.insert(QStringLiteral("emailVerified"), verified);
    co_await adminPost(QStringLiteral("update"), body);
}

// Uses the same update operation as setEmailVerified; passing false enables the account again.
QCoro::Task<> IdentityEmulator::setDisabled(QString uid, bool disabled)
{
    QJsonObject body;
    body.insert(QStringLiteral("localId"), uid);
    body.insert(QStringLiteral("disableUser"), disabled);
    co_await adminPost(QStringLiteral("update"), body);
}

QCoro::Task<> IdentityEmulator::deleteUser(QString uid)
{
    QJsonObject body;
    body.insert(QStringLiteral("localId"), uid);
    co_await adminPost(QStringLiteral("delete"), body);
}

// Lists the codes of the whole project, in the order of the answer. An answer without an oobCodes
// array gives an empty list, not an error.
QCoro::Task<QList<OobCode>> IdentityEmulator::oobCodes()
{
    core::HttpRequest request;
    request.url = m_env.authEmulatorUrl;
    request.url.setPath(QStringLiteral("/emulator/v1/projects/%1/oobCodes").arg(m_env.settings.projectId));
    const auto response = co_await m_http.send(std::move(request));
    const QJsonObject answer = decodeObject(response, QStringLiteral("oobCodes"));
    QList<OobCode> codes;
    for (const auto& entry : answer.value(QStringLiteral("oobCodes")).toArray()) {
        const QJsonObject code = entry.toObject();
        codes.append(OobCode{code.value(QStringLiteral("email")).toString(),
                             code.value(QStringLiteral("requestType")).toString(),
                             code.value(QStringLiteral("oobCode")).toString()});
    }
    co_return codes;
}

QCoro::Task<QList<OobCode>> IdentityEmulator::oobCodesFor(QString email)
{
    QList<OobCode> matching;
    const QList<OobCode> all = co_await oobCodes();
    for (const auto& code : all)
        if (code.email.compare(email, Qt::CaseInsensitive) == 0)
            matching.append(code);
    co_return matching;
}

}  // namespace tolvane::test
