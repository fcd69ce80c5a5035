/*
 * Runs sign-out as one asynchronous action: leave the call, if a leave function is set, then end
 * the session. signOut() starts it, and the hooks drive the busy state and the error notice. A
 * successful sign-out shows no text here.
 */
#include "ui/signin/signin_sign_out_button.h"

#include "domain/domain_gateways.h"
#include "ui/kit/notice.h"
#include "ui/signin/signin_action.h"
#include "ui/signin/signin_busy_button.h"
#include "ui/theme.h"

#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

const QString kSignOut = QStringLiteral("Sign out");
const QString kSigningOut = QStringLiteral("Signing out");

// The parameters are taken by value because the coroutine outlives the call that starts it; its
// frame keeps these copies across both awaits. If leaving throws, signOut() on the service is not
// reached.
QCoro::Task<> leaveThenSignOut(LeaveCall leaveCall, domain::AuthGateway *auth)
{
    if (leaveCall)
        co_await leaveCall();
    co_await auth->signOut();
}

} // namespace

SignOutButton::SignOutButton(domain::AuthGateway *auth, LeaveCall leaveCall, QWidget *parent)
    : QWidget(parent), m_auth(auth), m_leaveCall(std::move(leaveCall))
{
    setObjectName(QStringLiteral("sign-out-control"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(theme::kColumnSpacing / 2);

    m_errorNotice = new Notice(QString(), true, this);
    m_errorNotice->setObjectName(QStringLiteral("sign-out-error"));
    m_errorNotice->hide();
    layout->addWidget(m_errorNotice);

    m_button = new BusyButton(kSignOut, kSigningOut, this);
    m_button->setObjectName(QStringLiteral("sign-out"));
    theme::setButtonKind(m_button, theme::ButtonKind::Text);
    m_button->setEnabled(m_auth != nullptr);
    connect(m_button, &QPushButton::clicked, this, &SignOutButton::signOut);
    layout->addWidget(m_button, 0, Qt::AlignLeft);
}

void SignOutButton::signOut()
{
    // Guards direct calls to this public slot, which a disabled button does not stop.
    if (m_busy || !m_auth)
        return;
    // The leave function is copied at the press, so setLeaveCall() during a running sign-out
    // affects only the next one.
    runScreenAction(this, [leaveCall = m_leaveCall, auth = m_auth] { return leaveThenSignOut(leaveCall, auth); },
                    ScreenActionHooks{
                        .begin =
                            [this] {
                                setBusy(true);
                                setErrorText(QString());
                            },
                        .succeeded = {},
                        .failed = [this](const QString &sentence) { setErrorText(sentence); },
                        .finished = [this] { setBusy(false); },
                    });
}

void SignOutButton::setBusy(bool busy)
{
    m_busy = busy;
    m_button->setBusy(busy);
    // Checks the service as well, so the end of an action cannot enable a button that has none.
    m_button->setEnabled(!busy && m_auth != nullptr);
}

void SignOutButton::setErrorText(const QString &text)
{
    m_errorText = text;
    m_errorNotice->setMessage(text);
    m_errorNotice->setVisible(!text.isEmpty());
}

} // namespace tolvane::ui
