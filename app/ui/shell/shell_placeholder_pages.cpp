#include "ui/shell/shell_placeholder_pages.h"

#include "core/core_task.h"
#include "ui/kit/heading.h"
#include "ui/kit/notice.h"
#include "ui/kit/page.h"
#include "ui/theme.h"

#include <QPushButton>

namespace tolvane::ui {

namespace {

Page* simplePage(const QString& name, const QString& title, const QString& subtitle)
{
    auto* page = new Page;
    page->setObjectName(name);
    page->addWidget(new Heading(title, subtitle));
    return page;
}

}  // namespace

QWidget* makeSignInPage(domain::AuthGateway* auth, const QString& message)
{
    auto* page = simplePage(QStringLiteral("sign-in"), QStringLiteral("Sign in"),
                            QStringLiteral("Your rooms and calls are waiting."));
    if (!message.isEmpty() || !auth)
        page->addWidget(new Notice(message, false));
    return page;
}

QWidget* makeVerificationPage(domain::AuthGateway* auth, const domain::Account& account)
{
    auto* page = simplePage(QStringLiteral("verify"), QStringLiteral("Verify your email"), account.email);
    page->addWidget(makeSignOutButton(auth));
    return page;
}

// The object name uses the room id, so two rooms with the same display name stay distinguishable:
// id "r1" gives "room-r1".
QWidget* makeRoomPage(const domain::SavedRoom& room)
{
    return simplePage(QStringLiteral("room-") + room.roomId, room.name, QStringLiteral("Voice room"));
}

QWidget* makeSignOutButton(domain::AuthGateway* auth)
{
    auto* button = new QPushButton(QStringLiteral("Sign out"));
    button->setObjectName(QStringLiteral("sign-out"));
    theme::setButtonKind(button, theme::ButtonKind::Outlined);
    button->setEnabled(auth != nullptr);
    // The button is also the connection's context, so the handler goes away with it. The sign-out
    // task is detached, so the click returns without waiting for the result.
    QObject::connect(button, &QPushButton::clicked, button, [auth] {
        if (auth)
            core::detach(auth->signOut());
    });
    return button;
}

}  // namespace tolvane::ui
