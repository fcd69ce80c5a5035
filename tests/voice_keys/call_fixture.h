#pragma once

// Participants of one in-memory call, each with its own room client and key agreement, wired
// to room events the way the voice connection wires them. Time is a ManualClock; deliveries
// wait in the server until `settle` (or the test) delivers them.

#include "core/core_clock.h"
#include "core/core_stream.h"
#include "rtc/rtc_memory_room.h"
#include "voice/voice_encrypted_call.h"

#include "test_wait.h"

#include <QStringList>

#include <functional>
#include <map>
#include <memory>

namespace tolvane::test {

inline const QString kRoomId = QStringLiteral("Rm7Qk2ZpXa9LbC3dEf4G");

struct CallParty {
    QString identity;
    std::unique_ptr<rtc::MemoryRoom> room;
    std::unique_ptr<voice::EncryptedCall> call;
    core::Subscription events;
    QStringList failures;
    std::function<void(const rtc::DataPacket&)> onOtherData;  // topics other than the keys topic

    [[nodiscard]] QString sid() const { return room->sid(); }
    [[nodiscard]] std::optional<QByteArray> keyFor(const QString& other) const
    {
        return room->keyProvider().exportKey(other);
    }
    [[nodiscard]] QByteArray ownKey() const { return keyFor(identity).value_or(QByteArray()); }
};

class CallFixture {
public:
    CallFixture() = default;

    // Connects a participant's room (and publishes one encrypted audio track) without starting
    // its key agreement.
    CallParty& connect(const QString& identity, std::optional<rtc::EncryptionType> audio = rtc::EncryptionType::Gcm)
    {
        auto party = std::make_unique<CallParty>();
        party->identity = identity;
        party->room = server.createClient(identity, identity);
        wait(party->room->connect(QStringLiteral("wss://memory"), identity, rtc::RoomOptions{}));
        party->room->publishAudioTrack(audio);
        CallParty* raw = party.get();
        party->call = std::make_unique<voice::EncryptedCall>(
            voice::PeerCrypto::create(kRoomId), party->room->keyProvider(), [] {},
            [raw](const QString& sentence) {
                raw->failures << sentence;
                raw->call->dispose();  // the connection closes the call
            },
            *party->room, clock);
        party->events = party->room->events().listen([raw](const rtc::RoomEvent& event) { route(*raw, event); });
        auto& slot = parties[identity];
        if (slot)
            retired.push_back(std::move(slot));  // a rejoin: the old client stays for inspection
        slot = std::move(party);
        return *raw;
    }

    void start(CallParty& party) { wait(party.call->start()); }

    CallParty& join(const QString& identity)
    {
        auto& party = connect(identity);
        start(party);
        return party;
    }

    void leave(const QString& identity)
    {
        auto& party = *parties.at(identity);
        party.call->dispose();
        wait(party.room->disconnect());
    }

    void settle() { server.flush(); }

    // Advances virtual time in steps, delivering what each step causes.
    void advance(core::Millis by, core::Millis step = core::Millis(500))
    {
        for (core::Millis done{0}; done < by; done += step) {
            clock.advance(std::min(step, by - done));
            settle();
        }
    }

    CallParty& operator[](const QString& identity) { return *parties.at(identity); }

    // Both hold each other's current media key and receive each other's audio.
    [[nodiscard]] bool linked(const QString& a, const QString& b)
    {
        auto& pa = (*this)[a];
        auto& pb = (*this)[b];
        return pa.keyFor(b) == pb.ownKey() && pb.keyFor(a) == pa.ownKey() && server.isSubscribed(a, b)
               && server.isSubscribed(b, a);
    }

    core::ManualClock clock;
    rtc::MemoryRoomServer server;
    std::map<QString, std::unique_ptr<CallParty>> parties;
    std::vector<std::unique_ptr<CallParty>> retired;

private:
    static QCoro::Task<> syncThenGreet(voice::EncryptedCall* call, bool reconnected)
    {
        co_await call->syncParticipants();
        if (reconnected)
            co_await call->hello();
    }

    static void route(CallParty& party, const rtc::RoomEvent& event)
    {
        if (const auto* data = std::get_if<rtc::event::DataReceived>(&event)) {
            if (data->packet.topic == voice::kKeysTopic)
                party.call->receive(data->packet);
            else if (party.onOtherData)
                party.onOtherData(data->packet);
            return;
        }
        const bool reconnected = std::holds_alternative<rtc::event::Reconnected>(event);
        if (reconnected || std::holds_alternative<rtc::event::ParticipantConnected>(event)
            || std::holds_alternative<rtc::event::ParticipantDisconnected>(event)
            || std::holds_alternative<rtc::event::TrackPublished>(event)) {
            auto* call = party.call.get();
            call->enqueue([call, reconnected] { return syncThenGreet(call, reconnected); });
        }
    }
};

}  // namespace tolvane::test
