#pragma once

#include "domain/domain_gateways.h"
#include "ui/shell/shell_scopes.h"

#include <QWidget>

namespace tolvane::platform {
class LinkOpener;
}

namespace tolvane::ui {

class AudioDeviceSource;

// Every long-lived service the root screen hands on; any may be absent.
struct AppServices {
    domain::AuthGateway* auth = nullptr;
    domain::RoomsGateway* rooms = nullptr;
    voice::VoiceController* voice = nullptr;
    domain::ProfilesGateway* profiles = nullptr;
    ::tolvane::activities::RoomActivities* activities = nullptr;
    soundboard::Soundboard* soundboard = nullptr;
    data::InviteInbox* invites = nullptr;
    AudioDeviceSource* audioDevices = nullptr;  // the media engine's devices, for the device picker
    platform::LinkOpener* links = nullptr;      // the system's link opener (settings' permissions tile)
};

inline const QString kNotConfiguredMessage = QStringLiteral(
    "Account setup is not ready in this build yet. Your rooms will appear here once it is connected.");
inline const QString kStillSettingUpMessage =
    QStringLiteral("Account connection is still being set up. Sign-in will be available soon.");

// The root screen: the scopes around everything, then the sign-in screen (no account service or
// rooms repository) or the authentication gate.
class VoiceRoomsApp final : public QWidget {
    Q_OBJECT
public:
    VoiceRoomsApp(AppServices services, QString message = {}, QWidget* parent = nullptr);

    [[nodiscard]] const AppServices& services() const { return m_services; }
    [[nodiscard]] ScopeHost* scopes() const { return m_scopes; }

private:
    AppServices m_services;
    ScopeHost* m_scopes;
};

// What the window shows while start-up restores a stored session (the identity service is asked
// before anything else can be built): the room library's waiting state, "Loading your rooms",
// until the root screen takes its place.
class StartingScreen final : public QWidget {
    Q_OBJECT
public:
    explicit StartingScreen(QWidget* parent = nullptr);
};

}  // namespace tolvane::ui
