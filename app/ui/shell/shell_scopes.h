#pragma once

// The five lookup scopes that the root screen places around every page. A widget finds the
// nearest scope's service with `XScope::of(widget)` (null when no scope is above it, or the scope
// holds nothing). A dependent that must follow a change of service connects to
// `ScopeHost::changed`, which fires only when a scope is set to a different service.

#include <QObject>
#include <QPointer>

class QWidget;

namespace tolvane::domain {
class ProfilesGateway;
}
namespace tolvane::activities {
class RoomActivities;
}
namespace tolvane::data {
class InviteInbox;
}
namespace tolvane::soundboard {
class Soundboard;
}
namespace tolvane::voice {
class VoiceController;
}

namespace tolvane::ui {

struct ScopeServices {
    domain::ProfilesGateway* profiles = nullptr;
    ::tolvane::activities::RoomActivities* activities = nullptr;
    data::InviteInbox* invites = nullptr;
    soundboard::Soundboard* soundboard = nullptr;
    voice::VoiceController* voice = nullptr;
};

// Holds the scopes for the widget tree under its owner widget.
class ScopeHost final : public QObject {
    Q_OBJECT
public:
    // Attaches to `owner`; every widget under it (pages, sheets, dialogs) sees these services.
    explicit ScopeHost(QWidget* owner, ScopeServices services = {});

    [[nodiscard]] const ScopeServices& services() const { return m_services; }
    void setServices(const ScopeServices& services);

    // The nearest host at or above `widget`, or null.
    [[nodiscard]] static ScopeHost* of(const QWidget* widget);

signals:
    void changed();

private:
    ScopeServices m_services;
};

struct ProfileScope {
    [[nodiscard]] static domain::ProfilesGateway* of(const QWidget* widget);
};
struct ActivityScope {
    [[nodiscard]] static activities::RoomActivities* of(const QWidget* widget);
};
struct InviteScope {
    [[nodiscard]] static data::InviteInbox* of(const QWidget* widget);
};
struct SoundboardScope {
    [[nodiscard]] static soundboard::Soundboard* of(const QWidget* widget);
};
struct VoiceScope {
    [[nodiscard]] static voice::VoiceController* of(const QWidget* widget);
};

}  // namespace tolvane::ui
