#pragma once

// The settings page behind the room library's Settings button: the signed-in user's profile card
// (following the live profile), profile editing, audio preferences, the system's microphone
// permissions, a password reset mail, an explanation of saved rooms, the version, the open-source
// licences and signing out. One action runs at a time; its failure is reported as a snack message
// and never leaves the page.

#include "core/core_stream.h"
#include "domain/domain_gateways.h"
#include "platform/platform_app_version.h"
#include "ui/kit/page.h"

#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace tolvane::platform {
class LinkOpener;
}
namespace tolvane::voice {
class VoiceController;
}

namespace tolvane::ui {

class AudioDeviceSource;
class ProfileBuilder;
class SettingTile;

inline const QString kSettingsTitle = QStringLiteral("Settings");
inline const QString kActionFallback = QStringLiteral("Could not finish. Please try again.");
inline const QString kResetSent = QStringLiteral("If email sign-in is available, a password reset link will be sent.");
inline const QString kPermissionsUnavailable = QStringLiteral("Open microphone permissions in your device’s Settings.");
// Builds for systems without a microphone privacy page to open say so instead of trying.
inline const QString kNoPermissionsPage =
    QStringLiteral("This system has no microphone permission settings to open. Check your system’s sound settings.");
inline const QString kVersionLoading = QStringLiteral("Loading version…");
inline const QString kVersionUnavailable = QStringLiteral("Version information unavailable");

// The system's microphone privacy settings, or none where the system has no such page to open.
[[nodiscard]] std::optional<QUrl> microphonePrivacySettings();

struct SettingsPageInputs {
    domain::AuthGateway *auth = nullptr;       // required; outlives the page
    voice::VoiceController *voice = nullptr;   // may be absent: no audio page, sign-out leaves no call
    AudioDeviceSource *audioDevices = nullptr; // the device picker of the audio page (may be absent)
    platform::LinkOpener *links = nullptr;     // the system's link opener (absent: nothing opens)
    platform::VersionLookup version;           // empty: the build's own version
    std::optional<QUrl> permissionsUrl = microphonePrivacySettings();
};

class SettingsPage : public Page {
    Q_OBJECT
public:
    explicit SettingsPage(SettingsPageInputs inputs, QWidget *parent = nullptr);
    ~SettingsPage() override;

    // The page's actions, as its controls run them.
    void editProfile();
    void openAudio();
    void openPermissions();
    void sendPasswordReset();
    void aboutSavedRooms();
    void openLicenses();
    void signOut();

    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] const std::optional<domain::Account> &account() const { return m_account; }
    // The version tile's subtitle.
    [[nodiscard]] QString versionText() const;
    [[nodiscard]] ProfileBuilder *profileCard() const { return m_card; }

signals:
    void busyChanged(bool busy);

private:
    using Work = std::function<QCoro::Task<>()>;

    void onAccount(const domain::MaybeAccount &account);
    void rebuild();
    QWidget *buildCard(const domain::Account &account, const domain::UserProfile &profile);
    SettingTile *tile(int icon, const QString &id, const QString &title, const QString &subtitle,
                      std::function<void()> action);
    QCoro::Task<> action(Work work, QString success);
    QCoro::Task<> editProfileSheet();
    QCoro::Task<> loadVersion();
    void setBusy(bool busy);
    void message(const QString &text);
    void updateControls();
    void closePage();

    SettingsPageInputs m_inputs;
    QPointer<voice::VoiceController> m_voice;
    std::optional<domain::Account> m_account;
    core::Subscription m_accountStream;
    bool m_busy = false;
    enum class VersionState { Pending, Failed, Ready } m_versionState = VersionState::Pending;
    platform::AppVersion m_version;

    QWidget *m_content = nullptr;
    ProfileBuilder *m_card = nullptr;
    QPushButton *m_edit = nullptr;
    SettingTile *m_reset = nullptr;
    SettingTile *m_versionTile = nullptr;
    QPushButton *m_signOut = nullptr;
};

} // namespace tolvane::ui
