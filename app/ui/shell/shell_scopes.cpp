/*
 * Keeps five service pointers on a QObject parented to the owner widget and finds them again by
 * walking up the widget tree. Each scope's of() goes through ScopeHost::of and reads one pointer.
 * The nearest host ends the search, so a nested host hides an outer one even for services it holds
 * as null.
 */
#include "ui/shell/shell_scopes.h"

#include "ui/kit/modal_overlay.h"

#include <QWidget>

namespace tolvane::ui {

namespace {
// The lookup matches both this object name and the type, so a host that is renamed can no longer
// be found.
const char* const kHostName = "tolvane-scope-host";
}

ScopeHost::ScopeHost(QWidget* owner, ScopeServices services) : QObject(owner), m_services(services)
{
    setObjectName(QLatin1String(kHostName));
}

void ScopeHost::setServices(const ScopeServices& services)
{
    const bool different = services.profiles != m_services.profiles || services.activities != m_services.activities
        || services.invites != m_services.invites || services.soundboard != m_services.soundboard
        || services.voice != m_services.voice;
    // Stored before the signal, so a slot that reads services() sees the new set.
    m_services = services;
    if (different)
        emit changed();
}

ScopeHost* ScopeHost::of(const QWidget* widget)
{
    for (const QWidget* w = widget; w;) {
        if (auto* host = w->findChild<ScopeHost*>(QLatin1String(kHostName), Qt::FindDirectChildrenOnly))
            return host;
        // Sheets and dialogs sit on the window, above the scopes of the page that opened them.
        const auto* overlay = qobject_cast<const ModalOverlay*>(w);
        // An overlay continues the search from its anchor; without one it climbs through its
        // parent like any other widget.
        w = overlay && overlay->anchor() ? overlay->anchor() : w->parentWidget();
    }
    return nullptr;
}

domain::ProfilesGateway* ProfileScope::of(const QWidget* widget)
{
    auto* host = ScopeHost::of(widget);
    return host ? host->services().profiles : nullptr;
}

activities::RoomActivities* ActivityScope::of(const QWidget* widget)
{
    auto* host = ScopeHost::of(widget);
    return host ? host->services().activities : nullptr;
}

data::InviteInbox* InviteScope::of(const QWidget* widget)
{
    auto* host = ScopeHost::of(widget);
    return host ? host->services().invites : nullptr;
}

soundboard::Soundboard* SoundboardScope::of(const QWidget* widget)
{
    auto* host = ScopeHost::of(widget);
    return host ? host->services().soundboard : nullptr;
}

voice::VoiceController* VoiceScope::of(const QWidget* widget)
{
    auto* host = ScopeHost::of(widget);
    return host ? host->services().voice : nullptr;
}

}  // namespace tolvane::ui
