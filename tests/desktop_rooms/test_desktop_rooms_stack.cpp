// The rooms and profiles repositories end to end: two real accounts signed in through the account
// service, the document database with its access rules, and the backend's deletion and moderation
// endpoints of the local service stack.

#include "core/core_clock.h"
#include "core/core_errors.h"
#include "core/core_http.h"
#include "data/data_room_deletion.h"
#include "desktop/desktop_auth.h"
#include "desktop/desktop_firestore.h"
#include "desktop/desktop_firestore_listen.h"
#include "desktop/desktop_profiles.h"
#include "desktop/desktop_rooms.h"
#include "domain/domain_failure.h"
#include "platform/platform_secure_store.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorosignal.h>

#include "scripted_transport.h"
#include "stack_env.h"
#include "stack_token_expiry.h"
#include "test_wait.h"
#include "test_services.h"

using namespace tolvane;
using namespace tolvane::desktop;
using test::wait;
using json = nlohmann::ordered_json;

namespace {

// An upper limit, not a delay: the polling checks go on as soon as their condition holds, so only
// a failing test uses the full twenty seconds. The gates below use it too, and let the request
// continue when it runs out.
constexpr int kWaitMs = 20'000;
const QString kPassword = QStringLiteral("correct-horse-42");

using tolvane::test::NoBrowser;

// The second argument is the text for an error that has no user-facing sentence. Its odd wording
// makes such an error fail a comparison visibly, with the technical description in the test log.
QString message(const std::exception_ptr& error)
{
    return domain::userMessage(error, QStringLiteral("<not a sentence: %1>").arg(core::describe(error)));
}

// The sentence an operation failed with, or "" when it succeeded.
template <typename T>
QString failureOf(QCoro::Task<T> task)
{
    // The task's result is dropped and only its failure is kept. A test that compares with an
    // empty string therefore asserts success, and one that also needs the result has to call wait
    // itself.
    try {
        wait(std::move(task));
    } catch (...) {
        return message(std::current_exception());
    }
    return {};
}

// What one subscription has seen.
template <typename T>
struct Seen {
    // The callbacks registered by follow capture this object's address, so a Seen must stay where
    // it is once it follows a stream. The subscription is declared last and is therefore destroyed
    // before the two lists that the callbacks append to.
    QList<T> values;
    QStringList errors;
    core::Subscription subscription;

    void follow(core::Stream<T> stream)
    {
        subscription = stream.listen([this](const T& value) { values.append(value); },
                                     [this](std::exception_ptr error) { errors.append(message(error)); });
    }
    // Check this, or wait for it, before calling last(): QList::last() requires a non-empty list.
    // Once a value has arrived the check stays true, because nothing here removes values.
    [[nodiscard]] bool any() const { return !values.isEmpty(); }
    [[nodiscard]] const T& last() const { return values.last(); }
};

QStringList roomIds(const QList<domain::SavedRoom>& rooms)
{
    QStringList out;
    for (const auto& room : rooms)
        out << room.roomId;
    return out;
}

std::optional<domain::SavedRoom> findRoom(const QList<domain::SavedRoom>& rooms, const QString& roomId)
{
    for (const auto& room : rooms)
        if (room.roomId == roomId)
            return room;
    return std::nullopt;
}

// "ABCDEFGH..." -> "abcd-efgh-..."
QString typedLikeAPerson(const QString& code)
{
    QStringList groups;
    // Steps through the code four characters at a time, and mid() cuts the last group short if
    // fewer remain. A 16-character code such as ABCDEFGHJKLMNPQR becomes abcd-efgh-jklm-npqr.
    for (int i = 0; i < code.size(); i += 4)
        groups << code.mid(i, 4).toLower();
    return groups.join(QLatin1Char('-'));
}

// Lets the profile commits through only after two profile reads were answered, so that two
// sign-ins both find no profile and race to create it.
class RaceGate final : public QObject {
    Q_OBJECT
signals:
    // A signal is not remembered: it wakes only coroutines already waiting for it. Users of the
    // gate must either check their own state before waiting, as RacingTransport does, or make sure
    // the waiter is in place before emitting, as the invite test does.
    void opened();
};

// One instance is shared by both competing devices, so the counters cover the two together. That
// is what lets the commit of one device wait for the profile read of the other.
class RacingTransport final : public core::HttpTransport {
public:
    int profileReads = 0;
    int commitsAccepted = 0;
    int commitsRefused = 0;

    QCoro::Task<core::HttpResponse> send(core::HttpRequest request) override
    {
        // Both flags are worked out before the request is moved into the network transport below,
        // since its URL and method cannot be relied on afterwards.
        const bool commit = request.url.path().endsWith(QStringLiteral(":commit"));
        const bool profileRead = request.method == "GET" && request.url.path().contains(QStringLiteral("/profiles/"));
        // A commit that arrives after the second read passes straight through; waiting then would
        // miss the signal, which has already been emitted. If the second read never comes, the
        // wait times out and the commit is sent anyway.
        if (commit && profileReads < 2)
            co_await qCoro(&m_gate, &RaceGate::opened, std::chrono::milliseconds(kWaitMs));
        auto response = co_await core::NetworkHttpTransport::shared().send(std::move(request));
        // Counted only once the answer is back, so each sign-in has its "no profile" result before
        // a commit is let through. The comparison with 2 holds once, so later profile reads do not
        // emit again.
        if (profileRead && ++profileReads == 2)
            Q_EMIT m_gate.opened();
        // The conditional expression picks one of the two counters and the increment applies to
        // it. Every status other than 200 counts as a refusal.
        if (commit)
            ++(response.status == 200 ? commitsAccepted : commitsRefused);
        co_return response;
    }

private:
    RaceGate m_gate;
};

// Forwards to the network and runs `onSend` once, as the first request that `matches` goes out:
// the test takes something away while that request is in flight.
class SendHook final : public core::HttpTransport {
public:
    // Set this before onSend. While onSend is empty the condition in send() stops early and
    // matches is not called, which is why a device can sign in through a hook whose matches is
    // still empty.
    std::function<bool(const core::HttpRequest&)> matches;
    std::function<void()> onSend;

    QCoro::Task<core::HttpResponse> send(core::HttpRequest request) override
    {
        // The exchange empties onSend before the callback runs, so a second matching request
        // cannot trigger it again, even one sent from inside the callback. The callback finishes
        // before the request is forwarded.
        if (onSend && matches(request))
            std::exchange(onSend, {})();
        co_return co_await core::NetworkHttpTransport::shared().send(std::move(request));
    }
};

// Forwards to the network, but keeps the answer to a read of an invite until the test opens the
// gate: the account can change while the invite is being read.
class InviteReadGate final : public core::HttpTransport {
public:
    // Counts the answers that have arrived and been held back. A test polls it to learn that the
    // read has reached the service and that its caller is still waiting.
    int held = 0;

    QCoro::Task<core::HttpResponse> send(core::HttpRequest request) override
    {
        const bool inviteRead = request.method == "GET" && request.url.path().contains(QStringLiteral("/invites/"));
        // The request goes out first and only its answer is delayed. The service therefore handles
        // the read for the account that was signed in when it was sent, while the caller resumes
        // after the switch.
        auto response = co_await core::NetworkHttpTransport::shared().send(std::move(request));
        if (inviteRead) {
            // No suspension lies between this increment and the start of the wait, so a test that
            // sees the new count from the event loop can open the gate without the signal being
            // lost.
            ++held;
            // Four times the usual limit, 80 seconds, because a sign-out and a complete second
            // sign-in have to fit in while the answer is held.
            co_await qCoro(&m_gate, &RaceGate::opened, std::chrono::milliseconds(4 * kWaitMs));
        }
        co_return response;
    }
    // Releases only the answers held at this moment. An invite read that comes back later waits
    // for another call.
    void open() { Q_EMIT m_gate.opened(); }

private:
    RaceGate m_gate;
};

// A fresh invite code, so that rows of a table never share an invite document.
QString freshInviteCode()
{
    const QString alphabet = QStringLiteral("23456789ABCDEFGHJKLMNPQRSTUVWXYZ");
    QString code;
    for (int i = 0; i < 16; ++i)
        code += alphabet.at(QRandomGenerator::global()->bounded(alphabet.size()));
    return code;
}

// One signed-in installation of the app: account service, document store client, repositories.
struct Device {
    // Member order matters, because members are built in this order and destroyed in reverse. The
    // secrets file needs the directory's path, the account service needs the transport and the
    // secrets, and the repositories need the store, so each one comes after what it uses.
    QTemporaryDir dir;
    platform::FileSecureStore secrets{dir.filePath(QStringLiteral("secrets.json"))};
    NoBrowser browser;
    test::RecordingTransport http;
    DesktopAuth auth;
    DesktopFirestore store;
    DesktopRooms rooms;
    DesktopProfiles profiles;

    // The network is taken by reference. Tests that pass their own transport declare it before the
    // device, so that it is destroyed after the device.
    Device(const Settings& settings, core::HttpTransport& network)
        : http(network),
          auth(settings, http, core::Clock::system(), secrets, browser),
          store(auth, auth.idTokenSource(), settings, http, core::Clock::system()),
          rooms(store, auth.idTokenSource(), settings.backendEndpoint(QStringLiteral("/api/rooms/delete")), http),
          profiles(store)
    {
        // The renewing token sources are set here because the constructors above take only the
        // ordinary one. Both the store and the rooms repository get one.
        store.setFreshIdTokenSource(auth.freshIdTokenSource());
        rooms.setFreshIdTokenSource(auth.freshIdTokenSource());
    }

    // Reads the account signed in now, not the one the device started with, so after a switch it
    // returns the new one. value() throws when nobody is signed in, so call this only during a
    // session.
    [[nodiscard]] domain::Account account() const { return auth.currentAccount().value(); }
    [[nodiscard]] QString uid() const { return account().uid; }
    // A running total over the device's lifetime. Tests take it before an action and compare
    // afterwards, or use a new device when they expect exactly zero.
    [[nodiscard]] int commits() const { return http.countPath(QStringLiteral(":commit")); }
};

}  // namespace

// The two accounts are created once and live through the whole run, while the devices are replaced
// for every test. Rooms and profiles stay in the database from one test to the next, so checks on
// Alice's and Bob's room lists look for particular room ids instead of counting entries.
class DesktopRoomsStackTest : public QObject {
    Q_OBJECT

    std::optional<test::StackEnv> m_env;
    test::EmulatorUser m_aliceUser;
    test::EmulatorUser m_bobUser;
    std::unique_ptr<Device> m_alice;
    std::unique_ptr<Device> m_bob;

    // The strings are taken by value because a coroutine's reference parameters could dangle once
    // it suspends. The address is marked as verified before any device signs in, so the first
    // session already carries it, which init() checks.
    QCoro::Task<test::EmulatorUser> verifiedUser(QString tag, QString displayName)
    {
        test::IdentityEmulator emulator(*m_env);
        auto user = co_await emulator.createUser(test::uniqueEmail(tag), kPassword, displayName);
        co_await emulator.setEmailVerified(user.uid);
        co_return user;
    }

    // The device is created on the heap and handed over by pointer because its members are wired
    // to one another and must not move. wait() rethrows a failed sign-in, so a returned device is
    // signed in.
    std::unique_ptr<Device> signIn(const test::EmulatorUser& user, core::HttpTransport& network = core::NetworkHttpTransport::shared())
    {
        auto device = std::make_unique<Device>(m_env->settings, network);
        wait(device->auth.signInWithEmail(user.email, user.password));
        return device;
    }

    // A commit with the backend's privileged credential, past the access rules.
    void serviceCommit(json writes)
    {
        // The last segment of the documents root is cut off and put back with the verb attached: a
        // root ending in /documents yields a path ending in /documents:commit. Decoded mode makes
        // QUrl take the path literally instead of interpreting percent signs in it.
        QUrl url = m_env->settings.firestoreRestUrl;
        url.setPath(QStringLiteral("/v1/") + m_env->settings.documentsRoot().section(QLatin1Char('/'), 0, -2) +
                        QStringLiteral("/documents:commit"),
                    QUrl::DecodedMode);
        core::HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + m_env->serviceToken.toUtf8()}};
        request.body = QByteArray::fromStdString(json{{"writes", std::move(writes)}}.dump());
        // Sent through the shared network transport and not through a device, so these writes do
        // not appear in the request counts that tests compare.
        const auto response = wait(core::NetworkHttpTransport::shared().send(request));
        // QVERIFY2 returns only from this helper. A failure is recorded, but the calling test goes
        // on to its next statement.
        QVERIFY2(response.status == 200, response.body.constData());
    }

    [[nodiscard]] std::string fullName(const QString& path) const
    {
        // Firestore writes name a document by its full resource name, so the root is put in front.
        // Pass a path without a leading slash, such as rooms/ followed by the id.
        return (m_env->settings.documentsRoot() + QLatin1Char('/') + path).toStdString();
    }

    // What the backend does first when deleting: the mark, and nothing else yet.
    void markDeleted(const QString& roomId)
    {
        // The empty field mask keeps the room's other fields; without a mask, the update would
        // replace the document with an empty one. The server fills in deletedAt at commit time,
        // and the precondition makes the commit fail for a room that does not exist instead of
        // creating one.
        serviceCommit(json::array({json{{"update", {{"name", fullName(QStringLiteral("rooms/") + roomId)}, {"fields", json::object()}}},
                                        {"updateMask", {{"fieldPaths", json::array()}}},
                                        {"updateTransforms", json::array({{{"fieldPath", "deletedAt"}, {"setToServerValue", "REQUEST_TIME"}}})},
                                        {"currentDocument", {{"exists", true}}}}}));
    }

    // Members that only exist in the database, so that deleting the room takes several calls.
    void seedMembers(const QString& roomId, int count)
    {
        json writes = json::array();
        const auto stamp = [](const char* field) {
            return json::array({{{"fieldPath", field}, {"setToServerValue", "REQUEST_TIME"}}});
        };
        // Every member takes two writes, the entry under the room and the matching entry in the
        // user's own room index. For the 24 members used below that is 48 writes, sent in a single
        // commit.
        for (int i = 0; i < count; ++i) {
            const QString uid = QStringLiteral("seeded%1").arg(i);
            const json id = {{"stringValue", uid.toStdString()}};
            const json room = {{"stringValue", roomId.toStdString()}};
            writes.push_back({{"update", {{"name", fullName(QStringLiteral("rooms/%1/members/%2").arg(roomId, uid))},
                                          {"fields", {{"userId", id}, {"roomId", room}, {"inviteCode", {{"stringValue", "SEEDED"}}}}}}},
                              {"updateTransforms", stamp("joinedAt")}});
            writes.push_back({{"update", {{"name", fullName(QStringLiteral("users/%1/rooms/%2").arg(uid, roomId))},
                                          {"fields", {{"roomId", room}}}}},
                              {"updateTransforms", stamp("joinedAt")}});
        }
        serviceCommit(std::move(writes));
    }

    // `count` rooms owned by `uid` and listed in their index, written past the access rules in
    // batches; returns their ids.
    QStringList seedOwnRooms(const QString& uid, int count, const QString& name)
    {
        QStringList ids;
        json writes = json::array();
        const auto stamp = [](const char* field) {
            return json::array({{{"fieldPath", field}, {"setToServerValue", "REQUEST_TIME"}}});
        };
        for (int i = 0; i < count; ++i) {
            // Builds a 20-character id, the length real room ids have: six letters, four
            // zero-padded digits and the first ten characters of the uid. Index 7 gives Seeded0007
            // followed by those ten. The uid part keeps the rooms of different accounts apart.
            const QString roomId = QStringLiteral("Seeded%1%2").arg(i, 4, 10, QLatin1Char('0')).arg(uid.left(10));
            ids << roomId;
            const json room = {{"stringValue", roomId.toStdString()}};
            writes.push_back({{"update", {{"name", fullName(QStringLiteral("rooms/") + roomId)},
                                          {"fields", {{"name", {{"stringValue", name.toStdString()}}},
                                                      {"ownerId", {{"stringValue", uid.toStdString()}}},
                                                      {"inviteCode", {{"stringValue", "SEEDED"}}}}}}},
                              {"updateTransforms", stamp("createdAt")}});
            writes.push_back({{"update", {{"name", fullName(QStringLiteral("users/%1/rooms/%2").arg(uid, roomId))},
                                          {"fields", {{"roomId", room}}}}},
                              {"updateTransforms", stamp("joinedAt")}});
            // Each room adds two writes, so a batch is sent after every 200 rooms. The exchange
            // leaves an empty array for the next batch. With 200 rooms the only commit happens in
            // the last round, and the check after the loop keeps an empty one from following.
            if (writes.size() >= 400) {
                serviceCommit(std::exchange(writes, json::array()));
            }
        }
        if (!writes.empty())
            serviceCommit(std::move(writes));
        return ids;
    }

    // The owner removes a member through the backend's moderation endpoint.
    void removeMember(Device& owner, const QString& roomId, const QString& userId)
    {
        // The call is made with the owner's own token, so the backend sees the owner acting and
        // not the privileged service. The request itself bypasses the device's recorder and leaves
        // its counts alone.
        const QString token = wait(owner.auth.idToken());
        core::HttpRequest request;
        request.method = "POST";
        request.url = m_env->settings.backendEndpoint(QStringLiteral("/api/rooms/moderate"));
        request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token.toUtf8()}};
        request.body = QByteArray::fromStdString(
            json{{"roomId", roomId.toStdString()}, {"action", "remove"}, {"userId", userId.toStdString()}}.dump());
        const auto response = wait(core::NetworkHttpTransport::shared().send(request));
        QVERIFY2(response.status == 200, response.body.constData());
    }

private slots:
    void initTestCase()
    {
        // Must come first, since verifiedUser() dereferences the environment. Skipping in
        // initTestCase makes Qt Test skip every test function, so a machine without the stack
        // reports a skip and not failures.
        m_env = test::useStack();
        if (!m_env)
            QSKIP("TOLVANE_STACK_ENV is not set: the local service stack is not running");
        m_aliceUser = wait(verifiedUser(QStringLiteral("alice"), QStringLiteral("  Alice  ")));
        // Bob gets no display name on purpose: the profile race below expects his new profile to
        // carry the default name.
        m_bobUser = wait(verifiedUser(QStringLiteral("bob"), QString()));
    }

    void init()
    {
        // Qt Test calls init() before every test function and every data row, so each starts with
        // new sessions, empty local storage and request counts that begin again with the sign-in.
        m_alice = signIn(m_aliceUser);
        m_bob = signIn(m_bobUser);
        QVERIFY(m_alice->account().emailVerified);
    }

    void cleanup()
    {
        // Runs after the test function has returned. The Seen objects are local to the tests, so
        // they and their subscriptions are already gone when the devices are destroyed.
        m_alice.reset();
        m_bob.reset();
    }

    void createJoinLeave()
    {
        // The name is padded with ordinary spaces and an em space, so the check below also shows
        // that Unicode white space is trimmed.
        const auto room = wait(m_alice->rooms.createRoom(QStringLiteral("  Friday games \u2003")));
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{20}$")).match(room.roomId).hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^[23456789ABCDEFGHJKLMNPQRSTUVWXYZ]{16}$")).match(room.inviteCode).hasMatch());
        QCOMPARE(room.name, QStringLiteral("Friday games"));
        QCOMPARE(room.ownerId, m_alice->uid());
        QVERIFY(room.joinedAt.isValid());
        QVERIFY(!room.deleted);

        // Not a member yet: the member list and the room's access are closed to Bob.
        Seen<QList<domain::RoomMember>> strangerMembers;
        strangerMembers.follow(m_bob->rooms.watchMembers(room.roomId));
        Seen<bool> strangerAccess;
        strangerAccess.follow(m_bob->rooms.watchAccess(room, m_bob->account()));
        // The two watches refuse a stranger differently: the member list fails with an error,
        // while the access watch delivers false as a value. The contains(true) check also rules
        // out a brief true before that.
        QTRY_COMPARE_WITH_TIMEOUT(strangerMembers.errors, QStringList{kFirestoreAccessDenied}, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(strangerAccess.any(), kWaitMs);
        QVERIFY(!strangerAccess.values.contains(true));
        QCOMPARE(failureOf(m_bob->store.get(QStringLiteral("rooms/") + room.roomId)), kFirestoreAccessDenied);

        // Codes that are malformed or unknown write nothing.
        const int before = m_bob->commits();
        QCOMPARE(failureOf(m_bob->rooms.joinRoom(room.inviteCode.left(15))), QStringLiteral("Enter the full 16-character invite code."));
        // This code has 16 valid symbols once the dashes are dropped, so it passes the form check
        // and fails at the lookup. The one before it is a character short and fails on its length.
        QCOMPARE(failureOf(m_bob->rooms.joinRoom(QStringLiteral("2222-3333-4444-5555"))), kInviteNotFound);
        QCOMPARE(m_bob->commits(), before);

        // Typed in lower case in groups: normalised before the invite is read.
        const auto joined = wait(m_bob->rooms.joinRoom(typedLikeAPerson(room.inviteCode)));
        QCOMPARE(joined.roomId, room.roomId);
        QCOMPARE(joined.ownerId, m_alice->uid());
        QCOMPARE(joined.name, room.name);
        QVERIFY(joined.joinedAt >= room.joinedAt);
        // Exactly one commit for the whole join, so a member entry cannot be stored without the
        // rest of what the join writes.
        QCOMPARE(m_bob->commits(), before + 1);

        // Joining again returns the room without writing.
        const auto again = wait(m_bob->rooms.joinRoom(QStringLiteral(" ") + room.inviteCode.toLower() + QStringLiteral("\n")));
        QCOMPARE(again.roomId, room.roomId);
        QCOMPARE(again.joinedAt, joined.joinedAt);
        QCOMPARE(m_bob->commits(), before + 1);

        Seen<QList<domain::RoomMember>> members;
        members.follow(m_alice->rooms.watchMembers(room.roomId));
        QTRY_VERIFY_WITH_TIMEOUT(members.any() && members.last().size() == 2, kWaitMs);
        QHash<QString, QDateTime> joinedAt;
        for (const auto& member : members.last())
            joinedAt.insert(member.userId, member.joinedAt);
        // Exact equality with the times returned by createRoom and joinRoom means that both report
        // the time stored in the database, not a reading of the local clock.
        QCOMPARE(joinedAt.value(m_alice->uid()), room.joinedAt);
        QCOMPARE(joinedAt.value(m_bob->uid()), joined.joinedAt);

        QCOMPARE(failureOf(m_alice->rooms.leaveRoom(room)), kOwnersMustDelete);
        QCOMPARE(failureOf(m_bob->rooms.deleteRoom(joined)), kOnlyOwnerDeletes);
        // Zero requests to the endpoint: both refusals were decided on the device, from the owner
        // id in the room record.
        QCOMPARE(m_alice->http.countPath(QStringLiteral("/api/rooms/delete")) + m_bob->http.countPath(QStringLiteral("/api/rooms/delete")), 0);
        // A record that claims otherwise gets past the client, not past the backend.
        auto forged = joined;
        forged.ownerId = m_bob->uid();
        QCOMPARE(failureOf(m_bob->rooms.deleteRoom(forged)), kOnlyOwnerDeletes);
        QCOMPARE(m_bob->http.countPath(QStringLiteral("/api/rooms/delete")), 1);

        Seen<QList<domain::SavedRoom>> bobRooms;
        bobRooms.follow(m_bob->rooms.watchRooms(m_bob->uid()));
        QTRY_VERIFY_WITH_TIMEOUT(bobRooms.any() && roomIds(bobRooms.last()).contains(room.roomId), kWaitMs);

        wait(m_bob->rooms.leaveRoom(joined));
        QTRY_VERIFY_WITH_TIMEOUT(!roomIds(bobRooms.last()).contains(room.roomId), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(members.last().size() == 1, kWaitMs);
        QVERIFY(bobRooms.errors.isEmpty());
    }

    // An invite document is other people's data: a room id of any other shape is "not found",
    // before anything else is read or written.
    void inviteWithMalformedRoomId_data()
    {
        QTest::addColumn<QString>("field");  // the invite's "roomId" member as a Firestore value
        const auto text = [](const QString& value) {
            return QString::fromStdString(json{{"stringValue", value.toStdString()}}.dump());
        };
        // Ten letters and ten digits, a well-formed id. Each row built on it breaks one rule, so a
        // row that gets through points to the check that is missing.
        const QString twenty = QStringLiteral("Abcdefghij0123456789");
        QTest::newRow("19 characters") << text(twenty.chopped(1));
        QTest::newRow("21 characters") << text(twenty + QLatin1Char('x'));
        // A regular expression ending in a plain dollar sign also matches before a final line
        // break, so this row catches a check that is not anchored to the true end of the text.
        QTest::newRow("trailing new line") << text(twenty + QLatin1Char('\n'));
        QTest::newRow("leading new line") << text(QLatin1Char('\n') + twenty);
        // This row and the next two keep the length at 20, so only a check of the characters can
        // reject them. A slash or a parent segment would otherwise end up in a document path.
        QTest::newRow("path separator") << text(QStringLiteral("Abcdefghij/123456789"));
        QTest::newRow("parent segment") << text(QStringLiteral("..bcdefghij012345678"));
        QTest::newRow("non-ASCII letter") << text(QStringLiteral("Abcdefgh\u00E9j0123456789"));
        QTest::newRow("empty") << text(QString());
        QTest::newRow("a number") << QStringLiteral(R"({"integerValue":"42"})");
        // An empty string here means that the field is left out of the invite altogether, unlike
        // the row named empty, which stores a string value of length zero.
        QTest::newRow("missing") << QString();
    }
    void inviteWithMalformedRoomId()
    {
        QFETCH(QString, field);
        const QString code = freshInviteCode();
        json fields = {{"createdBy", {{"stringValue", m_alice->uid().toStdString()}}}};
        if (!field.isEmpty())
            fields["roomId"] = json::parse(field.toStdString());
        serviceCommit(json::array({json{{"update", {{"name", fullName(QStringLiteral("invites/") + code)}, {"fields", fields}}}}}));

        const int requests = m_bob->http.sent.size();
        QCOMPARE(failureOf(m_bob->rooms.joinRoom(code.toLower())), kInviteNotFound);
        // Only the invite itself was read: no member read, no commit.
        QCOMPARE(m_bob->http.sent.size(), requests + 1);
        QVERIFY(m_bob->http.sent.last().url.path().endsWith(QStringLiteral("/invites/") + code));
    }

    // The account changes while the invite is read: the join stops there and writes nothing for
    // either account.
    void accountSwitchWhileTheInviteIsRead()
    {
        const auto room = wait(m_alice->rooms.createRoom(QStringLiteral("Switch")));
        const auto carolUser = wait(verifiedUser(QStringLiteral("carol"), QStringLiteral("Carol")));
        InviteReadGate gate;
        auto shared = signIn(m_bobUser, gate);

        // A QCoro task starts running when it is called, so the invite read is already under way
        // although nobody waits for the task yet. Its outcome is collected after the switch.
        auto joining = shared->rooms.joinRoom(room.inviteCode);
        QTRY_COMPARE_WITH_TIMEOUT(gate.held, 1, kWaitMs);
        wait(shared->auth.signOut());
        wait(shared->auth.signInWithEmail(carolUser.email, carolUser.password));
        QCOMPARE(shared->uid(), carolUser.uid);
        gate.open();
        QCOMPARE(failureOf(std::move(joining)), kFirestoreNeedsVerifiedUser);

        QCOMPARE(shared->commits(), 0);
        // Each index is read by the account it belongs to: the switched device now acts as Carol,
        // and the separate device from init() is still Bob.
        QVERIFY(!wait(shared->store.get(QStringLiteral("users/%1/rooms/%2").arg(carolUser.uid, room.roomId))));
        QVERIFY(!wait(m_bob->store.get(QStringLiteral("users/%1/rooms/%2").arg(m_bob->uid(), room.roomId))));
        Seen<QList<domain::RoomMember>> members;
        members.follow(m_alice->rooms.watchMembers(room.roomId));
        QTRY_VERIFY_WITH_TIMEOUT(members.any(), kWaitMs);
        QCOMPARE(members.last().size(), 1);
    }

    void roomsListNewestJoinFirst()
    {
        Seen<QList<domain::SavedRoom>> rooms;
        rooms.follow(m_alice->rooms.watchRooms(m_alice->uid()));
        const auto first = wait(m_alice->rooms.createRoom(QStringLiteral("First")));
        const auto second = wait(m_alice->rooms.createRoom(QStringLiteral("Second")));
        QTRY_VERIFY_WITH_TIMEOUT(rooms.any() && roomIds(rooms.last()).contains(second.roomId), kWaitMs);
        const QStringList ids = roomIds(rooms.last());
        // Also fails if the first room is missing: its index would then be -1, and no position is
        // smaller than that.
        QVERIFY(ids.indexOf(second.roomId) < ids.indexOf(first.roomId));
        // A fresh subscription starts with the complete list, not with an index whose rooms are
        // still being read.
        Seen<QList<domain::SavedRoom>> fresh;
        fresh.follow(m_alice->rooms.watchRooms(m_alice->uid()));
        QTRY_VERIFY_WITH_TIMEOUT(fresh.any(), kWaitMs);
        QVERIFY(roomIds(fresh.values.first()).contains(first.roomId));
        QVERIFY(roomIds(fresh.values.first()).contains(second.roomId));
        fresh.subscription.cancel();

        // Someone else signs in here: the list stops instead of showing their rooms.
        const int seen = rooms.values.size();
        wait(m_alice->auth.signOut());
        QTRY_VERIFY_WITH_TIMEOUT(!rooms.errors.isEmpty(), kWaitMs);
        // Compared as a set because the same error may be reported more than once. What matters is
        // that no other error is among them.
        QCOMPARE(QSet<QString>(rooms.errors.cbegin(), rooms.errors.cend()), QSet<QString>{kFirestoreAccountChanged});
        wait(m_alice->auth.signInWithEmail(m_bobUser.email, m_bobUser.password));
        wait(m_alice->rooms.createRoom(QStringLiteral("Bob's")));
        // Bob's new room is created on the very device whose list Alice was watching, so an
        // unchanged count shows that the old subscription did not pick up his session.
        QCOMPARE(rooms.values.size(), seen);
    }

    void accessEndsWhenMemberIsRemoved()
    {
        const auto room = wait(m_alice->rooms.createRoom(QStringLiteral("Moderated")));
        const auto joined = wait(m_bob->rooms.joinRoom(room.inviteCode));

        Seen<bool> access;
        access.follow(m_bob->rooms.watchAccess(joined, m_bob->account()));
        Seen<QList<domain::SavedRoom>> bobRooms;
        bobRooms.follow(m_bob->rooms.watchRooms(m_bob->uid()));
        // The whole list is compared, so access has to begin with a single true, with no false
        // before it while the state is still loading.
        QTRY_COMPARE_WITH_TIMEOUT(access.values, QList<bool>{true}, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(bobRooms.any() && roomIds(bobRooms.last()).contains(room.roomId), kWaitMs);

        removeMember(*m_alice, room.roomId, m_bob->uid());
        QTRY_VERIFY_WITH_TIMEOUT(access.last() == false, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!roomIds(bobRooms.last()).contains(room.roomId), kWaitMs);
        // Blocked: the invite no longer lets Bob back in.
        QVERIFY(!failureOf(m_bob->rooms.joinRoom(room.inviteCode)).isEmpty());
    }

    void deletionMarkEndsAccessAndHidesRoomFromMembers()
    {
        const auto room = wait(m_alice->rooms.createRoom(QStringLiteral("Doomed")));
        const auto joined = wait(m_bob->rooms.joinRoom(room.inviteCode));

        Seen<bool> access;
        access.follow(m_bob->rooms.watchAccess(joined, m_bob->account()));
        Seen<QList<domain::SavedRoom>> aliceRooms;
        aliceRooms.follow(m_alice->rooms.watchRooms(m_alice->uid()));
        Seen<QList<domain::SavedRoom>> bobRooms;
        bobRooms.follow(m_bob->rooms.watchRooms(m_bob->uid()));
        QTRY_COMPARE_WITH_TIMEOUT(access.values, QList<bool>{true}, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(bobRooms.any() && findRoom(bobRooms.last(), room.roomId), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(aliceRooms.any() && findRoom(aliceRooms.last(), room.roomId), kWaitMs);

        markDeleted(room.roomId);
        QTRY_VERIFY_WITH_TIMEOUT(access.last() == false, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!findRoom(bobRooms.last(), room.roomId), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(findRoom(aliceRooms.last(), room.roomId)->deleted, kWaitMs);
        QCOMPARE(findRoom(aliceRooms.last(), room.roomId)->name, QStringLiteral("Doomed"));
        // Bob is still a member: the mark alone ended his access.
        QVERIFY(wait(m_bob->store.get(QStringLiteral("rooms/%1/members/%2").arg(room.roomId, m_bob->uid()))).has_value());
        QVERIFY(bobRooms.errors.isEmpty());
        QVERIFY(aliceRooms.errors.isEmpty());

        // The owner finishes the deletion the backend had started.
        wait(m_alice->rooms.deleteRoom(*findRoom(aliceRooms.last(), room.roomId)));
        QTRY_VERIFY_WITH_TIMEOUT(!findRoom(aliceRooms.last(), room.roomId), kWaitMs);
    }

    void deletionRunsThroughProgressSteps()
    {
        const auto room = wait(m_alice->rooms.createRoom(QStringLiteral("Crowded")));
        wait(m_bob->rooms.joinRoom(room.inviteCode));
        // With Alice and Bob the room has 26 members, enough that a single call to the backend
        // does not finish the job.
        seedMembers(room.roomId, 24);

        wait(m_alice->rooms.deleteRoom(room));
        // The backend removes a bounded batch per call and answers 202 until done.
        QVERIFY(m_alice->http.countPath(QStringLiteral("/api/rooms/delete")) >= 2);
        const auto marked = wait(m_alice->store.get(QStringLiteral("rooms/") + room.roomId));
        // The room document outlives its deletion and keeps the mark, whereas Bob's index entry is
        // gone and the invite no longer leads anywhere.
        QVERIFY(marked && marked->fields.contains(QStringLiteral("deletedAt")));
        QVERIFY(!wait(m_bob->store.get(QStringLiteral("users/%1/rooms/%2").arg(m_bob->uid(), room.roomId))));
        QCOMPARE(failureOf(m_bob->rooms.joinRoom(room.inviteCode)), kInviteNotFound);
        // Asking again once finished is answered as done.
        wait(m_alice->rooms.deleteRoom(room));
    }

    // A deletion just after the backend stopped taking the owner's token, which the account
    // service still believes good: the token is renewed once and the refused attempt sent again.
    void deletionOutlivesTokenExpiry_data()
    {
        QTest::addColumn<bool>("renewalRefused");
        QTest::newRow("renewed once, sent twice") << false;
        QTest::newRow("renewal refused: signed out") << true;
    }
    void deletionOutlivesTokenExpiry()
    {
        QFETCH(bool, renewalRefused);
        const auto user = wait(verifiedUser(QStringLiteral("expiry"), QStringLiteral("Erin")));
        // Has to happen before the sign-in, so that the token issued there already has the short
        // lifetime.
        test::shortenTokenLifetime(*m_env, user.uid);
        auto owner = signIn(user);
        const auto room = wait(owner->rooms.createRoom(QStringLiteral("Short-lived")));
        if (renewalRefused)
            wait(test::IdentityEmulator(*m_env).setDisabled(user.uid));
        QVERIFY(test::backendRefusesSoon(*m_env, wait(owner->auth.idToken())));
        // Taken after the idToken() call above, so a renewal made there would not count towards
        // the single one expected from the deletion.
        const int renewals = owner->http.countPath(QStringLiteral("/v1/token"));

        const QString failure = failureOf(owner->rooms.deleteRoom(room));
        // With a good renewal the endpoint is called twice, refused once and then accepted. With a
        // refused renewal there is no new token to retry with, so the first call is the only one.
        // Either way the token service is asked exactly once.
        QCOMPARE(owner->http.countPath(QStringLiteral("/api/rooms/delete")), renewalRefused ? 1 : 2);
        QCOMPARE(owner->http.countPath(QStringLiteral("/v1/token")) - renewals, 1);
        if (renewalRefused) {
            QCOMPARE(failure, data::kDeletionSignInAgain);
            QVERIFY(!owner->auth.currentAccount());
        } else {
            QCOMPARE(failure, QString());
            const auto marked = wait(owner->store.get(QStringLiteral("rooms/") + room.roomId));
            QVERIFY(marked && marked->fields.contains(QStringLiteral("deletedAt")));
        }
    }

    void ensureProfileRacesCreateOneProfile()
    {
        // The race needs Bob to have no profile yet. A test that creates his profile earlier in
        // the run would leave both sign-ins with nothing to commit, and the two counts below would
        // be zero.
        RacingTransport racing;
        auto phone = signIn(m_bobUser, racing);
        auto laptop = signIn(m_bobUser, racing);

        // Both calls must be started before either is waited for. Waiting for the first alone
        // would hold its commit until the gate times out, because the second read would not have
        // been made.
        auto first = phone->profiles.ensureProfile(phone->account());
        auto second = laptop->profiles.ensureProfile(laptop->account());
        wait(std::move(first));
        wait(std::move(second));
        // One commit wins and the other is refused, yet both waits above returned without
        // throwing: losing the race counts as success, because the profile exists.
        QCOMPARE(racing.commitsAccepted, 1);
        QCOMPARE(racing.commitsRefused, 1);

        Seen<std::optional<domain::UserProfile>> profile;
        profile.follow(m_alice->profiles.watchProfile(m_bobUser.uid));
        QTRY_VERIFY_WITH_TIMEOUT(profile.any(), kWaitMs);
        QVERIFY(profile.last().has_value());
        QCOMPARE(profile.last()->name, kDefaultProfileName);
        QCOMPARE(profile.last()->frame, QStringLiteral("none"));
        QVERIFY(!profile.last()->photo);

        // Present already: nothing is written.
        const int commits = m_bob->commits();
        wait(m_bob->profiles.ensureProfile(m_bob->account()));
        QCOMPARE(m_bob->commits(), commits);
    }

    void ensureProfileEndsWhenItsRepositoryGoes_data()
    {
        QTest::addColumn<bool>("whileWriting");
        QTest::newRow("while reading the profile") << false;
        QTest::newRow("while creating the profile") << true;
    }

    // The repository goes (sign-out, exit) while its request is in flight: when the request ends, the
    // operation fails without touching the repository.
    void ensureProfileEndsWhenItsRepositoryGoes()
    {
        QFETCH(bool, whileWriting);
        const auto user = wait(verifiedUser(QStringLiteral("gone"), QStringLiteral("Gone")));
        SendHook hook;
        auto device = signIn(user, hook);
        // A separate repository on the device's store, so that the test can destroy it during a
        // request while the store and the session live on.
        auto profiles = std::make_unique<DesktopProfiles>(device->store);
        hook.matches = [whileWriting](const core::HttpRequest& request) {
            const QString path = request.url.path();
            return whileWriting ? path.endsWith(QStringLiteral(":commit"))
                                : request.method == "GET" && path.contains(QStringLiteral("/profiles/"));
        };
        hook.onSend = [&profiles] { profiles.reset(); };
        const QString failure = failureOf(profiles->ensureProfile(device->account()));
        // Shows that the hook really ran. Without this, a failure that came before the matching
        // request would look like the expected one.
        QVERIFY(!profiles);
        QVERIFY(!failure.isEmpty());
    }

    // Bytes with a JPEG's start and end markers: the only pictures the access rules store.
    static QByteArray jpegShaped(int size)
    {
        // The replacements have the same length as what they overwrite, so the result keeps
        // exactly the requested size: 100 bytes are three of start marker, 95 of filler and two of
        // end marker. The size must be at least five, or the markers overlap.
        QByteArray bytes(size, '\x07');
        bytes.replace(0, 3, QByteArray("\xFF\xD8\xFF"));
        bytes.replace(size - 2, 2, QByteArray("\xFF\xD9"));
        return bytes;
    }

    void saveProfileLimits_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("photoBytes");  // -1: no photo
        QTest::addColumn<QString>("failure");
        // 65,536 bytes is the largest picture accepted, and the next row is one byte over. The
        // spaces around the name also check that it is stored trimmed.
        QTest::newRow("largest picture") << "aurora" << " Alice " << 65'536 << QString();
        QTest::newRow("one byte too many") << "aurora" << "Alice" << 65'537 << kUnsupportedPictureOrFrame;
        QTest::newRow("unknown frame") << "gold" << "Alice" << -1 << kUnsupportedPictureOrFrame;
        QTest::newRow("empty name") << "none" << " \t" << 10 << QStringLiteral("Enter your name.");
        QTest::newRow("no picture") << "crown" << "Alice B." << -1 << QString();
    }
    void saveProfileLimits()
    {
        QFETCH(QString, frame);
        QFETCH(QString, name);
        QFETCH(int, photoBytes);
        QFETCH(QString, failure);

        wait(m_alice->profiles.ensureProfile(m_alice->account()));
        // An earlier picture, which a save without one removes.
        wait(m_alice->profiles.saveProfile(QStringLiteral("orbit"), QStringLiteral("Before"), jpegShaped(100)));

        std::optional<QByteArray> photo;
        if (photoBytes >= 0)
            photo = jpegShaped(photoBytes);
        const int commits = m_alice->commits();
        QCOMPARE(failureOf(m_alice->profiles.saveProfile(frame, name, photo)), failure);
        if (!failure.isEmpty()) {
            // An unchanged count means that the input was rejected before any write was sent, so
            // the profile saved above remains as it was.
            QCOMPARE(m_alice->commits(), commits);
            return;
        }
        Seen<std::optional<domain::UserProfile>> seen;
        seen.follow(m_bob->profiles.watchProfile(m_alice->uid()));
        QTRY_VERIFY_WITH_TIMEOUT(seen.any(), kWaitMs);
        QVERIFY(seen.last().has_value());
        QCOMPARE(seen.last()->name, name.trimmed());
        QCOMPARE(seen.last()->frame, frame);
        // Compares the optionals themselves, so a row without a photo passes only if the earlier
        // 100-byte picture was really removed. Bob does the reading, which shows that the change
        // reaches another account.
        QCOMPARE(seen.last()->photo, photo);
    }

    void manySavedRoomsAreAllShownAndLive()
    {
        // More watches than one connection of the service carries at once (100).
        constexpr int kRooms = 200;
        const auto user = wait(verifiedUser(QStringLiteral("collector"), QStringLiteral("Collector")));
        const QStringList seeded = seedOwnRooms(user.uid, kRooms, QStringLiteral("Before"));
        auto device = signIn(user);
        Seen<QList<domain::SavedRoom>> seen;
        seen.follow(device->rooms.watchRooms(device->uid()));
        QTRY_VERIFY_WITH_TIMEOUT(seen.any() && seen.last().size() == kRooms, 60'000);

        // Every room's watch is live: renaming them all shows every new name.
        json renames = json::array();
        // These updates have no field mask and replace each document, so the owner and the invite
        // code are repeated to keep them. The creation time is not repeated and is dropped. The
        // 200 writes go out in one commit.
        for (const QString& roomId : seeded)
            renames.push_back({{"update", {{"name", fullName(QStringLiteral("rooms/") + roomId)},
                                           {"fields", {{"name", {{"stringValue", "After"}}},
                                                       {"ownerId", {{"stringValue", user.uid.toStdString()}}},
                                                       {"inviteCode", {{"stringValue", "SEEDED"}}}}}}}});
        serviceCommit(std::move(renames));
        const auto allRenamed = [&] {
            // The size check is needed because all_of is true for an empty list, and a partial
            // list could pass with only the renamed rooms in it.
            if (!seen.any() || seen.last().size() != kRooms)
                return false;
            return std::all_of(seen.last().begin(), seen.last().end(),
                               [](const domain::SavedRoom& room) { return room.name == QStringLiteral("After"); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(allRenamed(), 60'000);
        QVERIFY(seen.errors.isEmpty());
        // With at most 100 watches per connection, 200 room watches fill two, and the watch on the
        // index itself makes 201 and needs a third.
        QVERIFY(listenConnectionCount(m_env->settings.firestoreGrpcTarget) >= 3);
    }
};

// Runs the tests on a QCoreApplication, which supplies the event loop that signals, timers and
// network replies need, without a display. The moc include that follows is required because
// classes with Q_OBJECT are defined in a source file.
QTEST_GUILESS_MAIN(DesktopRoomsStackTest)
#include "test_desktop_rooms_stack.moc"
