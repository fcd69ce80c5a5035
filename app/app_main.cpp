/*
 * Builds the services in dependency order and puts the root screen into the caller's container.
 * startApplication sets the theme and detaches runStartup, which takes in invites, looks for a
 * stored session, shows a waiting screen if there is one, then awaits buildServices and places the
 * root screen. AppRuntime owns the services, and the screens receive plain pointers to them. A
 * failure while building is logged and leads to a root screen with a message and no services. The
 * container may vanish during an await, so it is tested before a screen is placed.
 */
#include "app_main.h"

#include "activities/activities_room_activities.h"
#include "app_call_channel.h"
#include "core/core_diagnostics.h"
#include "core/core_errors.h"
#include "core/core_task.h"
#include "data/data_invite_links.h"
#include "data/data_scheme_registration.h"
#include "desktop/desktop_auth.h"
#include "desktop/desktop_firestore.h"
#include "desktop/desktop_profiles.h"
#include "desktop/desktop_rooms.h"
#include "platform/platform_global_shortcuts.h"
#include "platform/platform_link_opener.h"
#include "platform/platform_preference_store.h"
#include "platform/platform_profile.h"
#include "platform/platform_secure_store.h"
#include "rtc/media/media_engine.h"
#include "voice/voice_audio_settings.h"
#include "voice/voice_controller.h"
#include "voice/voice_livekit_setup.h"
#include "voice/voice_participant_volume.h"
#include "voice/voice_shortcuts.h"
#include "settings.h"
#include "soundboard/soundboard_cue_player.h"
#include "soundboard/soundboard_service.h"
#include "ui/audio_settings/audio_device_source.h"
#include "ui/shell/shell_app.h"
#include "ui/theme.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWidget>

namespace tolvane {

Q_LOGGING_CATEGORY(lcStartup, "tolvane.startup")

namespace {

// Owns every service for the life of the process; nothing is torn down before exit.
class AppRuntime final : public QObject {
public:
    using QObject::QObject;

    // Declared in build order, so they are destroyed in reverse.
    std::unique_ptr<data::InviteInbox> invites;
    // Made by hasStoredSession and reused by buildServices, which makes it itself when that
    // attempt failed.
    std::unique_ptr<platform::SecureStore> secureStore;
    // A plain member, so it exists from the start; auth gets it by reference and the screens by
    // pointer.
    platform::DesktopLinkOpener linkOpener;
    std::unique_ptr<desktop::DesktopAuth> auth;
    std::unique_ptr<desktop::DesktopFirestore> firestore;
    // Declared before voice, whose access and member callbacks reach it through a raw pointer.
    std::unique_ptr<desktop::DesktopRooms> rooms;
    std::unique_ptr<desktop::DesktopProfiles> profiles;
    // Both stores below and the soundboard are built on it, so it must come before them.
    std::unique_ptr<platform::PreferenceStore> preferences;
    std::unique_ptr<voice::AudioSettingsStore> audioSettingsStore;
    std::unique_ptr<voice::ParticipantVolumeStore> volumeStore;
    // Holds defaults until the stored preferences are loaded. buildVoice copies it, so it must be
    // filled by then.
    voice::AudioSettings audioSettings;
    std::unique_ptr<rtc::media::MediaEngine> mediaEngine;
    std::unique_ptr<ui::MediaEngineDeviceSource> audioDevices;
    std::unique_ptr<voice::VoiceController> voice;
    std::unique_ptr<platform::GlobalShortcuts> globalKeys;
    // Declared before shortcuts, whose cue callback plays through a raw pointer to it.
    std::unique_ptr<soundboard::CuePlayer> cues;
    std::unique_ptr<voice::VoiceShortcuts> shortcuts;
    // Also reachable through CallChannel::instance, which does not own it.
    std::unique_ptr<CallChannel> callChannel;
    std::unique_ptr<activities::RoomActivities> activities;
    std::unique_ptr<soundboard::Soundboard> soundboard;
};

// Built outside the start-up coroutine: GCC 12 mishandles capturing lambdas made inside coroutines.
std::unique_ptr<voice::VoiceController> buildVoice(const Settings& settings, AppRuntime& runtime,
                                                   core::HttpTransport& http, core::Clock& clock)
{
    // Needs auth, rooms, the media engine, both audio stores and the audio settings in place.
    // Stores and engine are passed as plain pointers, so one not built yet would arrive as null.
    voice::LiveKitVoiceSetup setup;
    setup.auth = runtime.auth.get();
    setup.idToken = runtime.auth->idTokenSource();
    setup.freshIdToken = runtime.auth->freshIdTokenSource();
    // Captures the rooms pointer itself, not the runtime reference, so the callback depends only
    // on that object staying alive.
    setup.watchAccess = [rooms = runtime.rooms.get()](domain::SavedRoom room, domain::Account account) {
        return rooms->watchAccess(std::move(room), std::move(account));
    };
    setup.watchMembers = [rooms = runtime.rooms.get()](QString roomId) { return rooms->watchMembers(std::move(roomId)); };
    setup.tokenEndpoint = settings.voiceTokenUrl();
    setup.extraCaFile = settings.extraCaFile;
    setup.engine = runtime.mediaEngine.get();
    setup.http = &http;
    setup.clock = &clock;
    setup.audioSettings = runtime.audioSettings;
    setup.audioStore = runtime.audioSettingsStore.get();
    setup.volumeStore = runtime.volumeStore.get();
    return voice::makeLiveKitVoiceController(setup);
}

// The device picker's view of the media engine; listing devices first loads the room client
// library, as a call would.
std::unique_ptr<ui::MediaEngineDeviceSource> buildAudioDevices(const Settings& settings, rtc::media::MediaEngine& engine)
{
    return std::make_unique<ui::MediaEngineDeviceSource>(engine, ui::liveKitLibraryInitialiser(settings.extraCaFile));
}

std::unique_ptr<activities::RoomActivities> buildActivities(const Settings& settings, AppRuntime& runtime,
                                                           core::HttpTransport& http, core::Clock& clock)
{
    // Dereferences auth and voice, so both must be built first; RoomActivities keeps references to
    // them.
    auto activities = std::make_unique<activities::RoomActivities>(*runtime.auth, settings.backendUrl,
                                                                   runtime.auth->idTokenSource(), *runtime.voice, http, clock);
    // Set before the object is handed out, so its first request can already renew a refused token.
    activities->setFreshIdTokenSource(runtime.auth->freshIdTokenSource());
    return activities;
}

std::unique_ptr<soundboard::Soundboard> buildSoundboard(AppRuntime& runtime)
{
    soundboard::SoundboardSetup setup;
    setup.voice = runtime.voice.get();
    setup.preferences = runtime.preferences.get();
    return std::make_unique<soundboard::Soundboard>(std::move(setup));
}

// The call shortcuts over this desktop's global keys, with their confirmation sounds.
void buildShortcuts(AppRuntime& runtime, core::Clock& clock)
{
    // Keys and cues come first because VoiceShortcuts takes a pointer to the one and the cue
    // callback a pointer to the other. As earlier members of AppRuntime they are also destroyed
    // after it.
    runtime.globalKeys = platform::makeGlobalShortcuts();
    runtime.cues = std::make_unique<soundboard::CuePlayer>();
    runtime.shortcuts = std::make_unique<voice::VoiceShortcuts>(*runtime.voice, runtime.globalKeys.get(), clock);
    runtime.shortcuts->setCue([cues = runtime.cues.get()](bool open) { cues->play(open); });
}

std::unique_ptr<CallChannel> buildCallChannel(voice::VoiceController& voice)
{
    // Holds the controller's address, so the channel must not be used after the controller is
    // gone; AppRuntime destroys the channel first.
    return std::make_unique<CallChannel>([controller = &voice] { return controller->leave(); });
}

std::unique_ptr<platform::SecureStore> secureStoreFor(const Settings& settings)
{
    // The application name is "Tolvane" except under a development profile, which keeps apart.
    const QString name = platform::applicationNameFor(platform::currentProfile());
    // Credentials go to the system keychain unless the settings ask for a file, which then lies in
    // the application data folder.
    if (!settings.fileSecureStore)
        return platform::makeSecureStore(platform::SecureStoreKind::Keychain, name);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return platform::makeSecureStore(platform::SecureStoreKind::File, name,
                                     folder + QStringLiteral("/credentials.json"));
}

// What the root screen is given: the services when building succeeded, otherwise empty services
// and the sentence to show.
struct Built {
    ui::AppServices services;
    QString message;
};

// Steps 4 onwards: any failure here starts the root screen without services.
QCoro::Task<ui::AppServices> buildServices(AppRuntime* runtime, Settings settings)
{
    // Done before the transport is used below, so restoring the session already runs with the
    // extra authority in place. An unreadable file stops the build.
    if (!trustExtraCa(settings.extraCaFile))
        throw core::FormatError(QStringLiteral("cannot read the extra CA file %1").arg(settings.extraCaFile));

    auto& http = core::NetworkHttpTransport::shared();
    auto& clock = core::Clock::system();

    // The account service restores the stored session; it never fails.
    if (!runtime->secureStore)
        runtime->secureStore = secureStoreFor(settings);
    runtime->auth = std::make_unique<desktop::DesktopAuth>(settings, http, clock, *runtime->secureStore,
                                                           runtime->linkOpener);
    // Awaited here, so the services that follow are built once the stored session has been dealt
    // with.
    co_await runtime->auth->restore();

    runtime->firestore = std::make_unique<desktop::DesktopFirestore>(*runtime->auth, runtime->auth->idTokenSource(),
                                                                     settings, http, clock);
    runtime->firestore->setFreshIdTokenSource(runtime->auth->freshIdTokenSource());
    runtime->rooms = std::make_unique<desktop::DesktopRooms>(
        *runtime->firestore, runtime->auth->idTokenSource(),
        settings.backendEndpoint(QStringLiteral("/api/rooms/delete")), http);
    runtime->rooms->setFreshIdTokenSource(runtime->auth->freshIdTokenSource());
    runtime->profiles = std::make_unique<desktop::DesktopProfiles>(*runtime->firestore);

    // Unreadable audio preferences fall back to the defaults.
    runtime->preferences =
        std::make_unique<platform::QSettingsPreferenceStore>(
            QStringLiteral("Tolvane"), platform::applicationNameFor(platform::currentProfile()));
    runtime->audioSettingsStore = std::make_unique<voice::AudioSettingsStore>(*runtime->preferences);
    runtime->volumeStore = std::make_unique<voice::ParticipantVolumeStore>(*runtime->preferences);
    try {
        runtime->audioSettings = co_await runtime->audioSettingsStore->load();
    } catch (...) {
        qCWarning(lcStartup) << "audio preferences:" << core::describe(std::current_exception());
        runtime->audioSettings = voice::AudioSettings();
    }

    runtime->mediaEngine = std::make_unique<rtc::media::MediaEngine>();
    runtime->audioDevices = buildAudioDevices(settings, *runtime->mediaEngine);
    // Must come before the shortcuts, call channel, activities and soundboard, which all take the
    // controller.
    runtime->voice = buildVoice(settings, *runtime, http, clock);
    buildShortcuts(*runtime, clock);
    runtime->callChannel = buildCallChannel(*runtime->voice);
    // Registered only once the controller exists, so whoever finds the channel can end a call with
    // it.
    CallChannel::setInstance(runtime->callChannel.get());
    runtime->activities = buildActivities(settings, *runtime, http, clock);
    // An unreadable library does not stop start-up: the soundboard keeps the sentence.
    runtime->soundboard = buildSoundboard(*runtime);
    co_await runtime->soundboard->load();

    // Filled in after the steps above have succeeded, so the screens get the whole set or nothing.
    // Ownership stays with AppRuntime.
    ui::AppServices services;
    services.auth = runtime->auth.get();
    services.rooms = runtime->rooms.get();
    services.profiles = runtime->profiles.get();
    services.voice = runtime->voice.get();
    services.invites = runtime->invites.get();
    services.audioDevices = runtime->audioDevices.get();
    services.activities = runtime->activities.get();
    services.soundboard = runtime->soundboard.get();
    services.links = &runtime->linkOpener;
    co_return services;
}

// Whether a session is stored, so that restoring it will wait on the identity service. Any
// failure says no; restoring meets the same failure and handles it.
QCoro::Task<bool> hasStoredSession(AppRuntime* runtime, Settings settings)
{
    try {
        runtime->secureStore = secureStoreFor(settings);
        const std::optional<QString> stored = co_await runtime->secureStore->read(desktop::kRefreshTokenKey);
        // An empty token counts as no session, so no waiting screen is shown for it.
        co_return stored && !stored->isEmpty();
    } catch (...) {
        // Drops a store whose read failed, so buildServices starts with a new one.
        runtime->secureStore.reset();
        co_return false;
    }
}

QWidget* place(QWidget* container, QWidget* screen)
{
    // A QWidget has only one layout, so it is created on the first call and reused: the root
    // screen goes where the waiting screen was.
    auto* layout = container->layout() ? container->layout() : new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screen);
    return screen;
}

// Parameters are taken by value because the coroutine outlives the call that starts it. The
// container is a QPointer, which turns null if the window is destroyed during an await; start-up
// then ends without placing a root screen.
QCoro::Task<> runStartup(QPointer<QWidget> container, AppLaunch launch, Settings settings)
{
    // A child of the application object, not owned by this coroutine, so the services remain when
    // start-up returns.
    auto* runtime = new AppRuntime(QCoreApplication::instance());

    // Invite intake first; its failures never stop start-up.
    runtime->invites = std::make_unique<data::InviteInbox>(settings.inviteSiteUrl);
    try {
        // Null when no scheme is to be registered. The object lives until the end of this block,
        // so the raw pointer stays valid while start is awaited.
        auto registration = launch.registerUrlScheme ? data::platformSchemeRegistration() : nullptr;
        co_await runtime->invites->start(launch.links, registration.get());
    } catch (...) {
        qCWarning(lcStartup) << "invite intake:" << core::describe(std::current_exception());
    }

    // Signed in, the window shows the waiting state at once instead of after the restore; signed
    // out, the root screen follows within moments and is shown first.
    QPointer<QWidget> waiting;
    const bool sessionStored = co_await hasStoredSession(runtime, settings);
    if (sessionStored && container) {
        waiting = place(container, new ui::StartingScreen(container));
        if (launch.rootPlaced)
            launch.rootPlaced();
    }

    Built built;
    try {
        built.services = co_await buildServices(runtime, settings);
    } catch (...) {
        qCCritical(lcStartup).noquote() << "Start-up failed:" << core::describe(std::current_exception()) << '\n'
                                        << core::stackTrace();
        // Services built before the failure stay in the runtime, but the root screen gets none of
        // them, only the message.
        built = Built{{}, ui::kNotConfiguredMessage};
    }

    if (!container)
        co_return;
    // Read before the delete, which turns the QPointer null. It decides when rootPlaced is called:
    // with the waiting screen if there was one, otherwise after the root screen.
    const bool shown = !waiting.isNull();
    // Removed first, so the two screens do not share the layout. Deleting null does nothing when
    // no waiting screen was shown.
    delete waiting;
    place(container, new ui::VoiceRoomsApp(built.services, built.message, container));
    if (!shown && launch.rootPlaced)
        launch.rootPlaced();
}

}  // namespace

void startApplication(QWidget* container, AppLaunch launch, const Settings& settings)
{
    // Runs before start-up makes its first widget. The cast gives null when the application is not
    // a QApplication, and the theme is then skipped.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        ui::theme::applyTheme(*app);
    // Does not wait for start-up to finish. `settings` is copied into the coroutine, which the
    // overload below depends on, as it passes a temporary.
    core::detach(runStartup(container, std::move(launch), settings));
}

void startApplication(QWidget* container, AppLaunch launch)
{
    startApplication(container, std::move(launch), Settings::build());
}

}  // namespace tolvane
