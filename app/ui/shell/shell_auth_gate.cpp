/*
 * Turns the account stream into one visible screen. Each account or error is reduced to a string
 * key. A changed key swaps the screen, while an unchanged account key only passes the newer
 * account to the signed-in area. The first value is read directly and later ones arrive through
 * the subscription, both going through show().
 */
#include "ui/shell/shell_auth_gate.h"

#include "domain/domain_failure.h"
#include "ui/kit/heading.h"
#include "ui/kit/notice.h"
#include "ui/kit/page.h"
#include "ui/shell/shell_account_navigation.h"
#include "ui/signin/signin_screen.h"
#include "ui/signin/signin_sign_out_button.h"
#include "ui/signin/signin_verify_screen.h"
#include "voice/voice_controller.h"

#include <QPointer>

#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

// The verified state is part of the key: uid "u1" gives "verify-u1" before verification and
// "account-u1" after it, so verifying the address replaces the screen.
QString keyOf(const std::variant<domain::MaybeAccount, std::exception_ptr>& value)
{
    if (std::holds_alternative<std::exception_ptr>(value))
        return QStringLiteral("error");
    const auto& account = std::get<domain::MaybeAccount>(value);
    if (!account)
        return QStringLiteral("sign-in");
    return (account->emailVerified ? QStringLiteral("account-") : QStringLiteral("verify-")) + account->uid;
}

// Leaves the call of the voice controller in scope of `widget`, if there is one.
QCoro::Task<> leaveCallInScope(QPointer<QWidget> widget)
{
    // A button destroyed before this runs leaves a null pointer, and the task then finishes
    // without touching a call.
    auto* voice = widget ? VoiceScope::of(widget) : nullptr;
    if (voice)
        co_await voice->leave();
}

}  // namespace

SignOutButton* makeSignOutButton(domain::AuthGateway* auth)
{
    auto* button = new SignOutButton(auth);
    QPointer<QWidget> guard(button);
    // The scope is looked up when the callback runs, not here: the new button has no parent yet,
    // so no host could be found above it.
    button->setLeaveCall([guard] { return leaveCallInScope(guard); });
    return button;
}

AuthGate::AuthGate(AppServices services, QWidget* parent)
    : QWidget(parent), m_services(services), m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("auth-gate"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Fills the gate before subscribing, so a screen exists even if the stream sends nothing for a
    // while.
    show(Value(m_services.auth->currentAccount()));
    m_subscription = m_services.auth->watchAccount().listen(
        [this](const domain::MaybeAccount& account) { show(Value(account)); },
        [this](std::exception_ptr error) { show(Value(std::move(error))); });
}

void AuthGate::show(const Value& value)
{
    const QString key = keyOf(value);
    // All errors share the key "error", so they are excluded here; otherwise a second, different
    // error would keep showing the first message. An AccountNavigation is current only under an
    // "account-" key, so the account dereferenced below is present.
    if (m_current && key == m_key && key != QStringLiteral("error")) {
        // Same user, same screen: keep its state, only hand on the refreshed account.
        if (auto* navigation = qobject_cast<AccountNavigation*>(m_current))
            navigation->setAccount(*std::get<domain::MaybeAccount>(value));
        return;
    }
    QWidget* next = build(value);
    if (m_current) {
        // The layout hands back the item that held the old screen; it is ours to delete.
        delete m_layout->replaceWidget(m_current, next);
        // Deferred deletion lets a call still running inside the old screen, such as its own
        // sign-out handler, return before the widget goes away.
        m_current->deleteLater();
    } else {
        m_layout->addWidget(next);
    }
    m_current = next;
    m_key = key;
}

QWidget* AuthGate::build(const Value& value)
{
    if (const auto* error = std::get_if<std::exception_ptr>(&value))
        return errorPage(*error);
    const auto& account = std::get<domain::MaybeAccount>(value);
    QWidget* screen = nullptr;
    if (!account)
        screen = new SignInScreen(m_services.auth);
    else if (!account->emailVerified)
        screen = new VerifyScreen(*m_services.auth, *account);
    else
        screen = new AccountNavigation(*account, m_services);
    // Reuses the key as the object name; the signed-out screen has no uid and keeps its own name.
    if (account)
        screen->setObjectName(keyOf(value));
    return screen;
}

QWidget* AuthGate::errorPage(const std::exception_ptr& error)
{
    auto* page = new Page;
    page->setObjectName(QStringLiteral("account-error"));
    page->addWidget(new Heading(QStringLiteral("Unable to load your account"),
                                QStringLiteral("Please sign out and sign in again.")));
    page->addWidget(new Notice(domain::userMessage(error), true));
    page->addWidget(makeSignOutButton(m_services.auth));
    return page;
}

}  // namespace tolvane::ui
