/*
 * Keeps one signed-in session: an ID token with a local expiry, the refresh token that renews it,
 * and the published account. The sign-in methods obtain a session object and end in acceptSession,
 * which looks up the user, replaces the tokens and publishes the account. Callers needing a token
 * go through idToken, which returns the cached one or joins a single shared renewal. m_generation
 * rises whenever a session is accepted or ended, so a renewal or account refresh begun earlier can
 * tell that its answer is stale. A coroutine that needs members after a co_await first checks a
 * QPointer to this object.
 */
#include "desktop/desktop_auth.h"

#include "core/core_errors.h"
#include "core/core_task.h"
#include "desktop/desktop_google_sign_in.h"
#include "domain/domain_failure.h"
#include "domain/domain_validation.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <vector>

namespace tolvane::desktop {

namespace {

using json = nlohmann::ordered_json;
using domain::AppFailure;

// sendPasswordReset compares against this exact sentence to recognise an unknown address, so any
// service code mapped to it in sentenceFor is swallowed there too.
const QString kIncorrect = QStringLiteral("The email or password is incorrect.");
const QString kEmailExists = QStringLiteral("That email already has an account. Try signing in.");
const QString kTooMany = QStringLiteral("Too many attempts. Please wait and retry.");
const QString kDisabled = QStringLiteral("This account has been disabled.");
const QString kSessionExpired = QStringLiteral("Your session expired. Sign in again.");
const QString kCouldNotFinish = QStringLiteral("Could not finish signing in. Check your connection and try again.");
const QString kSignInAgain = QStringLiteral("Sign in again to continue.");
const QString kAccountChanged = QStringLiteral("Your account changed.");
const QString kNotRenewed = QStringLiteral("Your session could not be renewed. Sign in again.");
const QString kSessionRefused = QStringLiteral("Sign-in did not finish. Please retry.");
const QString kShortPassword = QStringLiteral("Use at least 8 characters for your password.");
const QString kEnterPassword = QStringLiteral("Enter your password.");
constexpr int kMinPasswordChars = 8;

// Unknown codes, including the "NETWORK" that errorCode makes up, fall back to kCouldNotFinish.
// The three credential codes share one sentence, so the user is not told whether the address or
// the password was wrong.
QString sentenceFor(const QString& serviceCode)
{
    static const QHash<QString, QString> sentences = {
        {QStringLiteral("INVALID_LOGIN_CREDENTIALS"), kIncorrect},
        {QStringLiteral("INVALID_PASSWORD"), kIncorrect},
        {QStringLiteral("EMAIL_NOT_FOUND"), kIncorrect},
        {QStringLiteral("EMAIL_EXISTS"), kEmailExists},
        {QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER"), kTooMany},
        {QStringLiteral("USER_DISABLED"), kDisabled},
        {QStringLiteral("INVALID_ID_TOKEN"), kSessionExpired},
        {QStringLiteral("TOKEN_EXPIRED"), kSessionExpired},
        {QStringLiteral("INVALID_REFRESH_TOKEN"), kSessionExpired},
        {QStringLiteral("USER_NOT_FOUND"), kSessionExpired},
    };
    return sentences.value(serviceCode, kCouldNotFinish);
}

// The service code of an error answer ("error" -> "message", up to the first " : "), or
// "NETWORK" when the body has none or is not JSON at all (an HTML page from a front end).
QString errorCode(const QByteArray& body)
{
    // With exceptions switched off, unreadable text gives a discarded value, which is not an
    // object and so leaves the code at "NETWORK".
    const json decoded = json::parse(body.toStdString(), nullptr, false);
    QString code = QStringLiteral("NETWORK");
    if (decoded.is_object()) {
        const auto error = decoded.find("error");
        if (error != decoded.end() && error->is_object()) {
            const auto message = error->find("message");
            if (message != error->end() && message->is_string())
                code = QString::fromStdString(message->get<std::string>());
        }
    }
    // "USER_DISABLED : some detail" becomes "USER_DISABLED"; a code without the separator comes
    // back whole.
    return code.section(QStringLiteral(" : "), 0, 0);
}

// Renewal refusals about the refresh token or its account: only these end the session. Others
// (a bad API key, a malformed request, a front end's page) leave it for a later attempt.
bool refusesTheSession(const QString& code)
{
    static const QSet<QString> codes = {QStringLiteral("INVALID_REFRESH_TOKEN"), QStringLiteral("TOKEN_EXPIRED"),
                                        QStringLiteral("USER_DISABLED"), QStringLiteral("USER_NOT_FOUND")};
    return codes.contains(code);
}

json decodeJson(const QByteArray& body)
{
    json decoded = json::parse(body.toStdString(), nullptr, false);
    if (decoded.is_discarded())
        throw core::FormatError(QStringLiteral("the identity service answered with something that is not JSON"));
    return decoded;
}

// A missing member and one of another type both give nullopt; requireString turns either into a
// FormatError.
std::optional<QString> stringMember(const json& object, const char* name)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

QString requireString(const json& object, const char* name)
{
    auto value = stringMember(object, name);
    if (!value)
        throw core::FormatError(QStringLiteral("the identity service's answer has no \"%1\"").arg(QLatin1String(name)));
    return *value;
}

// A token lifetime is kept within a day; anything else the service says (NaN, infinity, 1e300,
// negative) must not reach the conversion to milliseconds.
double boundedLifetime(double seconds)
{
    constexpr double kMaxLifetime = 86'400;
    // NaN is caught first because its comparisons are all false, so clamp could not bound it.
    // 1e300 becomes 86400 and -5 becomes 0.
    return std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, kMaxLifetime);
}

// "expires_in" comes as a number or as a decimal string.
double expiresInSeconds(const json& body)
{
    const auto it = body.find("expires_in");
    if (it != body.end()) {
        if (it->is_number())
            return boundedLifetime(it->get<double>());
        if (it->is_string()) {
            bool ok = false;
            const double seconds = QString::fromStdString(it->get<std::string>()).toDouble(&ok);
            if (ok)
                return boundedLifetime(seconds);
        }
    }
    throw core::FormatError(QStringLiteral("the token answer has no usable \"expires_in\""));
}

// `base` + `path`, with the API key as the query parameter "key".
QUrl withApiKey(const QUrl& base, const QString& path, const QString& apiKey)
{
    QUrl url = base;
    QString basePath = base.path();
    while (basePath.endsWith(u'/'))
        basePath.chop(1);
    // The base loses its trailing slashes because each path begins with one: "/a/" and "/v1/token"
    // give "/a/v1/token".
    url.setPath(basePath + path);
    // The key is percent-encoded so that a character such as & cannot end the parameter early.
    url.setQuery(QStringLiteral("key=") + QString::fromLatin1(QUrl::toPercentEncoding(apiKey)), QUrl::StrictMode);
    return url;
}

// The body of "signUp" and "signInWithPassword".
json credentialsBody(const QString& email, const QString& password)
{
    // The address is trimmed, but the password goes out exactly as typed, since spaces may belong
    // to it.
    json body = json::object();
    body["email"] = domain::trimUnicode(email).toStdString();
    body["password"] = password.toStdString();
    body["returnSecureToken"] = true;
    return body;
}

// A ValidationMessage holds a sentence only when the input was rejected; that sentence becomes the
// failure the user sees.
void throwIfInvalid(const domain::ValidationMessage& message)
{
    if (message)
        throw AppFailure(*message);
}

}  // namespace

// One renewal shared by every idToken() caller that arrives while it runs.
struct DesktopAuth::Renewal {
    // Set by whichever outcome comes first. abandon may finish a renewal while its request is
    // still running, and the finish that runRenewal makes later is then ignored.
    bool done = false;
    QString token;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    // Resumes every waiter with this outcome; later outcomes are dropped.
    void finish(QString renewed, std::exception_ptr failure)
    {
        if (done)
            return;
        token = std::move(renewed);
        error = std::move(failure);
        done = true;
        // The list is moved out before anyone is resumed, because a waiter runs on at once inside
        // resume and may call back into DesktopAuth. The caller of finish must hold its own
        // shared_ptr, as the waiters may release theirs during this loop.
        const auto resumed = std::move(waiters);
        for (const auto waiter : resumed)
            waiter.resume();
    }

    struct Awaiter {
        std::shared_ptr<Renewal> renewal;
        // A renewal can be done before anyone awaits it, for instance when renew throws at once
        // for lack of a refresh token. Suspending then would queue a handle that nobody resumes.
        bool await_ready() const noexcept { return renewal->done; }
        void await_suspend(std::coroutine_handle<> waiter) { renewal->waiters.push_back(waiter); }
        // Runs once per waiter, so the token is copied out and the error rethrown from the shared
        // state, leaving both for the next one.
        QString await_resume() const
        {
            if (renewal->error)
                std::rethrow_exception(renewal->error);
            return renewal->token;
        }
    };
};

// An expiry at the epoch means that no cached ID token may be used. clearSession, freshIdToken and
// refreshAccount set the same value to force a renewal.
DesktopAuth::DesktopAuth(Settings settings, core::HttpTransport& http, core::Clock& clock,
                         platform::SecureStore& store, platform::LinkOpener& opener, QObject* parent)
    : QObject(parent),
      m_settings(std::move(settings)),
      m_http(http),
      m_clock(clock),
      m_store(store),
      m_opener(opener),
      m_idTokenExpiry(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC))
{
}

DesktopAuth::~DesktopAuth() = default;

// A status other than 200 becomes an AppFailure with a sentence for the user; a 200 whose body is
// not a JSON object becomes a FormatError. Exceptions from the transport pass through.
QCoro::Task<json> DesktopAuth::identityCall(QString operation, json body)
{
    core::HttpRequest request;
    request.method = "POST";
    request.url = withApiKey(m_settings.identityUrl, QStringLiteral("/v1/accounts:") + operation, m_settings.apiKey);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = QByteArray::fromStdString(body.dump());
    request.timeout = kIdentityTimeout;

    const core::HttpResponse response = co_await m_http.send(std::move(request));
    if (response.status == 200) {
        json decoded = decodeJson(response.body);
        if (!decoded.is_object())
            throw core::FormatError(QStringLiteral("the identity service's answer is not an object"));
        co_return decoded;
    }
    throw AppFailure(sentenceFor(errorCode(response.body)));
}

QCoro::Task<json> DesktopAuth::lookupUser(QString idToken)
{
    json body = json::object();
    body["idToken"] = idToken.toStdString();
    const json answer = co_await identityCall(QStringLiteral("lookup"), std::move(body));
    const auto users = answer.find("users");
    // The checks run from left to right, so the first element is read only once the list is known
    // to be a non-empty array.
    if (users == answer.end() || !users->is_array() || users->empty() || !(*users)[0].is_object())
        throw core::FormatError(QStringLiteral("the account lookup returned no user"));
    co_return (*users)[0];
}

// Only "localId" is required, and its absence throws before m_account changes. A missing e-mail or
// name becomes an empty string, and emailVerified is true only for a JSON true.
void DesktopAuth::setUser(const json& user)
{
    domain::Account account;
    account.uid = requireString(user, "localId");
    account.email = stringMember(user, "email").value_or(QString());
    account.displayName = stringMember(user, "displayName").value_or(QString());
    const auto verified = user.find("emailVerified");
    account.emailVerified = verified != user.end() && verified->is_boolean() && verified->get<bool>();
    // Stored before publishing, because listeners run synchronously and may ask currentAccount for
    // the new value.
    m_account = account;
    m_accounts.publish(m_account);
}

// Changes memory only: publishing, the generation, a running renewal and the stored token are left
// to the caller. restore relies on this to end signed out without an event.
void DesktopAuth::clearSession()
{
    m_refreshToken.reset();
    m_idToken.reset();
    m_idTokenExpiry = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    m_account.reset();
}

QCoro::Task<> DesktopAuth::syncStoredToken()
{
    QPointer<DesktopAuth> self(this);
    for (;;) {
        // Copied before the wait so that the check below compares against what was really stored.
        // If a sign-out clears the token while it is being written, the two differ and a second
        // pass removes it from the store.
        const std::optional<QString> wanted = m_refreshToken;
        if (wanted)
            co_await m_store.write(kRefreshTokenKey, *wanted);
        else
            co_await m_store.remove(kRefreshTokenKey);
        // A sign-out or sign-in that ran while the store was busy must not be overwritten.
        if (!self || self->m_refreshToken == wanted)
            co_return;
    }
}

QCoro::Task<> DesktopAuth::acceptSession(json session)
{
    const auto idToken = stringMember(session, "idToken");
    const auto refreshToken = stringMember(session, "refreshToken");
    // Both tokens must be present and at most 8192 code points long; this is settled before any
    // request is sent or member changed.
    const auto fits = [](const std::optional<QString>& token) {
        return token && domain::codePointCount(*token) <= kMaxSessionTokenChars;
    };
    if (!fits(idToken) || !fits(refreshToken))
        throw AppFailure(kSessionRefused);

    QPointer<DesktopAuth> self(this);
    // The new token is tried on the lookup while the old session is still in place, so a failed
    // lookup leaves that session as it was.
    const json user = co_await lookupUser(*idToken);
    if (!self)
        co_return;
    // From here to the new expiry nothing is awaited, so other code on the UI thread cannot see
    // one session's tokens beside another's generation.
    ++m_generation;
    // The old session's renewal is failed once the new account is published (whoever watches it
    // has let go of the old one's work by then); callers from now on start their own.
    const auto stale = std::exchange(m_renewal, nullptr);
    m_idToken = *idToken;
    m_refreshToken = *refreshToken;
    // Counted from now by the local clock: 2700 seconds, or 45 minutes.
    m_idTokenExpiry = m_clock.now().addSecs(kAcceptedTokenLifetime.count());
    co_await syncStoredToken();
    if (self)
        setUser(user);
    abandon(stale);
}

QCoro::Task<QString> DesktopAuth::idToken()
{
    // A copy: QCoro 0.8's return_value moves from any non-const lvalue it is given.
    if (m_idToken && m_clock.now() < m_idTokenExpiry)
        co_return QString(*m_idToken);
    // A local reference is needed because runRenewal clears m_renewal before the waiters read the
    // outcome.
    auto renewal = m_renewal;
    if (!renewal) {
        renewal = std::make_shared<Renewal>();
        // Must be set before runRenewal starts. A renewal that fails without suspending clears
        // m_renewal on its way out; assigned afterwards, the finished renewal would stay there and
        // later callers would keep getting its old error.
        m_renewal = renewal;
        // Detached because the renewal serves every waiter and belongs to no single caller.
        core::detach(runRenewal(renewal));
    }
    // Named, not a braced temporary: g++ 12 mishandles those inside co_await.
    Renewal::Awaiter shared{renewal};
    co_return co_await shared;
}

domain::IdTokenSource DesktopAuth::idTokenSource()
{
    // The source may be kept by another service beyond this object's life; the pointer then reads
    // null and the source yields an empty token.
    QPointer<DesktopAuth> self(this);
    return [self]() -> QCoro::Task<QString> {
        // Nobody signed in: an empty token, for the caller's own sentence.
        if (!self || !self->m_refreshToken)
            co_return QString();
        co_return co_await self->idToken();
    };
}

QCoro::Task<QString> DesktopAuth::freshIdToken(QString refused, std::chrono::seconds margin)
{
    // If the refused token is no longer the cached one, a renewal has already replaced it, and the
    // cached token can be handed out without another request.
    const bool refusedIsCached = m_idToken && !refused.isEmpty() && *m_idToken == refused;
    // With a margin of 300 seconds, a token with 200 left is renewed and one with 400 left is
    // returned as it is. Resetting the expiry makes idToken start a renewal or join the one in
    // flight.
    if (refusedIsCached || m_clock.now().addSecs(margin.count()) >= m_idTokenExpiry)
        m_idTokenExpiry = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    co_return co_await idToken();
}

domain::FreshIdTokenSource DesktopAuth::freshIdTokenSource()
{
    QPointer<DesktopAuth> self(this);
    return [self](QString refused, std::chrono::seconds margin) -> QCoro::Task<QString> {
        if (!self || !self->m_refreshToken)
            co_return QString();
        co_return co_await self->freshIdToken(std::move(refused), margin);
    };
}

QCoro::Task<> DesktopAuth::runRenewal(std::shared_ptr<Renewal> renewal)
{
    QPointer<DesktopAuth> self(this);
    QString token;
    std::exception_ptr error;
    // Nobody awaits this detached task for its result, so an exception has to be caught here and
    // carried to the waiters through finish.
    try {
        token = co_await renew();
    } catch (...) {
        error = std::current_exception();
    }
    // Cleared before finish, so a resumed waiter that asks again does not join a completed
    // renewal. The comparison protects a newer renewal that took the slot after this one was
    // abandoned.
    if (self && self->m_renewal == renewal)
        self->m_renewal.reset();
    renewal->finish(std::move(token), std::move(error));
}

void DesktopAuth::abandon(const std::shared_ptr<Renewal>& renewal)
{
    // The renewal belongs to a session that ended: its answer will be dropped, so nobody waits
    // for it (up to the identity time-out) to learn that.
    if (renewal)
        renewal->finish({}, std::make_exception_ptr(AppFailure(kAccountChanged)));
}

QCoro::Task<QString> DesktopAuth::renew()
{
    QPointer<DesktopAuth> self(this);
    // Remembered before the first wait; a different value afterwards means the session was
    // replaced or ended meanwhile.
    const quint64 generation = m_generation;
    if (!m_refreshToken)
        throw AppFailure(kSignInAgain);

    core::HttpRequest request;
    request.method = "POST";
    request.url = withApiKey(m_settings.tokenUrl, QStringLiteral("/v1/token"), m_settings.apiKey);
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // Percent-encoding matters in a form body, where a bare + would be read as a space.
    request.body = "grant_type=refresh_token&refresh_token=" + QUrl::toPercentEncoding(*m_refreshToken);
    request.timeout = kIdentityTimeout;

    const core::HttpResponse response = co_await m_http.send(std::move(request));
    // Comes before the status is examined, so a late refusal for an old session cannot end the
    // current one.
    if (!self || self->m_generation != generation)
        throw AppFailure(kAccountChanged);

    if (response.status == 200) {
        const json body = decodeJson(response.body);
        if (!body.is_object())
            throw core::FormatError(QStringLiteral("the token answer is not an object"));
        // All three values are read before any member is assigned, so an incomplete answer throws
        // and leaves the session unchanged.
        const QString idToken = requireString(body, "id_token");
        const QString refreshToken = requireString(body, "refresh_token");
        const double lifetime = expiresInSeconds(body);
        m_idToken = idToken;
        m_refreshToken = refreshToken;
        // The token is treated as expired a minute early: a lifetime of 3600 seconds gives
        // 3,540,000 milliseconds. A lifetime under 60 gives a moment in the past, so the present
        // waiters still receive the token but the next call renews again.
        m_idTokenExpiry = m_clock.now().addMSecs(static_cast<qint64>((lifetime - 60.0) * 1000.0));
        co_await syncStoredToken();
        // Checked again because a sign-out may have run while the store was busy, and its caller
        // must not be handed a token of the ended session.
        if (!self || self->m_generation != generation)
            throw AppFailure(kAccountChanged);
        co_return idToken;
    }
    // Other answers, such as a 503, keep the refresh token so that a later call can try again.
    if ((response.status == 400 || response.status == 401) && refusesTheSession(errorCode(response.body))) {
        try {
            // Passes false because the renewal in flight is this very one: abandoning it would
            // give the waiters kAccountChanged instead of the sentence thrown below.
            co_await endSession(false);
        } catch (...) {
            // The renewal's own sentence is what the user needs to see.
        }
    }
    throw AppFailure(kNotRenewed);
}

QCoro::Task<> DesktopAuth::restore()
{
    QPointer<DesktopAuth> self(this);
    try {
        const std::optional<QString> stored = co_await m_store.read(kRefreshTokenKey);
        if (!self || !stored || stored->isEmpty())
            co_return;
        m_refreshToken = *stored;
        // Forces a renewal with the stored token, then looks the user up; the account is published
        // only if both succeed.
        co_await refreshAccount();
    } catch (...) {
        // Signed out, without an event; the stored token stays unless the renewal removed it.
        if (self)
            self->clearSession();
    }
}

QCoro::Task<> DesktopAuth::refreshAccount()
{
    QPointer<DesktopAuth> self(this);
    const quint64 generation = m_generation;
    // Drops trust in the cached ID token even if it is still valid, so the lookup below runs with
    // a renewed one.
    m_idTokenExpiry = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    const QString token = co_await idToken();
    if (!self)
        co_return;
    const json user = co_await lookupUser(token);
    // An answer that belongs to an earlier session would otherwise publish the old account over
    // the present state.
    if (!self || self->m_generation != generation)
        co_return;
    setUser(user);
}

QCoro::Task<> DesktopAuth::registerWithEmail(QString displayName, QString email, QString password)
{
    throwIfInvalid(domain::validateDisplayName(displayName));
    throwIfInvalid(domain::validateEmail(email));
    // Counts code points rather than UTF-16 units, so a character outside the basic plane counts
    // once.
    if (domain::codePointCount(password) < kMinPasswordChars)
        throw AppFailure(kShortPassword);

    QPointer<DesktopAuth> self(this);
    const json created = co_await identityCall(QStringLiteral("signUp"), credentialsBody(email, password));
    if (!self)
        co_return;
    json update = json::object();
    // The token comes straight from the sign-up answer, since no session has been accepted for
    // this account yet.
    update["idToken"] = requireString(created, "idToken").toStdString();
    update["displayName"] = domain::trimUnicode(displayName).toStdString();
    // The name is set before acceptSession because the lookup made there supplies the account that
    // gets published; afterwards it would be published without the name.
    co_await identityCall(QStringLiteral("update"), std::move(update));
    if (!self)
        co_return;
    co_await acceptSession(created);
    if (!self)
        co_return;
    co_await sendEmailVerification();
}

QCoro::Task<> DesktopAuth::signInWithEmail(QString email, QString password)
{
    throwIfInvalid(domain::validateEmail(email));
    // Only emptiness is checked here; the minimum length applies to new passwords, so a shorter
    // existing one is still sent to the service.
    if (password.isEmpty())
        throw AppFailure(kEnterPassword);
    QPointer<DesktopAuth> self(this);
    const json session = co_await identityCall(QStringLiteral("signInWithPassword"), credentialsBody(email, password));
    if (!self)
        co_return;
    co_await acceptSession(session);
}

QCoro::Task<> DesktopAuth::signInWithGoogle()
{
    QPointer<DesktopAuth> self(this);
    // Each attempt has its own flag, shared with the hand-off's callback. A later attempt replaces
    // m_googleCancelled, after which cancelling reaches only that later one.
    auto cancelled = std::make_shared<bool>(false);
    m_googleCancelled = cancelled;
    BrowserSignIn handoff{&m_http, &m_clock, &m_opener, m_settings.backendUrl, m_settings.inviteSiteUrl,
                          [cancelled] { return *cancelled; }};
    const json session = co_await desktopGoogleSignIn(std::move(handoff));
    // Tested once more because a cancel may arrive just as the browser hand-off delivers its
    // session, which must then not be accepted.
    if (!self || *cancelled)
        throw AppFailure(kBrowserSignInCancelled);
    co_await acceptSession(session);
}

// Only raises the flag; the sign-in coroutine ends when it next reads it. Once acceptSession has
// begun, the flag is no longer consulted.
void DesktopAuth::cancelGoogleSignIn()
{
    if (m_googleCancelled)
        *m_googleCancelled = true;
}

QCoro::Task<> DesktopAuth::sendPasswordReset(QString email)
{
    throwIfInvalid(domain::validateEmail(email));
    try {
        json body = json::object();
        body["requestType"] = "PASSWORD_RESET";
        body["email"] = domain::trimUnicode(email).toStdString();
        co_await identityCall(QStringLiteral("sendOobCode"), std::move(body));
    } catch (const AppFailure& failure) {
        // An unknown address looks like success, so nobody can probe which accounts exist.
        if (failure.message() != kIncorrect)
            throw;
    }
}

QCoro::Task<> DesktopAuth::sendEmailVerification()
{
    QPointer<DesktopAuth> self(this);
    const QString token = co_await idToken();
    if (!self)
        co_return;
    json body = json::object();
    body["requestType"] = "VERIFY_EMAIL";
    body["idToken"] = token.toStdString();
    co_await identityCall(QStringLiteral("sendOobCode"), std::move(body));
}

QCoro::Task<> DesktopAuth::updateDisplayName(QString name)
{
    throwIfInvalid(domain::validateDisplayName(name));
    QPointer<DesktopAuth> self(this);
    const QString token = co_await idToken();
    if (!self)
        co_return;
    json body = json::object();
    body["idToken"] = token.toStdString();
    body["displayName"] = domain::trimUnicode(name).toStdString();
    co_await identityCall(QStringLiteral("update"), std::move(body));
    if (!self)
        co_return;
    // The account is read back from the service instead of being edited in place, so watchers see
    // the name as the service holds it.
    co_await refreshAccount();
}

QCoro::Task<> DesktopAuth::signOut()
{
    // QCoro tasks start at once, so the session is already cleared and the sign-out published when
    // this returns; awaiting the task waits for the store.
    return endSession(true);
}

QCoro::Task<> DesktopAuth::endSession(bool abandonRenewal)
{
    // Raised first, so a renewal or account refresh that is still waiting finds its generation
    // outdated when it resumes.
    ++m_generation;
    // Failed once the sign-out is published: whoever watches the account has let go of its work.
    const auto stale = abandonRenewal ? std::exchange(m_renewal, nullptr) : nullptr;
    clearSession();
    m_accounts.publish(std::nullopt);
    abandon(stale);
    // The store comes last because it may be slow or fail; by then memory and watchers are already
    // signed out.
    co_await syncStoredToken();
}

}  // namespace tolvane::desktop
