#pragma once

// People in a real call: a caller on the local stack (stack_caller.h) and what the call suites
// read of their call beyond the controller (the media keys held in the current call), and the
// speaking and listening pair those suites start from.

#include "stack_caller.h"

#include "voice/voice_connection.h"

#include <QPointer>
#include <QTest>

#include <memory>

namespace tolvane::test {

struct CallParty : StackCaller {
    // The live connection of the current call (none outside a call).
    [[nodiscard]] voice::LiveKitVoiceConnection* connection() const
    {
        return dynamic_cast<voice::LiveKitVoiceConnection*>(voice->connection());
    }
    // The media key this person holds for `identity` in the current call (empty when none).
    [[nodiscard]] QByteArray keyFor(const QString& identity) const
    {
        auto* live = connection();
        if (!live || !live->room())
            return {};
        return live->room()->keyProvider().exportKey(identity).value_or(QByteArray());
    }
    [[nodiscard]] QByteArray ownKey() const { return keyFor(id()); }
};

inline QString phaseName(voice::CallPhase phase)
{
    switch (phase) {
    case voice::CallPhase::idle: return QStringLiteral("idle");
    case voice::CallPhase::connecting: return QStringLiteral("connecting");
    case voice::CallPhase::connected: return QStringLiteral("connected");
    case voice::CallPhase::reconnecting: return QStringLiteral("reconnecting");
    case voice::CallPhase::leaving: return QStringLiteral("leaving");
    }
    return {};
}

// Signs a new verified person in and builds their controller over `engine`. `audio` is the
// person's saved audio preferences, written before start-up reads them back.
inline std::unique_ptr<CallParty> makeCallParty(StackPeople& people, const StackEnv& env, const QDir& folder,
                                                rtc::media::MediaEngine& engine, const QString& name,
                                                const voice::AudioSettings& audio)
{
    auto party = std::make_unique<CallParty>();
    party->start(people, env, folder, engine, name, audio);
    return party;
}

// Saved audio preferences with processing off, for whoever speaks a steady test tone: noise
// suppression would fight it.
inline voice::AudioSettings plainAudio()
{
    return voice::AudioSettings(1.0, 1.0, false, false, false, voice::AudioRoute::automatic);
}

// Alice, who speaks into the PulseAudio fixture's microphone, and Bob, who listens on its speaker,
// each over a media engine of their own. The engines outlive every call: each connection's media
// hooks into one of them.
struct CallPair {
    std::unique_ptr<rtc::media::MediaEngine> aliceEngine;
    std::unique_ptr<rtc::media::MediaEngine> bobEngine;
    std::unique_ptr<CallParty> alice;  // the controllers go before the engines they use
    std::unique_ptr<CallParty> bob;

    // Builds both engines, waits until Qt has listed the fixture's devices (it does so
    // asynchronously), then signs both in with their saved preferences. False when the devices do
    // not show within `timeoutMs`.
    [[nodiscard]] bool start(StackPeople& people, const StackEnv& env, const QDir& folder,
                             const voice::AudioSettings& aliceAudio = plainAudio(),
                             const voice::AudioSettings& bobAudio = {}, int timeoutMs = 30'000)
    {
        aliceEngine = std::make_unique<rtc::media::MediaEngine>();
        bobEngine = std::make_unique<rtc::media::MediaEngine>();
        const bool listed = QTest::qWaitFor(
            [this] { return !aliceEngine->inputDevices().isEmpty() && !bobEngine->outputDevices().isEmpty(); },
            timeoutMs);
        if (!listed)
            return false;
        alice = makeCallParty(people, env, folder, *aliceEngine, QStringLiteral("Alice"), aliceAudio);
        bob = makeCallParty(people, env, folder, *bobEngine, QStringLiteral("Bob"), bobAudio);
        return true;
    }
};

// Leaves and waits until the controller has released the connection (and its media).
inline void leaveFully(StackCaller& party, int timeoutMs = 30'000)
{
    QPointer<voice::VoiceConnection> connection(party.voice->connection());
    wait(party.voice->leave());
    QTRY_VERIFY_WITH_TIMEOUT(!connection, timeoutMs);
}

}  // namespace tolvane::test
