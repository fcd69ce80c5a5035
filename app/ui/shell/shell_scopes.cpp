#include "ui/shell/shell_scopes.h"

#include <QWidget>

namespace tolvane::ui {

namespace {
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
    m_services = services;
    if (different)
        emit changed();
}

ScopeHost* ScopeHost::of(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* host = w->findChild<ScopeHost*>(QLatin1String(kHostName), Qt::FindDirectChildrenOnly))
            return host;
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
