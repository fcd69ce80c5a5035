#pragma once

// Shown to a signed-in user whose e-mail address is not verified yet: check again, resend the
// link, or sign out. The gate recreates it for each user (its identifier holds the user id).

#include "domain/domain_records.h"
#include "ui/kit/page.h"

#include <functional>

#include <qcoro/qcorotask.h>

class QPushButton;

namespace tolvane::domain {
class AuthGateway;
}

namespace tolvane::ui {

class BusyButton;
class Heading;
class Notice;

class VerifyScreen : public Page {
    Q_OBJECT
public:
    // `auth` must outlive the screen. The screen's objectName is "verify-" + the account's uid.
    VerifyScreen(domain::AuthGateway &auth, domain::Account account, QWidget *parent = nullptr);

    [[nodiscard]] const domain::Account &account() const { return m_account; }
    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] QString errorText() const { return m_errorText; }
    [[nodiscard]] QString infoText() const { return m_infoText; }

public slots:
    void checkAgain();
    void resendEmail();
    void signOut();

private:
    void run(std::function<QCoro::Task<>()> action, QString infoOnSuccess);
    void setBusy(bool busy);
    void setErrorText(const QString &text);
    void setInfoText(const QString &text);

    domain::AuthGateway &m_auth;
    domain::Account m_account;
    bool m_busy = false;
    QString m_errorText;
    QString m_infoText;

    Notice *m_errorNotice = nullptr;
    Notice *m_infoNotice = nullptr;
    BusyButton *m_check = nullptr;
    QPushButton *m_resend = nullptr;
    QPushButton *m_signOut = nullptr;
};

} // namespace tolvane::ui
