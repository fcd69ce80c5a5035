// The activities client against the local stack: real accounts, real saved rooms, a real voice
// call on livekit-server between Alice and Bob, and the real backend for presence, chess, friends
// and moderation. A scripted transport stands in for the backend only where it must show what the
// real one cannot be made to do on demand (odd statuses and bodies, time-outs, answers held back
// across an account change or the end of a call).

#include "activities_party.h"
#include "scripted_transport.h"

#include "activities/activities_room_activities.h"
#include "core/core_errors.h"
#include "domain/domain_failure.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tolvane;
using activities::RoomActivities;
using test::ActivityParty;
using test::wait;
using Json = nlohmann::ordered_json;

namespace {

// Exercises RoomActivities through accounts, saved rooms and a voice call that initTestCase() sets
// up once for the whole suite. Alice and Bob have live clients on the system clock, which react by
// themselves; Alice's two other clients use a clock that is not advanced and act only when a case
// calls them. Recording and scripted transports keep what was sent, so cases check both the
// request bodies and the resulting state. Qt Test runs the cases in declaration order, and that
// order matters: accountChanges() signs Carol out, and leavingTheCallClearsChess() ends Alice's
// call.
constexpr int kWaitMs = 30'000;

Json bodyOf(const core::HttpRequest& request)
{
    return Json::parse(request.body.toStdString());
}

// ordered_json keeps members in the order they were written, so comparing this list checks the
// order in which the client built the body as well as the names.
QStringList keysOf(const Json& object)
{
    QStringList keys;
    for (const auto& [key, value] : object.items())
        keys << QString::fromStdString(key);
    return keys;
}

// Keeps the sending order, so last() is the latest request to that path. Filtering by path matters
// because one client sends presence, chess, friends and moderation requests through the same
// transport.
QList<Json> bodiesTo(const QList<core::HttpRequest>& sent, const QString& path)
{
    QList<Json> bodies;
    for (const auto& request : sent)
        if (request.url.path() == path)
            bodies << bodyOf(request);
    return bodies;
}

// Twenty characters out of 62 letters and digits make a clash with an existing room, or with
// another id of the same run, practically impossible.
QString randomRoomId()
{
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString id;
    for (int i = 0; i < 20; ++i)
        id += alphabet[QRandomGenerator::global()->bounded(alphabet.size())];
    return id;
}

Json object(const char* text) { return Json::parse(text); }

// A claimed username is permanent, so a fixed name would be taken on the next run against the same
// stack. The number has seven digits, because bounded() includes 1,000,000 and leaves out its
// upper limit.
QString uniqueUsername(const QString& base)
{
    return base + QString::number(QRandomGenerator::global()->bounded(1'000'000, 9'999'999));
}

// A well-formed game record as the backend writes it.
QByteArray gameAnswer(const QString& roomId, int revision)
{
    // Complete enough for ChessGame::read to accept. The revision is the caller's means of telling
    // one answer from another, such as 9 held before a call ends and 10 arriving after it.
    return QStringLiteral(R"({"game":{"gameId":"scripted","roomId":"%1","revision":%2,"status":"playing",)"
                          R"("fen":"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1","pgn":"","turn":"w",)"
                          R"("check":false,"white":"w1","black":"b1","challenger":"w1","opponent":"b1",)"
                          R"("drawOffer":null,"result":null,"legalMoves":[{"from":"e2","to":"e4"}]}})")
        .arg(roomId)
        .arg(revision)
        .toUtf8();
}

// Turns an exception into text that a data table can hold. Handlers are tried from top to bottom,
// so std::exception stands last; further up it would take any of the others that derive from it.
// Something thrown that matches no handler leaves this function again.
QString failureKind(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const domain::AppFailure& failure) {
        return QStringLiteral("AppFailure: ") + failure.message();
    } catch (const core::TimeoutError&) {
        return QStringLiteral("TimeoutError");
    } catch (const core::TransportError&) {
        return QStringLiteral("TransportError");
    } catch (const core::FormatError&) {
        return QStringLiteral("FormatError");
    } catch (const std::exception& other) {
        return QStringLiteral("other: ") + QString::fromUtf8(other.what());
    }
}

// Runs the task to its end and reduces it to one comparable text: "success", with the result
// dropped, or the kind of failure. The catch-all lets failureKind() do the sorting in one place.
template <typename T>
QString outcomeOf(QCoro::Task<T> task)
{
    try {
        (void)wait(std::move(task));
        return QStringLiteral("success");
    } catch (...) {
        return failureKind(std::current_exception());
    }
}

}  // namespace

// Members are destroyed in reverse order of declaration. Each client is declared after the
// transport, clock and person it is built on, so it goes first; keep that order when adding a
// client.
class TestRoomActivities : public QObject {
    Q_OBJECT

    std::optional<test::StackEnv> m_env;
    // Optional because it can only be built from the stack's settings, which are not there when
    // the suite is skipped.
    std::optional<test::StackPeople> m_people;
    QTemporaryDir m_dir;
    std::unique_ptr<ActivityParty> m_alice;
    std::unique_ptr<ActivityParty> m_bob;
    std::unique_ptr<ActivityParty> m_carol;  // never calls; signs out
    domain::SavedRoom m_room;
    // Every client starts from this address; requests keep its scheme, host and port, and each
    // feature has its own path.
    QUrl m_endpoint;

    // Live clients (real clock: they follow activity notices and poll).
    std::unique_ptr<test::RecordingTransport> m_aliceSent;
    std::unique_ptr<test::RecordingTransport> m_bobSent;
    std::unique_ptr<RoomActivities> m_aliceLive;
    std::unique_ptr<RoomActivities> m_bobLive;
    // Alice's clients on a clock that never moves: they only do what the test asks.
    core::ManualClock m_still;
    std::unique_ptr<test::RecordingTransport> m_manualSent;
    std::unique_ptr<RoomActivities> m_aliceManual;
    std::unique_ptr<test::ScriptedTransport> m_script;
    std::unique_ptr<RoomActivities> m_aliceScripted;

    // Ties a person's account, token source and voice controller to a chosen transport and clock.
    // Several clients can share one person: Alice's three see the same call, yet each holds its
    // own game and presence.
    std::unique_ptr<RoomActivities> activitiesFor(ActivityParty& party, core::HttpTransport& http, core::Clock& clock)
    {
        return std::make_unique<RoomActivities>(*party.person.auth, m_endpoint, party.person.auth->idTokenSource(),
                                                *party.voice, http, clock);
    }

    // Text for failed checks only. With no game it prints "none" and revision -1, so a missing
    // game cannot be confused with a real one.
    static QString describe(const RoomActivities& activities)
    {
        const auto& game = activities.game();
        return QStringLiteral("game %1 rev %2 status %3, error \"%4\", busy %5, inCall %6")
            .arg(game ? game->id() : QStringLiteral("none"))
            .arg(game ? game->revision() : -1)
            .arg(game ? game->status() : QString())
            .arg(activities.chessError().value_or(QString()))
            .arg(activities.busy())
            .arg(activities.inCall());
    }

private slots:
    void initTestCase()
    {
        // A skip inside initTestCase() keeps every test function from running, so a machine
        // without the stack reports a skipped suite and not a failed one.
        m_env = test::useStack();
        if (const char* missing = test::missingStackOrPulse(m_env))
            QSKIP(missing);
        QVERIFY(m_dir.isValid());
        m_people.emplace(*m_env);
        m_endpoint = m_env->settings.voiceTokenUrl();
        const QDir folder(m_dir.path());
        m_alice = test::makeActivityParty(*m_people, *m_env, folder, QStringLiteral("Alice"));
        m_bob = test::makeActivityParty(*m_people, *m_env, folder, QStringLiteral("Bob"));
        m_carol = test::makeActivityParty(*m_people, *m_env, folder, QStringLiteral("Carol"));
        // The device list may still be empty just after the engine is created, so it is polled;
        // the call is joined only once Alice has an output device.
        QTRY_VERIFY_WITH_TIMEOUT(!m_alice->engine->outputDevices().isEmpty(), kWaitMs);

        // Start-up creates the client before any call; so do these.
        m_aliceSent = std::make_unique<test::RecordingTransport>();
        m_bobSent = std::make_unique<test::RecordingTransport>();
        m_manualSent = std::make_unique<test::RecordingTransport>();
        m_script = std::make_unique<test::ScriptedTransport>();
        m_aliceLive = activitiesFor(*m_alice, *m_aliceSent, core::Clock::system());
        m_bobLive = activitiesFor(*m_bob, *m_bobSent, core::Clock::system());
        m_aliceManual = activitiesFor(*m_alice, *m_manualSent, m_still);
        m_aliceScripted = activitiesFor(*m_alice, *m_script, m_still);
        // Creating a client must not send anything: nobody is in a call yet and no room is
        // watched, so the four transports together have recorded 0 requests.
        QCOMPARE(m_aliceSent->sent.size() + m_bobSent->sent.size() + m_manualSent->sent.size() + m_script->sent.size(), 0);

        m_room = wait(m_alice->person.rooms->createRoom(QStringLiteral("Chess night")));
        // Bob gets his own saved copy of the room by using the invite code, and joins the call
        // with that copy rather than with Alice's.
        const auto bobsRoom = wait(m_bob->person.rooms->joinRoom(m_room.inviteCode));
        wait(m_alice->voice->join(m_room));
        wait(m_bob->voice->join(bobsRoom));
        // Joining returns before the call is complete. The cases depend on both sides being
        // connected and encrypted and on each seeing two people; presence, for one, expects both
        // ids from the backend.
        QTRY_VERIFY_WITH_TIMEOUT(m_alice->voice->phase() == voice::CallPhase::connected
                                     && m_bob->voice->phase() == voice::CallPhase::connected
                                     && m_alice->voice->encrypted() && m_bob->voice->encrypted()
                                     && m_alice->voice->people().size() == 2 && m_bob->voice->people().size() == 2,
                                 kWaitMs);
        // All four clients existed before the call, so this shows that they learn of it from the
        // voice controller without being told.
        for (auto* activities : {m_aliceLive.get(), m_bobLive.get(), m_aliceManual.get(), m_aliceScripted.get()}) {
            QVERIFY(activities->inCall());
            QCOMPARE(activities->callRoomId(), std::optional<QString>(m_room.roomId));
        }
    }

    void cleanupTestCase()
    {
        // The clients follow the voice controllers, so they go before the calls are ended below.
        m_aliceLive.reset();
        m_bobLive.reset();
        m_aliceManual.reset();
        m_aliceScripted.reset();
        for (auto* party : {m_alice.get(), m_bob.get()}) {
            // A party is null when set-up stopped before creating it, and has no connection when a
            // case has already left the call, as the last one does for Alice.
            if (party && party->voice->connection()) {
                // QPointer becomes null when the connection object is destroyed. That can happen
                // after leave() has finished, so the loop waits for it and keeps events running
                // meanwhile.
                QPointer<voice::VoiceConnection> connection(party->voice->connection());
                wait(party->voice->leave());
                QTRY_VERIFY_WITH_TIMEOUT(!connection, kWaitMs);
            }
        }
    }

    // Presence in slices of 20 in watch order, one notification per pass, null entries for rooms
    // the backend leaves out, and watch counting.
    void presenceOfWatchedRooms()
    {
        auto& activities = *m_aliceManual;
        auto& sent = m_manualSent->sent;
        // Drops whatever earlier steps recorded, so the counts below belong to this case alone.
        sent.clear();
        wait(activities.refreshPresence());
        QCOMPARE(sent.size(), 0);  // nothing watched, nothing asked

        activities.watch(m_room.roomId);
        QStringList strangers;
        // 44 unknown rooms and the call's room make 45, which has to be split into 20 + 20 + 5.
        for (int i = 0; i < 44; ++i) {
            strangers << randomRoomId();
            activities.watch(strangers.last());
        }
        activities.watch(m_room.roomId);  // a second row for the same room
        QCOMPARE(activities.watchCount(m_room.roomId), 2);
        QCOMPARE(activities.watchedRooms().size(), 45);

        QSignalSpy changed(&activities, &core::Notifier::changed);
        wait(activities.refreshPresence());
        QCOMPARE(changed.size(), 1);
        const auto bodies = bodiesTo(sent, activities::kPresencePath);
        QCOMPARE(bodies.size(), 3);
        QStringList asked;
        QList<int> sizes;
        for (const auto& body : bodies) {
            QCOMPARE(keysOf(body), QStringList{QStringLiteral("roomIds")});
            sizes << int(body["roomIds"].size());
            for (const auto& id : body["roomIds"])
                asked << QString::fromStdString(id.get<std::string>());
        }
        QCOMPARE(sizes, (QList<int>{20, 20, 5}));
        // The ids of the three slices, laid end to end, must equal the watch list: no room twice,
        // none missing, and the order kept.
        QCOMPARE(asked, activities.watchedRooms());

        // Two levels have to be told apart. A null pointer means that no entry exists for the
        // room; a pointer to an empty optional means that the backend was asked and gave no list.
        // Only when both checks pass is there a list to read.
        const auto* here = activities.presenceFor(m_room.roomId);
        QVERIFY(here && *here);
        QStringList people = **here;
        people.sort();
        QStringList expected{m_alice->id(), m_bob->id()};
        expected.sort();
        QCOMPARE(people, expected);
        for (const auto& stranger : strangers) {
            const auto* entry = activities.presenceFor(stranger);
            QVERIFY2(entry && !*entry, qPrintable(stranger + " should have a null entry"));
        }

        // Two rows, one unwatch: still watched; the second removes it; an unknown room does nothing.
        activities.unwatch(m_room.roomId);
        QCOMPARE(activities.watchCount(m_room.roomId), 1);
        activities.unwatch(m_room.roomId);
        QVERIFY(!activities.watchedRooms().contains(m_room.roomId));
        activities.unwatch(QStringLiteral("NeverWatchedRoom0000"));
        QCOMPARE(activities.watchedRooms().size(), 44);
        QVERIFY(activities.presenceFor(m_room.roomId));  // entries outlive watching
        for (const auto& stranger : strangers)
            activities.unwatch(stranger);
        QVERIFY(activities.watchedRooms().isEmpty());
    }

    // A whole match between the two live clients: the challenge, the notice that makes Bob's
    // client refresh, a move sent with its legal-move entry, the busy guard, a stale revision,
    // resignation and a new challenge over the ended game.
    void chessMatchThroughTheBackend()
    {
        auto& alice = *m_aliceLive;
        auto& bob = *m_bobLive;
        // Read before the challenge, so that the later check can demand exactly one notice more
        // and not just some change.
        const int bobRevision = m_bob->voice->activityRevision();
        m_aliceSent->sent.clear();

        // The opponent is passed as an extra field, which the client appends after "roomId" and
        // "action".
        wait(alice.chessAction(QStringLiteral("challenge"), object(("{\"opponent\":\"" + m_bob->id() + "\"}").toUtf8())));
        QVERIFY2(alice.game() && alice.game()->isPending() && !alice.chessError() && !alice.busy(), qPrintable(describe(alice)));
        QCOMPARE(alice.game()->challenger(), m_alice->id());
        QCOMPARE(alice.game()->opponent(), m_bob->id());
        // last() is needed because the live client also sends its own chess refreshes to this
        // path.
        const auto challenge = bodiesTo(m_aliceSent->sent, activities::kChessPath).last();
        QCOMPARE(keysOf(challenge), (QStringList{"roomId", "action", "opponent"}));
        QCOMPARE(challenge["roomId"].get<std::string>(), m_room.roomId.toStdString());

        // One notice from Alice; Bob's client refreshes on its own.
        const QString gameId = alice.game()->id();
        // Comparing ids makes sure that Bob holds this very game and not merely some game.
        QTRY_VERIFY2_WITH_TIMEOUT(bob.game() && bob.game()->id() == gameId, qPrintable(describe(bob)), kWaitMs);
        QCOMPARE(m_bob->voice->activityRevision(), bobRevision + 1);

        wait(bob.chessAction(QStringLiteral("accept")));
        QVERIFY2(bob.game() && bob.game()->isPlaying(), qPrintable(describe(bob)));
        // The answer to Bob's accept updates only his client. Alice's has to fetch the change by
        // itself, which takes time, so this check polls.
        QTRY_VERIFY2_WITH_TIMEOUT(alice.game() && alice.game()->isPlaying(), qPrintable(describe(alice)), kWaitMs);

        // The player to move plays the first legal move, sent with every field of its entry.
        const bool aliceFirst = bob.game()->turn() == m_alice->id();
        // Which player has white is read from the record and not assumed. From here the case
        // speaks of the first and second player, with each transport paired to its client.
        RoomActivities& first = aliceFirst ? alice : bob;
        RoomActivities& second = aliceFirst ? bob : alice;
        test::RecordingTransport& firstSent = aliceFirst ? *m_aliceSent : *m_bobSent;
        test::RecordingTransport& secondSent = aliceFirst ? *m_bobSent : *m_aliceSent;
        // A copy, because the client replaces its game when the answer arrives, and the old
        // revision and FEN are still needed for the comparisons below.
        const auto before = *first.game();
        const auto move = before.moves().front();
        wait(first.chessAction(QStringLiteral("move"), move.fields));
        QVERIFY2(!first.chessError(), qPrintable(describe(first)));
        const auto moveBody = bodiesTo(firstSent.sent, activities::kChessPath).last();
        // An opening move has no promotion, so its entry adds only "from" and "to" after the game
        // and revision that the client fills in.
        QCOMPARE(keysOf(moveBody), (QStringList{"roomId", "action", "gameId", "revision", "from", "to"}));
        QCOMPARE(moveBody["revision"].get<qint64>(), before.revision());
        QCOMPARE(moveBody["gameId"].get<std::string>(), gameId.toStdString());
        // The mover gets the new record with the answer to the move, so no waiting is needed here,
        // unlike for the other player below.
        QCOMPARE(first.game()->revision(), before.revision() + 1);
        QVERIFY(!first.game()->pgn().isEmpty());
        QVERIFY(first.game()->fen() != before.fen());
        QTRY_VERIFY2_WITH_TIMEOUT(second.game() && second.game()->revision() == first.game()->revision(),
                                  qPrintable(describe(second)), kWaitMs);

        // Two quick taps: one action goes out, the second does nothing while busy.
        const int secondBefore = bodiesTo(secondSent.sent, activities::kChessPath).size();
        // The task is started but not awaited, so the client is still busy with it when the second
        // action is called.
        auto offer = second.chessAction(QStringLiteral("offerDraw"));
        QVERIFY(second.busy());
        // Finishes without sending anything. Had this resignation gone out, the game would be over
        // and the check below that it is still being played would fail.
        wait(second.chessAction(QStringLiteral("resign")));
        wait(std::move(offer));
        const auto secondBodies = bodiesTo(secondSent.sent, activities::kChessPath);
        QCOMPARE(secondBodies.size(), secondBefore + 1);
        QCOMPARE(secondBodies.last()["action"].get<std::string>(), std::string("offerDraw"));
        QVERIFY2(second.game()->isPlaying() && second.game()->drawOffer(), qPrintable(describe(second)));

        // Alice's still client holds this revision; the game moves on without it.
        auto& still = *m_aliceManual;
        // Nothing drives this client by itself, so it is refreshed by hand. After that its
        // revision stays put while the live clients move the game on.
        wait(still.refreshChess());
        QVERIFY2(still.game() && still.game()->revision() == second.game()->revision(), qPrintable(describe(still)));
        const auto held = still.game()->revision();
        // The first player must have received the draw offer before answering it, or the decline
        // would be sent for an older revision.
        QTRY_VERIFY2_WITH_TIMEOUT(first.game()->revision() == held, qPrintable(describe(first)), kWaitMs);
        wait(first.chessAction(QStringLiteral("declineDraw")));
        QVERIFY2(!first.chessError() && first.game()->revision() == held + 1, qPrintable(describe(first)));
        // Sent with the revision still held, while the backend is already at held + 1, so the
        // action is refused as out of date.
        wait(still.chessAction(QStringLiteral("resign")));
        QCOMPARE(still.chessError(), std::optional<QString>(QStringLiteral("The game has changed. Refresh and try again.")));
        QCOMPARE(still.game()->revision(), held);  // kept
        QVERIFY(!still.busy());
        // A successful refresh clears the error and brings the client to held + 1. The same
        // resignation, refused a moment ago, then goes through.
        wait(still.refreshChess());
        QVERIFY2(!still.chessError() && still.game()->revision() == held + 1, qPrintable(describe(still)));
        wait(still.chessAction(QStringLiteral("resign")));
        QVERIFY2(still.game() && !still.game()->isPlaying() && still.game()->result(), qPrintable(describe(still)));
        QVERIFY(still.game()->result()->contains(QStringLiteral("resigned")));

        // A new challenge over the ended game names no game or revision.
        QTRY_VERIFY2_WITH_TIMEOUT(alice.game() && alice.game()->status() == QStringLiteral("resigned"),
                                  qPrintable(describe(alice)), kWaitMs);
        wait(alice.chessAction(QStringLiteral("challenge"), object(("{\"opponent\":\"" + m_bob->id() + "\"}").toUtf8())));
        const auto again = bodiesTo(m_aliceSent->sent, activities::kChessPath).last();
        QCOMPARE(keysOf(again), (QStringList{"roomId", "action", "opponent"}));
        // The different id proves that a new game was created and the ended one not reopened.
        QVERIFY2(alice.game() && alice.game()->isPending() && alice.game()->id() != gameId, qPrintable(describe(alice)));
        // Leaves no pending challenge behind in the room that the later cases share.
        wait(alice.chessAction(QStringLiteral("cancel")));
        QVERIFY2(alice.game() && alice.game()->status() == QStringLiteral("cancelled"), qPrintable(describe(alice)));
    }

    // Friends and moderation pass the backend's answers and sentences through unchanged.
    void friendsAndModeration()
    {
        auto& alice = *m_aliceLive;
        auto& bob = *m_bobLive;
        const QString aliceName = uniqueUsername(QStringLiteral("alice"));
        const QString bobName = uniqueUsername(QStringLiteral("bob"));
        // Builds the object member by member, so a name never has to be escaped inside JSON text.
        const auto withUsername = [](const QString& name) {
            Json extra = Json::object();
            extra["username"] = name.toStdString();
            return extra;
        };
        const auto withUser = [](const QString& id) {
            Json extra = Json::object();
            extra["userId"] = id.toStdString();
            return extra;
        };
        wait(alice.friends(QStringLiteral("claim"), withUsername(aliceName)));
        // Claimed in capitals, but the list further down returns the lower-case name: the backend
        // folds the case, not the client.
        wait(bob.friends(QStringLiteral("claim"), withUsername(bobName.toUpper())));  // sent unchanged
        const Json found = wait(alice.friends(QStringLiteral("lookup"), withUsername(bobName)));
        QCOMPARE(found["user"]["id"].get<std::string>(), m_bob->id().toStdString());
        // A name that nobody has is an ordinary answer with a null user and not a failure.
        const Json nobody = wait(alice.friends(QStringLiteral("lookup"), withUsername(QStringLiteral("nobody_x1"))));
        QVERIFY(nobody["user"].is_null());
        wait(alice.friends(QStringLiteral("request"), withUser(m_bob->id())));
        const Json bobList = wait(bob.friends(QStringLiteral("list")));
        QCOMPARE(bobList["username"].get<std::string>(), bobName.toStdString());
        // The direction counts: Alice asked, so her id stands under "incoming" in Bob's list until
        // he accepts.
        QVERIFY(bobList["incoming"] == Json::array({m_alice->id().toStdString()}));
        wait(bob.friends(QStringLiteral("accept"), withUser(m_alice->id())));
        const Json aliceList = wait(alice.friends(QStringLiteral("list")));
        QVERIFY(aliceList["friends"] == Json::array({m_bob->id().toStdString()}));

        // Moderation in a second room, so the call in the first goes on.
        const auto side = wait(m_alice->person.rooms->createRoom(QStringLiteral("Side room")));
        wait(m_bob->person.rooms->joinRoom(side.inviteCode));
        const Json none = wait(alice.moderate(side.roomId, QStringLiteral("list")));
        QVERIFY(none["users"] == Json::array());
        // The removed member stays on the list that "list" returns until "restore" takes the id
        // off again, which the next steps follow through.
        wait(alice.moderate(side.roomId, QStringLiteral("remove"), m_bob->id()));
        const Json removed = wait(alice.moderate(side.roomId, QStringLiteral("list")));
        QVERIFY(removed["users"] == Json::array({m_bob->id().toStdString()}));
        QCOMPARE(removed["more"].get<bool>(), false);
        wait(alice.moderate(side.roomId, QStringLiteral("restore"), m_bob->id()));
        QVERIFY(wait(alice.moderate(side.roomId, QStringLiteral("list")))["users"] == Json::array());
        const auto moderateBodies = bodiesTo(m_aliceSent->sent, activities::kModeratePath);
        // Without a user the member is left out altogether and not sent as null or as an empty
        // text.
        QCOMPARE(keysOf(moderateBodies.first()), (QStringList{"roomId", "action"}));
        QCOMPARE(keysOf(moderateBodies.at(1)), (QStringList{"roomId", "action", "userId"}));

        // The backend's own sentences reach the caller unchanged.
        QCOMPARE(outcomeOf(bob.moderate(side.roomId, QStringLiteral("list"))),
                 QStringLiteral("AppFailure: Only the room owner can manage its members."));
        // The client does not check action names itself, so an unknown one reaches the backend and
        // comes back with its sentence.
        QCOMPARE(outcomeOf(alice.friends(QStringLiteral("dance"))),
                 QStringLiteral("AppFailure: That friends action is not known. Please update the app."));
        // Works only after Alice's first claim above: the name is free, but her account already
        // has one.
        QCOMPARE(outcomeOf(alice.friends(QStringLiteral("claim"), withUsername(uniqueUsername(QStringLiteral("other"))))),
                 QStringLiteral("AppFailure: Your username is permanent and cannot be changed."));
    }

    // How each kind of answer the backend could give ends, and what every request carries.
    void failuresOfARequest_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("thrown");  // "timeout" / "transport" to fail the request instead
        QTest::addColumn<QString>("expected");

        const QByteArray json("application/json; charset=utf-8");
        QTest::newRow("200 object") << 200 << json << QByteArray(R"({"friends":[]})") << QString() << "success";
        QTest::newRow("409 with a sentence") << 409 << json << QByteArray(R"({"error":"You can only add accepted friends."})")
                                             << QString() << "AppFailure: You can only add accepted friends.";
        // A sentence is taken from "error" alone. "message" is ignored, so the general text
        // appears and "boom" does not.
        QTest::newRow("500 without error") << 500 << json << QByteArray(R"({"message":"boom"})") << QString()
                                           << "AppFailure: Please try again.";
        // An "error" that is not a text counts as no sentence at all, and the number is not shown.
        QTest::newRow("429 error not a text") << 429 << json << QByteArray(R"({"error":42})") << QString()
                                              << "AppFailure: Please try again.";
        // Valid JSON, but the top level must be an object even when the status is 200.
        QTest::newRow("200 list") << 200 << json << QByteArray("[]") << QString() << "FormatError";
        QTest::newRow("200 not JSON") << 200 << json << QByteArray("ok") << QString() << "FormatError";
        // The body is judged before the status: a page that is not JSON ends as a format error,
        // although 502 already says that the request failed.
        QTest::newRow("502 page") << 502 << QByteArray("text/html") << QByteArray("<html>Bad gateway</html>") << QString()
                                  << "FormatError";
        // The byte FF cannot occur in UTF-8, so decoding fails before "error" is looked at.
        QTest::newRow("400 invalid UTF-8") << 400 << json << QByteArray("{\"error\":\"\xff\"}") << QString() << "FormatError";
        // The status 0 is not used in this row and the next, as the transport throws before it
        // builds a response.
        QTest::newRow("time-out") << 0 << json << QByteArray() << "timeout" << "TimeoutError";
        QTest::newRow("transport") << 0 << json << QByteArray() << "transport" << "TransportError";
    }
    void failuresOfARequest()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, thrown);
        QFETCH(QString, expected);
        m_script->sent.clear();
        // The lambda refers to this row's locals, so it must not run after the case returns. The
        // other cases that use m_script therefore set an answer of their own before they send
        // anything.
        m_script->setAnswer([&](const core::HttpRequest&) -> std::optional<core::HttpResponse> {
            if (thrown == QStringLiteral("timeout"))
                throw core::TimeoutError(QStringLiteral("no answer"));
            if (thrown == QStringLiteral("transport"))
                throw core::TransportError(QStringLiteral("reset"));
            core::HttpResponse response;
            response.status = status;
            response.headers = {{"Content-Type", contentType}};
            response.body = body;
            return response;
        });
        QCOMPARE(outcomeOf(m_aliceScripted->friends(QStringLiteral("list"))), expected);

        // Exactly one request: none of these failures is retried by the client.
        QCOMPARE(m_script->sent.size(), 1);
        const auto& request = m_script->sent.first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.url.scheme(), m_endpoint.scheme());
        QCOMPARE(request.url.host(), m_endpoint.host());
        QCOMPARE(request.url.port(), m_endpoint.port());
        QCOMPARE(request.url.path(), activities::kFriendsPath);
        QVERIFY(!request.url.hasQuery());
        QCOMPARE(request.timeout, activities::kActivityTimeout);
        // The request carries the account's token, and following a redirect could take it to
        // another address.
        QVERIFY(!request.followRedirects);
        QByteArray authorization;
        QByteArray type;
        for (const auto& [name, value] : request.headers) {
            if (name == "Authorization")
                authorization = value;
            if (name == "Content-Type")
                type = value;
        }
        // Checks the form only. "Bearer " has 7 characters, so a total above 20 asks for a token
        // of at least 14.
        QVERIFY(authorization.startsWith("Bearer ") && authorization.size() > 20);
        QCOMPARE(type, QByteArray("application/json"));
        QVERIFY(bodyOf(request) == object(R"({"action":"list"})"));
    }

    // What the chess state shows for each failure, and that a held game survives them.
    void chessFailures_data()
    {
        // Refreshes and actions fall back on different texts when the answer has no usable
        // sentence, so each row says which of the two it runs.
        QTest::addColumn<bool>("action");  // a chess action, else a chess refresh
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");

        QTest::newRow("refresh: sentence") << false << 503 << QByteArray(R"({"error":"The service is not available right now."})")
                                           << "The service is not available right now.";
        // The status -1 is this table's mark for a request that throws instead of being answered.
        QTest::newRow("refresh: transport") << false << -1 << QByteArray() << activities::kChessRefreshFailed;
        // The status is fine, but the record holds nothing beyond its id, so reading it fails and
        // the refresh text is shown.
        QTest::newRow("refresh: malformed game") << false << 200 << QByteArray(R"({"game":{"gameId":"x"}})")
                                                 << activities::kChessRefreshFailed;
        // A missing "game" member is an error here, not a way of saying that there is no game.
        QTest::newRow("refresh: no game member") << false << 200 << QByteArray(R"({})") << activities::kChessRefreshFailed;
        QTest::newRow("action: sentence") << true << 409 << QByteArray(R"({"error":"It is not your turn."})")
                                          << "It is not your turn.";
        // The backend did answer, only without a sentence, so the general text is used. The
        // time-out and the unreadable record below get the text for a failed action.
        QTest::newRow("action: status only") << true << 500 << QByteArray(R"({})") << activities::kPleaseTryAgain;
        QTest::newRow("action: time-out") << true << -1 << QByteArray() << activities::kChessActionFailed;
        // "revision" is a text here, which the record reader refuses, so a 200 still ends as a
        // failed action.
        QTest::newRow("action: malformed game") << true << 200 << QByteArray(R"({"game":{"gameId":"x","revision":"1"}})")
                                                << activities::kChessActionFailed;
    }
    void chessFailures()
    {
        QFETCH(bool, action);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        auto& activities = *m_aliceScripted;
        const QString roomId = m_room.roomId;
        // Gives the client a known game at revision 5 and no error before each row, so any change
        // afterwards comes from the failure being tested. The room id is captured by value, so
        // this answer does not depend on the locals.
        m_script->setAnswer([roomId](const core::HttpRequest&) {
            return std::optional(test::ScriptedTransport::json(200, gameAnswer(roomId, 5)));
        });
        wait(activities.refreshChess());
        QVERIFY2(activities.game() && activities.game()->revision() == 5 && !activities.chessError(),
                 qPrintable(describe(activities)));

        m_script->sent.clear();
        m_script->setAnswer([&](const core::HttpRequest&) -> std::optional<core::HttpResponse> {
            if (status < 0)
                throw core::TimeoutError(QStringLiteral("no answer"));
            return test::ScriptedTransport::json(status, body);
        });
        if (action)
            wait(activities.chessAction(QStringLiteral("offerDraw")));
        else
            wait(activities.refreshChess());
        QCOMPARE(activities.chessError(), std::optional<QString>(expected));
        // Still revision 5: a failure sets the error text and leaves the game on the board.
        QVERIFY2(activities.game() && activities.game()->revision() == 5, qPrintable(describe(activities)));
        // Both flags must be cleared on the failure paths as well; a busy flag left standing would
        // block every later action.
        QVERIFY(!activities.busy() && !activities.chessLoading());
        // A failed action is not followed by a refresh or a second attempt.
        QCOMPARE(m_script->sent.size(), 1);
        const Json sent = bodyOf(m_script->sent.first());
        // An action names the game and the revision it was meant for, so the backend can refuse an
        // outdated one. A refresh needs only the room.
        if (action)
            QCOMPARE(keysOf(sent), (QStringList{"roomId", "action", "gameId", "revision"}));
        else
            QCOMPARE(keysOf(sent), (QStringList{"roomId", "action"}));
    }

    // Presence answers that lack a room, give "ids" of the wrong shape, or are not objects.
    void malformedPresence()
    {
        auto& activities = *m_aliceScripted;
        const QString a = randomRoomId(), b = randomRoomId(), c = randomRoomId(), d = randomRoomId();
        // One answer with four outcomes: a has a proper list, b has a text where the list should
        // be, c is a list instead of an object, and d is not mentioned at all.
        const QByteArray answer = QStringLiteral(R"({"rooms":{"%1":{"ids":["u1","u2"]},"%2":{"ids":"u1"},"%3":[]}})")
                                      .arg(a, b, c)
                                      .toUtf8();
        m_script->setAnswer([answer](const core::HttpRequest&) {
            return std::optional(test::ScriptedTransport::json(200, answer));
        });
        for (const auto& id : {a, b, c, d})
            activities.watch(id);
        wait(activities.refreshPresence());
        QCOMPARE(*activities.presenceFor(a), std::optional<QStringList>(QStringList{"u1", "u2"}));
        // Each of the three faults ends in a null entry for its own room and does not disturb a's
        // list.
        for (const auto& id : {b, c, d})
            QVERIFY2(activities.presenceFor(id) && !*activities.presenceFor(id), qPrintable(id));

        // One id that is not a text fails the whole slice, replacing what the slice stored.
        const QByteArray bad = QStringLiteral(R"({"rooms":{"%1":{"ids":["u1"]},"%2":{"ids":["u1",7]}}})").arg(a, b).toUtf8();
        m_script->setAnswer([bad](const core::HttpRequest&) { return std::optional(test::ScriptedTransport::json(200, bad)); });
        wait(activities.refreshPresence());
        // a had a proper list, both before and in this answer, and still ends as a null entry,
        // because the 7 in b's list spoils the slice that all four rooms share.
        for (const auto& id : {a, b, c, d}) {
            QVERIFY2(activities.presenceFor(id) && !*activities.presenceFor(id), qPrintable(id));
            // The client is shared with later cases, so its watch list is emptied again.
            activities.unwatch(id);
        }
    }

    // Triggers within 150 ms make one refresh; the 15-second poll; nothing while in the background.
    void pollingAndCoalescing()
    {
        using std::chrono::milliseconds;
        test::ScriptedTransport script([](const core::HttpRequest&) {
            return std::optional(test::ScriptedTransport::json(200, R"({"rooms":{}})"));
        });
        // A clock of its own, because advancing m_still would set off timers in Alice's clients as
        // well.
        core::ManualClock clock;
        auto& carol = *m_carol;
        // Carol is signed in but never joins a call, so only presence requests can come from this
        // client.
        RoomActivities activities(*carol.person.auth, m_endpoint, carol.person.auth->idTokenSource(), *carol.voice, script,
                                  clock);
        const QString a = randomRoomId(), b = randomRoomId();
        activities.watch(a);
        clock.advance(milliseconds(100));
        activities.watch(b);
        // 100 + 49 = 149 ms after the first watch, so nothing may be sent yet. The next
        // millisecond reaches 150. The delay counts from the first trigger: counted from the
        // second, the request would not be due before 250 ms.
        clock.advance(milliseconds(49));
        QCOMPARE(script.sent.size(), 0);
        clock.advance(milliseconds(1));
        // Moving the clock only starts the refresh; the request itself goes out through the event
        // loop, so it has to be waited for.
        QTRY_COMPARE_WITH_TIMEOUT(script.sent.size(), 1, kWaitMs);
        QVERIFY(bodyOf(script.sent.first()) == Json::parse(("{\"roomIds\":[\"" + a + "\",\"" + b + "\"]}").toStdString()));
        // The pass must be over before the next step, so that what follows is not mixed up with a
        // refresh still running.
        QTRY_VERIFY_WITH_TIMEOUT(!activities.presenceLoading(), kWaitMs);

        // Behind the game's window the call's screens stay live.
        activities.didChangeAppLifecycleState(Qt::ApplicationInactive);
        QVERIFY(activities.foreground());
        // Hidden, neither triggers nor the poll send anything.
        activities.didChangeAppLifecycleState(Qt::ApplicationHidden);
        activities.watch(a);
        clock.advance(milliseconds(15'000));
        // A full poll interval and a new watch have passed, and the count is still 1.
        QCOMPARE(script.sent.size(), 1);
        // Back in front: one coalesced refresh, then the poll every 15 seconds.
        activities.didChangeAppLifecycleState(Qt::ApplicationActive);
        // Coming back uses the same 150 ms delay as any other trigger, so the refresh is not sent
        // before that.
        clock.advance(milliseconds(150));
        QTRY_COMPARE_WITH_TIMEOUT(script.sent.size(), 2, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!activities.presenceLoading(), kWaitMs);
        // Another 15 seconds with no trigger at all, so the third request can only come from the
        // poll.
        clock.advance(milliseconds(15'000));
        QTRY_COMPARE_WITH_TIMEOUT(script.sent.size(), 3, kWaitMs);
        QCOMPARE(bodiesTo(script.sent, activities::kChessPath).size(), 0);  // not in a call
    }

    // Without an account nothing is sent; an answer that arrives after the account changed is
    // dropped, and the change clears presence.
    void accountChanges()
    {
        // With no answer set, the transport holds each request until release() is called.
        test::ScriptedTransport script;
        core::ManualClock clock;
        auto& carol = *m_carol;
        // A second account service for Carol that was never signed in.
        platform::FileSecureStore secrets(m_dir.filePath(QStringLiteral("nobody.json")));
        test::NoBrowser browser;
        // The secret store is a file that does not exist yet in the temporary folder, so this
        // service has no saved session to restore.
        desktop::DesktopAuth nobody(m_env->settings, core::NetworkHttpTransport::shared(), core::Clock::system(), secrets,
                                    browser);
        RoomActivities signedOut(nobody, m_endpoint, nobody.idTokenSource(), *carol.voice, script, clock);
        QCOMPARE(outcomeOf(signedOut.friends(QStringLiteral("list"))), QStringLiteral("AppFailure: Sign in to continue."));
        QCOMPARE(outcomeOf(signedOut.moderate(m_room.roomId, QStringLiteral("list"))),
                 QStringLiteral("AppFailure: Sign in to continue."));
        // Both calls are refused before they reach the transport; no request without a token is
        // sent.
        QCOMPARE(script.sent.size(), 0);

        RoomActivities activities(*carol.person.auth, m_endpoint, carol.person.auth->idTokenSource(), *carol.voice, script,
                                  clock);
        const QString roomId = randomRoomId();
        const QByteArray known = QStringLiteral(R"({"rooms":{"%1":{"ids":["someone"]}}})").arg(roomId).toUtf8();
        script.setAnswer([known](const core::HttpRequest&) { return std::optional(test::ScriptedTransport::json(200, known)); });
        activities.watch(roomId);
        // Stores a real list first, so that the clearing on sign-out has something to remove.
        wait(activities.refreshPresence());
        QVERIFY(activities.presenceFor(roomId) && *activities.presenceFor(roomId));

        // Hold the next presence pass and a friends call; sign out while they wait.
        script.setAnswer({});
        // Neither task is awaited here: both have to be under way when the account changes.
        auto pass = activities.refreshPresence();
        auto list = activities.friends(QStringLiteral("list"));
        // Both requests must have reached the transport. Signing out any sooner would test a call
        // refused before sending, which the first part of this case already covers.
        QTRY_COMPARE_WITH_TIMEOUT(script.heldCount(), 2, kWaitMs);
        // Created only now, so it counts the notifications from the sign-out onwards.
        QSignalSpy changed(&activities, &core::Notifier::changed);
        wait(carol.person.auth->signOut());
        QCOMPARE(changed.size(), 1);
        QVERIFY(!activities.accountId());
        QVERIFY(activities.presenceFor(roomId) == nullptr);  // cleared at once
        QCOMPARE(activities.watchedRooms(), QStringList{roomId});  // watching is not

        // Answers are released in the order in which the requests were started: presence first,
        // then friends.
        script.release(test::ScriptedTransport::json(200, known));
        script.release(test::ScriptedTransport::json(200, R"({"friends":[]})"));
        // The presence pass ends quietly although its answer is thrown away, whereas the friends
        // call, which has a caller waiting for a result, fails with a sentence.
        wait(std::move(pass));
        QCOMPARE(outcomeOf(std::move(list)), QStringLiteral("AppFailure: Your account changed."));
        QVERIFY(activities.presenceFor(roomId) == nullptr);  // the old account's answer is dropped
        QVERIFY(!activities.presenceLoading());
        // Still the one notification from the sign-out: dropping the late answers changed nothing
        // that a listener would need to draw again.
        QCOMPARE(changed.size(), 1);
    }

    // Leaving the call clears the game and the error at once; a refresh already under way is dropped.
    void leavingTheCallClearsChess()
    {
        auto& activities = *m_aliceScripted;
        const QString roomId = m_room.roomId;
        m_script->setAnswer([roomId](const core::HttpRequest&) {
            return std::optional(test::ScriptedTransport::json(200, gameAnswer(roomId, 9)));
        });
        // A game, and then a refused action, leave both a game and an error in place, so the case
        // can show that leaving clears the two together.
        wait(activities.refreshChess());
        QVERIFY(activities.game());
        m_script->setAnswer([](const core::HttpRequest&) {
            return std::optional(test::ScriptedTransport::json(409, R"({"error":"This game is not running."})"));
        });
        wait(activities.chessAction(QStringLiteral("resign")));
        QVERIFY(activities.chessError());

        m_script->setAnswer({});
        auto refresh = activities.refreshChess();
        // Makes sure that the refresh is really waiting for its answer when the call ends.
        QTRY_COMPARE_WITH_TIMEOUT(m_script->heldCount(), 1, kWaitMs);
        // Taken before leaving, while the controller still hands out the connection; it is used at
        // the end to wait for its destruction.
        QPointer<voice::VoiceConnection> connection(m_alice->voice->connection());
        wait(m_alice->voice->leave());
        // No waiting here: the state must already be cleared when leave() has finished.
        QVERIFY(!activities.game());
        QVERIFY(!activities.chessError());
        QVERIFY(!activities.inCall());
        QVERIFY(!activities.callRoomId());

        // A valid record for the right room, so nothing but the end of the call can be the reason
        // for dropping it. If it were stored, game() would be set again.
        m_script->release(test::ScriptedTransport::json(200, gameAnswer(roomId, 10)));
        wait(std::move(refresh));
        QVERIFY(!activities.game());
        // The dropped refresh still has to end its loading state, or the next call would begin
        // with it set.
        QVERIFY(!activities.chessLoading());
        // Outside a call, chess sends nothing.
        m_script->sent.clear();
        wait(activities.refreshChess());
        wait(activities.chessAction(QStringLiteral("resign")));
        QCOMPARE(m_script->sent.size(), 0);
        // Waits until the connection object is gone, because cleanupTestCase() only waits for
        // people who are still connected.
        QTRY_VERIFY_WITH_TIMEOUT(!connection, kWaitMs);
    }
};

QTEST_MAIN(TestRoomActivities)
#include "test_room_activities.moc"
