/*
 * Translates one setup struct into the settings of a voice controller, whose factories build a new
 * connection, room client and media object on demand. The lambdas capture copies, so the setup
 * struct itself may go away after the call. Its pointers are copied as pointers, though, and what
 * they point to must stay alive while the controller uses it.
 */
#include "voice/voice_livekit_setup.h"

#include "rtc/livekit/livekit_room_client.h"
#include "voice/voice_media.h"

namespace tolvane::voice {

std::unique_ptr<VoiceController> makeLiveKitVoiceController(const LiveKitVoiceSetup& setup)
{
    VoiceConnectionSetup connection;
    connection.auth = setup.auth;
    connection.tokenEndpoint = setup.tokenEndpoint;
    connection.idToken = setup.idToken;
    connection.freshIdToken = setup.freshIdToken;
    connection.watchAccess = setup.watchAccess;
    connection.watchMembers = setup.watchMembers;
    connection.roomFactory = [extraCa = setup.extraCaFile] {
        rtc::livekit::FfiClientOptions options;
        options.extraCaFile = extraCa;
        return rtc::livekit::makeLiveKitRoomClient(options);
    };
    // The engine is dereferenced right here, so it must not be null even if no call is ever made.
    connection.mediaFactory = liveKitVoiceMedia(*setup.engine);
    connection.http = setup.http;
    connection.clock = setup.clock;

    VoiceControllerSetup controller;
    controller.auth = setup.auth;
    controller.voiceEnabled = true;
    // Captured by value because the local struct ends with this function, while the controller may
    // call the factory many times.
    controller.connectionFactory = [connection]() -> std::unique_ptr<VoiceConnection> {
        return std::make_unique<LiveKitVoiceConnection>(connection);
    };
    controller.audioSettings = setup.audioSettings;
    controller.microphoneVolumeEnabled = false;
    controller.loadListeningLevels = [store = setup.volumeStore](QString userId) {
        return store->load(std::move(userId));
    };
    controller.saveAudioSettings = [store = setup.audioStore](AudioSettings settings) { return store->save(settings); };
    controller.saveListeningLevels = [store = setup.volumeStore](QString userId, ListeningLevels levels) {
        return store->save(std::move(userId), std::move(levels));
    };
    return std::make_unique<VoiceController>(std::move(controller));
}

}  // namespace tolvane::voice
