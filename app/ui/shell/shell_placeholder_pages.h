#pragma once

// Pages the shell places until their own screens exist. Each stands where a later screen goes and
// shows what the user can do here today.

#include "domain/domain_gateways.h"

#include <QString>

class QWidget;

namespace tolvane::ui {

[[nodiscard]] QWidget* makeSignInPage(domain::AuthGateway* auth, const QString& message);
[[nodiscard]] QWidget* makeVerificationPage(domain::AuthGateway* auth, const domain::Account& account);
[[nodiscard]] QWidget* makeRoomPage(const domain::SavedRoom& room);
// The sign-out button: leaves a call first when one runs, then signs out.
[[nodiscard]] QWidget* makeSignOutButton(domain::AuthGateway* auth);

}  // namespace tolvane::ui
