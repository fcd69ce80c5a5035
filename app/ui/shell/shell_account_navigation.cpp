/*
 * Holds one signed-in user's stack of pages, with the room library at the bottom, and builds the
 * room and settings pages that go on top. Page factories are handed to the library and run later,
 * looking up the scopes around this widget and, for voice and activities, falling back on the
 * start-up services. The first show begins watching for scope changes, which refresh the friends
 * button, follow the invite inbox and ensure a profile. A pending invite is then joined by a
 * coroutine that checks page, visibility and user again after waiting.
 */
#include "ui/shell/shell_account_navigation.h"

#include "core/core_task.h"
#include "data/data_invite_links.h"
#include "domain/domain_failure.h"
#include "ui/audio_settings/audio_participant_volume.h"
#include "ui/audio_settings/audio_settings_page.h"
#include "ui/chess/chess_launcher.h"
#include "ui/friends/friends_page.h"
#include "ui/kit/page_stack.h"
#include "ui/presence/presence_remove_member.h"
#include "ui/presence/presence_removed_members.h"
#include "ui/presence/presence_room_presence.h"
#include "ui/presence/presence_route_observer.h"
#include "ui/kit/snack.h"
#include "ui/room/room_page.h"
#include "ui/rooms/rooms_library.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/shell_scopes.h"
#include "ui/soundboard/soundboard_button.h"
#include "ui/voice/voice_active_call_card.h"
#include "ui/voice/voice_controls.h"
#include "ui/voice/voice_panel.h"
#include "ui/voice/voice_room_call.h"

#include <QTimer>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

// The activities client of the scope around `area`, else the one start-up handed over.
activities::RoomActivities* activitiesFor(const QWidget* area, const AppServices& services)
{
    auto* activities = ActivityScope::of(area);
    return activities ? activities : services.activities;
}

// Opens the friends page over the library; none (the button hidden) without an activities client.
std::function<QWidget*()> friendsPageFor(activities::RoomActivities* activities)
{
    if (!activities)
        return {};
    // The library may call this long after it was made. The QPointer turns a client destroyed in
    // between into a null page instead of a dangling pointer.
    return [client = QPointer<activities::RoomActivities>(activities)]() -> QWidget* {
        return client ? new FriendsPage(client) : nullptr;
    };
}

}  // namespace

// Scopes are not consulted here, since the widget may not yet sit inside its host; the friends
// factory starts with the start-up client and scopesChanged() replaces it later.
AccountNavigation::AccountNavigation(domain::Account account, AppServices services, QWidget* parent)
    : QWidget(parent), m_account(std::move(account)), m_services(services), m_pages(new PageStack(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
    // Adding the stack's back action to this widget makes its shortcut work for the whole area,
    // not just for the stack.
    addAction(m_pages->backAction());
    // Presence rows pause while a page or sheet covers them.
    activityRouteObserver().observe(m_pages);
    RoomLibraryPages pages;
    pages.room = [this](const domain::SavedRoom& room) { return roomPage(room); };
    pages.presence = [](const QString& roomId) -> QWidget* { return new RoomPresence(roomId); };
    pages.friends = friendsPageFor(m_services.activities);
    pages.settings = [this](domain::AuthGateway* auth) { return settingsPage(auth); };
    auto* library = new RoomLibrary(m_account, m_services.auth, m_services.rooms, std::move(pages));
    // "Return to call" opens the call's room the way a tap on its tile does.
    QPointer<RoomLibrary> guard(library);
    // The card and the library refer to each other, so the card's callback holds the library
    // through a guarded pointer.
    library->setActiveCallCard(new ActiveCallCard([guard](const domain::SavedRoom& room) {
        if (guard)
            guard->openRoom(room);
    }));
    m_pages->push(library);
}

// Scopes are looked up when the page is opened, so it gets the controller in force then. Both
// sources may give null, and the settings page then offers no audio page.
QWidget* AccountNavigation::settingsPage(domain::AuthGateway* auth) const
{
    SettingsPageInputs inputs;
    inputs.auth = auth ? auth : m_services.auth;
    inputs.voice = VoiceScope::of(this);
    if (!inputs.voice)
        inputs.voice = m_services.voice;
    inputs.audioDevices = m_services.audioDevices;
    inputs.links = m_services.links;
    return new SettingsPage(inputs);
}

QWidget* AccountNavigation::roomPage(const domain::SavedRoom& room) const
{
    // Without an invite service the page receives an empty URL.
    const QUrl site = m_services.invites ? m_services.invites->inviteSite() : QUrl();
    auto* page = new RoomPage(room, m_account, m_services.rooms, site);
    page->setRemovalControl([](const QString& roomId, const QString& userId, const QString& name) -> QWidget* {
        return new RemoveRoomMember(roomId, userId, name);
    });
    page->setRemovedMembersButton(new RemovedMembersButton(room.roomId));
    // Without an activities client no friends factory is set at all. With one, the factory still
    // checks that the client is alive when it is called.
    if (auto* activities = activitiesFor(this, m_services)) {
        page->setFriendsPage([client = QPointer<activities::RoomActivities>(activities)](
                                 const domain::SavedRoom& shown) -> QWidget* {
            return client ? new FriendsPage(client, shown) : nullptr;
        });
    }
    voice::VoiceController* voice = VoiceScope::of(this);
    if (!voice)
        voice = m_services.voice;
    // Stays empty without a voice controller. The same hook goes to the room call and the panel,
    // so a person's volume opens the same way from both.
    PersonVolumeHook personVolume;
    if (voice) {
        personVolume = [voice](QWidget* anchor, const domain::VoicePerson& person) {
            core::detach(showParticipantVolume(anchor, voice, person));
        };
        auto* call = new VoiceRoomCall(voice, page);
        call->setVolumeHook(personVolume);
        page->setCall(call);
    }
    auto* panel = new VoicePanel(room);
    VoicePanelHooks hooks;
    hooks.personVolume = personVolume;
    hooks.presence = [](const QString& roomId) -> QWidget* { return new RoomPresence(roomId); };
    hooks.chessLauncher = [](const domain::SavedRoom&) -> QWidget* { return new ChessLauncher; };
    hooks.soundboardButton = [](const domain::SavedRoom&) -> QWidget* { return new SoundboardButton; };
    panel->setHooks(hooks);
    page->setCallPanel(panel);
    auto* controls = new VoiceControls(room);
    AudioDeviceSource* devices = m_services.audioDevices;
    // The controls are added with or without voice; with no controller this factory returns null
    // instead of an audio page.
    controls->setAudioSettingsPage([voice, devices]() -> QWidget* {
        return voice ? new AudioSettingsPage(voice, devices) : nullptr;
    });
    page->setCallControls(controls);
    return page;
}

// A widget can be shown many times, for example after being hidden. m_started keeps later shows
// from connecting again, which would run scopesChanged() several times for one change.
void AccountNavigation::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    if (auto* host = ScopeHost::of(this))
        connect(host, &ScopeHost::changed, this, &AccountNavigation::scopesChanged);
    // Called directly once, because scopes that were set before the connection was made will not
    // announce themselves again.
    scopesChanged();
}

// Safe to run repeatedly: the friends factory is simply replaced, the inbox is reconnected only if
// it is a different one, and the profile is requested once.
void AccountNavigation::scopesChanged()
{
    if (auto* library = qobject_cast<RoomLibrary*>(m_pages->widget(0)))
        library->setFriendsPage(friendsPageFor(activitiesFor(this, m_services)));
    auto* inbox = InviteScope::of(this);
    if (inbox != m_inbox) {
        // Without this, a replaced inbox that still exists would go on scheduling checks for this
        // area.
        disconnect(m_inboxConnection);
        m_inbox = inbox;
        if (inbox)
            m_inboxConnection = connect(inbox, &core::Notifier::changed, this, &AccountNavigation::scheduleInviteCheck);
        // The new inbox may already hold a code from before the connection, for which no change
        // signal would come.
        scheduleInviteCheck();
    }
    if (auto* profiles = ProfileScope::of(this); profiles && !m_profileEnsured) {
        m_profileEnsured = true;
        // Screens show a placeholder profile until one exists, so failures here are not reported.
        core::whenDone(profiles->ensureProfile(m_account), this, [](std::exception_ptr) {});
    }
}

void AccountNavigation::scheduleInviteCheck()
{
    // After the next frame, and only while this area is still on screen.
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            core::detach(openInvite());
    });
}

// Takes one pending code through to an open room or a failure message. Leaving early, before
// consume(), keeps the code in the inbox for a later check.
QCoro::Task<> AccountNavigation::openInvite()
{
    QPointer<AccountNavigation> self(this);
    QPointer<data::InviteInbox> inbox = m_inbox;
    // One join at a time: a check that arrives during a join stops here, and the end of the
    // running join looks for the code again.
    if (!inbox || m_openingInvite)
        co_return;
    const auto code = inbox->pendingCode();
    if (!code)
        co_return;
    auto* auth = m_services.auth;
    const QString uid = m_account.uid;
    const auto current = auth->currentAccount();
    if (!current || current->uid != uid)
        co_return;  // the invite waits for its own user's screen

    // The flag is set and the code consumed before the wait, so a check that runs during the join
    // neither starts a second one nor finds this code still pending.
    m_openingInvite = true;
    inbox->consume(*code);
    std::optional<domain::SavedRoom> joined;
    std::exception_ptr failure;
    try {
        joined = co_await m_services.rooms->joinRoom(*code);
    } catch (...) {
        // Kept for later rather than handled here, because the area must first be known to exist
        // still.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_openingInvite = false;
    // Time has passed since the first checks. The room opens only if the area is visible and the
    // same user is signed in; otherwise the join stands but no page is pushed.
    const bool shown = isVisible();
    const auto now = auth->currentAccount();
    if (joined && shown && now && now->uid == uid)
        m_pages->push(roomPage(*joined));
    if (failure && shown)
        showJoinFailure(*code, domain::userMessage(failure));
    // Picks up a code that came in during the join and was turned away by m_openingInvite.
    if (shown && inbox && inbox->pendingCode())
        scheduleInviteCheck();
}

// The code has already been consumed, so Retry rebuilds an invite link from it and gives that to
// the inbox. The message is persistent so that the offer does not time out, and the inbox is
// guarded because the button may be pressed much later.
void AccountNavigation::showJoinFailure(const QString& code, const QString& message)
{
    QPointer<data::InviteInbox> inbox = m_inbox;
    SnackOptions options;
    options.text = message;
    options.persistent = true;
    options.actionLabel = QStringLiteral("Retry");
    options.action = [inbox, code] {
        if (inbox)
            inbox->retry(data::inviteLink(code, inbox->inviteSite()));
    };
    showSnack(this, options);
}

}  // namespace tolvane::ui
