#pragma once

// The voice controller as start-up builds it: every call a LiveKitVoiceConnection over the
// process's LiveKit library and media engine, audio preferences and listening levels in their
// stores. The app, the end-to-end suites and the call benchmark all build it here.

#include "voice/voice_audio_settings.h"
#include "voice/voice_connection.h"
#include "voice/voice_controller.h"
#include "voice/voice_participant_volume.h"

#include <memory>

namespace tolvane::rtc::media {
class MediaEngine;
}

namespace tolvane::voice {

struct LiveKitVoiceSetup {
    domain::AuthGateway* auth = nullptr;
    domain::IdTokenSource idToken;
    domain::FreshIdTokenSource freshIdToken;
    AccessWatcher watchAccess;
    MemberWatcher watchMembers;
    QUrl tokenEndpoint;
    // Development builds: the CA of the local stack, trusted by the library's TLS as well.
    QString extraCaFile;
    rtc::media::MediaEngine* engine = nullptr;  // outlives the controller
    core::HttpTransport* http = nullptr;
    core::Clock* clock = nullptr;
    AudioSettings audioSettings;  // as loaded from `audioStore`
    AudioSettingsStore* audioStore = nullptr;
    ParticipantVolumeStore* volumeStore = nullptr;
};

[[nodiscard]] std::unique_ptr<VoiceController> makeLiveKitVoiceController(const LiveKitVoiceSetup& setup);

}  // namespace tolvane::voice
