// The key agreement over real LiveKitRoomClients on the stack's livekit-server (wss): keys agree,
// audio is subscribed only once the publisher's key is held, and a departure rotates the keys of
// those who stay.

#include "livekit_call_party.h"

#include "rtc/livekit/livekit_audio.h"

#include <QTest>

#include <map>

using namespace tolvane;
using test::CallParty;

namespace {
constexpr int kAgreeMs = 30'000;
}

class TestLiveKitCall : public QObject {
    Q_OBJECT

private:
    std::optional<test::StackEnv> m_env;
    rtc::livekit::FfiClient* m_ffi = nullptr;

    struct Member {
        std::unique_ptr<CallParty> party;
        std::unique_ptr<rtc::livekit::LiveKitAudioSource> microphone;
    };

    // Joins `identity`: connects, publishes an (encrypted, silent) microphone track, starts the keys.
    Member join(const QString& room, const QString& identity)
    {
        Member member;
        member.party = CallParty::create(*m_ffi, identity);
        member.party->connect(*m_env, room);
        member.microphone = std::make_unique<rtc::livekit::LiveKitAudioSource>(*m_ffi, 48'000, 1);
        test::wait(member.microphone->publish(member.party->client->room(), QStringLiteral("microphone")));
        member.party->start();
        return member;
    }

    static bool linked(const CallParty& a, const CallParty& b)
    {
        return a.holdsKeyOf(b) && b.holdsKeyOf(a) && a.receivesAudioOf(b.identity) && b.receivesAudioOf(a.identity);
    }

    // Every subscription happened while the publisher's key was already held.
    static bool subscribedOnlyWithKeys(const CallParty& party)
    {
        for (const auto& [identity, keyHeld] : party.subscriptions)
            if (!keyHeld)
                return false;
        return !party.subscriptions.isEmpty();
    }

private slots:
    void initTestCase()
    {
        m_env = test::loadStackEnv();
        if (!m_env)
            QSKIP("needs the local service stack (TOLVANE_STACK_ENV)");
        m_ffi = &rtc::livekit::FfiClient::instance({.libraryPath = {}, .extraCaFile = m_env->caFile});
    }

    void portMapsTheRoom()
    {
        const auto room = test::uniqueLiveKitRoom();
        auto alice = join(room, "alice-id");
        auto bob = join(room, "bob-id");
        auto& a = *alice.party;
        auto& b = *bob.party;

        QCOMPARE(a.client->connectionState(), rtc::ConnectionState::Connected);
        QVERIFY(a.client->localParticipant());
        QCOMPARE(a.client->localParticipant()->identity, QStringLiteral("alice-id"));
        QCOMPARE(a.client->localParticipant()->tracks.size(), 1);
        // Bob saw Alice in the room's initial state, her track with its announced encryption.
        const auto aliceSeen = b.client->remoteParticipant("alice-id");
        QVERIFY(aliceSeen);
        QCOMPARE(aliceSeen->sid, a.client->localParticipant()->sid);
        QCOMPARE(aliceSeen->audioTracks().size(), 1);
        QCOMPARE(aliceSeen->audioTracks().first().encryption, std::optional(rtc::EncryptionType::Gcm));

        // A data packet names its sender with the sid the participant list shows.
        QList<rtc::DataPacket> received;
        auto listening = b.client->events().listen([&](const rtc::RoomEvent& event) {
            if (const auto* data = std::get_if<rtc::event::DataReceived>(&event); data && data->packet.topic == "t.v1")
                received << data->packet;
        });
        test::wait(a.client->publishData("\x01", "t.v1", {"bob-id"}));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, kAgreeMs);
        QVERIFY(received.first().sender);
        QCOMPARE(received.first().sender->identity, QStringLiteral("alice-id"));
        QCOMPARE(received.first().sender->sid, a.client->localParticipant()->sid);

        // Unknown tracks are refused; leaving empties the lists and says so on the stream.
        QVERIFY_THROWS_EXCEPTION(rtc::livekit::FfiError, b.client->setSubscribed("alice-id", "TR_nothing", true));
        QList<rtc::ConnectionState> states;
        auto stateListening = a.client->events().listen([&](const rtc::RoomEvent& event) {
            if (const auto* changed = std::get_if<rtc::event::ConnectionStateChanged>(&event))
                states << changed->state;
        });
        a.leave();
        QCOMPARE(states, QList{rtc::ConnectionState::Disconnected});
        QVERIFY(!a.client->localParticipant());
        QVERIFY(a.client->remoteParticipants().isEmpty());
        b.leave();
    }

    void twoParticipantsAgreeOnKeys()
    {
        const auto room = test::uniqueLiveKitRoom();
        auto alice = join(room, "alice-id");
        auto bob = join(room, "bob-id");
        auto& a = *alice.party;
        auto& b = *bob.party;

        QTRY_VERIFY_WITH_TIMEOUT(linked(a, b), kAgreeMs);
        QCOMPARE(a.ownKey().size(), 32);
        QVERIFY(a.ownKey() != b.ownKey());
        QVERIFY(subscribedOnlyWithKeys(a));
        QVERIFY(subscribedOnlyWithKeys(b));
        // Both compute the same safety code for each other.
        QCOMPARE(a.call->safetyCodes().value("bob-id"), b.call->safetyCodes().value("alice-id"));
        QVERIFY(a.failures.isEmpty() && b.failures.isEmpty());
        a.leave();
        b.leave();
    }

    void departureRotatesKeys()
    {
        const auto room = test::uniqueLiveKitRoom();
        auto alice = join(room, "alice-id");
        auto bob = join(room, "bob-id");
        auto carol = join(room, "carol-id");
        auto& a = *alice.party;
        auto& b = *bob.party;
        auto& c = *carol.party;

        QTRY_VERIFY_WITH_TIMEOUT(linked(a, b) && linked(a, c) && linked(b, c), kAgreeMs);
        const QByteArray aliceBefore = a.ownKey();
        const QByteArray bobBefore = b.ownKey();
        const auto aliceGeneration = a.call->generation();

        c.leave();
        // Those who stay replace their keys and hand the new ones to each other only.
        QTRY_VERIFY_WITH_TIMEOUT(a.ownKey() != aliceBefore && b.ownKey() != bobBefore, kAgreeMs);
        QTRY_VERIFY_WITH_TIMEOUT(a.holdsKeyOf(b) && b.holdsKeyOf(a), kAgreeMs);
        QCOMPARE(a.call->generation(), aliceGeneration + 1);
        QVERIFY(!a.call->peerIdentities().contains("carol-id"));
        QVERIFY(linked(a, b));
        QVERIFY(a.failures.isEmpty() && b.failures.isEmpty() && c.failures.isEmpty());
        a.leave();
        b.leave();
    }
};

QTEST_MAIN(TestLiveKitCall)
#include "test_livekit_call.moc"
