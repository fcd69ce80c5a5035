#pragma once

// A person on the local stack who can call: a verified account signed in with the real services
// (stack_people.h) and a voice controller built as start-up builds it, over a media engine the
// caller chooses, with preferences in a real preference store.

#include "stack_people.h"
#include "test_wait.h"

#include "platform/platform_preference_store.h"
#include "rtc/media/media_engine.h"
#include "voice/voice_livekit_setup.h"

#include <QDir>

#include <memory>

namespace tolvane::test {

struct StackCaller {
    StackPerson person;
    std::unique_ptr<platform::QSettingsPreferenceStore> preferences;
    std::unique_ptr<voice::AudioSettingsStore> audioStore;
    std::unique_ptr<voice::ParticipantVolumeStore> volumeStore;
    std::unique_ptr<voice::VoiceController> voice;  // last: goes before what it uses

    [[nodiscard]] const QString& id() const { return person.account.uid; }

    // Signs a new verified person called `name` in (preferences in `folder`, `audio` saved there
    // first) and builds their controller over `engine`, which must outlive it. Every service sends
    // through `http` (the network when none), which must outlive them.
    void start(StackPeople& people, const StackEnv& env, const QDir& folder, rtc::media::MediaEngine& engine,
               const QString& name, const voice::AudioSettings& audio = {}, core::HttpTransport* http = nullptr)
    {
        people.signIn(person, name.toLower(), name, http);
        preferences = std::make_unique<platform::QSettingsPreferenceStore>(
            folder.filePath(name.toLower() + QStringLiteral(".ini")));
        audioStore = std::make_unique<voice::AudioSettingsStore>(*preferences);
        volumeStore = std::make_unique<voice::ParticipantVolumeStore>(*preferences);
        wait(audioStore->save(audio));

        voice::LiveKitVoiceSetup setup;
        setup.auth = person.auth.get();
        setup.idToken = person.auth->idTokenSource();
        setup.freshIdToken = person.auth->freshIdTokenSource();
        setup.watchAccess = [rooms = person.rooms.get()](domain::SavedRoom room, domain::Account account) {
            return rooms->watchAccess(std::move(room), std::move(account));
        };
        setup.watchMembers = [rooms = person.rooms.get()](QString roomId) {
            return rooms->watchMembers(std::move(roomId));
        };
        setup.tokenEndpoint = env.settings.voiceTokenUrl();
        setup.extraCaFile = env.settings.extraCaFile;
        setup.engine = &engine;
        setup.http = http ? http : &core::NetworkHttpTransport::shared();
        setup.clock = &core::Clock::system();
        setup.audioSettings = wait(audioStore->load());
        setup.audioStore = audioStore.get();
        setup.volumeStore = volumeStore.get();
        voice = voice::makeLiveKitVoiceController(setup);
    }
};

}  // namespace tolvane::test
