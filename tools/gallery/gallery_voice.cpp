// Gallery states of the call screens: the room page's call panel and call bar in each call state
// (idle, connecting, a full call, alone, leaving, elsewhere, voice off, ended with a message, a
// narrow bar), the encryption sheet with and without codes, and the library's call card.

#include "gallery_call.h"
#include "gallery_registry.h"

#include "core/core_stream.h"
#include "core/core_task.h"
#include "domain/domain_gateways.h"
#include "ui/encryption_info/encryption_info.h"
#include "ui/kit/page.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/pending_result.h"
#include "ui/shell/shell_scopes.h"
#include "ui/theme.h"
#include "ui/voice/voice_active_call_card.h"
#include "ui/voice/voice_controls.h"
#include "ui/voice/voice_panel.h"
#include "voice/voice_controller.h"

#include <QLabel>
#include <QVBoxLayout>

#include <map>

namespace tolvane::gallery {

namespace {

using namespace tolvane::ui;

// Declared ahead of the rooms because namespace-scope objects in one file are initialised from top
// to bottom, and room() copies this value while kRoom and kOther are being built.
const QString kSelf = kGallerySelf;

// The fields are filled by position, so a change to the order of SavedRoom's members must be
// mirrored here. The timestamp is taken at program start and differs from run to run.
domain::SavedRoom room(const QString &id, const QString &name)
{
    return {id, name, kSelf, QStringLiteral("ABCDEFGHJKMNPQRS"), QDateTime::currentDateTimeUtc(), false};
}
// The room page is always built for kRoom. kOther only ever serves as the target of a join, which
// is how a call in a different room comes about.
const domain::SavedRoom kRoom = room(QStringLiteral("Gh7YtU2kLp9QwE4rTz6M"), QStringLiteral("The usual crew"));
const domain::SavedRoom kOther = room(QStringLiteral("Qw8ErT5yUi3OpAs1DfG2"), QStringLiteral("Late night chess club"));

QList<domain::VoicePerson> group()
{
    return {{kSelf, QStringLiteral("Ana"), false, true, true},
            {QStringLiteral("bo"), QStringLiteral("Bo"), true, false, false},
            {QStringLiteral("chiara"), QStringLiteral("Chiara"), false, false, false},
            {QStringLiteral("dmitri"), QStringLiteral("Dmitri"), false, false, false}};
}

// Dmitri is in group() but has no entry here, so a call scripted by full() includes one other
// person without a code.
QMap<QString, QString> codes()
{
    return {{QStringLiteral("bo"), QStringLiteral("877B 6692 3172 898A 3503 D6FB 95CD F2FA")},
            {QStringLiteral("chiara"), QStringLiteral("1C4E 09A7 5D33 E812 6F90 B2C5 4A71 3E08")}};
}

// Plain pointers that own nothing. The connection belongs to whoever received the factory's
// unique_ptr, and it stays null when no connection had been made by the time build() read the
// slot.
struct Built {
    QWidget *window;
    voice::VoiceController *controller;
    GalleryConnection *connection = nullptr;
};

// What build() does with the controller once the page stands. Here and Ended start with the same
// join of kRoom; Ended then ends the connection as well.
enum class Join { None, Here, Elsewhere, Leaving, Ended };

// Assembles one complete window: a controller fed by gallery fakes, the services hung on the
// window, a page inside a PageStack, and last the call itself. The script decides how the fake
// connection behaves, while join decides which calls are made on the controller. The caller takes
// ownership of the window.
Built build(Join join, CallScript script = {}, bool voiceEnabled = true, bool libraryCard = false)
{
    auto *window = new QWidget;
    auto *auth = new GalleryAuth;
    Built built{window, nullptr};
    voice::VoiceControllerSetup setup;
    setup.auth = auth;
    setup.voiceEnabled = voiceEnabled;
    // The setup is moved into the controller, so the factory needs a slot that both it and build()
    // can reach. The shared pointer keeps that slot alive for as long as the factory exists, even
    // after build() has returned.
    auto latest = std::make_shared<GalleryConnection *>(nullptr);
    // Captures by value because the controller may call this after build()'s locals are gone. The
    // slot is filled before ownership passes to the caller.
    setup.connectionFactory = [script, latest]() -> std::unique_ptr<voice::VoiceConnection> {
        auto connection = std::make_unique<GalleryConnection>(script);
        *latest = connection.get();
        return connection;
    };
    // Levels exist for two of the three other people; Dmitri again has no entry. The lambda
    // captures nothing, so the coroutine cannot refer to a closure that has gone.
    setup.loadListeningLevels = [](QString) -> QCoro::Task<voice::ListeningLevels> {
        co_return voice::ListeningLevels{{QStringLiteral("bo"), 0.0}, {QStringLiteral("chiara"), 1.25}};
    };
    built.controller = new voice::VoiceController(std::move(setup), window);
    QObject::connect(window, &QObject::destroyed, [auth] { delete auth; });

    // The page's widgets are constructed with just a room or a callback, never the controller, so
    // this bundle on the window is what links the two here.
    ScopeServices services;
    services.voice = built.controller;
    services.profiles = new GalleryProfiles(window);
    new ScopeHost(window, services);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *stack = new PageStack(window);
    layout->addWidget(stack);
    auto *page = new Page;
    if (libraryCard) {
        auto *title = new QLabel(QStringLiteral("Your rooms"));
        theme::styleLabel(title, theme::kHeadingTitle, theme::kText);
        page->addWidget(title);
        page->setBottomBar(new ActiveCallCard([](const domain::SavedRoom &) {}));
    } else {
        page->addWidget(new VoicePanel(kRoom));
        page->setBottomBar(new VoiceControls(kRoom));
    }
    stack->push(page);

    // The calls start only after the page has been pushed. Each task is detached rather than
    // awaited, so build() can return a window whose join or leave is still pending.
    switch (join) {
    case Join::None: break;
    case Join::Here:
    case Join::Ended: core::detach(built.controller->join(kRoom)); break;
    case Join::Elsewhere: core::detach(built.controller->join(kOther)); break;
    case Join::Leaving:
        core::detach(built.controller->join(kRoom));
        core::detach(built.controller->leave());
        break;
    }
    // Read after the switch, since the factory can fill the slot no earlier than a join. With
    // Join::None it is still null, hence the check before end().
    built.connection = *latest;
    if (join == Join::Ended && built.connection)
        built.connection->end();
    return built;
}

// Shared by the connecting and leaving states, so both flags are set. Whatever is still held when
// the picture has been taken is let go by releaseHolds() in the renderer.
CallScript holding()
{
    CallScript script;
    script.holdJoin = true;
    script.holdClose = true;
    return script;
}

CallScript full(bool muted = true)
{
    CallScript script;
    script.people = group();
    script.codes = codes();
    script.muted = muted;
    return script;
}

// Chiara's device offered a second key during the call.
CallScript unconfirmed()
{
    CallScript script = full();
    script.unconfirmed = {QStringLiteral("chiara")};
    return script;
}

CallScript alone()
{
    CallScript script;
    script.people = {{kSelf, QStringLiteral("Ana"), true, false, true}};
    return script;
}

// Runs as a state's afterShow step, once the window is shown and settled. Without an
// EncryptionInfo in the window it does nothing, and the picture simply shows the page as it was.
void openSheet(QWidget *window)
{
    if (auto *button = window->findChild<EncryptionInfo *>())
        button->openSheet();
}

constexpr QSize kPage{720, 1000};
constexpr QSize kNarrow{320, 1000};
constexpr QSize kLibrary{720, 420};

} // namespace

// Each entry wraps build() in a lambda so that no widget is created during static initialisation,
// before the QApplication exists. Listing the names therefore builds nothing. The narrow bar is
// the connected group again at 320 instead of 720 wide, and the connecting library card joins
// kOther, which matters little as that page is not tied to kRoom.
static const GalleryRegistrar kVoice{{
    {"voice/idle", kPage, [](const GalleryContext &) { return build(Join::None).window; }},
    {"voice/connecting", kPage, [](const GalleryContext &) { return build(Join::Here, holding()).window; }},
    {"voice/connected-group", kPage, [](const GalleryContext &) { return build(Join::Here, full(false)).window; }},
    {"voice/connected-alone", kPage, [](const GalleryContext &) { return build(Join::Here, alone()).window; }},
    {"voice/leaving", kPage, [](const GalleryContext &) { return build(Join::Leaving, holding()).window; }},
    {"voice/elsewhere", kPage, [](const GalleryContext &) { return build(Join::Elsewhere, full()).window; }},
    {"voice/disabled", kPage, [](const GalleryContext &) { return build(Join::None, {}, false).window; }},
    {"voice/call-ended", kPage, [](const GalleryContext &) { return build(Join::Ended, full()).window; }},
    {"voice/narrow-bar", kNarrow, [](const GalleryContext &) { return build(Join::Here, full(false)).window; }},
    {"voice/encryption-sheet", kPage, [](const GalleryContext &) { return build(Join::Here, full()).window; },
     openSheet},
    {"voice/encryption-sheet-unconfirmed", kPage,
     [](const GalleryContext &) { return build(Join::Here, unconfirmed()).window; }, openSheet},
    {"voice/encryption-sheet-empty", kPage, [](const GalleryContext &) { return build(Join::Here, alone()).window; },
     openSheet},
    {"voice/library-card-connected", kLibrary,
     [](const GalleryContext &) { return build(Join::Here, full(false), true, true).window; }},
    {"voice/library-card-connecting", kLibrary,
     [](const GalleryContext &) { return build(Join::Elsewhere, holding(), true, true).window; }},
}};

} // namespace tolvane::gallery
