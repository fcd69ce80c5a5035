// The LiveKit adapter against the stack's real livekit-server, over wss with the stack's CA.

#include "livekit_test_token.h"
#include "stack_env.h"
#include "test_wait.h"

#include "core/core_http.h"
#include "core/core_task.h"
#include "rtc/livekit/livekit_audio.h"
#include "rtc/livekit/livekit_ffi_client.h"
#include "rtc/livekit/livekit_room.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

using namespace tolvane;
using namespace tolvane::rtc::livekit;

namespace {
constexpr int kEventWaitMs = 15'000;
const QString kTopic = QStringLiteral("tolvane.test.v1");

bool hasRemote(const LiveKitRoom& room, const QString& identity)
{
    return room.remoteParticipant(identity).has_value();
}

bool spyHas(const QSignalSpy& spy, const QString& identity)
{
    for (const auto& arguments : spy)
        if (arguments.at(0).toString() == identity)
            return true;
    return false;
}
}  // namespace

class TestRtcLiveKit : public QObject {
    Q_OBJECT

private:
    std::optional<test::StackEnv> m_env;
    FfiClient* m_ffi = nullptr;

    [[nodiscard]] QString token(const QString& room, const QString& identity, const QString& name = {}) const
    {
        return test::mintLiveKitToken(m_env->livekitApiKey, m_env->livekitApiSecret, {room, identity, name});
    }
    [[nodiscard]] static QString uniqueRoom()
    {
        return QStringLiteral("lk-test-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    }
    [[nodiscard]] QString url() const { return m_env->livekitUrl.toString(); }

    // Who the server itself has in `room` (its room API), independent of any client's view.
    [[nodiscard]] QCoro::Task<QStringList> serverParticipants(QString room) const
    {
        core::HttpRequest request;
        request.method = "POST";
        request.url = QUrl(m_env->livekitApiUrl.toString() + "/twirp/livekit.RoomService/ListParticipants");
        const auto admin = test::mintLiveKitToken(m_env->livekitApiKey, m_env->livekitApiSecret,
                                                  {room, "test-admin", {}, false, false, true});
        request.headers = {{"Authorization", "Bearer " + admin.toLatin1()}, {"Content-Type", "application/json"}};
        request.body = QJsonDocument(QJsonObject{{"room", room}}).toJson(QJsonDocument::Compact);
        const auto response = co_await core::NetworkHttpTransport::shared().send(request);
        if (response.status != 200)
            throw std::runtime_error("ListParticipants answered " + std::to_string(response.status));
        QStringList identities;
        for (const auto& participant : QJsonDocument::fromJson(response.body).object().value("participants").toArray())
            identities << participant.toObject().value("identity").toString();
        identities.sort();
        co_return identities;
    }

private slots:
    void initTestCase()
    {
        m_env = test::loadStackEnv();
        if (!m_env)
            QSKIP("needs the local service stack (TOLVANE_STACK_ENV)");
        QVERIFY(m_env->livekitUrl.scheme() == QLatin1String("wss"));
        m_ffi = &FfiClient::instance({.libraryPath = {}, .extraCaFile = m_env->caFile});
    }

    void twoParticipantsSeeEachOtherAndExchangeData()
    {
        const auto roomName = uniqueRoom();
        LiveKitRoom alice(*m_ffi);
        LiveKitRoom bob(*m_ffi);
        QSignalSpy aliceSawJoin(&alice, &LiveKitRoom::participantConnected);

        test::wait(alice.connect(url(), token(roomName, "alice-id", "Alice")));
        QCOMPARE(alice.state(), RoomState::Connected);
        const auto aliceLocal = alice.localParticipant();
        QVERIFY(aliceLocal);
        QCOMPARE(aliceLocal->identity, QStringLiteral("alice-id"));
        QCOMPARE(aliceLocal->name, QStringLiteral("Alice"));
        QVERIFY(!aliceLocal->sid.isEmpty());

        test::wait(bob.connect(url(), token(roomName, "bob-id", "Bob")));
        // Bob finds Alice in the room's initial state, with the sid she got.
        const auto aliceSeenByBob = bob.remoteParticipant("alice-id");
        QVERIFY(aliceSeenByBob);
        QCOMPARE(aliceSeenByBob->sid, aliceLocal->sid);
        QCOMPARE(aliceSeenByBob->name, QStringLiteral("Alice"));
        // Alice hears of Bob through an event.
        QTRY_VERIFY_WITH_TIMEOUT(hasRemote(alice, "bob-id"), kEventWaitMs);
        QCOMPARE(aliceSawJoin.first().at(0).toString(), QStringLiteral("bob-id"));
        QCOMPARE(alice.remoteParticipant("bob-id")->sid, bob.localParticipant()->sid);

        // A packet addressed to someone else never reaches Bob; the one to him arrives intact,
        // with its sender and topic. Reliable packets keep their order, so once the second is
        // in, the first would have been too.
        QSignalSpy bobData(&bob, &LiveKitRoom::dataReceived);
        const QByteArray payload("\x00\x01 binary \xff\xfe", 12);
        test::wait(alice.publishData("not for bob", kTopic, {"carol-id"}));
        test::wait(alice.publishData(payload, kTopic, {"bob-id"}));
        QTRY_COMPARE_WITH_TIMEOUT(bobData.size(), 1, kEventWaitMs);
        QCOMPARE(bobData.at(0).at(0).toString(), QStringLiteral("alice-id"));
        QCOMPARE(bobData.at(0).at(1).toByteArray(), payload);
        QCOMPARE(bobData.at(0).at(2).toString(), kTopic);

        // To everyone, on another topic.
        QSignalSpy aliceData(&alice, &LiveKitRoom::dataReceived);
        test::wait(bob.publishData("\x01", QStringLiteral("tolvane.activity.v1")));
        QTRY_COMPARE_WITH_TIMEOUT(aliceData.size(), 1, kEventWaitMs);
        QCOMPARE(aliceData.at(0).at(0).toString(), QStringLiteral("bob-id"));
        QCOMPARE(aliceData.at(0).at(1).toByteArray(), QByteArray("\x01"));
        QCOMPARE(aliceData.at(0).at(2).toString(), QStringLiteral("tolvane.activity.v1"));
        QCOMPARE(bobData.size(), 1);  // nothing comes back to the sender

        // Leaving: Bob's side is empty at once, Alice hears of it.
        QSignalSpy aliceSawLeave(&alice, &LiveKitRoom::participantDisconnected);
        QSignalSpy bobEnded(&bob, &LiveKitRoom::disconnected);
        test::wait(bob.disconnect());
        QCOMPARE(bob.state(), RoomState::Disconnected);
        QVERIFY(!bob.localParticipant());
        QVERIFY(bob.remoteParticipants().isEmpty());
        QCOMPARE(bobEnded.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!hasRemote(alice, "bob-id"), kEventWaitMs);
        QCOMPARE(aliceSawLeave.size(), 1);
        QCOMPARE(aliceSawLeave.first().at(0).toString(), QStringLiteral("bob-id"));
        test::wait(bob.disconnect());  // a second leave does nothing
        QCOMPARE(bobEnded.size(), 1);
        test::wait(alice.disconnect());
    }

    void frameKeysAreKeptPerIdentity()
    {
        const QByteArray early(32, '\x11');
        const QByteArray later(32, '\x22');
        LiveKitRoom room(*m_ffi);
        room.setKey("alice-id", early);  // before the room exists: kept, installed on connect
        QCOMPARE(room.exportKey("alice-id"), std::optional(early));
        test::wait(room.connect(url(), token(uniqueRoom(), "alice-id")));
        QCOMPARE(room.exportKey("alice-id"), std::optional(early));
        room.setKey("bob-id", later);
        QCOMPARE(room.exportKey("bob-id"), std::optional(later));
        QCOMPARE(room.exportKey("alice-id"), std::optional(early));
        QVERIFY(!room.exportKey("nobody-id"));
        room.setKey("alice-id", later);  // replacing a key
        QCOMPARE(room.exportKey("alice-id"), std::optional(later));
        test::wait(room.disconnect());
    }

    void refusedTokenFailsTheConnect()
    {
        LiveKitRoom room(*m_ffi);
        const auto forged = test::mintLiveKitToken(m_env->livekitApiKey, "not-the-secret", {uniqueRoom(), "mallory-id", {}});
        try {
            test::wait(room.connect(url(), forged));
            QFAIL("a forged token was accepted");
        } catch (const FfiError& error) {
            QVERIFY2(error.detail().contains("401"), qPrintable(error.detail()));
            QVERIFY2(!error.detail().contains(forged.section('.', 2)), "the error quotes the token");
        }
        QCOMPARE(room.state(), RoomState::Disconnected);
        QVERIFY(!room.localParticipant());
    }

    // Destroying a room, connected or still connecting, really leaves the call and leaves no
    // callback behind: the other side sees the participant go, and late events are released.
    void destroyedRoomsLeaveTheCall()
    {
        const auto roomName = uniqueRoom();
        LiveKitRoom erin(*m_ffi);
        test::wait(erin.connect(url(), token(roomName, "erin-id")));
        QSignalSpy erinSawLeave(&erin, &LiveKitRoom::participantDisconnected);

        auto carol = std::make_unique<LiveKitRoom>(*m_ffi);
        test::wait(carol->connect(url(), token(roomName, "carol-id")));
        QTRY_VERIFY_WITH_TIMEOUT(hasRemote(erin, "carol-id"), kEventWaitMs);
        // Packets already on their way to Carol arrive after she is gone.
        test::wait(erin.publishData("late", kTopic, {"carol-id"}));
        carol.reset();
        QTRY_VERIFY_WITH_TIMEOUT(spyHas(erinSawLeave, "carol-id"), kEventWaitMs);
        QCOMPARE(test::wait(serverParticipants(roomName)), QStringList{"erin-id"});

        // Frank is destroyed while his connect is in flight: the library still finishes joining,
        // and the abandoned room is told it may send events and then to leave.
        auto frank = std::make_unique<LiveKitRoom>(*m_ffi);
        auto connecting = frank->connect(url(), token(roomName, "frank-id"));
        frank.reset();
        QVERIFY_THROWS_EXCEPTION(FfiCancelled, test::wait(std::move(connecting)));
        // He may leave before the server ever announces him; the server's own list is the judge.
        QTRY_COMPARE_WITH_TIMEOUT(test::wait(serverParticipants(roomName)), QStringList{"erin-id"}, kEventWaitMs);
        QVERIFY(erin.remoteParticipants().isEmpty());
        test::wait(erin.disconnect());
    }

    // A tone published by Alice with her frame key reaches Bob, who holds that key, decrypted and
    // at its pitch; Carol, subscribed to the same track without the key, gets nothing intelligible.
    void encryptedToneReachesOnlyTheKeyHolder()
    {
        const auto roomName = uniqueRoom();
        const QByteArray aliceKey(32, '\x5a');
        LiveKitRoom alice(*m_ffi), bob(*m_ffi), carol(*m_ffi);
        alice.setKey("alice-id", aliceKey);
        bob.setKey("alice-id", aliceKey);
        carol.setKey("carol-id", QByteArray(32, '\x01'));
        test::wait(alice.connect(url(), token(roomName, "alice-id")));
        test::wait(bob.connect(url(), token(roomName, "bob-id")));
        test::wait(carol.connect(url(), token(roomName, "carol-id")));

        constexpr int kRate = 48'000;
        constexpr double kTone = 440.0;
        LiveKitAudioSource source(*m_ffi, kRate, 1);
        const auto sid = test::wait(source.publish(alice, "microphone"));
        QVERIFY(!sid.isEmpty());
        QCOMPARE(alice.localParticipant()->publications.size(), 1);

        for (auto* listener : {&bob, &carol}) {
            QTRY_VERIFY_WITH_TIMEOUT(listener->remoteParticipant("alice-id")
                                         && !listener->remoteParticipant("alice-id")->publications.isEmpty(),
                                     kEventWaitMs);
            const auto publication = listener->remoteParticipant("alice-id")->publications.first();
            QCOMPARE(publication.sid, sid);
            QCOMPARE(publication.kind, MediaKind::Audio);
            QCOMPARE(publication.encryption, FrameEncryption::Gcm);
            QVERIFY(!publication.subscribed);  // automatic subscription is off
            listener->setSubscribed("alice-id", sid, true);
            QTRY_VERIFY_WITH_TIMEOUT(listener->remoteTrackHandle("alice-id", sid) != 0, kEventWaitMs);
        }

        // Frames arrive on the library's thread: count the audible ones, and those whose energy sits
        // at the tone's frequency (Goertzel at exactly kTone: a pure tone gives a ratio near 1).
        struct Heard {
            std::mutex mutex;
            qint64 audibleSamples = 0;
            qint64 toneSamples = 0;
        };
        const auto listen = [&](LiveKitRoom& room, Heard& heard) {
            return std::make_unique<LiveKitAudioStream>(
                *m_ffi, room.remoteTrackHandle("alice-id", sid), kRate, 1,
                [&heard, kRate, kTone](std::span<const std::int16_t> samples, int, int, int) {
                    std::lock_guard lock(heard.mutex);
                    double energy = 0;
                    const double coefficient = 2 * std::cos(2 * std::numbers::pi * kTone / kRate);
                    double s1 = 0, s2 = 0;
                    for (const auto sample : samples) {
                        energy += double(sample) * sample;
                        const double s0 = sample + coefficient * s1 - s2;
                        s2 = s1;
                        s1 = s0;
                    }
                    if (samples.empty() || std::sqrt(energy / double(samples.size())) < 1000)
                        return;
                    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
                    heard.audibleSamples += qint64(samples.size());
                    if (2 * power / (double(samples.size()) * energy) > 0.5)
                        heard.toneSamples += qint64(samples.size());
                });
        };
        Heard bobHeard, carolHeard;
        auto bobStream = listen(bob, bobHeard);
        auto carolStream = listen(carol, carolHeard);

        // Feed the tone in 10 ms frames, paced by a timer.
        std::int64_t phase = 0;
        QTimer feeder;
        feeder.setInterval(10);
        QObject::connect(&feeder, &QTimer::timeout, &source, [&] {
            std::vector<std::int16_t> frame(kRate / 100);
            for (auto& sample : frame)
                sample = std::int16_t(8000 * std::sin(2 * std::numbers::pi * kTone * double(phase++) / kRate));
            QVERIFY(source.pushFrame(frame));
        });
        feeder.start();
        const auto bobAudible = [&] {
            std::lock_guard lock(bobHeard.mutex);
            return bobHeard.audibleSamples;
        };
        QTRY_VERIFY_WITH_TIMEOUT(bobAudible() >= kRate, 30'000);  // one second of tone
        feeder.stop();
        bobStream.reset();
        carolStream.reset();  // no sink runs after this

        // Most of what Bob heard is the tone (a loaded machine may drop a few frames to concealment).
        const double toneShare = double(bobHeard.toneSamples) / double(bobHeard.audibleSamples);
        QVERIFY2(toneShare > 0.6, qPrintable(QString::number(toneShare)));
        // Without the key nothing intelligible comes out: never the tone, while Bob heard a whole
        // second of it. On a loaded machine the first packets can reach the decoder before the
        // library attaches its decryptor and come out as a few frames of noise, so a short burst
        // of sound is allowed, the tone is not.
        QVERIFY2(carolHeard.toneSamples == 0, qPrintable(QString::number(carolHeard.toneSamples)));
        QVERIFY2(carolHeard.audibleSamples < kRate / 10, qPrintable(QString::number(carolHeard.audibleSamples)));

        test::wait(alice.disconnect());
        test::wait(bob.disconnect());
        test::wait(carol.disconnect());
    }
};

QTEST_MAIN(TestRtcLiveKit)
#include "test_rtc_livekit.moc"
