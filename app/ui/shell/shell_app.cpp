/*
 * Builds the root widget and the waiting screen for start-up. The root creates its ScopeHost in
 * the initializer list, so scope lookups already work when the child screens are built. One
 * margin-free layout then holds either a sign-in screen without an account service or the
 * AuthGate.
 */
#include "ui/shell/shell_app.h"

#include "ui/kit/busy.h"
#include "ui/shell/shell_auth_gate.h"
#include "ui/signin/signin_screen.h"
#include "ui/theme.h"

#include <QVBoxLayout>

namespace tolvane::ui {

VoiceRoomsApp::VoiceRoomsApp(AppServices services, QString message, QWidget* parent)
    : QWidget(parent),
      m_services(services),
      m_scopes(new ScopeHost(this, ScopeServices{services.profiles, services.activities, services.invites,
                                                 services.soundboard, services.voice}))
{
    setObjectName(QStringLiteral("voice-rooms-app"));
    setWindowTitle(QStringLiteral("Rooms"));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // One missing pointer is enough for this branch, because AuthGate uses services.auth without a
    // null check.
    if (!services.auth || !services.rooms)
        layout->addWidget(new SignInScreen(nullptr, message.isEmpty() ? kStillSettingUpMessage : message));
    else
        layout->addWidget(new AuthGate(services, this));
}

StartingScreen::StartingScreen(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("starting-screen"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    auto* busy = new Busy(QStringLiteral("Loading your rooms"));
    busy->setObjectName(QStringLiteral("starting-busy"));
    layout->addWidget(busy, 0, Qt::AlignCenter);
}

}  // namespace tolvane::ui
