#include "stack_env.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <stdexcept>

namespace tolvane::test {

namespace {

QString member(const QJsonObject& env, const char* name, bool required = true)
{
    const QJsonValue value = env.value(QLatin1String(name));
    if (required && (!value.isString() || value.toString().isEmpty()))
        throw std::runtime_error(std::string("the stack environment has no ") + name);
    return value.toString();
}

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

std::optional<StackEnv> loadStackEnv()
{
    const QString path = qEnvironmentVariable("TOLVANE_STACK_ENV");
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the stack environment " + path.toStdString());
    const auto document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        throw std::runtime_error("the stack environment is not a JSON object: " + path.toStdString());
    const QJsonObject raw = document.object();

    StackEnv env;
    env.raw = raw;
    env.caFile = member(raw, "caFile");
    Settings& s = env.settings;
    s.identityUrl = QUrl(member(raw, "identityUrl"));
    s.tokenUrl = QUrl(member(raw, "tokenUrl"));
    s.backendUrl = QUrl(member(raw, "backendUrl"));
    s.inviteSiteUrl = QUrl(member(raw, "inviteSiteUrl"));
    s.firestoreRestUrl = QUrl(member(raw, "firestoreRestUrl"));
    s.firestoreGrpcTarget = member(raw, "firestoreGrpcTarget");
    s.projectId = member(raw, "projectId");
    s.apiKey = member(raw, "apiKey");
    s.urlScheme = QStringLiteral("tolvane");
    s.extraCaFile = env.caFile;
    env.authEmulatorUrl = QUrl(member(raw, "authEmulatorUrl"));
    env.firestoreControlUrl = QUrl(member(raw, "firestoreControlUrl", false));
    env.serviceToken = member(raw, "serviceToken", false);
    env.livekitUrl = QUrl(member(raw, "livekitUrl", false));
    env.livekitApiUrl = QUrl(member(raw, "livekitApiUrl", false));
    env.livekitApiKey = member(raw, "livekitApiKey", false);
    env.livekitApiSecret = member(raw, "livekitApiSecret", false);
    return env;
}

std::optional<StackEnv> useStack()
{
    auto env = loadStackEnv();
    if (env && !trustExtraCa(env->caFile))
        throw std::runtime_error("cannot read the stack's CA " + env->caFile.toStdString());
    return env;
}

const char* missingStackOrPulse(const std::optional<StackEnv>& env)
{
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

QCoro::Task<QJsonObject> stackControl(StackEnv env, QString operation, QJsonObject body)
{
    QUrl url = env.firestoreControlUrl;
    url.setPath(url.path() + operation);
    auto request = jsonPost(url, body);
    request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + env.serviceToken.toUtf8()));
    request.timeout = std::chrono::seconds(90);  // starting livekit-server again may take a while
    const auto response = co_await core::NetworkHttpTransport::shared().send(std::move(request));
    co_return decodeObject(response, QStringLiteral("control ") + operation);
}

IdentityEmulator::IdentityEmulator(StackEnv env, core::HttpTransport& http) : m_env(std::move(env)), m_http(http) {}

QCoro::Task<EmulatorUser> IdentityEmulator::createUser(QString email, QString password, QString displayName)
{
    QUrl url = m_env.settings.identityUrl;
    url.setPath(url.path() + QStringLiteral("/v1/accounts:signUp"));
    url.setQuery(QStringLiteral("key=") + m_env.settings.apiKey);
    QJsonObject body;
    body.insert(QStringLiteral("email"), email);
    body.insert(QStringLiteral("password"), password);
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
    url.setPath(QStringLiteral("/identitytoolkit.googleapis.com/v1/projects/%1/accounts:%2")
                    .arg(m_env.settings.projectId, operation));
    auto request = jsonPost(url, body);
    // The emulator's administrator credential; it only exists on the emulator.
    request.headers.append(qMakePair(QByteArray("Authorization"), QByteArray("Bearer owner")));
    const auto response = co_await m_http.send(std::move(request));
    co_return decodeObject(response, operation);
}

QCoro::Task<> IdentityEmulator::setEmailVerified(QString uid, bool verified)
{
    QJsonObject body;
    body.insert(QStringLiteral("localId"), uid);
    body.insert(QStringLiteral("emailVerified"), verified);
    co_await adminPost(QStringLiteral("update"), body);
}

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
