// Gallery states of the audio screens: the audio settings page with no call, in a call, while a
// change is saved, after a failed save, while connecting (all controls waiting) and with a device
// listing failure; the personal volume sheet at a boosted level, muted, and after the person left.

#include "gallery_call.h"
#include "gallery_registry.h"

#include "core/core_stream.h"
#include "core/core_task.h"
#include "domain/domain_gateways.h"
#include "platform/platform_preference_store.h"
#include "ui/audio_settings/audio_device_source.h"
#include "ui/audio_settings/audio_participant_volume.h"
#include "ui/audio_settings/audio_settings_page.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/pending_result.h"
#include "ui/shell/shell_scopes.h"
#include "voice/voice_controller.h"

#include <QVBoxLayout>

#include <memory>

namespace tolvane::gallery {

namespace {

using namespace tolvane::ui;

// These constants copy kGallerySelf, an inline variable from the shared header. Its definition
// comes earlier in this source, so it is initialised before kSelf and kRoom read it.
const QString kSelf = kGallerySelf;
const QString kFriend = QStringLiteral("bo");
const domain::SavedRoom kRoom{QStringLiteral("Gh7YtU2kLp9QwE4rTz6M"), QStringLiteral("The usual crew"), kSelf,
                              QStringLiteral("ABCDEFGHJKMNPQRS"), QDateTime::currentDateTimeUtc(), false};

// The current ids match the first entry of each list, "usb" and "usb-out", so a listed device can
// be shown as the chosen one. Selecting a device finishes at once and stores nothing, so the
// current ids stay the same.
class GalleryDevices final : public AudioDeviceSource {
public:
    // Must be set before a page asks for devices. Only the input listing checks it, so the outputs
    // are still listed when it is true.
    bool fail = false;
    QCoro::Task<> initialise() override { co_return; }
    QCoro::Task<QList<AudioDevice>> inputDevices() override
    {
        // The co_return below makes this a coroutine, so the exception is kept in the task and
        // reaches the caller when it awaits the list, not at the call itself.
        if (fail)
            throw std::runtime_error("no devices");
        co_return QList<AudioDevice>{{QStringLiteral("usb"), QStringLiteral("USB headset microphone")},
                                     {QStringLiteral("built-in"), QStringLiteral("Built-in microphone array")}};
    }
    QCoro::Task<QList<AudioDevice>> outputDevices() override
    {
        co_return QList<AudioDevice>{{QStringLiteral("usb-out"), QStringLiteral("USB headset")},
                                     {QStringLiteral("speakers"), QStringLiteral("Speakers")}};
    }
    QString currentInputId() const override { return QStringLiteral("usb"); }
    QString currentOutputId() const override { return QStringLiteral("usb-out"); }
    QCoro::Task<> selectInput(QString) override { co_return; }
    QCoro::Task<> selectOutput(QString) override { co_return; }
};

// A call with Ana and, when `friendPresent`, Bo.
CallScript audioCall(bool holdJoin, bool holdAudio, bool muted, bool friendPresent)
{
    CallScript script;
    script.holdJoin = holdJoin;
    script.holdAudio = holdAudio;
    script.muted = muted;
    // The last flag is true only for the gallery's own account. `muted` applies to Ana alone; Bo
    // is unmuted in each script made here.
    script.people = {{kSelf, QStringLiteral("Ana"), muted, false, true}};
    if (friendPresent)
        script.people.append({kFriend, QStringLiteral("Bo"), false, true, false});
    return script;
}

// The co_return after the throw is never reached but has to stay: it makes this a coroutine, so
// the error travels in the task. Without it the exception would leave the call directly.
QCoro::Task<> failingSave(voice::AudioSettings)
{
    throw platform::PreferenceStoreError(QStringLiteral("disk full"));
    co_return;
}

// What differs between the states. The states fill it with designated initialisers, which C++
// accepts only in declaration order, so moving a field can break them. `settings` is both what the
// controller starts with and the base that savingPage and failedSavePage change by one value.
struct Setup {
    std::optional<CallScript> call;  // none: no call
    bool failSave = false;
    bool failDevices = false;
    double friendLevel = 1.25;
    voice::AudioSettings settings = voice::AudioSettings(1.0, 0.8, true, false, true, voice::AudioRoute::automatic);
};

struct Built {
    QWidget *window;
    voice::VoiceController *controller;
};

// Puts the controller, the profiles, the scopes and the page stack under one window. The returned
// pointers own nothing: the controller is a child of the window and must not be used after the
// window is gone.
Built build(const Setup &setup, bool withPage = true)
{
    auto *window = new QWidget;
    auto *auth = new GalleryAuth;
    auto *devices = new GalleryDevices;
    devices->fail = setup.failDevices;
    // Neither object is given a parent, so the window's destroyed signal is what deletes them.
    QObject::connect(window, &QObject::destroyed, [auth, devices] {
        delete auth;
        delete devices;
    });

    voice::VoiceControllerSetup voiceSetup;
    voiceSetup.auth = auth;
    voiceSetup.audioSettings = setup.settings;
    // The factory keeps its own copy of the script, because `setup` is a reference that may no
    // longer exist when a connection is asked for.
    const CallScript script = setup.call.value_or(CallScript{});
    voiceSetup.connectionFactory = [script]() -> std::unique_ptr<voice::VoiceConnection> {
        return std::make_unique<GalleryConnection>(script);
    };
    const double level = setup.friendLevel;
    // The room id is ignored, and only Bo has an entry: the default level gives {"bo": 1.25}.
    voiceSetup.loadListeningLevels = [level](QString) -> QCoro::Task<voice::ListeningLevels> {
        co_return voice::ListeningLevels{{kFriend, level}};
    };
    if (setup.failSave)
        voiceSetup.saveAudioSettings = failingSave;
    auto *controller = new voice::VoiceController(std::move(voiceSetup), window);

    ScopeServices services;
    services.voice = controller;
    services.profiles = new GalleryProfiles(window);
    new ScopeHost(window, services);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *stack = new PageStack(window);
    layout->addWidget(stack);
    // The join is started and not awaited: this function has to return the window, and with
    // holdJoin the connection would not finish connecting.
    if (setup.call)
        core::detach(controller->join(kRoom));
    if (withPage)
        stack->push(new AudioSettingsPage(controller, devices));
    else
        stack->push(new QWidget);
    return {window, controller};
}

QWidget *page(const Setup &setup)
{
    return build(setup).window;
}

// Needs a call, because the hold sits in the connection: holdAudio makes its updateAudio wait, so
// the change is still being applied while the screen is shown.
QWidget *savingPage()
{
    Setup setup;
    setup.call = audioCall(false, true, false, true);
    const Built built = build(setup);
    core::detach(built.controller->updateAudio(setup.settings.copyWith({.noiseReduction = false})));
    return built.window;
}

// Uses no call, so no connection takes part and the error comes from failingSave.
QWidget *failedSavePage()
{
    Setup setup;
    setup.failSave = true;
    const Built built = build(setup);
    core::detach(built.controller->updateAudio(setup.settings.copyWith({.echoCancellation = true})));
    return built.window;
}

// The sheet for Bo over a window in a call; `present` false: Bo left before it was opened.
std::function<QWidget *(const GalleryContext &)> sheetWindow(double level, bool present)
{
    // Both values are captured by copy, since the returned function runs after sheetWindow has
    // ended.
    return [level, present](const GalleryContext &) {
        Setup setup;
        setup.call = audioCall(false, false, true, present);
        setup.friendLevel = level;
        return build(setup, false).window;
    };
}

void openSheet(QWidget *window)
{
    // Works because build makes the controller a child of the window. Bo is passed as a fixed
    // person and not looked up in the call, so the sheet can also open when the script leaves Bo
    // out.
    auto *controller = window->findChild<voice::VoiceController *>();
    openParticipantVolume(window, controller, {kFriend, QStringLiteral("Bo"), false, true, false});
}

constexpr QSize kPage{720, 1560};
constexpr QSize kNarrow{360, 1800};
constexpr QSize kSheet{720, 900};

} // namespace

static const GalleryRegistrar kAudio{{
    {"audio/page-no-call", kPage, [](const GalleryContext &) { return page({}); }},
    {"audio/page-in-call", kPage,
     [](const GalleryContext &) { return page({.call = audioCall(false, false, false, true)}); }},
    {"audio/page-connecting", kPage,
     [](const GalleryContext &) { return page({.call = audioCall(true, false, true, true)}); }},
    {"audio/page-saving", kPage, [](const GalleryContext &) { return savingPage(); }},
    {"audio/page-save-failed", kPage, [](const GalleryContext &) { return failedSavePage(); }},
    {"audio/page-devices-failed", kPage, [](const GalleryContext &) { return page({.failDevices = true}); }},
    {"audio/page-narrow", kNarrow, [](const GalleryContext &) { return page({}); }},
    {"audio/volume-sheet", kSheet, sheetWindow(1.25, true), openSheet},
    {"audio/volume-sheet-muted", kSheet, sheetWindow(0.0, true), openSheet},
    {"audio/volume-sheet-left", kSheet, sheetWindow(1.0, false), openSheet},
}};

} // namespace tolvane::gallery
