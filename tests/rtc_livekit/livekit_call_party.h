/*
 * Gives the LiveKit tests a participant they can drive step by step: create() wires it, connect()
 * enters a room with a freshly minted token, start() begins the key agreement and leave() ends
 * both. Room events pass through route(), which hands key packets to the agreement, logs audio
 * subscriptions and queues a resync when the room changes. The key checks read the same key
 * provider the agreement was given. Callbacks keep raw pointers to the party, so it must stay
 * where create() allocated it.
 */
#pragma once

// One participant of a real call on the stack's livekit-server: a LiveKitRoomClient with the key
// agreement wired to its events the way the voice connection wires them.

#include "livekit_test_token.h"
#include "stack_env.h"
#include "test_wait.h"

#include "core/core_stream.h"
#include "rtc/livekit/livekit_room_client.h"
#include "voice/voice_encrypted_call.h"

#include <QRandomGenerator>
#include <QStringList>

#include <memory>

namespace tolvane::test {

// The room id bound into every key and safety code (the same for everyone in the call).
inline const QString kCallRoomId = QStringLiteral("Lk7Qk2ZpXa9LbC3dEf4G");

// 64 random bits in hexadecimal keep tests that share a server out of each other's rooms. There is
// no zero padding: 255 would give "lk-call-ff".
inline QString uniqueLiveKitRoom()
{
    return QStringLiteral("lk-call-%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
}

struct CallParty {
    QString identity;
    // Declared before the call and the subscription, so it is destroyed after them; both are built
    // on this client.
    std::unique_ptr<rtc::livekit::LiveKitRoomClient> client;
    std::unique_ptr<voice::EncryptedCall> call;
    core::Subscription events;
    QStringList failures;
    // Identities whose audio got subscribed, and whether their key was held at that moment.
    QList<std::pair<QString, bool>> subscriptions;

    [[nodiscard]] std::optional<QByteArray> keyFor(const QString& other) const
    {
        return client->keyProvider().exportKey(other);
    }
    [[nodiscard]] QByteArray ownKey() const { return keyFor(identity).value_or(QByteArray()); }
    [[nodiscard]] bool holdsKeyOf(const CallParty& other) const
    {
        const auto key = keyFor(other.identity);
        // The empty check matters because ownKey() returns an empty array when there is no key,
        // and two empty values would otherwise count as a match.
        return key && !key->isEmpty() && *key == other.ownKey();
    }
    // Needs at least one audio track and every one of them subscribed: with two tracks and one
    // subscribed, the answer is still false.
    [[nodiscard]] bool receivesAudioOf(const QString& other) const
    {
        const auto remote = client->remoteParticipant(other);
        if (!remote || remote->audioTracks().isEmpty())
            return false;
        for (const auto& track : remote->audioTracks())
            if (!track.subscribed)
                return false;
        return true;
    }

    // Room client and key agreement, wired before the room connects so no event is missed.
    static std::unique_ptr<CallParty> create(rtc::livekit::FfiClient& ffi, const QString& identity)
    {
        auto party = std::make_unique<CallParty>();
        party->identity = identity;
        party->client = std::make_unique<rtc::livekit::LiveKitRoomClient>(ffi);
        CallParty* raw = party.get();
        party->call = std::make_unique<voice::EncryptedCall>(
            voice::PeerCrypto::create(kCallRoomId), party->client->keyProvider(), [] {},
            [raw](const QString& sentence) {
                raw->failures << sentence;
                raw->call->dispose();
            },
            *party->client);
        party->events = party->client->events().listen([raw](const rtc::RoomEvent& event) { raw->route(event); });
        return party;
    }

    void connect(const StackEnv& env, const QString& room)
    {
        const auto token = mintLiveKitToken(env.livekitApiKey, env.livekitApiSecret, {room, identity, identity});
        wait(client->connect(env.livekitUrl.toString(), token, rtc::RoomOptions{}));
    }

    void start() { wait(call->start()); }

    void leave()
    {
        call->dispose();
        wait(client->disconnect());
    }

private:
    // The greeting waits until the participants are synced, and is sent only after a reconnect.
    static QCoro::Task<> syncThenGreet(voice::EncryptedCall* call, bool reconnected)
    {
        co_await call->syncParticipants();
        if (reconnected)
            co_await call->hello();
    }

    void route(const rtc::RoomEvent& event)
    {
        if (const auto* data = std::get_if<rtc::event::DataReceived>(&event)) {
            if (data->packet.topic == voice::kKeysTopic)
                call->receive(data->packet);
            return;
        }
        if (const auto* subscribed = std::get_if<rtc::event::TrackSubscribed>(&event)) {
            // The key is looked up right here, since a later check would also count a key that
            // arrived after the subscription.
            subscriptions.append({subscribed->identity, keyFor(subscribed->identity).has_value()});
            return;
        }
        const bool reconnected = std::holds_alternative<rtc::event::Reconnected>(event);
        if (reconnected || std::holds_alternative<rtc::event::ParticipantConnected>(event)
            || std::holds_alternative<rtc::event::ParticipantDisconnected>(event)
            || std::holds_alternative<rtc::event::TrackPublished>(event)) {
            auto* keys = call.get();
            // Hands over a callable instead of a started task, so the sync begins when the queue
            // calls it. The captures are copies and do not depend on the event.
            keys->enqueue([keys, reconnected] { return syncThenGreet(keys, reconnected); });
        }
    }
};

}  // namespace tolvane::test
