// DesktopFirestore against the local document database: REST reads and commits under the access
// rules, and the Listen paths (initial state, order, resume, RESET, existence filter, refusal,
// account change, back-off and refresh in virtual time).

#include "core/core_clock.h"
#include "core/core_errors.h"
#include "core/core_http.h"
#include "desktop/desktop_auth.h"
#include "desktop/desktop_firestore.h"
#include "domain/domain_failure.h"
#include "platform/platform_link_opener.h"
#include "platform/platform_secure_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "stack_env.h"
#include "test_wait.h"
#include "scripted_transport.h"
#include "test_services.h"

using namespace tolvane;
using namespace tolvane::desktop;
using namespace std::chrono_literals;
using test::wait;

namespace {

// Real-time ceiling for the QTRY checks. They poll and go on as soon as the condition holds, so
// the full 20 s is spent only on a failure.
constexpr int kWaitMs = 20'000;

// Holds who is signed in; the account service's role, without its network. Only the two members
// the document store reads are live.
class HeldAccount final : public domain::AuthGateway {
public:
    [[nodiscard]] domain::MaybeAccount currentAccount() const override { return m_account; }
    [[nodiscard]] core::Stream<domain::MaybeAccount> watchAccount() override { return m_accounts.stream(); }
    // Stores the account before publishing it, so a listener that calls currentAccount() from its
    // callback sees the new value.
    void set(domain::MaybeAccount account)
    {
        m_account = std::move(account);
        m_accounts.publish(m_account);
    }

    // These overrides are not coroutines, so an unexpected call throws at the call itself and not
    // when a task is awaited.
    QCoro::Task<> registerWithEmail(QString, QString, QString) override { throw std::logic_error("unused"); }
    QCoro::Task<> signInWithEmail(QString, QString) override { throw std::logic_error("unused"); }
    QCoro::Task<> signInWithGoogle() override { throw std::logic_error("unused"); }
    QCoro::Task<> sendPasswordReset(QString) override { throw std::logic_error("unused"); }
    QCoro::Task<> sendEmailVerification() override { throw std::logic_error("unused"); }
    QCoro::Task<> refreshAccount() override { throw std::logic_error("unused"); }
    QCoro::Task<> updateDisplayName(QString) override { throw std::logic_error("unused"); }
    // A QCoro task runs at once up to its first suspension, and this one has none, so listeners
    // have been told by the time the call returns.
    QCoro::Task<> signOut() override
    {
        set(std::nullopt);
        co_return;
    }

private:
    domain::MaybeAccount m_account;
    core::Broadcaster<domain::MaybeAccount> m_accounts;
};

using tolvane::test::NoBrowser;

// The real transport, with a hook that runs while a request is out (to change the account then).
class HookedTransport final : public core::HttpTransport {
public:
    std::function<void()> whileSending;
    QCoro::Task<core::HttpResponse> send(core::HttpRequest request) override
    {
        // The request is started before the hook runs and awaited after it. That order puts the
        // account change between the sending and the use of the answer.
        auto task = core::NetworkHttpTransport::shared().send(std::move(request));
        // std::exchange empties the hook before calling it, so it runs for one request and later
        // sends go straight through.
        if (whileSending)
            std::exchange(whileSending, nullptr)();
        co_return co_await std::move(task);
    }
};

// Held by shared_ptr in both the client and its token source, so a test can change the token or
// the failures between calls.
struct TokenState {
    QString token;
    int calls = 0;
    int failuresLeft = 0;  // the next calls fail as if the identity service were unreachable
};

// Counts every call, failed ones included. With failuresLeft at 3, calls 1 to 3 throw and call 4
// returns the token. The state is taken by value, so the coroutine keeps it alive while it runs.
QCoro::Task<QString> nextToken(std::shared_ptr<TokenState> state)
{
    ++state->calls;
    if (state->failuresLeft > 0) {
        --state->failuresLeft;
        throw core::TransportError(QStringLiteral("identity service unreachable"));
    }
    // A copy: QCoro 0.8 moves from an lvalue given to co_return.
    co_return QString(state->token);
}

// bounded(n) gives 0 to n - 1, so the index stays inside the alphabet, which must not be empty.
QString randomText(const QString& alphabet, int length)
{
    QString out;
    for (int i = 0; i < length; ++i)
        out += alphabet.at(QRandomGenerator::global()->bounded(alphabet.size()));
    return out;
}

// Twenty characters out of 62, so ids from different tests and runs do not meet in practice. Tests
// also use it for the id of a document that does not exist.
QString newRoomId()
{
    return randomText(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"), 20);
}

// Gives the sentence a user would read. An error that has none comes out as "<not a sentence:
// ...>" with its description, so a comparison that fails shows what really arrived.
QString message(const std::exception_ptr& error)
{
    return domain::userMessage(error, QStringLiteral("<not a sentence: %1>").arg(core::describe(error)));
}

// What one subscription has seen.
template <typename T>
struct Seen {
    // Values are kept in order of arrival, so tests can check how many updates came and not just
    // the last one.
    QList<T> values;
    QStringList errors;
    // A count and not a flag, so a stream that finished twice would show as 2.
    int done = 0;
    // Declared last and so destroyed first, before the lists that the callbacks write to.
    core::Subscription subscription;

    // The callbacks hold `this`, so the object must stay where it is while it is subscribed; the
    // tests keep it as a local variable.
    void follow(core::Stream<T> stream)
    {
        subscription = stream.listen([this](const T& value) { values.append(value); },
                                     [this](std::exception_ptr error) { errors.append(message(error)); },
                                     [this] { ++done; });
    }
};

QStringList ids(const QList<DesktopDocument>& documents)
{
    QStringList out;
    for (const auto& document : documents)
        out << document.id();
    return out;
}

}  // namespace

// Each test makes a client, follows a watch with Seen and then changes documents, the account, the
// clock or the server's stream. Three ways lead to the database: the client under test, plain
// requests past it, and the control address that drops or resets streams. Tests that write
// documents use a new account, so they start with no profile and no rooms; those that only read or
// are refused share Alice and Bob.
class DesktopFirestoreTest : public QObject {
    Q_OBJECT

    std::optional<test::StackEnv> m_env;
    domain::Account m_alice;
    domain::Account m_bob;
    QString m_aliceToken;
    QString m_bobToken;

    // One client as Alice (or `account`), with its own token source and clock.
    struct Client {
        // The store is given references to the account holder and the transport, so it is declared
        // after them and destroyed first.
        HeldAccount auth;
        std::shared_ptr<TokenState> tokens = std::make_shared<TokenState>();
        HookedTransport http;
        std::unique_ptr<DesktopFirestore> store;
    };

    // Starts signed in as Alice with her token. A test may pass a manual clock to drive the timers
    // itself, or changed settings to point the store at another address.
    std::unique_ptr<Client> client(core::Clock& clock = core::Clock::system(), std::optional<Settings> settings = {})
    {
        auto c = std::make_unique<Client>();
        c->auth.set(m_alice);
        c->tokens->token = m_aliceToken;
        // The token source captures the shared state and not the client, so it does not depend on
        // the Client object's lifetime.
        c->store = std::make_unique<DesktopFirestore>(
            c->auth, [tokens = c->tokens] { return nextToken(tokens); }, settings.value_or(m_env->settings), c->http,
            clock);
        return c;
    }

    // Posts to the control address with the operation added to its path. An answer other than 200
    // throws, so a test cannot go on as if the fault had been caused. Callers compare "affected"
    // with 1 to prove that the operation hit their one open stream.
    QJsonObject control(const QString& operation, const QJsonObject& body = {})
    {
        core::HttpRequest request;
        request.method = "POST";
        request.url = m_env->firestoreControlUrl;
        request.url.setPath(request.url.path() + operation);
        request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + m_env->serviceToken.toUtf8()}};
        request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        const auto response = wait(core::NetworkHttpTransport::shared().send(request));
        if (response.status != 200)
            throw std::runtime_error("control " + operation.toStdString() + " answered " + std::to_string(response.status));
        return QJsonDocument::fromJson(response.body).object();
    }

    // A new verified account signed in with the real account service, whose tokens the document
    // database stops taking `lifetime` seconds after they are issued (the account service still
    // believes them good for most of an hour); its document store renews through that service.
    struct ExpiringSession {
        // Members are destroyed in reverse order: the store first, then the auth it uses, then the
        // transport, browser and secrets the auth uses.
        explicit ExpiringSession(const test::StackEnv& env) : identity(env) {}
        test::IdentityEmulator identity;
        test::EmulatorUser user;
        QTemporaryDir dir;
        std::unique_ptr<platform::FileSecureStore> secrets;
        NoBrowser browser;
        test::RecordingTransport http;
        std::unique_ptr<DesktopAuth> auth;
        std::unique_ptr<DesktopFirestore> store;
    };
    // The order matters: the address is verified and the lifetime set before the sign-in, so the
    // first ID token already belongs to a verified account and expires early.
    std::unique_ptr<ExpiringSession> expiringSession(const QString& tag, int lifetime)
    {
        auto session = std::make_unique<ExpiringSession>(*m_env);
        const QString password = QStringLiteral("secret-pass-") + tag;
        session->user = wait(session->identity.createUser(test::uniqueEmail(tag), password));
        wait(session->identity.setEmailVerified(session->user.uid));
        (void)control("/auth/lifetime", {{"uid", session->user.uid}, {"seconds", lifetime}});
        session->secrets = std::make_unique<platform::FileSecureStore>(session->dir.filePath(QStringLiteral("secrets.json")));
        session->auth = std::make_unique<DesktopAuth>(m_env->settings, session->http, core::Clock::system(),
                                                      *session->secrets, session->browser);
        wait(session->auth->signInWithEmail(session->user.email, password));
        session->store = std::make_unique<DesktopFirestore>(*session->auth, session->auth->idTokenSource(),
                                                            m_env->settings, session->http, core::Clock::system());
        // Needed because the ordinary source would hand out the cached token again, which the
        // account service still takes for good. The fresh source makes it renew.
        session->store->setFreshIdTokenSource(session->auth->freshIdTokenSource());
        return session;
    }

    // The status of a plain GET of `path` with `token`, past the client under test.
    int rawGetStatus(const QString& path, const QString& token)
    {
        // Goes through the shared transport and not the session's recording one, so polling with
        // it does not add to the request counts the tests check.
        core::HttpRequest request;
        request.url = m_env->settings.firestoreRestUrl;
        // DecodedMode takes the path as plain text, so a percent sign in it would not be read as
        // an escape.
        request.url.setPath(QStringLiteral("/v1/projects/%1/databases/(default)/documents/%2").arg(m_env->settings.projectId, path),
                            QUrl::DecodedMode);
        request.headers = {{"Authorization", "Bearer " + token.toUtf8()}};
        return wait(core::NetworkHttpTransport::shared().send(request)).status;
    }

    // A commit with the backend's privileged credential, past the access rules.
    void serviceCommit(const DocumentWrite& write)
    {
        // Uses the service token and the shared transport, so a document can change without the
        // client spending a token or a recorded request.
        core::HttpRequest request;
        request.method = "POST";
        request.url = m_env->settings.firestoreRestUrl;
        request.url.setPath(QStringLiteral("/v1/projects/%1/databases/(default)/documents:commit").arg(m_env->settings.projectId),
                            QUrl::DecodedMode);
        request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + m_env->serviceToken.toUtf8()}};
        nlohmann::ordered_json body;
        // Takes the same write object that the client's commit() takes, so tests build documents
        // one way for both routes.
        body["writes"] = nlohmann::ordered_json::array({write.json});
        request.body = QByteArray::fromStdString(body.dump());
        const auto response = wait(core::NetworkHttpTransport::shared().send(request));
        if (response.status != 200)
            throw std::runtime_error("service commit answered " + std::to_string(response.status));
    }

    // Asks the server which Listen targets it holds and counts those on this path. Tests poll it
    // for 0, because the server learns of a cancelled call a little later than the client.
    int openTargets(const QString& path)
    {
        core::HttpRequest request;
        request.url = m_env->firestoreControlUrl;
        request.url.setPath(request.url.path() + QStringLiteral("/listen"));
        request.headers = {{"Authorization", "Bearer " + m_env->serviceToken.toUtf8()}};
        const auto response = wait(core::NetworkHttpTransport::shared().send(request));
        int count = 0;
        // The path must match exactly, so a watch on a parent or child path is not counted.
        for (const auto& target : QJsonDocument::fromJson(response.body).object().value(QStringLiteral("targets")).toArray())
            if (target.toObject().value(QStringLiteral("path")).toString() == path)
                ++count;
        return count;
    }

    // A room owned by `owner`: the room, its invite, the membership and the room index entry.
    static QString createRoom(DesktopFirestore& store, const domain::Account& owner, const QString& name)
    {
        const QString room = newRoomId();
        const QString code = randomText(QStringLiteral("23456789ABCDEFGHJKLMNPQRSTUVWXYZ"), 16);
        const QString uid = owner.uid;
        // One commit, which the database applies as a whole, so no watcher sees a room without its
        // membership. A watch on the room index gets one new document for each room. The final
        // true asks for a create, which fails if the document exists.
        wait(store.commit({
            store.write("rooms/" + room, {{"name", name}, {"ownerId", uid}, {"inviteCode", code}}, "createdAt", true),
            store.write("invites/" + code, {{"roomId", room}, {"createdBy", uid}}, "createdAt", true),
            store.write("rooms/" + room + "/members/" + uid, {{"userId", uid}, {"roomId", room}, {"inviteCode", code}},
                        "joinedAt", true),
            store.write("users/" + uid + "/rooms/" + room, {{"roomId", room}}, "joinedAt", true),
        }));
        return room;
    }

    QString roomsOf(const domain::Account& account) { return "users/" + account.uid + "/rooms"; }

    // Returns the account and, through `token`, its ID token; the pointer must not be null.
    // emailVerified is set to true here because the store refuses to work for an unverified
    // account.
    domain::Account newVerifiedAccount(QString* token)
    {
        test::IdentityEmulator identity(*m_env);
        const auto user = wait(identity.createUser(test::uniqueEmail(QStringLiteral("store")), QStringLiteral("secret-pass-1")));
        wait(identity.setEmailVerified(user.uid));
        *token = user.idToken;
        return domain::Account{user.uid, user.email, QString(), true};
    }

private slots:
    void initTestCase()
    {
        // A skip here skips all the tests, so the helpers may dereference m_env freely.
        m_env = test::useStack();
        if (!m_env)
            QSKIP("TOLVANE_STACK_ENV is not set; run through CTest with the devstack fixture");
        m_alice = newVerifiedAccount(&m_aliceToken);
        m_bob = newVerifiedAccount(&m_bobToken);
    }

    void userNeedsTheVerifiedSignedInAccount()
    {
        // With no argument user() gives the signed-in uid; with one it also demands that the two
        // agree, so Bob's uid throws while Alice is signed in.
        auto c = client();
        QCOMPARE(c->store->user(), m_alice.uid);
        QCOMPARE(c->store->user(m_alice.uid), m_alice.uid);
        QVERIFY_THROWS_EXCEPTION(domain::AppFailure, (void)c->store->user(m_bob.uid));
        auto unverified = m_alice;
        unverified.emailVerified = false;
        c->auth.set(unverified);
        QVERIFY_THROWS_EXCEPTION(domain::AppFailure, (void)c->store->user());
        c->auth.set(std::nullopt);
        // Written out instead of using the macro because the sentence is checked too. The failure
        // comes from the watch() call itself, not through the stream.
        try {
            (void)c->store->watch("profiles/" + m_alice.uid);
            QFAIL("watch started without a signed-in user");
        } catch (const domain::AppFailure& failure) {
            QCOMPARE(failure.message(), kFirestoreNeedsVerifiedUser);
        }
        // The account is checked first, so no token was asked for in any of these calls.
        QCOMPARE(c->tokens->calls, 0);
    }

    void writesAreWholeDocumentsWithServerTime()
    {
        // write() and remove() only build JSON and nothing is sent here, so the paths need not
        // exist.
        auto c = client();
        const auto create = c->store->write("profiles/u", {{"name", "Ann"}, {"photo", QVariant()}}, "updatedAt", true);
        // Comparing the exact text works because ordered_json keeps keys in the order they were
        // added. An empty QVariant becomes nullValue, and the time field is left to the server
        // instead of being sent as a value.
        QCOMPARE(QString::fromStdString(create.json.dump()),
                 QStringLiteral(R"({"update":{"name":"projects/%1/databases/(default)/documents/profiles/u",)"
                                R"("fields":{"name":{"stringValue":"Ann"},"photo":{"nullValue":null}}},)"
                                R"("updateTransforms":[{"fieldPath":"updatedAt","setToServerValue":"REQUEST_TIME"}],)"
                                R"("currentDocument":{"exists":false}})")
                     .arg(m_env->settings.projectId));
        // Without the final true there is no precondition, so the write applies whether or not the
        // document exists.
        const auto update = c->store->write("profiles/u", {}, "updatedAt");
        QVERIFY(!update.json.contains("currentDocument"));
        QCOMPARE(QString::fromStdString(c->store->remove("rooms/r").json.dump()),
                 QStringLiteral(R"({"delete":"projects/%1/databases/(default)/documents/rooms/r"})").arg(m_env->settings.projectId));
    }

    void getAndCommitUnderTheAccessRules()
    {
        QString token;
        const auto carol = newVerifiedAccount(&token);
        auto c = client();
        c->auth.set(carol);
        c->tokens->token = token;
        const QString profile = "profiles/" + carol.uid;

        // A document that does not exist is an empty result, not a failure.
        QCOMPARE(wait(c->store->get(profile)), std::nullopt);

        // JPEG-shaped (the only pictures the rules store), with a zero byte inside.
        const QByteArray photo("\xFF\xD8\xFF\x00\x01\xFF\xD9", 7);
        wait(c->store->commit({c->store->write(profile, {{"name", "Carol"}, {"frame", "orbit"}, {"photo", photo}},
                                               "updatedAt", true)}));
        const auto read = wait(c->store->get(profile));
        QVERIFY(read);
        QCOMPARE(read->path, profile);
        QCOMPARE(read->fields.value("name").toString(), QStringLiteral("Carol"));
        // All seven bytes must return; handling them as text would stop at the zero, after the
        // first three.
        QCOMPARE(read->fields.value("photo").toByteArray(), photo);
        // The commit sent no value for updatedAt, so a valid time here was filled in by the
        // server.
        QVERIFY(read->fields.value("updatedAt").toDateTime().isValid());

        // A second create meets the precondition.
        try {
            // The document now exists, so the exists:false condition fails. That gives the general
            // "unreachable" sentence and not the access one, since the rules would allow the
            // write.
            wait(c->store->commit({c->store->write(profile, {{"name", "Again"}, {"frame", "none"}}, "updatedAt", true)}));
            QFAIL("a create over an existing document succeeded");
        } catch (const domain::AppFailure& failure) {
            QCOMPARE(failure.message(), kFirestoreUnreachable);
        }
        // Someone else's room index, and a room she is not in.
        for (const QString& path : {QString("rooms/" + newRoomId()), QString("users/" + m_bob.uid + "/rooms/" + newRoomId())}) {
            // Neither document exists, yet the reads must be refused and not answered with none:
            // the rules decide before absence is told.
            try {
                (void)wait(c->store->get(path));
                QFAIL(qPrintable("read allowed: " + path));
            } catch (const domain::AppFailure& failure) {
                QCOMPARE(failure.message(), kFirestoreAccessDenied);
            }
        }
        try {
            // Sent without a precondition, so the access rules are what can refuse it.
            wait(c->store->commit({c->store->write("profiles/" + m_bob.uid, {{"name", "Not Bob"}, {"frame", "none"}}, "updatedAt")}));
            QFAIL("wrote someone else's profile");
        } catch (const domain::AppFailure& failure) {
            QCOMPARE(failure.message(), kFirestoreAccessDenied);
        }
    }

    void answerForAnotherAccountIsRefused()
    {
        auto c = client();
        // The account changes to Bob once Alice's request is out. Bob is verified too, so what
        // makes the answer unusable is that it was fetched for someone else.
        c->http.whileSending = [&] { c->auth.set(m_bob); };
        try {
            (void)wait(c->store->get("profiles/" + m_alice.uid));
            QFAIL("an answer for the previous account was used");
        } catch (const domain::AppFailure& failure) {
            QCOMPARE(failure.message(), kFirestoreNeedsVerifiedUser);
        }
    }

    void missingDocumentIsNoneThenAppears()
    {
        QString token;
        const auto dave = newVerifiedAccount(&token);
        auto c = client();
        c->auth.set(dave);
        c->tokens->token = token;
        const QString profile = "profiles/" + dave.uid;

        Seen<std::optional<DesktopDocument>> seen;
        seen.follow(c->store->watchDocument(profile));
        QTRY_COMPARE_WITH_TIMEOUT(seen.values.size(), 1, kWaitMs);
        // A missing document is reported as a value of none, so a listener can tell "not there"
        // from "not loaded yet".
        QCOMPARE(seen.values.first(), std::nullopt);

        wait(c->store->commit({c->store->write(profile, {{"name", "Dave"}, {"frame", "none"}}, "updatedAt", true)}));
        QTRY_COMPARE_WITH_TIMEOUT(seen.values.size(), 2, kWaitMs);
        QVERIFY(seen.values.last());
        QCOMPARE(seen.values.last()->fields.value("name").toString(), QStringLiteral("Dave"));
        QVERIFY(seen.errors.isEmpty());

        // Cancelling ends the Listen call on the server, and nothing more arrives.
        seen.subscription.cancel();
        // Polled because the server drops the target some time after the client cancels.
        QTRY_COMPARE_WITH_TIMEOUT(openTargets(profile), 0, kWaitMs);
    }

    void collectionKeepsFirstSeenOrder()
    {
        QString token;
        const auto erin = newVerifiedAccount(&token);
        auto e = clientFor(erin, token);
        Seen<QList<DesktopDocument>> seen;

        seen.follow(e->store->watch(roomsOf(erin), true));
        QTRY_COMPARE_WITH_TIMEOUT(seen.values.size(), 1, kWaitMs);
        // An empty collection gives one empty list, so the listener learns that loading is over.
        QVERIFY(seen.values.first().isEmpty());

        // Created in an order unlike their ids' order.
        QStringList created;
        for (const char* name : {"third", "first", "second"})
            created << createRoom(*e->store, erin, QString::fromLatin1(name));
        // Only the latest list is compared, since each new room brings a further value on the way
        // there.
        QTRY_COMPARE_WITH_TIMEOUT(ids(seen.values.last()), created, kWaitMs);

        // An update keeps its place; a removal closes the gap.
        wait(e->store->commit({e->store->write(roomsOf(erin) + "/" + created[0], {{"roomId", created[0]}}, "joinedAt")}));
        wait(e->store->commit({e->store->remove(roomsOf(erin) + "/" + created[1])}));
        // From third, first, second, the update leaves "third" in front and the removal takes out
        // "first", leaving third, second.
        QTRY_COMPARE_WITH_TIMEOUT(ids(seen.values.last()), (QStringList{created[0], created[2]}), kWaitMs);
        QVERIFY(seen.errors.isEmpty());
    }

    void droppedStreamResumesWithTheLastToken()
    {
        QString token;
        const auto fay = newVerifiedAccount(&token);
        // With a manual clock the reconnect waits until the test advances it, which gives time to
        // change data while no stream is open.
        core::ManualClock clock;
        auto c = clientFor(fay, token, clock);
        for (int i = 0; i < 3; ++i)
            (void)createRoom(*c->store, fay, QStringLiteral("room %1").arg(i));

        Seen<QList<DesktopDocument>> seen;
        seen.follow(c->store->watch(roomsOf(fay), true));
        QTRY_COMPARE_WITH_TIMEOUT(seen.values.size(), 1, kWaitMs);
        QCOMPARE(seen.values.first().size(), 3);

        // One affected target proves that this watch was open and was the one dropped.
        QCOMPARE(control("/listen/drop", {{"path", roomsOf(fay)}}).value("affected").toInt(), 1);
        // The drop has reached the client once its 1 s reconnect timer is set. The room made next
        // falls in the gap, so only the reconnected stream can report it.
        QTRY_COMPARE_WITH_TIMEOUT(clock.nextDue(), core::Millis(1000), kWaitMs);
        const QString late = createRoom(*c->store, fay, QStringLiteral("late"));
        clock.advance(1s);
        // Resumed: the server sends only what changed (the new entry), then CURRENT.
        QTRY_COMPARE_WITH_TIMEOUT(seen.values.size(), 3, kWaitMs);
        const QStringList known = ids(seen.values.first());  // in the server's order
        QCOMPARE(ids(seen.values.at(1)), known + QStringList{late});
        QCOMPARE(ids(seen.values.at(2)), known + QStringList{late});
        // Anything re-sent from scratch would arrive before this change.
        const QString sentinel = createRoom(*c->store, fay, QStringLiteral("sentinel"));
        QTRY_VERIFY_WITH_TIMEOUT(ids(seen.values.last()).contains(sentinel), kWaitMs);
        // Four values: the first three rooms, the late room, the CURRENT after resuming, and the
        // sentinel. A full re-send would have added more.
        QCOMPARE(seen.values.size(), 4);
        QVERIFY(seen.errors.isEmpty());
    }

    void resetAndWrongCountRereadFromEmpty_data()
    {
        // The fault is the control operation and the body its extra input. A count of 99 cannot
        // match the three rooms, so the client must find its copy wrong.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("RESET") << QStringLiteral("/listen/reset") << QJsonObject();
        QTest::newRow("existence filter") << QStringLiteral("/listen/filter") << QJsonObject{{"count", 99}};
    }
    void resetAndWrongCountRereadFromEmpty()
    {
        QFETCH(QString, fault);
        QFETCH(QJsonObject, body);
        QString token;
        const auto gus = newVerifiedAccount(&token);
        auto c = clientFor(gus, token);
        for (int i = 0; i < 3; ++i)
            (void)createRoom(*c->store, gus, QStringLiteral("room %1").arg(i));

        Seen<QList<DesktopDocument>> seen;
        seen.follow(c->store->watch(roomsOf(gus), true));
        QTRY_COMPARE_WITH_TIMEOUT(seen.values.size(), 1, kWaitMs);

        // Added here because the path depends on the account made inside the test, which the data
        // function does not know.
        body.insert("path", roomsOf(gus));
        QCOMPARE(control(fault, body).value("affected").toInt(), 1);
        // The whole set arrives once, at CURRENT, not document by document.
        QTRY_COMPARE_WITH_TIMEOUT(seen.values.size(), 2, kWaitMs);
        // The list is rebuilt from nothing and must come out in the order the user already saw.
        QCOMPARE(ids(seen.values.last()), ids(seen.values.first()));
        const QString sentinel = createRoom(*c->store, gus, QStringLiteral("sentinel"));
        QTRY_VERIFY_WITH_TIMEOUT(ids(seen.values.last()).contains(sentinel), kWaitMs);
        // The first set, the re-read set and the sentinel. An empty list shown while re-reading
        // would make it four.
        QCOMPARE(seen.values.size(), 3);
        QVERIFY(seen.errors.isEmpty());
    }

    void refusedTargetEndsWithTheAccessSentence_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("collection");
        QTest::addColumn<bool>("badToken");
        QTest::newRow("room she is not in") << QStringLiteral("rooms/%1").arg(newRoomId()) << false << false;
        QTest::newRow("someone else's room index") << QStringLiteral("users/%1/rooms") << true << false;
        QTest::newRow("token refused") << QStringLiteral("profiles/x") << false << true;
    }
    void refusedTargetEndsWithTheAccessSentence()
    {
        QFETCH(QString, path);
        QFETCH(bool, collection);
        QFETCH(bool, badToken);
        // Only the room index row still holds a %1; the room row was filled in when the data was
        // made. Bob's uid makes it another user's index.
        if (path.contains("%1"))
            path = path.arg(m_bob.uid);
        auto c = client();
        if (badToken)
            c->tokens->token = QStringLiteral("not-a-token");
        Seen<QList<DesktopDocument>> seen;
        seen.follow(c->store->watch(path, collection));
        // Waits for the end of the stream, after which the errors and values are complete.
        QTRY_COMPARE_WITH_TIMEOUT(seen.done, 1, kWaitMs);
        QCOMPARE(seen.errors, QStringList{kFirestoreAccessDenied});
        QVERIFY(seen.values.isEmpty());
        // A refused target is final; a refused token is tried once more, with whatever the token
        // source has then (here the same token, so that is final too).
        QCOMPARE(c->tokens->calls, badToken ? 2 : 1);
    }

    void accountChangeEndsTheWatchOnce_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("sign-out") << 0;
        QTest::newRow("another user") << 1;
        QTest::newRow("no longer verified") << 2;
    }
    void accountChangeEndsTheWatchOnce()
    {
        // The random id names a profile that does not exist, so the first value is none, and no
        // other test's watch is counted on this path.
        const QString path = "profiles/" + newRoomId();
        QFETCH(int, change);
        auto c = client();
        Seen<std::optional<DesktopDocument>> seen;
        seen.follow(c->store->watchDocument(path));
        QTRY_COMPARE_WITH_TIMEOUT(seen.values.size(), 1, kWaitMs);

        auto unverified = m_alice;
        unverified.emailVerified = false;
        if (change == 0)
            wait(c->auth.signOut());
        else
            c->auth.set(change == 1 ? m_bob : unverified);
        c->auth.set(std::nullopt);  // a second event must not add a second error
        // Checked without polling because set() tells its listeners before it returns, so the
        // error is already there.
        QCOMPARE(seen.errors, QStringList{kFirestoreAccountChanged});
        QCOMPARE(seen.done, 1);
        QTRY_COMPARE_WITH_TIMEOUT(openTargets(path), 0, kWaitMs);
        // The end arrives as an error and a finish; no extra empty value is sent first.
        QCOMPARE(seen.values.size(), 1);
    }

    void backOffDoublesToThirtySeconds_data()
    {
        QTest::addColumn<bool>("databaseDown");
        QTest::newRow("identity service unreachable") << false;
        QTest::newRow("database unreachable") << true;
    }
    void backOffDoublesToThirtySeconds()
    {
        const QString path = "profiles/" + newRoomId();
        QFETCH(bool, databaseDown);
        core::ManualClock clock;
        // A copy, so the changed database address does not reach the other tests.
        Settings settings = m_env->settings;
        if (databaseDown)
            settings.firestoreGrpcTarget = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        auto c = client(clock, settings);
        if (!databaseDown)
            c->tokens->failuresLeft = 1000;
        // The same delays are expected whether the token or the connection fails, so both rows
        // share this loop.
        Seen<QList<DesktopDocument>> seen;
        seen.follow(c->store->watch(path));
        // The delay doubles from 1 to 16 s; the next would be 32 s and is held at 30, and the
        // repeats show that it stays there. The whole run covers 121 s of virtual time.
        for (int seconds : {1, 2, 4, 8, 16, 30, 30, 30}) {
            // Polled because a refused connection is reported later through the event loop; the
            // timer is set only then.
            QTRY_COMPARE_WITH_TIMEOUT(clock.nextDue(), core::Millis(seconds * 1000), kWaitMs);
            clock.advance(std::chrono::seconds(seconds));
        }
        QVERIFY(seen.values.isEmpty());
        // Failures that are retried stay inside the watch; the listener hears nothing of them.
        QVERIFY(seen.errors.isEmpty());
    }

    void currentResetsBackOffAndRefreshRenewsTheCall()
    {
        const QString path = "profiles/" + newRoomId();
        core::ManualClock clock;
        auto c = client(clock);
        // Three failures use up the delays 1, 2 and 4 s, and the fourth call gets a token.
        c->tokens->failuresLeft = 3;
        Seen<std::optional<DesktopDocument>> seen;
        seen.follow(c->store->watchDocument(path));
        for (int seconds : {1, 2, 4}) {
            // No polling is needed: the token source fails without any network, so the next timer
            // is already set.
            QCOMPARE(clock.nextDue(), core::Millis(seconds * 1000));
            clock.advance(std::chrono::seconds(seconds));
        }
        QTRY_COMPARE_WITH_TIMEOUT(seen.values.size(), 1, kWaitMs);
        // After CURRENT the next timer due is the refresh, so no retry is left over from the
        // failures.
        QCOMPARE(clock.nextDue(), core::Millis(kFirestoreWatchRefresh));

        // After CURRENT the next failure waits 1 s again, not 8 s.
        QCOMPARE(control("/listen/drop", {{"path", path}}).value("affected").toInt(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(clock.nextDue(), core::Millis(1000), kWaitMs);
        clock.advance(1s);
        QTRY_COMPARE_WITH_TIMEOUT(seen.values.size(), 2, kWaitMs);
        // Three failed calls, one for the first stream and one after the drop.
        QCOMPARE(c->tokens->calls, 5);

        // The refresh ends the call after 2,400 s and reconnects with a fresh token a second later.
        clock.advance(kFirestoreWatchRefresh);
        // The refresh goes through the same 1 s delay as a dropped stream, so the reconnect is due
        // 1,000 ms later.
        QCOMPARE(clock.nextDue(), core::Millis(1000));
        // The old target must be gone before reconnecting, so that the single open target counted
        // at the end is the new one.
        QTRY_COMPARE_WITH_TIMEOUT(openTargets(path), 0, kWaitMs);
        clock.advance(1s);
        QCOMPARE(c->tokens->calls, 6);
        // Each reconnect reports the document again at CURRENT even when it has not changed: first
        // connection, drop and refresh make three values.
        QTRY_COMPARE_WITH_TIMEOUT(seen.values.size(), 3, kWaitMs);
        QCOMPARE(openTargets(path), 1);
        QVERIFY(seen.errors.isEmpty());
    }

    void watchOutlivesTokenExpiry_data()
    {
        QTest::addColumn<bool>("accountDisabled");
        QTest::newRow("three expiries, each renewed") << false;
        QTest::newRow("renewal refused") << true;
    }
    void watchOutlivesTokenExpiry()
    {
        QFETCH(bool, accountDisabled);
        // Expiry happens in real time at the database, so the lifetime is a few seconds and the
        // session runs on the system clock.
        const auto session = expiringSession(QStringLiteral("expiry"), 4);
        auto& identity = session->identity;
        const auto& user = session->user;
        auto& http = session->http;
        auto& auth = *session->auth;
        auto& store = *session->store;
        const QString profile = "profiles/" + user.uid;

        Seen<std::optional<DesktopDocument>> seen;
        seen.follow(store.watchDocument(profile));
        QTRY_COMPARE_WITH_TIMEOUT(seen.values.size(), 1, kWaitMs);
        if (accountDisabled) {
            // At expiry the renewal is refused: the user is signed out and the watch ends once.
            wait(identity.setDisabled(user.uid));
            QTRY_COMPARE_WITH_TIMEOUT(seen.done, 1, kWaitMs);
            // The refused renewal signs the user out, so the watch ends with the account sentence
            // and not with the access one.
            QCOMPARE(seen.errors, QStringList{kFirestoreAccountChanged});
            QVERIFY(!auth.currentAccount());
            return;
        }
        for (int expiry = 1; expiry <= 3; ++expiry) {
            // Also stops waiting if the watch has ended, so the next line shows the actual error
            // instead of a time-out.
            QTRY_VERIFY_WITH_TIMEOUT(http.countPath(QStringLiteral("/v1/token")) >= expiry || seen.done > 0, kWaitMs);
            QCOMPARE(seen.errors, QStringList());
            // Exactly one renewal for each expiry; a client that retried in a loop would overshoot
            // this count.
            QCOMPARE(http.countPath(QStringLiteral("/v1/token")), expiry);
            const QString name = QStringLiteral("After expiry %1").arg(expiry);
            // The change comes from outside the client, so seeing it proves that the stream works
            // after the renewal.
            serviceCommit(store.write(profile, {{"name", name}, {"frame", "none"}}, "updatedAt"));
            // The last value is tested first because it is none until the first of these commits.
            QTRY_VERIFY_WITH_TIMEOUT(seen.values.last() && seen.values.last()->fields.value("name").toString() == name, kWaitMs);
        }
        QVERIFY(seen.errors.isEmpty());
        QCOMPARE(seen.done, 0);
    }

    void restOutlivesTokenExpiry_data()
    {
        QTest::addColumn<bool>("accountDisabled");
        QTest::newRow("read and commit, each after an expiry") << false;
        QTest::newRow("renewal refused") << true;
    }
    void restOutlivesTokenExpiry()
    {
        QFETCH(bool, accountDisabled);
        const auto session = expiringSession(QStringLiteral("rest-expiry"), 2);
        auto& identity = session->identity;
        const auto& user = session->user;
        auto& http = session->http;
        auto& auth = *session->auth;
        auto& store = *session->store;
        const QString profile = "profiles/" + user.uid;
        const QString commitPath = QStringLiteral("documents:commit");
        // Until the service answers 401 to the token the account service would hand out now.
        const auto expired = [&] {
            // The token is fetched anew each time, so after a renewal this waits for the new token
            // to expire and not the old one.
            const QString token = wait(auth.idToken());
            return QTest::qWaitFor([&] { return rawGetStatus(profile, token) == 401; }, kWaitMs);
        };

        if (accountDisabled) {
            wait(identity.setDisabled(user.uid));
            QVERIFY(expired());
            try {
                (void)wait(store.get(profile));
                QFAIL("a read with a refused renewal succeeded");
            } catch (const domain::AppFailure& failure) {
                // The account service's sentence reaches the caller of get() unchanged.
                QCOMPARE(failure.message(), QStringLiteral("Your session could not be renewed. Sign in again."));
            }
            // One renewal, no second request, and the user is signed out.
            QCOMPARE(http.countPath(QStringLiteral("/v1/token")), 1);
            QCOMPARE(http.countPath(profile), 1);
            QVERIFY(!auth.currentAccount());
            return;
        }

        // A read after expiry: refused once, renewed once, sent once more.
        QVERIFY(expired());
        // None is the right answer here: the profile has not been written yet, so a successful
        // read finds nothing.
        QVERIFY(!wait(store.get(profile)));
        QCOMPARE(http.countPath(QStringLiteral("/v1/token")), 1);
        // The refused request and its repeat. The polling in expired() is not included, since it
        // bypasses this transport.
        QCOMPARE(http.countPath(profile), 2);
        // A commit after the next expiry: the same, and it is applied once.
        QVERIFY(expired());
        // The create condition also guards against a double write: had the refused try been
        // applied, the repeat would fail because the document existed.
        wait(store.commit({store.write(profile, {{"name", "Renewed"}, {"frame", "none"}}, "updatedAt", true)}));
        QCOMPARE(http.countPath(QStringLiteral("/v1/token")), 2);
        // One refused commit and one repeated with the renewed token; the second renewal is
        // counted just above.
        QCOMPARE(http.countPath(commitPath), 2);
        // Read after the counts have been checked, so this request does not disturb them.
        const auto read = wait(store.get(profile));
        QVERIFY(read && read->fields.value("name").toString() == QStringLiteral("Renewed"));
    }

    void withTheAccountService()
    {
        // An exception from any step is reported as a failure of this test with its own text.
        try {
            usesTheAccountService();
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

    void destroyingTheClientEndsItsCalls()
    {
        const QString path = "profiles/" + newRoomId();
        auto c = client();
        Seen<QList<DesktopDocument>> seen;
        seen.follow(c->store->watch(path));
        QTRY_COMPARE_WITH_TIMEOUT(seen.values.size(), 1, kWaitMs);
        // The store goes while the subscription is still held. Its Listen call must end on the
        // server, and cancelling the subscription afterwards must do no harm.
        c->store.reset();
        QTRY_COMPARE_WITH_TIMEOUT(openTargets(path), 0, kWaitMs);
        seen.subscription.cancel();
        // Destroying the client is not reported to the listener as an error.
        QCOMPARE(seen.errors.size(), 0);
    }

private:
    void usesTheAccountService()
    {
        // The real account service: its ID tokens for every call, its sign-out ending the watch.
        test::IdentityEmulator identity(*m_env);
        const QString password = QStringLiteral("secret-pass-2");
        const auto user = wait(identity.createUser(test::uniqueEmail(QStringLiteral("store-auth")), password));
        wait(identity.setEmailVerified(user.uid));
        QTemporaryDir dir;
        platform::FileSecureStore secrets(dir.filePath(QStringLiteral("secrets.json")));
        NoBrowser browser;
        // Everything is a local variable, declared so that the auth outlives the store and the
        // secrets outlive the auth.
        DesktopAuth auth(m_env->settings, core::NetworkHttpTransport::shared(), core::Clock::system(), secrets, browser);
        wait(auth.signInWithEmail(user.email, password));
        DesktopFirestore store(auth, auth.idTokenSource(), m_env->settings, core::NetworkHttpTransport::shared(),
                               core::Clock::system());
        const QString profile = "profiles/" + user.uid;

        Seen<std::optional<DesktopDocument>> seen;
        seen.follow(store.watchDocument(profile));
        QTRY_COMPARE_WITH_TIMEOUT(seen.values.size(), 1, kWaitMs);
        QCOMPARE(seen.values.first(), std::nullopt);
        wait(store.commit({store.write(profile, {{"name", "Ivy"}, {"frame", "ember"}}, "updatedAt", true)}));
        // The read goes over REST while the watch gets the same commit over Listen, so both paths
        // are shown to work with the service's tokens.
        QCOMPARE(wait(store.get(profile))->fields.value("frame").toString(), QStringLiteral("ember"));
        QTRY_COMPARE_WITH_TIMEOUT(seen.values.size(), 2, kWaitMs);

        wait(auth.signOut());
        // Sign-out has told the watch by the time it completes, so the error is compared without
        // polling.
        QCOMPARE(seen.errors, QStringList{kFirestoreAccountChanged});
        QCOMPARE(seen.done, 1);
        QTRY_COMPARE_WITH_TIMEOUT(openTargets(profile), 0, kWaitMs);
        // With nobody signed in a new watch is refused at the call.
        QVERIFY_THROWS_EXCEPTION(domain::AppFailure, (void)store.watch(profile));
    }

    // Replaces Alice and her token after the client is built; this is harmless because nothing is
    // being watched yet.
    std::unique_ptr<Client> clientFor(const domain::Account& account, const QString& token,
                                      core::Clock& clock = core::Clock::system())
    {
        auto c = client(clock);
        c->auth.set(account);
        c->tokens->token = token;
        return c;
    }

    static int closedPort()
    {
        QTcpServer server;
        // No port is given, so the system picks a free one.
        server.listen(QHostAddress::LocalHost);
        return server.serverPort();  // closed again when `server` goes
    }
};

// These tests need an event loop but no display.
QTEST_GUILESS_MAIN(DesktopFirestoreTest)
#include "test_desktop_firestore.moc"
