/*
 * Puts one room page in a shown window, so a test clicks real widgets and reads back what they
 * display. The constructor pushes a plain label before the room page, so the stack starts at depth
 * 2 and drops to 1 when the page closes. Widgets are found by object name, and the dialog helpers
 * act on the topmost overlay of the window. The gateways are borrowed as raw pointers, so tests
 * declare them before the harness.
 */
#pragma once

// A window with the profile scope and a page stack whose root stands for the room library, for the
// room page's tests; and helpers to answer the confirmation dialogs.

#include "ui/kit/modal_overlay.h"
#include "ui/kit/page_stack.h"
#include "ui/room/room_page.h"
#include "ui/shell/shell_scopes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace tolvane::test {

inline const QUrl kInviteSite(QStringLiteral("https://invite.tolvane.test"));

struct RoomHarness {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    ui::PageStack* stack = nullptr;
    ui::ScopeHost* scopes = nullptr;
    // Becomes null when the page is destroyed, for instance after the stack has closed it.
    QPointer<ui::RoomPage> page;

    RoomHarness(const domain::SavedRoom& room, const domain::Account& account, domain::RoomsGateway* rooms,
                domain::ProfilesGateway* profiles = nullptr)
    {
        ui::ScopeServices services;
        // May be null; member rows then show placeholders such as "Room member".
        services.profiles = profiles;
        scopes = new ui::ScopeHost(window.get(), services);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        stack = new ui::PageStack(window.get());
        layout->addWidget(stack);
        auto* library = new QLabel(QStringLiteral("library"));
        library->setObjectName(QStringLiteral("library"));
        stack->push(library);
        page = new ui::RoomPage(room, account, rooms, kInviteSite);
        stack->push(page);
        window->resize(800, 1000);
        // Children of a hidden window report isVisible() as false, so the visibility checks need
        // this.
        window->show();
    }

    template <typename T = QWidget>
    T* find(const QString& name) const
    {
        return window->findChild<T*>(name);
    }
    [[nodiscard]] ui::ModalOverlay* dialog() const { return ui::ModalOverlay::topmost(window.get()); }
    // Clicks a button of the open confirmation ("confirm-accept" or "confirm-cancel").
    bool answer(bool yes) const
    {
        // A missing overlay or button gives false, which callers turn into a test failure with
        // QVERIFY.
        auto* overlay = dialog();
        if (!overlay)
            return false;
        auto* button = overlay->findChild<QAbstractButton*>(yes ? QStringLiteral("confirm-accept")
                                                                : QStringLiteral("confirm-cancel"));
        if (!button)
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }
    [[nodiscard]] QString dialogText(const QString& part) const
    {
        auto* overlay = dialog();
        if (!overlay)
            return {};
        const auto labels = overlay->findChildren<QLabel*>();
        for (auto* label : labels)
            if (label->text().contains(part))
                return label->text();
        return {};
    }
};

}  // namespace tolvane::test
