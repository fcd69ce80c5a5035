#pragma once

// The reusable sign-out control: an error notice when signing out failed, then a text button
// "Sign out". When a call is running it is left first, so the session never ends under a call.

#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

namespace tolvane::domain {
class AuthGateway;
}

namespace tolvane::ui {

class BusyButton;
class Notice;

// Leaves the current call and completes when it is left. The shell supplies one that looks up the
// voice controller in scope when called; an empty function means there is none.
using LeaveCall = std::function<QCoro::Task<>()>;

class SignOutButton : public QWidget {
    Q_OBJECT
public:
    // `auth` may be null (the button is then disabled); it must outlive the button.
    explicit SignOutButton(domain::AuthGateway *auth, LeaveCall leaveCall = {}, QWidget *parent = nullptr);

    void setLeaveCall(LeaveCall leaveCall) { m_leaveCall = std::move(leaveCall); }
    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] QString errorText() const { return m_errorText; }
    [[nodiscard]] BusyButton *button() const { return m_button; }

public slots:
    void signOut();

private:
    void setBusy(bool busy);
    void setErrorText(const QString &text);

    domain::AuthGateway *m_auth;
    LeaveCall m_leaveCall;
    bool m_busy = false;
    QString m_errorText;
    Notice *m_errorNotice;
    BusyButton *m_button;
};

} // namespace tolvane::ui
