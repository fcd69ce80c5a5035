// The in-memory room behaves like the room service where the call code relies on it.

#include "core/core_errors.h"
#include "rtc/rtc_memory_room.h"

#include "test_wait.h"

#include <QtTest>

using namespace tolvane;
using namespace tolvane::rtc;

namespace {

// The listener that joined() installs writes into events through a raw pointer, so a client lives
// on the heap and must keep its address. Members are destroyed in reverse order, so the
// subscription goes before the list and the room.
struct Client {
    std::unique_ptr<MemoryRoom> room;
    QList<RoomEvent> events;
    core::Subscription subscription;
};

// Listens before connecting, so that events raised during the join are recorded too. Nothing is
// flushed here: each test decides when the server delivers.
std::unique_ptr<Client> joined(MemoryRoomServer& server, const QString& identity)
{
    auto client = std::make_unique<Client>();
    client->room = server.createClient(identity, identity.toUpper());
    // Captures the plain pointer because the unique_ptr itself moves to the caller, while the
    // object it points to stays put.
    client->subscription = client->room->events().listen([raw = client.get()](const RoomEvent& e) { raw->events << e; });
    test::wait(client->room->connect(QStringLiteral("wss://memory"), identity, RoomOptions{}));
    return client;
}

// True for E and types derived from it. A different exception and a normal return both give false,
// so a false result does not tell them apart.
template <typename E>
bool throws(const std::function<void()>& action)
{
    try {
        action();
    } catch (const E&) {
        return true;
    } catch (...) {
    }
    return false;
}

// Copies the packets out of the recorded events in order of arrival. The result is a snapshot, so
// tests call it again after each flush.
QList<DataPacket> packetsOf(const Client& client)
{
    QList<DataPacket> packets;
    for (const auto& event : client.events)
        if (const auto* data = std::get_if<event::DataReceived>(&event))
            packets << data->packet;
    return packets;
}

}  // namespace

class MemoryRoomTest : public QObject {
    Q_OBJECT

private slots:
    // Client a sends one packet addressed to b and one without addressees, and the server sends
    // one to c. That makes two for b, two for c and none for a, since a sender does not get its
    // own broadcast back. The server's packet has no sender.
    void dataGoesToTheAddressedOnlyWithTheSendersSid()
    {
        MemoryRoomServer server;
        auto a = joined(server, "a"), b = joined(server, "b"), c = joined(server, "c");
        server.flush();
        test::wait(a->room->publishData("to b", "t", {"b"}));
        test::wait(a->room->publishData("to all", "t"));
        server.sendFromServer("from server", "t", {"c"});
        QCOMPARE(packetsOf(*b).size(), 0);  // nothing moves until delivered
        server.flush();
        QCOMPARE(packetsOf(*b).size(), 2);
        QCOMPARE(packetsOf(*b)[0].sender->sid, a->room->sid());
        QCOMPARE(packetsOf(*b)[0].payload, QByteArray("to b"));
        QCOMPARE(packetsOf(*c).size(), 2);
        QCOMPARE(packetsOf(*c)[0].payload, QByteArray("to all"));
        QVERIFY(!packetsOf(*c)[1].sender.has_value());
        QVERIFY(packetsOf(*a).isEmpty());
    }

    void rejoinReplacesThePresence()
    {
        MemoryRoomServer server;
        auto a = joined(server, "a"), b = joined(server, "b");
        server.flush();
        // Read before the second join, because the replaced client then loses its local
        // participant.
        const QString oldSid = b->room->sid();
        // With the earlier events gone, positions 0 and 1 below belong to the rejoin alone: the
        // old presence must leave before the new one arrives.
        a->events.clear();
        auto again = joined(server, "b");
        server.flush();
        QVERIFY(again->room->sid() != oldSid);
        QVERIFY(!b->room->localParticipant());
        QCOMPARE(b->room->connectionState(), ConnectionState::Disconnected);
        QCOMPARE(a->room->remoteParticipant("b")->sid, again->room->sid());
        QCOMPARE(a->room->remoteParticipants().size(), 1);
        QVERIFY(std::holds_alternative<event::ParticipantDisconnected>(a->events.value(0)));
        QVERIFY(std::holds_alternative<event::ParticipantConnected>(a->events.value(1)));
    }

    // Holding and dropping are chosen by predicates on the pending delivery, which is how the test
    // reorders or loses single packets.
    void deliveryOrderDelayAndLoss()
    {
        MemoryRoomServer server;
        auto a = joined(server, "a"), b = joined(server, "b");
        server.flush();
        // Only "first" is held back, so the first flush delivers "second" and the flush after
        // releaseHeld() brings "first" behind it. The packet is tested for presence before its
        // payload is read.
        server.hold([](const PendingDelivery& d) { return d.packet() && d.packet()->payload == "first"; });
        test::wait(a->room->publishData("first", "t"));
        test::wait(a->room->publishData("second", "t"));
        server.flush();
        server.releaseHeld();
        server.flush();
        QCOMPARE(packetsOf(*b).size(), 2);
        QCOMPARE(packetsOf(*b)[0].payload, QByteArray("second"));

        server.setDropFilter([](const PendingDelivery& d) { return d.targetIdentity == "b"; });
        test::wait(a->room->publishData("lost", "t"));
        server.setDropFilter({});
        // Deliveries waiting for a presence that leaves are lost with it.
        test::wait(a->room->publishData("late", "t"));
        // Client b leaves while "late" is still queued, so the count below stays at the two
        // packets from before: neither "lost" nor "late" was added.
        test::wait(b->room->disconnect());
        server.flush();
        QCOMPARE(packetsOf(*b).size(), 2);
        QVERIFY(a->room->remoteParticipants().isEmpty());
    }

    // Publishing does not subscribe anyone; a has to ask for the track by the id that
    // publishAudioTrack() returned. A track published without encryption information shows an
    // empty optional, which is distinct from None.
    void manualSubscriptionAndTrackInformation()
    {
        MemoryRoomServer server;
        auto a = joined(server, "a"), b = joined(server, "b");
        const QString plain = b->room->publishAudioTrack(EncryptionType::None);
        const QString unknown = b->room->publishAudioTrack(std::nullopt);
        server.flush();
        const auto tracks = a->room->remoteParticipant("b")->audioTracks();
        QCOMPARE(tracks.size(), 2);
        QCOMPARE(tracks[0].encryption, std::optional<EncryptionType>(EncryptionType::None));
        QVERIFY(!tracks[1].encryption.has_value());
        QVERIFY(!tracks[0].subscribed);
        a->room->setSubscribed("b", plain, true);
        server.flush();
        QVERIFY(a->room->remoteParticipant("b")->audioTracks()[0].subscribed);
        QVERIFY(std::holds_alternative<event::TrackSubscribed>(a->events.last()));
        // One half of the pair is valid in each call: first a known participant with an unknown
        // track, then a real track under an unknown identity. Both must be refused.
        QVERIFY(throws<core::Error>([&] { a->room->setSubscribed("b", "TR_none", true); }));
        QVERIFY(throws<core::Error>([&] { a->room->setSubscribed("nobody", unknown, true); }));
        b->room->setPublishFailure(true);
        // The wait is inside the lambda as well, so the error is caught whether it comes from the
        // call or from the awaited result.
        QVERIFY(throws<core::TransportError>([&] { test::wait(b->room->publishData("x", "t")); }));
    }

    void keyProviderHoldsOneKeyPerIdentity()
    {
        MemoryRoomServer server;
        auto a = joined(server, "a");
        auto& keys = a->room->keyProvider();
        QVERIFY(!keys.exportKey("b"));
        keys.setKey("b", QByteArray(32, 1));
        keys.setKey("b", QByteArray(32, 2));
        // The second setKey() replaced the first, so the 32 bytes of value 2 come back. Before any
        // key was set, the export was empty.
        QCOMPARE(keys.exportKey("b"), std::optional<QByteArray>(QByteArray(32, 2)));
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(MemoryRoomTest)
#include "test_memory_room.moc"
