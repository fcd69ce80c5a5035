// Gallery states of the keyboard shortcuts: the section turned off, recording a key, with keys
// set, after a refused key, on a session without global keys, and the call bar with push to talk.

#include "gallery_call.h"
#include "gallery_registry.h"

#include "core/core_clock.h"
#include "core/core_task.h"
#include "platform/platform_global_shortcuts.h"
#include "ui/audio_settings/audio_card.h"
#include "ui/audio_settings/audio_shortcuts.h"
#include "ui/kit/page.h"
#include "ui/kit/page_stack.h"
#include "ui/shell/shell_scopes.h"
#include "ui/voice/voice_controls.h"
#include "ui/voice/voice_panel.h"
#include "voice/voice_controller.h"
#include "voice/voice_shortcuts.h"

#include <QVBoxLayout>

namespace tolvane::gallery {

namespace {

using namespace tolvane::ui;

// Builds the gallery pictures of the shortcuts section and of the call bar with push to talk.
// build() wires a real voice controller and its shortcuts to a scripted connection and to
// GalleryKeys, which stands in for the desktop's key grabs, and then fills a page with either the
// section or the call widgets. keys() supplies the stored settings, and the small action functions
// afterwards put the section into its recording or refused state. Lifetimes matter here: some
// objects belong to the window, others are deleted when it reports its destruction.
const domain::SavedRoom kRoom{QStringLiteral("Gh7YtU2kLp9QwE4rTz6M"), QStringLiteral("The usual crew"), kGallerySelf,
                              QStringLiteral("ABCDEFGHJKMNPQRS"), QDateTime::currentDateTimeUtc(), false};

// The desktop's keys as the gallery shows them: Ctrl+Alt+T belongs to another program.
class GalleryKeys final : public platform::GlobalShortcuts {
public:
    // The answer supported() gives; build() sets it before VoiceShortcuts is constructed with
    // these keys.
    bool global = true;
    bool supported() const override { return global; }
    // The comparison is on the text form: Ctrl+Alt+T gives heldElsewhere, while F8 or Ctrl+Shift+M
    // gives taken.
    Grab probe(const platform::KeyCombination &combination) override
    {
        return combination.toText() == QStringLiteral("Ctrl+Alt+T") ? Grab::heldElsewhere : Grab::taken;
    }
    // Clearing the key has nothing to probe and gives the same answer as a free combination.
    Grab setToggle(const std::optional<platform::KeyCombination> &c) override { return c ? probe(*c) : Grab::taken; }
    bool setPushToTalk(const std::optional<platform::KeyCombination> &) override { return true; }
};

// Key names are filled in only when the shortcuts are enabled: keys(true, true) gives
// Ctrl+Shift+M, F8 and push to talk, while keys(false) leaves both names empty.
voice::ShortcutSettings keys(bool enabled, bool pushToTalk = false)
{
    voice::ShortcutSettings settings;
    settings.enabled = enabled;
    settings.toggleKey = enabled ? QStringLiteral("Ctrl+Shift+M") : QString();
    settings.pushToTalk = pushToTalk;
    settings.talkKey = enabled ? QStringLiteral("F8") : QString();
    return settings;
}

// Plain pointers that own nothing. The section stays null when build() is asked for the call bar.
struct Built {
    QWidget *window;
    voice::VoiceController *controller;
    AudioShortcuts *section = nullptr;
};

// A window with the shortcuts section alone (`call` false) or a room's call bar in a call.
Built build(const voice::ShortcutSettings &shortcuts, bool global, bool call)
{
    auto *window = new QWidget;
    auto *auth = new GalleryAuth;
    auto *clock = new core::ManualClock;
    auto *systemKeys = new GalleryKeys;
    systemKeys->setParent(window);
    systemKeys->global = global;
    voice::VoiceControllerSetup setup;
    setup.auth = auth;
    voice::AudioSettingsChange change;
    // Only the shortcuts are set in the change, which is then applied to default audio settings.
    change.shortcuts = shortcuts;
    setup.audioSettings = voice::AudioSettings().copyWith(change);
    CallScript script;
    script.people = {{kGallerySelf, QStringLiteral("Ana"), true, false, true},
                     {QStringLiteral("bo"), QStringLiteral("Bo"), false, true, false}};
    // The script is captured by value because the factory outlives this function's locals; each
    // connection is made from that copy.
    setup.connectionFactory = [script]() -> std::unique_ptr<voice::VoiceConnection> {
        return std::make_unique<GalleryConnection>(script);
    };
    // The shortcuts reach into their controller when they go, so they go first: the window deletes
    // its children in the order they were added.
    auto *shortcutsOwner = new QObject(window);
    auto *controller = new voice::VoiceController(std::move(setup), window);
    new voice::VoiceShortcuts(*controller, systemKeys, *clock, shortcutsOwner);
    // These two have no parent, so the window will not delete them itself. Its children, the
    // controller among them, are already gone when destroyed is emitted, so nothing of theirs
    // still needs the account service or the clock.
    QObject::connect(window, &QObject::destroyed, [auth, clock] {
        delete auth;
        delete clock;
    });

    ScopeServices services;
    services.voice = controller;
    services.profiles = new GalleryProfiles(window);
    new ScopeHost(window, services);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *stack = new PageStack(window);
    layout->addWidget(stack);
    auto *page = new Page;
    Built built{window, controller};
    if (call) {
        page->addWidget(new VoicePanel(kRoom));
        page->setBottomBar(new VoiceControls(kRoom));
        // Joining is started but not awaited, so build() can return the window. It comes after the
        // panel and the bar exist.
        core::detach(controller->join(kRoom));
    } else {
        auto *card = new AudioCard;
        built.section = new AudioShortcuts(controller, card);
        card->column()->addWidget(built.section);
        page->addWidget(card);
        built.section->refresh(true);
    }
    stack->push(page);
    return built;
}

// The section without a call; section(false, false) shows it turned off on a desktop that has no
// global keys.
QWidget *section(bool enabled, bool global = true)
{
    return build(keys(enabled), global, false).window;
}

// No key press follows, so the field is left in its recording state.
void recordToggle(QWidget *window)
{
    window->findChild<AudioShortcuts *>()->field(voice::ShortcutSlot::toggle)->startRecording();
}

// Hands the combination straight to the section instead of recording it. The text must stay the
// one GalleryKeys::probe answers with heldElsewhere, or the key would not be refused.
void refuseToggle(QWidget *window)
{
    window->findChild<AudioShortcuts *>()->record(voice::ShortcutSlot::toggle,
                                                  platform::KeyCombination::fromText(QStringLiteral("Ctrl+Alt+T")));
}

constexpr QSize kSection{560, 520};
constexpr QSize kBar{560, 620};

} // namespace

// The recording, set and refused states build the same window and differ only in the action that
// follows.
static const GalleryRegistrar kShortcuts{{
    {"shortcuts/off", kSection, [](const GalleryContext &) { return section(false); }},
    {"shortcuts/recording", kSection, [](const GalleryContext &) { return section(true); }, recordToggle},
    {"shortcuts/set", kSection, [](const GalleryContext &) { return section(true); }},
    {"shortcuts/refused", kSection, [](const GalleryContext &) { return section(true); }, refuseToggle},
    {"shortcuts/no-global-keys", kSection, [](const GalleryContext &) { return section(false, false); }},
    {"shortcuts/call-bar-push-to-talk", kBar,
     [](const GalleryContext &) { return build(keys(true, true), true, true).window; }},
}};

} // namespace tolvane::gallery
