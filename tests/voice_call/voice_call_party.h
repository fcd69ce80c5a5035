#pragma once

// One person in a real call: a verified account signed in on the local stack, and a voice
// controller wired exactly as start-up wires it (token endpoint from the settings, the account's
// ID tokens, the rooms repository's access watch, LiveKit room clients trusting the stack's CA,
// LiveKit media over this person's media engine, preferences in a real preference store).

#include "stack_people.h"
#include "test_wait.h"

#include "platform/platform_preference_store.h"
#include "rtc/livekit/livekit_room_client.h"
#include "rtc/media/media_engine.h"
#include "voice/voice_audio_settings.h"
#include "voice/voice_connection.h"
#include "voice/voice_controller.h"
#include "voice/voice_participant_volume.h"

#include <QDir>

#include <memory>

namespace tolvane::test {

struct CallParty {
    StackPerson person;
    std::unique_ptr<platform::QSettingsPreferenceStore> preferences;
    std::unique_ptr<voice::AudioSettingsStore> audioStore;
    std::unique_ptr<voice::ParticipantVolumeStore> volumeStore;
    std::unique_ptr<voice::VoiceController> voice;  // last: goes before what it uses

    [[nodiscard]] const QString& id() const { return person.account.uid; }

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

// Signs a new verified person in and builds their controller. `audio` is the person's saved audio
// preferences, written to their preference store before start-up reads them back.
inline std::unique_ptr<CallParty> makeCallParty(StackPeople& people, const StackEnv& env, const QDir& folder,
                                                rtc::media::MediaEngine& engine, const QString& name,
                                                const voice::AudioSettings& audio)
{
    auto party = std::make_unique<CallParty>();
    people.signIn(party->person, name.toLower(), name);
    party->preferences = std::make_unique<platform::QSettingsPreferenceStore>(
        folder.filePath(name.toLower() + QStringLiteral(".ini")));
    party->audioStore = std::make_unique<voice::AudioSettingsStore>(*party->preferences);
    party->volumeStore = std::make_unique<voice::ParticipantVolumeStore>(*party->preferences);
    wait(party->audioStore->save(audio));

    auto* auth = party->person.auth.get();
    auto* rooms = party->person.rooms.get();
    voice::VoiceConnectionSetup connection;
    connection.auth = auth;
    connection.tokenEndpoint = env.settings.voiceTokenUrl();
    connection.idToken = auth->idTokenSource();
    connection.watchAccess = [rooms](domain::SavedRoom room, domain::Account account) {
        return rooms->watchAccess(std::move(room), std::move(account));
    };
    const QString extraCa = env.settings.extraCaFile;
    connection.roomFactory = [extraCa] {
        rtc::livekit::FfiClientOptions options;
        options.extraCaFile = extraCa;
        return rtc::livekit::makeLiveKitRoomClient(options);
    };
    connection.mediaFactory = voice::liveKitVoiceMedia(engine);
    connection.http = &core::NetworkHttpTransport::shared();
    connection.clock = &core::Clock::system();

    voice::VoiceControllerSetup setup;
    setup.auth = auth;
    setup.voiceEnabled = true;
    setup.connectionFactory = [connection]() -> std::unique_ptr<voice::VoiceConnection> {
        return std::make_unique<voice::LiveKitVoiceConnection>(connection);
    };
    setup.audioSettings = wait(party->audioStore->load());
    setup.loadListeningLevels = [store = party->volumeStore.get()](QString userId) {
        return store->load(std::move(userId));
    };
    setup.microphoneVolumeEnabled = false;
    setup.saveAudioSettings = [store = party->audioStore.get()](voice::AudioSettings settings) {
        return store->save(settings);
    };
    setup.saveListeningLevels = [store = party->volumeStore.get()](QString userId, voice::ListeningLevels levels) {
        return store->save(std::move(userId), std::move(levels));
    };
    party->voice = std::make_unique<voice::VoiceController>(std::move(setup));
    return party;
}

}  // namespace tolvane::test
