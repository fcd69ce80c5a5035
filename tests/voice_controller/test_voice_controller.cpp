// The voice controller and its connection on an in-memory room with a scripted token endpoint:
// every refusal and sentence of a join, leaving, sign-out and unclean close, listening levels,
// lost access, the microphone and audio preferences, and a full call between two controllers.

#include "voice_fixture.h"

#include "domain/domain_failure.h"
#include "voice/voice_sound_wire.h"
#include "voice/voice_encrypted_call.h"

#include <QSignalSpy>
#include <QTest>

using namespace tolvane;
using namespace tolvane::test;
using voice::CallPhase;

namespace {

// Runs a task to its end and turns the outcome into text a test can compare. A domain::AppFailure
// gives its own message, which is the sentence a user would read. Any other std::exception gets
// the prefix "other: ", so an unexpected error cannot pass for an expected sentence. A task that
// finishes normally gives an empty string, so a test that expects a refusal fails when none comes.
QString failureOf(QCoro::Task<> task)
{
    try {
        wait(std::move(task));
    } catch (const domain::AppFailure& failure) {
        return failure.message();
    } catch (const std::exception& error) {
        return QStringLiteral("other: ") + QString::fromUtf8(error.what());
    }
    return {};
}

// Joins and waits until the call is connected with the key agreement running.
void joinNow(VoiceParty& party)
{
    wait(party.controller->join(voiceRoom()));
    // QCOMPARE and QVERIFY return from the function they stand in. A failed check here therefore
    // ends joinNow only: the test is marked as failed, but its body runs on after the call.
    QCOMPARE(party.controller->phase(), CallPhase::connected);
    QVERIFY(party.controller->callMessage() == std::nullopt);
}

}  // namespace

// Qt Test runs each private slot as one test and feeds it the rows of the slot with the same name
// plus "_data", if there is one. Each test body builds its own VoiceWorld, so no people, rooms or
// stored preferences carry over and the tests do not depend on their order. Most work through a
// controller from the fixture; some build a bare connection or their own controller to reach a
// failure or a hook directly.
class VoiceControllerTest : public QObject {
    Q_OBJECT

private slots:
    // Pins down the one request a join sends and the room options that follow from its answer. The
    // body is compared as bytes, so the order of the keys and the lack of spaces are part of the
    // check.
    void tokenRequestIsTheBackendConvention()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        joinNow(alice);
        // The count comes before first(), which must not be called on an empty list. It also shows
        // that a join asks for a token exactly once.
        QCOMPARE(alice.http.sent.size(), 1);
        const auto& request = alice.http.sent.first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.url, kTokenEndpoint);
        // With redirects off, a redirect comes back as a plain status. The "302 not followed" row
        // of joinFailures shows what the user then reads.
        QVERIFY(!request.followRedirects);
        QCOMPARE(request.timeout, std::chrono::milliseconds(15000));
        QVERIFY(request.headers.contains(qMakePair(QByteArray("Authorization"), QByteArray("Bearer id-alice"))));
        QVERIFY(request.headers.contains(qMakePair(QByteArray("Content-Type"), QByteArray("application/json"))));
        QCOMPARE(request.body, QByteArray(R"({"roomId":"Rm7Qk2ZpXa9LbC3dEf4G","protocol":2})"));
        // The room is joined with frame encryption on and automatic subscription off.
        const auto& options = alice.room->options();
        // Because automatic subscription is off, joining alone brings in no audio. Tracks have to
        // be subscribed one by one, which removedMemberGetsNoKeys relies on when a member must no
        // longer be heard.
        QVERIFY(options.frameEncryption && !options.autoSubscribe && !options.adaptiveStream && !options.dynacast);
        QCOMPARE(options.keyProvider.ratchetWindowSize, 0);
        QCOMPARE(options.keyProvider.failureTolerance, -1);
        QCOMPARE(options.keyProvider.keyRingSize, 16);
        QVERIFY(alice.controller->muted());  // every call starts muted
        QVERIFY(alice.controller->encrypted());
    }

    // Each row is one endpoint, ID token and scripted answer, with the sentence the user must see.
    // The column "sent" tells whether a request may go out at all. Rows with false carry a
    // perfectly good answer, so their refusal can only come from the check made before sending.
    void joinFailures_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("idToken");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("sentence");
        const QString ok = kTokenEndpoint.toString();
        // The second argument goes into the body as raw JSON, which is why the text token carries
        // its own quotes. The "token not text" row passes a bare 5 to get a number in the same
        // place.
        const QByteArray good = tokenBody("wss:" "//voice.test", R"("t")");
        const QString insecure = QStringLiteral("Voice needs a secure server connection.");
        const QString incomplete = QStringLiteral("The voice server configuration is incomplete.");
        const QString generic = QStringLiteral("Could not join voice. Check your connection and try again.");
        const QString unavailable = QStringLiteral("Voice is unavailable right now. Please try again shortly.");
        QTest::newRow("http endpoint") << QString("http:" "//backend.test/api/voice/token") << QString("id") << 200 << good << false << insecure;
        // An https address is not enough: the same endpoint with a query, or with a user and
        // password in it, is refused with the same sentence as plain http.
        QTest::newRow("endpoint with query") << ok + "?x=1" << QString("id") << 200 << good << false << insecure;
        QTest::newRow("endpoint with user") << QString("https:" "//u:p@backend.test/api/voice/token") << QString("id") << 200 << good << false
                                            << insecure;
        QTest::newRow("no id token") << ok << QString() << 200 << good << false
                                     << QStringLiteral("Sign in again before joining voice.");
        QTest::newRow("401") << ok << QString("id") << 401 << QByteArray("{}") << true
                             << QStringLiteral("Your sign-in expired. Sign out and sign in again.");
        // The body carries an error text of its own to show that the sentence is chosen by the
        // status and that nothing from the server's body reaches the user.
        QTest::newRow("403") << ok << QString("id") << 403 << QByteArray(R"({"error":"ignored"})") << true
                             << QStringLiteral("Join this saved room before entering its voice call.");
        QTest::newRow("426") << ok << QString("id") << 426 << QByteArray() << true
                             << QStringLiteral("Install the latest app update to join encrypted voice.");
        QTest::newRow("429") << ok << QString("id") << 429 << QByteArray() << true
                             << QStringLiteral("Please wait a moment before joining voice again.");
        QTest::newRow("500") << ok << QString("id") << 500 << QByteArray() << true << unavailable;
        QTest::newRow("302 not followed") << ok << QString("id") << 302 << QByteArray() << true << unavailable;
        // From here on the status is 200 and the content is what fails. A server address that is
        // not wss, or that contains a user, counts as an incomplete configuration.
        QTest::newRow("ws server") << ok << QString("id") << 200
                                   << tokenBody("ws:" "//voice.test", R"("t")") << true
                                   << incomplete;
        QTest::newRow("https server") << ok << QString("id") << 200
                                      << tokenBody("https:" "//voice.test", R"("t")")
                                      << true << incomplete;
        QTest::newRow("server with user") << ok << QString("id") << 200
                                          << tokenBody("wss:" "//a:b@voice.test", R"("t")")
                                          << true << incomplete;
        // An answer that cannot be read as a token answer gets the generic sentence instead of the
        // configuration one. That covers text that is not JSON, JSON that is not an object, and a
        // token of the wrong type.
        QTest::newRow("body not json") << ok << QString("id") << 200 << QByteArray("<html>") << true << generic;
        QTest::newRow("body an array") << ok << QString("id") << 200 << QByteArray("[]") << true << generic;
        QTest::newRow("token not text") << ok << QString("id") << 200
                                        << tokenBody("wss:" "//voice.test", "5")
                                        << true << generic;
    }

    // Runs one row through a whole join. The join must not throw: wait() would pass the exception
    // on and fail the test. The failure has to show up as the controller's message, with the phase
    // back at idle.
    void joinFailures()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, idToken);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, sent);
        QFETCH(QString, sentence);
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        alice.tokenEndpoint = QUrl(endpoint);
        alice.idToken = idToken;
        // The lambda holds the row's status and body by reference. That works because they are
        // declared before the world and so outlive everything in it that might still call the
        // lambda.
        alice.http.setAnswer([&](const core::HttpRequest&) { return std::optional(ScriptedTransport::json(status, body)); });
        wait(alice.controller->join(voiceRoom()));
        QCOMPARE(alice.http.sent.size(), sent ? 1 : 0);
        QCOMPARE(alice.controller->phase(), CallPhase::idle);
        QCOMPARE(alice.controller->callMessage().value_or(QString()), sentence);
        // A failed join must leave nothing behind: no current room, no connection object and
        // nobody on the in-memory server.
        QVERIFY(alice.controller->room() == std::nullopt);
        QVERIFY(!alice.controller->connection());
        QVERIFY(world.server.identities().isEmpty());
    }

    void transportFailuresShowTheGenericSentence()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        // The answer throws in place of returning, like a transport that never got a response. The
        // exception's own text, "15 s", must not appear in the message.
        alice.http.setAnswer([](const core::HttpRequest&) -> std::optional<core::HttpResponse> {
            throw core::TimeoutError(QStringLiteral("15 s"));
        });
        wait(alice.controller->join(voiceRoom()));
        QCOMPARE(alice.controller->callMessage().value_or(QString()),
                 QStringLiteral("Could not join voice. Check your connection and try again."));
    }

    // Covers refusals that happen before any request, then repeated joins that are ignored. The
    // two kinds differ: a refusal sets a message, while an ignored join leaves the message empty.
    void joinRefusals()
    {
        VoiceWorld world;
        auto& off = world.add(QStringLiteral("off"), false);
        wait(off.controller->join(voiceRoom()));
        QCOMPARE(off.controller->callMessage().value_or(QString()), QStringLiteral("Voice is still being connected for this build."));

        const QString needVerified = QStringLiteral("Sign in with a verified account to join voice.");
        auto& alice = world.add(QStringLiteral("alice"));
        // Having no account and having an unverified one lead to the same sentence. The request
        // count is checked once after both, so 0 covers the two attempts together.
        alice.auth.set(std::nullopt);
        wait(alice.controller->join(voiceRoom()));
        QCOMPARE(alice.controller->callMessage().value_or(QString()), needVerified);
        alice.auth.set(account(QStringLiteral("alice"), false));
        wait(alice.controller->join(voiceRoom()));
        QCOMPARE(alice.controller->callMessage().value_or(QString()), needVerified);
        QCOMPARE(alice.http.sent.size(), 0);

        // A second join while one is connecting, connected or leaving does nothing, sets nothing.
        alice.auth.set(account(QStringLiteral("alice")));
        alice.http.setAnswer({});  // hold the token request
        // A QCoro task starts running when it is called, not when it is awaited. By the time
        // join() returns, it has reached the held token request, so the phase can be checked at
        // once. The task is kept so that it can be awaited after the release.
        auto first = alice.controller->join(voiceRoom());
        QCOMPARE(alice.controller->phase(), CallPhase::connecting);
        // The refusals above left a message behind, so this also shows that a join which gets
        // under way clears the old one.
        QVERIFY(alice.controller->callMessage() == std::nullopt);
        wait(alice.controller->join(voiceRoom()));
        // Still one held request: the second join returned without asking for a token of its own.
        QCOMPARE(alice.http.heldCount(), 1);
        alice.http.release(tokenAnswer(QStringLiteral("alice")));
        wait(std::move(first));
        QCOMPARE(alice.controller->phase(), CallPhase::connected);
        wait(alice.controller->join(voiceRoom()));
        // One request in total, counting the join that succeeded, the one tried while connecting
        // and the one tried while connected.
        QCOMPARE(alice.http.sent.size(), 1);
        QVERIFY(alice.controller->callMessage() == std::nullopt);
    }

    // Builds its own controller because it needs a save function that can be stopped halfway. The
    // account and the connection still come from alice, so her transport shows whether a join sent
    // anything.
    void joinWhileSavingAudioIsIgnored()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        bool release = false;
        std::vector<std::coroutine_handle<>> waiting;
        // A save that waits until the test lets it go.
        struct Gate {
            bool* open;
            std::vector<std::coroutine_handle<>>* waiting;
            // An open gate lets a save pass without suspending. Only a save that starts while the
            // flag is false is parked in the list.
            bool await_ready() const noexcept { return *open; }
            // Keeps the handle of the suspended save. Nothing else resumes it, so the test has to
            // do so before it waits for the save to finish.
            void await_suspend(std::coroutine_handle<> h) { waiting->push_back(h); }
            void await_resume() const noexcept {}
        };
        voice::VoiceControllerSetup setup;
        setup.auth = &alice.auth;
        setup.connectionFactory = [&] { return world.makeConnection(alice); };
        setup.saveAudioSettings = [gate = Gate{&release, &waiting}](voice::AudioSettings) -> QCoro::Task<> {
            // A coroutine lambda's captures live in the lambda object, not in the coroutine's
            // frame. The local copy moves the gate into the frame, so it stays valid while the
            // save is suspended whatever happens to the lambda.
            Gate copy = gate;
            co_await copy;
        };
        voice::VoiceController controller(std::move(setup));
        // The update runs as far as the closed gate before the call returns, so savingAudio() is
        // already true on the next line without turning the event loop.
        auto saving = controller.updateAudio(voice::AudioSettings().copyWith({.outputVolume = 0.5}));
        QVERIFY(controller.savingAudio());
        // This wait ends although the save is still parked, so the join is dropped and not queued
        // behind it. Phase idle and zero requests confirm that nothing started.
        wait(controller.join(voiceRoom()));
        QCOMPARE(controller.phase(), CallPhase::idle);
        QCOMPARE(alice.http.sent.size(), 0);
        // Opens the gate for later saves. The parked one does not look at the flag again: resuming
        // its handle carries on after the co_await.
        release = true;
        for (auto h : waiting)
            h.resume();
        wait(std::move(saving));
        QVERIFY(!controller.savingAudio());
        QCOMPARE(controller.audioSettings().outputVolume(), 0.5);
    }

    // Checks that leaving is harmless without a call, and that several leaves during one join all
    // finish with the same close.
    void leaveIsShared()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        const int before = alice.notifications;
        wait(alice.controller->leave());  // no call: completes at once, no notification
        QCOMPARE(alice.notifications, before);

        // Closing aborts the held join's token request; every leave meanwhile waits for the same close.
        alice.http.setAnswer({});
        auto joining = alice.controller->join(voiceRoom());
        QCOMPARE(alice.controller->phase(), CallPhase::connecting);
        // Both leaves are started before either is awaited, so the second one meets a close
        // already in progress.
        auto first = alice.controller->leave();
        auto second = alice.controller->leave();
        // The abort takes effect while leave() is being called: the held request is gone before
        // the test waits for anything.
        QCOMPARE(alice.http.heldCount(), 0);
        QVERIFY(alice.notifications >= before + 2);  // connecting, leaving (and idle)
        wait(std::move(first));
        QCOMPARE(alice.controller->phase(), CallPhase::idle);
        wait(std::move(second));
        // The cancelled join has to finish normally. If the abort came out of it as an exception,
        // wait() would throw here.
        wait(std::move(joining));
        QCOMPARE(alice.controller->phase(), CallPhase::idle);
        QVERIFY(!alice.controller->connection());
        QVERIFY(alice.controller->room() == std::nullopt);
        // After the close every reading is back at its value outside a call: nobody listed, muted,
        // not encrypted and no message. Cancelling a join is the user's own choice, so it is not
        // reported as a failure.
        QVERIFY(alice.controller->people().isEmpty());
        QVERIFY(alice.controller->muted());
        QVERIFY(!alice.controller->encrypted());
        QVERIFY(alice.controller->callMessage() == std::nullopt);
        QVERIFY(world.server.identities().isEmpty());
    }

    // Signing out ends a pending join just as leave() does. The aborted token request must not
    // turn into a message for somebody who is no longer signed in.
    void signOutWhileConnectingDropsTheFailure()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        alice.http.setAnswer({});
        auto joining = alice.controller->join(voiceRoom());
        QCOMPARE(alice.http.heldCount(), 1);
        alice.auth.set(std::nullopt);  // sign-out: the controller leaves, closing aborts the join
        QCOMPARE(alice.http.heldCount(), 0);
        wait(std::move(joining));
        // The test holds no task for the leave that the controller started by itself, so it polls
        // for idle.
        QTRY_COMPARE(alice.controller->phase(), CallPhase::idle);
        QVERIFY(alice.controller->callMessage() == std::nullopt);
        QVERIFY(world.server.identities().isEmpty());
    }

    // A different account during the join counts as a sign-out for the call: the request made for
    // alice is aborted, and neither account ends up in the room.
    void accountSwitchDuringJoinLeavesWithoutMessage()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        alice.http.setAnswer({});
        auto joining = alice.controller->join(voiceRoom());
        alice.auth.set(account(QStringLiteral("mallory")));
        QCOMPARE(alice.http.heldCount(), 0);  // the join's token request was aborted
        wait(std::move(joining));
        QTRY_COMPARE(alice.controller->phase(), CallPhase::idle);
        QVERIFY(alice.controller->callMessage() == std::nullopt);
        QVERIFY(world.server.identities().isEmpty());
    }

    void displayNameChangesReachTheRoom()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        auto& bob = world.add(QStringLiteral("bob"));
        joinNow(alice);
        joinNow(bob);
        // Same person, new display name. Unlike an account switch this must not end the call,
        // which the last check confirms.
        auto renamed = account(QStringLiteral("alice"));
        renamed.displayName = QStringLiteral("Alice B.");
        alice.auth.set(renamed);
        // In Bob's list he comes first and Alice second, hence index 1. value() gives a default
        // entry while the list is still shorter, so polling can start before Alice has appeared.
        QTRY_COMPARE(bob.controller->people().value(1).name, QStringLiteral("Alice B."));
        QCOMPARE(alice.controller->phase(), CallPhase::connected);
    }

    // Uses a connection without a controller in order to see the failure itself. In leaveIsShared
    // the controller keeps the same cancellation to itself and shows no message.
    void closingAbortsTheTokenRequest()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        alice.http.setAnswer({});
        auto connection = world.makeConnection(alice);
        auto connecting = connection->connect(voiceRoom(), account(QStringLiteral("alice")), {}, {});
        QTRY_COMPARE(alice.http.heldCount(), 1);
        QVERIFY(alice.http.held().abort);
        // "Cancel joining" ends the join at once: the token request is aborted, not awaited.
        auto closing = connection->close();
        // Closing twice must be allowed: both tasks are awaited below and both have to finish
        // without an exception.
        auto closingAgain = connection->close();
        QCOMPARE(alice.http.heldCount(), 0);
        QCOMPARE(failureOf(std::move(connecting)), QStringLiteral("The call was cancelled. Sign in and try again."));
        wait(std::move(closing));
        wait(std::move(closingAgain));
        QVERIFY(!alice.room);  // no room was ever created
    }

    // When the room fails to disconnect, the controller refuses further calls for the rest of its
    // life. The test leaves once with a failing room and then tries to join again.
    void uncleanCloseLocksVoiceUntilRestart()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        alice.failDisconnect = true;
        joinNow(alice);
        // The failed disconnect does not come out of leave() as an exception. It shows only as the
        // message, and the phase still returns to idle.
        wait(alice.controller->leave());
        const QString unclean =
            QStringLiteral("The call could not close cleanly. Close and reopen the app before calling again.");
        QCOMPARE(alice.controller->phase(), CallPhase::idle);
        QCOMPARE(alice.controller->callMessage().value_or(QString()), unclean);
        // The fault is removed before the second join, so that join can only be refused because
        // the controller remembers the earlier close.
        alice.failDisconnect = false;
        QSignalSpy spy(alice.controller.get(), &core::Notifier::changed);
        wait(alice.controller->join(voiceRoom()));
        // The refused join announces itself exactly once and, as the count of one request below
        // shows, never reaches the token endpoint. That one request belongs to the first join.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(alice.controller->phase(), CallPhase::idle);
        QCOMPARE(alice.controller->callMessage().value_or(QString()), unclean);
        QCOMPARE(alice.http.sent.size(), 1);
    }

    void storedLevelsAreClamped()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        // Writes raw text under Alice's key before she joins, going past the store's own save().
        // Levels run from 0 to 2: 3.0 becomes 2.0, -1 becomes 0.0 and 0.5 stays. The number 1e999
        // is beyond the range of a double, and it and the text both end up at 1.0.
        wait(alice.preferences->write(voice::ParticipantVolumeStore::keyFor(QStringLiteral("alice")),
                                      QStringLiteral(R"({"inf":1e999,"loud":3.0,"neg":-1,"text":"x","half":0.5})")));
        joinNow(alice);
        const auto& c = *alice.controller;
        QCOMPARE(c.participantVolume(QStringLiteral("inf")), 1.0);
        QCOMPARE(c.participantVolume(QStringLiteral("loud")), 2.0);
        QCOMPARE(c.participantVolume(QStringLiteral("neg")), 0.0);
        QCOMPARE(c.participantVolume(QStringLiteral("text")), 1.0);
        QCOMPARE(c.participantVolume(QStringLiteral("half")), 0.5);
        // Somebody without a stored level is heard at 1.0, which is 100%.
        QCOMPARE(c.participantVolume(QStringLiteral("nobody")), 1.0);
        // The connection got the same levels.
        QCOMPARE(alice.connection()->listeningLevels().value(QStringLiteral("loud")), 2.0);
        // Asking for the key itself tells a dropped entry from one stored as 1.0;
        // participantVolume() gives 1.0 for both.
        QVERIFY(!alice.connection()->listeningLevels().contains(QStringLiteral("text")));

        // Another account clears them; the next join loads that account's own (none).
        wait(alice.controller->leave());
        alice.auth.set(account(QStringLiteral("bob")));
        // The old level is gone as soon as the account changes, without waiting for the new
        // person's next join.
        QCOMPARE(c.participantVolume(QStringLiteral("half")), 1.0);
    }

    // Saved levels are a convenience, so failing to load them must not stop a call. The join still
    // reaches connected, and the problem appears in volumeMessage(), apart from the call's own
    // message.
    void levelsThatCannotLoadFallBackTo100()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        voice::VoiceControllerSetup setup;
        setup.auth = &alice.auth;
        setup.connectionFactory = [&] { return world.makeConnection(alice); };
        // Without co_await or co_return this lambda is a plain function, not a coroutine. It
        // throws at the call itself, before any task exists, so the controller has to cope with a
        // failure at that point too.
        setup.loadListeningLevels = [](QString) -> QCoro::Task<voice::ListeningLevels> {
            throw platform::PreferenceStoreError(QStringLiteral("unreadable"));
        };
        voice::VoiceController controller(std::move(setup));
        wait(controller.join(voiceRoom()));
        QCOMPARE(controller.phase(), CallPhase::connected);
        QCOMPARE(controller.volumeMessage().value_or(QString()),
                 QStringLiteral("Could not load saved listening levels. Using 100% for now."));
        alice.auth.set(account(QStringLiteral("alice"), false));  // unverified: levels and message cleared, call ends
        QVERIFY(controller.volumeMessage() == std::nullopt);
        QTRY_COMPARE(controller.phase(), CallPhase::idle);
    }

    void lostAccessEndsTheCall_data()
    {
        QTest::addColumn<bool>("asError");
        QTest::newRow("removed") << false;
        QTest::newRow("watch failed") << true;
    }

    // Access can be lost in two ways, by a "no" or by an error of the watch itself. Both must end
    // the call with the same sentence, and the error's own text is not shown.
    void lostAccessEndsTheCall()
    {
        QFETCH(bool, asError);
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        joinNow(alice);
        // A repeated "yes" changes nothing. Without this step the test could not tell an end
        // caused by lost access from one caused by any news from the watch.
        alice.access.publish(true);
        QCOMPARE(alice.controller->phase(), CallPhase::connected);
        if (asError)
            alice.access.publishError(std::make_exception_ptr(core::Error(QStringLiteral("denied"))));
        else
            alice.access.publish(false);
        QTRY_COMPARE(alice.controller->phase(), CallPhase::idle);
        QCOMPARE(alice.controller->callMessage().value_or(QString()), QStringLiteral("The call ended. Your room is still saved."));
        QVERIFY(!alice.controller->connection());
        QVERIFY(world.server.identities().isEmpty());
    }

    // Keys go only to the room's current members: none before the list arrives, and a removed
    // member loses them (the others rotate) and is no longer heard, while the call goes on.
    void removedMemberGetsNoKeys()
    {
        VoiceWorld world;
        world.watchMembers = true;
        const QStringList people{QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("carol")};
        for (const auto& uid : people) {
            auto& party = world.add(uid);
            joinNow(party);
            party.room->publishAudioTrack();
        }
        // True when the viewer has a key for the owner and it equals the one the owner uses now.
        // The first half matters because two missing keys would compare as equal. An outdated key
        // counts as not held, and for viewer and owner being the same person it only asks whether
        // they have a key of their own.
        const auto holds = [&](const QString& viewer, const QString& owner) {
            const auto key = world[viewer].room->keyProvider().exportKey(owner);
            return key && key == world[owner].room->keyProvider().exportKey(owner);
        };
        // Lets pending events run before the two negative checks, so that keys sent too early
        // would have had the chance to arrive.
        world.spin();
        QVERIFY(!holds(QStringLiteral("alice"), QStringLiteral("bob")));
        QVERIFY(!holds(QStringLiteral("bob"), QStringLiteral("alice")));

        const auto publishMembers = [&](const QStringList& uids) {
            QList<domain::RoomMember> members;
            for (const auto& uid : uids)
                members << domain::RoomMember{uid, QDateTime::currentDateTimeUtc()};
            world.members.publish(members);
        };
        publishMembers(people);
        // All nine pairs of the three people, each person paired with themselves included.
        for (const auto& viewer : people)
            for (const auto& owner : people)
                QTRY_VERIFY(holds(viewer, owner));

        publishMembers({QStringLiteral("alice"), QStringLiteral("bob")});
        // Carol may still have Alice's old key. What has to change is Alice's own key, after which
        // the two no longer match.
        QTRY_VERIFY(!holds(QStringLiteral("carol"), QStringLiteral("alice")));
        QTRY_VERIFY(holds(QStringLiteral("bob"), QStringLiteral("alice")) && holds(QStringLiteral("alice"), QStringLiteral("bob")));
        QVERIFY(!holds(QStringLiteral("carol"), QStringLiteral("bob")));
        // Subscription is taken away apart from the keys: Alice stops receiving Carol's track,
        // while Bob's stays subscribed and the call goes on encrypted.
        QVERIFY(!world.server.isSubscribed(QStringLiteral("alice"), QStringLiteral("carol")));
        QVERIFY(world.server.isSubscribed(QStringLiteral("alice"), QStringLiteral("bob")));
        QCOMPARE(world[QStringLiteral("alice")].controller->phase(), CallPhase::connected);
        QVERIFY(world[QStringLiteral("alice")].controller->encrypted());
    }

    // An account stream that breaks is treated like a lost sign-in. Nothing here calls leave(), so
    // the idle phase has to come from the controller's own reaction.
    void accountStreamErrorLeaves()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        joinNow(alice);
        alice.auth.fail();
        QTRY_COMPARE(alice.controller->phase(), CallPhase::idle);
    }

    // Walks one connection through its states and checks which sentence setMuted() fails with in
    // each: before connect, during it, with a failing microphone, and at last with success.
    void unmuteNeedsKeysAndAConnectedRoom()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        auto connection = world.makeConnection(alice);
        QVERIFY(connection->muted());
        QVERIFY(connection->people().isEmpty());
        // Before connect nobody has joined: every check fails as cancelled.
        QCOMPARE(failureOf(connection->setMuted(false)), QStringLiteral("The call was cancelled. Sign in and try again."));
        alice.http.setAnswer({});
        auto connecting = connection->connect(voiceRoom(), account(QStringLiteral("alice")), {}, {});
        // While the connection is still connecting the two directions are refused for different
        // reasons: unmuting needs encryption to be ready first, muting only asks for a connected
        // call.
        QCOMPARE(failureOf(connection->setMuted(false)), QStringLiteral("Wait for encrypted voice to be ready."));
        QCOMPARE(failureOf(connection->setMuted(true)), QStringLiteral("Wait for the call to connect."));
        alice.http.release(tokenAnswer(QStringLiteral("alice")));
        wait(std::move(connecting));
        alice.media->failMicrophone = true;
        QCOMPARE(failureOf(connection->setMuted(false)),
                 QStringLiteral("Could not use the microphone. Check its permission in your device\u2019s privacy settings."));
        // The failed attempt leaves the connection usable. Once the microphone works again, the
        // same call can be unmuted without reconnecting.
        alice.media->failMicrophone = false;
        wait(connection->setMuted(false));
        QVERIFY(!connection->muted());
        wait(connection->close());
    }

    void toggleMicrophoneThroughTheController()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        joinNow(alice);
        // Calls start muted, so the first toggle turns the microphone on. The change must show
        // both in muted() and in the local person's entry, which is the first in the list.
        wait(alice.controller->toggleMicrophone());
        QVERIFY(!alice.controller->muted());
        QVERIFY(!alice.controller->people().first().muted);
        alice.media->failMicrophone = true;
        // Through the controller a failing microphone becomes a message and not an exception. The
        // busy flag has to fall back as well, so that the button can be used again.
        wait(alice.controller->toggleMicrophone());
        QCOMPARE(alice.controller->callMessage().value_or(QString()),
                 QStringLiteral("Could not use the microphone. Check its permission in your device\u2019s privacy settings."));
        QVERIFY(!alice.controller->changingMicrophone());
    }

    void fullCallBetweenTwoControllers()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        auto& bob = world.add(QStringLiteral("bob"));
        joinNow(alice);
        alice.room->publishAudioTrack();
        joinNow(bob);
        const QString bobTrack = bob.room->publishAudioTrack();

        // Keys agree: each holds the other's current media key, and audio is subscribed both ways.
        QTRY_VERIFY(alice.room->keyProvider().exportKey(QStringLiteral("bob"))
                        == bob.room->keyProvider().exportKey(QStringLiteral("bob"))
                    && bob.room->keyProvider().exportKey(QStringLiteral("alice"))
                           == alice.room->keyProvider().exportKey(QStringLiteral("alice")));
        QTRY_VERIFY(world.server.isSubscribed(QStringLiteral("alice"), QStringLiteral("bob"))
                    && world.server.isSubscribed(QStringLiteral("bob"), QStringLiteral("alice")));
        // Each side files the code under the other person's identity. The two values must be equal
        // for the two people to be able to compare them.
        QCOMPARE(alice.controller->safetyCodes().value(QStringLiteral("bob")),
                 bob.controller->safetyCodes().value(QStringLiteral("alice")));

        // People: the local person first.
        QTRY_COMPARE(alice.controller->people().size(), 2);
        const auto people = alice.controller->people();
        QCOMPARE(people[0].identity, QStringLiteral("alice"));
        QVERIFY(people[0].isLocal);
        QCOMPARE(people[0].name, QStringLiteral("ALICE"));
        QCOMPARE(people[1].identity, QStringLiteral("bob"));
        QVERIFY(!people[1].isLocal);

        // Microphone and speaking state of others reach the people list as the room reports them.
        QVERIFY(!people[1].muted && !people[1].speaking);
        const int before = alice.notifications;
        // The media gets its speaking state before the server announces it, so whoever handles the
        // announcement already finds Bob speaking there.
        alice.media->speaking.insert(QStringLiteral("bob"));
        world.server.announceSpeakers({QStringLiteral("bob")});
        QTRY_VERIFY(alice.notifications > before);
        QVERIFY(alice.controller->people()[1].speaking);
        bob.room->setTrackMuted(bobTrack, true);
        QTRY_VERIFY(alice.controller->people()[1].muted);
        bob.room->setTrackMuted(bobTrack, false);
        QTRY_VERIFY(!alice.controller->people()[1].muted);

        // The newcomer's audio got its gain; a level change applies and is stored per account.
        QTRY_VERIFY(!alice.media->volumes.isEmpty());
        QCOMPARE(alice.media->volumes.values().first(), 1.0);
        // 7.0 is above the highest level and is cut to 2.0. The checks below follow that value to
        // the controller, to the gain in the media and to the store under Alice's account.
        wait(alice.controller->setParticipantVolume(QStringLiteral("bob"), 7.0));
        QCOMPARE(alice.controller->participantVolume(QStringLiteral("bob")), 2.0);
        QCOMPARE(alice.media->volumes.values().first(), 2.0);
        const auto stored = wait(alice.levels->load(QStringLiteral("alice")));
        QCOMPARE(stored.value(QStringLiteral("bob")), 2.0);

        // Playback 0.5 with level 2.0 is heard at 1.0; only the gain is re-applied.
        const int processing = alice.media->processingApplied;
        wait(alice.controller->updateAudio(alice.controller->audioSettings().copyWith({.outputVolume = 0.5})));
        QCOMPARE(alice.media->volumes.values().first(), 1.0);
        QCOMPARE(alice.media->processingApplied, processing);
        QCOMPARE(wait(alice.audio->load()).outputVolume(), 0.5);

        // Own identity and strangers are refused without a message.
        wait(alice.controller->setParticipantVolume(QStringLiteral("alice"), 0.1));
        // Carol is not in the call, so there is nobody to set a level for. As with one's own
        // identity, the request is dropped quietly.
        wait(alice.controller->setParticipantVolume(QStringLiteral("carol"), 0.1));
        QCOMPARE(alice.controller->participantVolume(QStringLiteral("alice")), 1.0);
        QVERIFY(alice.controller->volumeMessage() == std::nullopt);

        // An activity ping counts once at the other side.
        wait(alice.controller->notifyActivity());
        QTRY_COMPARE(bob.controller->activityRevision(), 1);
        // The sender's own revision does not move; only activity from others counts.
        QCOMPARE(alice.controller->activityRevision(), 0);

        // A sound clip crosses, encrypted, to the other controller's soundEvents.
        QList<domain::SoundClip> heard;
        auto listening = bob.controller->soundEvents().listen([&](const domain::SoundClip& clip) { heard << clip; });
        domain::SoundClip clip{QStringLiteral("Airhorn"), QStringLiteral("wav"), QByteArray(20000, 'a')};
        auto sending = alice.controller->sendSound(clip);
        // The world's clock moves only when the test moves it. The loop advances it by 25 ms up to
        // 20 times, 500 ms in all, lets events run after each step and stops as soon as the clip
        // has been heard.
        for (int i = 0; i < 20 && !heard.size(); ++i) {
            world.clock.advance(std::chrono::milliseconds(25));
            VoiceWorld::spin();
        }
        wait(std::move(sending));
        QTRY_COMPARE(heard.size(), 1);
        // Compares the whole clip, so the name, the format and all 20000 bytes have to arrive
        // unchanged.
        QCOMPARE(heard.first(), clip);

        // Bob leaves: Alice stays connected with herself only.
        wait(bob.controller->leave());
        QTRY_COMPARE(alice.controller->people().size(), 1);
        QCOMPARE(alice.controller->phase(), CallPhase::connected);
        wait(alice.controller->leave());
    }

    // Sends three packets that must be ignored: one with two bytes, one from the server and not a
    // person, and one on another topic. A correct one follows them, and only that one may count.
    void activityPacketsAreFiltered()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        auto& bob = world.add(QStringLiteral("bob"));
        joinNow(alice);
        joinNow(bob);
        wait(bob.room->publishData(QByteArray(2, '\x01'), voice::kActivityTopic));
        world.server.sendFromServer(QByteArray(1, '\x01'), voice::kActivityTopic);
        wait(bob.room->publishData(QByteArray(1, '\x01'), QStringLiteral("tolvane.other.v1")));
        wait(bob.room->publishData(QByteArray(1, '\x01'), voice::kActivityTopic));
        QTRY_COMPARE(alice.controller->activityRevision(), 1);
        // A further round of events gives a late packet the chance to raise the count past 1. The
        // earlier polling stops at the first match and would miss that.
        VoiceWorld::spin();
        QCOMPARE(alice.controller->activityRevision(), 1);
        QCOMPARE(alice.controller->phase(), CallPhase::connected);
    }

    void sendSoundOutsideACallIsRefused()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        domain::SoundClip clip{QStringLiteral("Ding"), QStringLiteral("wav"), QByteArray(10, 'a')};
        // A sound sent outside a call is refused with an exception to the caller, since somebody
        // asked for it. An activity ping in the same state just does nothing.
        QCOMPARE(failureOf(alice.controller->sendSound(clip)), QStringLiteral("Join voice first."));
        wait(alice.controller->notifyActivity());  // nothing without a call
    }

    // Steps through the ways a preference can fail, from harmless to fatal: not applied, applied
    // but not saved, a level rolled back, and at the end a volume that can be neither applied nor
    // restored. The steps build on each other, so their order matters.
    void audioPreferencesRollBack()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        auto& bob = world.add(QStringLiteral("bob"));
        joinNow(alice);
        alice.room->publishAudioTrack();
        joinNow(bob);
        bob.room->publishAudioTrack();
        QTRY_VERIFY(!alice.media->volumes.isEmpty());
        wait(alice.controller->toggleMicrophone());
        QVERIFY(!alice.controller->muted());

        // Processing refused: the previous preferences stay and nothing is stored.
        alice.media->failProcessingTimes = 1;
        const auto before = alice.controller->audioSettings();
        wait(alice.controller->updateAudio(before.copyWith({.echoCancellation = false})));
        const QString notApplied = QStringLiteral("Could not apply those audio settings. Try again after reconnecting.");
        QCOMPARE(alice.controller->audioMessage().value_or(QString()), notApplied);
        QVERIFY(alice.controller->audioSettings() == before);
        QCOMPARE(alice.controller->phase(), CallPhase::connected);

        // Applied but not saved.
        alice.failSaves = true;
        wait(alice.controller->updateAudio(before.copyWith({.autoGain = false})));
        QCOMPARE(alice.controller->audioMessage().value_or(QString()),
                 QStringLiteral("Applied for now, but could not save your preferences. Try again."));
        QVERIFY(!alice.controller->audioSettings().autoGain());
        // The refusal to save does not undo the change: the running microphone keeps the new
        // setting for this call.
        QVERIFY(!alice.media->liveOptions.autoGainControl);

        // A level applied but not saved.
        wait(alice.controller->setParticipantVolume(QStringLiteral("bob"), 0.5));
        QCOMPARE(alice.controller->volumeMessage().value_or(QString()), QStringLiteral("Applied for now, but could not save this listening level."));
        alice.failSaves = false;

        // A level that cannot be applied is rolled back.
        alice.media->failVolume = true;
        wait(alice.controller->setParticipantVolume(QStringLiteral("bob"), 1.5));
        QCOMPARE(alice.controller->volumeMessage().value_or(QString()), QStringLiteral("Could not change their volume. Please try again."));
        // Bob's level was 0.5 from the step before, applied though not saved. The failed 1.5 has
        // to return to that and not to the stored value or to 1.0.
        QCOMPARE(alice.connection()->listeningLevels().value(QStringLiteral("bob")), 0.5);
        QVERIFY(!alice.controller->volumeChangeFor());

        // Neither the new nor the old volume can be applied: the call ends.
        wait(alice.controller->updateAudio(before.copyWith({.outputVolume = 0.3})));
        QTRY_COMPARE(alice.controller->phase(), CallPhase::idle);
        QCOMPARE(alice.controller->callMessage().value_or(QString()), QStringLiteral("The call ended. Your room is still saved."));
    }

    void newcomerGainFailureWarns()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        auto& bob = world.add(QStringLiteral("bob"));
        joinNow(alice);
        // Switched on between the two joins, so the first gain to fail is the one the connection
        // sets by itself for Bob's new track.
        alice.media->failVolume = true;
        joinNow(bob);
        bob.room->publishAudioTrack();
        QTRY_COMPARE(alice.controller->audioMessage().value_or(QString()),
                     QStringLiteral("Could not set the volume for a new caller. Adjust playback volume to try again."));
        // Unlike the failed playback change in audioPreferencesRollBack, this one only warns and
        // the call stays up.
        QCOMPARE(alice.controller->phase(), CallPhase::connected);
    }

    // The newcomer's first gain is held while the user changes what they should hear; when it
    // lands, the gain in force at that moment is applied after it.
    void newcomerGainFollowsChangesMadeWhileItIsApplied_data()
    {
        // The expected gain is the last level times the playback volume, where an empty list means
        // a level of 1.0. In "both" that is 2.0 times 0.25, so 0.5; in "level raised twice" the
        // 1.5 is replaced and 2.0 times 1.0 gives 2.0.
        QTest::addColumn<QList<double>>("levels");  // Bob's listening levels set during the hold
        QTest::addColumn<double>("playback");       // playback volume set during the hold (1.0: none)
        QTest::addColumn<double>("heard");
        QTest::newRow("level lowered") << QList<double>{0.5} << 1.0 << 0.5;
        QTest::newRow("level raised twice") << QList<double>{1.5, 2.0} << 1.0 << 2.0;
        // Ends at the value the held gain had to begin with, so it catches code that takes an
        // in-between level such as 0.3 for the final one.
        QTest::newRow("level changed and back") << QList<double>{0.3, 1.0} << 1.0 << 1.0;
        QTest::newRow("playback volume") << QList<double>{} << 0.4 << 0.4;
        QTest::newRow("both") << QList<double>{2.0} << 0.25 << 0.5;
    }
    void newcomerGainFollowsChangesMadeWhileItIsApplied()
    {
        QFETCH(QList<double>, levels);
        QFETCH(double, playback);
        QFETCH(double, heard);
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        auto& bob = world.add(QStringLiteral("bob"));
        joinNow(alice);
        // Holds back the next gain that is applied. It is set after Alice's join and before Bob's,
        // so Bob's first gain is the one that gets caught.
        alice.volumes.next = 1;
        joinNow(bob);
        const QString track = bob.room->publishAudioTrack();
        QTRY_COMPARE(alice.volumes.waiting(), 1);

        // Each change is awaited to its end while the first gain is still held, so changes made by
        // the user must not queue up behind it.
        for (const double level : levels)
            wait(alice.controller->setParticipantVolume(QStringLiteral("bob"), level));
        if (playback != 1.0)
            wait(alice.controller->updateAudio(alice.controller->audioSettings().copyWith({.outputVolume = playback})));
        // The old gain lands only now, after the newer changes. Without another gain applied after
        // it, Bob would stay at the outdated volume.
        alice.volumes.releaseOne();
        VoiceWorld::spin();
        // The default of -1.0 cannot be a real gain, so a track that never received one fails the
        // comparison in every row.
        QCOMPARE(alice.media->volumes.value(track, -1.0), heard);
        QVERIFY(alice.controller->audioMessage() == std::nullopt);
        wait(alice.controller->leave());
    }

    // Room events that arrive while the key agreement is still starting (its first hello not yet
    // sent) leave the call connecting; it is connected only once the agreement runs.
    void eventsWhileKeysStartLeaveTheCallConnecting()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        auto& bob = world.add(QStringLiteral("bob"));
        joinNow(bob);
        // Holds Alice's first key packet, so her join stops after she has entered the room but
        // before the key agreement runs.
        alice.rooms.keyPackets.next = 1;
        auto joining = alice.controller->join(voiceRoom());
        QTRY_COMPARE(alice.rooms.keyPackets.waiting(), 1);
        auto* connection = alice.connection();
        int events = 0;
        auto counting = alice.room->events().listen([&](const rtc::RoomEvent&) { ++events; });

        // Bob greets the newcomer and publishes his microphone meanwhile.
        bob.room->publishAudioTrack();
        // Waits until at least two events have reached Alice's room, so the checks on the phase
        // run after the events and not before them.
        QTRY_VERIFY(events >= 2);
        VoiceWorld::spin();
        // The connection and the controller are checked separately, since either of them could
        // report connected too early on its own.
        QCOMPARE(connection->phase(), CallPhase::connecting);
        QCOMPARE(alice.controller->phase(), CallPhase::connecting);

        alice.rooms.keyPackets.releaseOne();
        wait(std::move(joining));
        QCOMPARE(alice.controller->phase(), CallPhase::connected);
        QTRY_VERIFY(alice.room->keyProvider().exportKey(QStringLiteral("bob"))
                    == bob.room->keyProvider().exportKey(QStringLiteral("bob")));
        wait(alice.controller->leave());
        wait(bob.controller->leave());
    }

    void soundWhileReconnectingIsDropped()
    {
        VoiceWorld world;
        auto& alice = world.add(QStringLiteral("alice"));
        joinNow(alice);
        QList<domain::SoundClip> heard;
        auto listening = alice.controller->soundEvents().listen([&](const domain::SoundClip& c) { heard << c; });
        const domain::SoundClip clip{QStringLiteral("x"), QStringLiteral("wav"), QByteArray(1, 'a')};
        bool sawReconnecting = false;
        auto* controller = alice.controller.get();
        auto* connection = alice.connection();
        // The sound is put in from inside the change notification, the moment at which the phase
        // is known to be reconnecting. The flag is set before onSound(), so a further notification
        // cannot add a second clip.
        QObject::connect(controller, &core::Notifier::changed, controller, [&] {
            if (controller->phase() == CallPhase::reconnecting && !sawReconnecting) {
                sawReconnecting = true;
                connection->onSound(clip);  // arrives while reconnecting: dropped
            }
        });
        world.server.simulateReconnect(QStringLiteral("alice"));
        // Checked without polling: the reconnecting phase has to be announced while
        // simulateReconnect() is still running.
        QVERIFY(sawReconnecting);
        QTRY_COMPARE(controller->phase(), CallPhase::connected);
        QVERIFY(heard.isEmpty());
        // The same clip through the same call is delivered once connected. That shows the empty
        // list above came from the phase and not from a listener that hears nothing.
        connection->onSound(clip);
        QCOMPARE(heard.size(), 1);
    }
};

// Runs the tests under a QCoreApplication, which gives the polling macros an event loop without
// needing a display. The moc file is included below because the Q_OBJECT class is declared in this
// source file and not in a header.
QTEST_GUILESS_MAIN(VoiceControllerTest)
#include "test_voice_controller.moc"
