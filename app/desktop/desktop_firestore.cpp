/*
 * Turns document reads, batched writes and live watches into Firestore traffic, tied to the
 * verified account that started them. get and commit fix the uid first, build a REST request and
 * pass it through send, which checks that uid again around its waits. write and remove only build
 * JSON, and nothing reaches the server until commit posts it. watch returns a stream that creates
 * its WatchSession on subscription; the sessions share one lazily built ListenChannel and are
 * tracked weakly so that the destructor can detach them.
 */
#include "desktop/desktop_firestore.h"

#include "core/core_errors.h"
#include "data/data_backend_call.h"
#include "desktop/desktop_firestore_listen.h"
#include "desktop/desktop_firestore_watch.h"
#include "domain/domain_failure.h"

#include <QPointer>
#include <QRegularExpression>

#include <stdexcept>

namespace tolvane::desktop {

namespace {

// A field path segment that needs no quoting.
bool isSimpleFieldName(const QString& name)
{
    static const QRegularExpression simple(QStringLiteral("^[A-Za-z_][A-Za-z_0-9]*$"));
    return simple.match(name).hasMatch();
}

QString quotedFieldPath(const QString& name)
{
    if (isSimpleFieldName(name))
        return name;
    QString escaped = name;
    // Backslashes are doubled first. In the other order the backslash added before a backtick
    // would itself be doubled, leaving the backtick to end the quoting early. The name a`b becomes
    // `a\`b`.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('`'), QLatin1String("\\`"));
    return QLatin1Char('`') + escaped + QLatin1Char('`');
}

[[noreturn]] void failForStatus(int status)
{
    // Both refusals share one message; any other status passed in, such as 500, is reported as a
    // connection problem.
    if (status == 401 || status == 403)
        throw domain::AppFailure(kFirestoreAccessDenied);
    throw domain::AppFailure(kFirestoreUnreachable);
}

}  // namespace

// m_names and m_database read m_settings, since the parameter has already been moved from. This
// relies on m_settings being declared before both of them in the class.
DesktopFirestore::DesktopFirestore(domain::AuthGateway& auth, domain::IdTokenSource idToken, Settings settings,
                                   core::HttpTransport& http, core::Clock& clock, QObject* parent)
    : QObject(parent),
      m_auth(auth),
      m_idToken(std::move(idToken)),
      m_settings(std::move(settings)),
      m_http(http),
      m_clock(clock),
      m_names(m_settings.documentsRoot()),
      m_database(QStringLiteral("projects/%1/databases/(default)").arg(m_settings.projectId))
{
}

DesktopFirestore::~DesktopFirestore()
{
    // A stream's cancel function may keep a session alive beyond this object, so sessions are
    // detached before the channel goes. Resetting the channel cancels its open calls and can block
    // for up to five seconds.
    for (const auto& weak : m_sessions)
        if (const auto session = weak.lock())
            session->detach();
    m_sessions.clear();
    m_channel.reset();
}

QString DesktopFirestore::user() const
{
    const auto account = m_auth.currentAccount();
    // An account with an empty uid counts as signed out.
    if (!account || !account->emailVerified || account->uid.isEmpty())
        throw domain::AppFailure(kFirestoreNeedsVerifiedUser);
    return account->uid;
}

QString DesktopFirestore::user(const QString& expected) const
{
    const QString uid = user();
    if (uid != expected)
        throw domain::AppFailure(kFirestoreNeedsVerifiedUser);
    return uid;
}

ListenChannel& DesktopFirestore::listenChannel()
{
    // Built on first use, so the system certificates are gathered once and a client that never
    // watches opens no channel.
    if (!m_channel)
        m_channel = std::make_unique<ListenChannel>(this, m_settings.firestoreGrpcTarget,
                                                    listenRootCertificates(m_settings.extraCaFile), m_names);
    return *m_channel;
}

QUrl DesktopFirestore::restUrl(const QString& path) const
{
    QUrl url = m_settings.firestoreRestUrl;
    // Decoded mode: every character of the name is literal and gets percent-encoded as needed.
    url.setPath(QStringLiteral("/v1/") + path, QUrl::DecodedMode);
    return url;
}

QCoro::Task<core::HttpResponse> DesktopFirestore::send(QString uid, core::HttpRequest request)
{
    // The client may be destroyed while the request waits. The guard is then null and the next
    // check throws instead of reaching through a dead object.
    QPointer<DesktopFirestore> guard(this);
    request.timeout = kFirestoreRestTimeout;
    // The account may change or lose verification during any wait. A 401 is the service refusing
    // the token itself (it expired before the local estimate said, or was revoked), checked before
    // anything is applied: the token is renewed once and the request sent once more.
    data::StillCurrent stillCurrent = [guard, uid] {
        if (!guard)
            throw core::TransportError(QStringLiteral("document store client closed"));
        (void)guard->user(uid);
    };
    core::HttpTransport& http = m_http;
    co_return co_await data::sendWithBearer(http, std::move(request), m_idToken, m_freshIdToken,
                                            kFirestoreNeedsVerifiedUser, std::move(stillCurrent));
}

QCoro::Task<std::optional<DesktopDocument>> DesktopFirestore::get(QString path)
{
    const QString uid = user();
    core::HttpRequest request;
    request.method = "GET";
    request.url = restUrl(m_names.full(path));
    // Copied before the wait because this object may be gone afterwards; nothing below touches a
    // member.
    const DocumentNames names = m_names;
    const core::HttpResponse response = co_await send(uid, std::move(request));
    // A missing document is a normal answer, not a failure.
    if (response.status == 404)
        co_return std::nullopt;
    if (response.status != 200)
        failForStatus(response.status);
    // The last argument turns parser exceptions off, so bad JSON comes back as a discarded value.
    const auto body = nlohmann::json::parse(response.body.constBegin(), response.body.constEnd(), nullptr, false);
    if (body.is_discarded())
        throw core::FormatError(QStringLiteral("document read answered with malformed JSON"));
    co_return decodeDocument(body, names);
}

DocumentWrite DesktopFirestore::write(const QString& path, const DocumentFields& fields,
                                      const QString& timestampField, bool create) const
{
    if (timestampField.isEmpty())
        throw std::invalid_argument("a document write needs its server timestamp field");
    nlohmann::ordered_json encoded = nlohmann::ordered_json::object();
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        encoded[it.key().toStdString()] = encodeValue(it.value());
    DocumentWrite out;
    // No update mask is sent, so the stored document is replaced whole and fields absent from
    // `fields` are dropped.
    out.json["update"] = {{"name", m_names.full(path).toStdString()}, {"fields", std::move(encoded)}};
    // The transform runs after the update, so server time wins over a value for the same field. A
    // key in `fields` is literal, but fieldPath is parsed: a.b must be quoted here or it would
    // mean b inside a.
    out.json["updateTransforms"] = nlohmann::ordered_json::array(
        {{{"fieldPath", quotedFieldPath(timestampField).toStdString()}, {"setToServerValue", "REQUEST_TIME"}}});
    // If the document already exists, this fails the entire batch, not just this write.
    if (create)
        out.json["currentDocument"] = {{"exists", false}};
    return out;
}

DocumentWrite DesktopFirestore::remove(const QString& path) const
{
    DocumentWrite out;
    // Without a precondition, deleting a document that does not exist still succeeds.
    out.json["delete"] = m_names.full(path).toStdString();
    return out;
}

QCoro::Task<> DesktopFirestore::commit(QList<DocumentWrite> writes)
{
    const QString uid = user();
    nlohmann::ordered_json body;
    // Set explicitly so that an empty list is sent as [] and not null.
    body["writes"] = nlohmann::ordered_json::array();
    for (auto& write : writes)
        body["writes"].push_back(std::move(write.json));
    core::HttpRequest request;
    request.method = "POST";
    request.url = restUrl(m_database + QStringLiteral("/documents:commit"));
    request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    request.body = QByteArray::fromStdString(body.dump());
    // An error here does not prove that nothing was written: a timeout can strike after the server
    // applied the batch.
    const core::HttpResponse response = co_await send(uid, std::move(request));
    if (response.status != 200)
        failForStatus(response.status);
}

core::Stream<QList<DesktopDocument>> DesktopFirestore::watch(const QString& path, bool collection)
{
    checkRelativePath(path);
    // The uid is taken when watch is called, not on subscription, so a later subscriber is still
    // bound to this account.
    const QString uid = user();
    QPointer<DesktopFirestore> guard(this);
    return core::Stream<QList<DesktopDocument>>(
        [guard, path, collection, uid](core::Sink<QList<DesktopDocument>> sink) -> std::function<void()> {
            // The stream can outlive the client; a late subscriber then gets an error and a close.
            if (!guard) {
                sink.addError(std::make_exception_ptr(core::TransportError(QStringLiteral("document store client closed"))));
                sink.close();
                return {};
            }
            auto session = std::make_shared<WatchSession>(guard.data(), path, collection, uid, sink);
            auto& sessions = guard->m_sessions;
            // Entries of finished sessions are dropped here, or the list would grow with every
            // subscription.
            std::erase_if(sessions, [](const auto& weak) { return weak.expired(); });
            // Registered before start so that the destructor can already find it. The list holds
            // it weakly; the cancel function below keeps it alive.
            sessions.push_back(session);
            session->start();
            return [session] { session->stop(); };
        });
}

core::Stream<std::optional<DesktopDocument>> DesktopFirestore::watchDocument(const QString& path)
{
    // Called right away, so a bad path or missing user fails here and not on subscription.
    auto documents = watch(path);
    return core::Stream<std::optional<DesktopDocument>>(
        [documents](core::Sink<std::optional<DesktopDocument>> sink) -> std::function<void()> {
            auto inner = std::make_shared<core::Subscription>(documents.listen(
                [sink](const QList<DesktopDocument>& list) {
                    // One path yields at most one document, so an empty list means it does not
                    // exist.
                    sink.add(list.isEmpty() ? std::nullopt : std::optional<DesktopDocument>(list.first()));
                },
                [sink](std::exception_ptr error) { sink.addError(std::move(error)); },
                [sink] { sink.close(); }));
            // Cancelling the outer stream ends the inner watch through the shared subscription.
            return [inner] { inner->cancel(); };
        });
}

}  // namespace tolvane::desktop
