#pragma once

// The sign-in screen: sign in or create an account with e-mail and password, or continue through
// the browser. Without an account service (the not-configured start) it only shows its message and
// every control is disabled. A successful sign-in needs no handling here: the account stream
// changes and the gate replaces this screen.

#include "ui/kit/page.h"

#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

class QAction;
class QLabel;
class QPushButton;

namespace tolvane::domain {
class AuthGateway;
}

namespace tolvane::ui {

class BusyButton;
class Heading;
class Notice;
class SignInField;

class SignInScreen : public Page {
    Q_OBJECT
public:
    // `auth` may be null (nothing can be pressed then); it must outlive the screen. `message` is
    // shown as a neutral notice when not empty.
    explicit SignInScreen(domain::AuthGateway *auth, const QString &message = {}, QWidget *parent = nullptr);

    [[nodiscard]] bool isCreateMode() const { return m_createMode; }
    [[nodiscard]] bool isBusy() const { return m_busy; }
    // True when an account service is present and no request runs.
    [[nodiscard]] bool isInteractive() const;
    [[nodiscard]] bool isPasswordHidden() const { return m_passwordHidden; }
    [[nodiscard]] QString errorText() const { return m_errorText; }
    [[nodiscard]] QString infoText() const { return m_infoText; }

public slots:
    // Validates the form and signs in or creates the account.
    void submit();
    void continueWithGoogle();
    // Gives up a running browser sign-in: the screen is usable again at once.
    void cancelGoogle();
    void forgotPassword();
    // Flips between signing in and creating an account; typed text stays, messages go.
    void switchMode();
    void togglePasswordVisibility();

private:
    void buildForm();
    void applyMode();
    void applyPasswordVisibility();
    void updateEnabled();
    void setBusy(bool busy);
    void setErrorText(const QString &text);
    void setInfoText(const QString &text);
    void clearFieldMessages();
    [[nodiscard]] bool validateForm();
    void run(std::function<QCoro::Task<>()> action, std::function<void()> onSuccess = {},
             std::function<void()> onBegin = {});

    domain::AuthGateway *m_auth;
    bool m_createMode = false;
    bool m_busy = false;
    bool m_passwordHidden = true;
    QString m_errorText;
    QString m_infoText;

    Heading *m_heading = nullptr;
    Notice *m_messageNotice = nullptr;
    Notice *m_errorNotice = nullptr;
    Notice *m_infoNotice = nullptr;
    QPushButton *m_google = nullptr;
    QPushButton *m_googleCancel = nullptr;
    quint64 m_action = 0;  // the running action; a cancelled one's outcome is dropped
    QLabel *m_orLine = nullptr;
    SignInField *m_name = nullptr;
    SignInField *m_email = nullptr;
    SignInField *m_password = nullptr;
    QAction *m_visibility = nullptr;
    QPushButton *m_forgot = nullptr;
    BusyButton *m_submit = nullptr;
    QPushButton *m_modeSwitch = nullptr;
};

} // namespace tolvane::ui
