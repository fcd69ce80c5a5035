#pragma once

#include "core/core_stream.h"
#include "ui/shell/shell_app.h"

#include <QWidget>

#include <exception>
#include <variant>

class QVBoxLayout;

namespace tolvane::ui {

class AccountNavigation;
class SignOutButton;

// The sign-out button for shell pages: it leaves the call of the voice controller in scope first.
[[nodiscard]] SignOutButton* makeSignOutButton(domain::AuthGateway* auth);

// Shows, for the latest account value, the error page, the sign-in screen, the verification screen
// (objectName "verify-<uid>") or the signed-in area (objectName "account-<uid>"). The screen is
// rebuilt only when its key changes, so refreshing the same user's account keeps its state.
class AuthGate final : public QWidget {
    Q_OBJECT
public:
    explicit AuthGate(AppServices services, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* current() const { return m_current; }

private:
    using Value = std::variant<domain::MaybeAccount, std::exception_ptr>;
    void show(const Value& value);
    [[nodiscard]] QWidget* build(const Value& value);
    [[nodiscard]] QWidget* errorPage(const std::exception_ptr& error);

    AppServices m_services;
    QVBoxLayout* m_layout;
    QWidget* m_current = nullptr;
    QString m_key;
    core::Subscription m_subscription;
};

}  // namespace tolvane::ui
