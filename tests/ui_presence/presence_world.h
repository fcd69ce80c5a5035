#pragma once

// A window as the signed-in area builds it: the lookup scopes over a page stack that the activity
// route observer follows, with helpers to push plain pages and answer the confirmation dialog.

#include "ui/kit/modal_overlay.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/snack.h"
#include "ui/presence/presence_route_observer.h"
#include "ui/shell/shell_scopes.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace tolvane::test {

struct PresenceScreen {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    ui::ScopeHost *scopes = nullptr;
    ui::PageStack *stack = nullptr;

    PresenceScreen(activities::RoomActivities *activities, domain::ProfilesGateway *profiles)
    {
        ui::ScopeServices services;
        services.activities = activities;
        services.profiles = profiles;
        scopes = new ui::ScopeHost(window.get(), services);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        stack = new ui::PageStack(window.get());
        layout->addWidget(stack);
        ui::activityRouteObserver().observe(stack);
        window->resize(700, 900);
        window->show();
    }

    // Pushes a page holding `widgets` (ownership taken) and returns it.
    QWidget *push(const QList<QWidget *> &widgets, const QString &name)
    {
        auto *page = new QWidget;
        page->setObjectName(name);
        auto *column = new QVBoxLayout(page);
        for (QWidget *widget : widgets)
            column->addWidget(widget);
        column->addStretch();
        stack->push(page);
        return page;
    }

    [[nodiscard]] ui::ModalOverlay *overlay() const { return ui::ModalOverlay::topmost(window.get()); }

    // Clicks "confirm-accept" or "confirm-cancel" in the open dialog.
    [[nodiscard]] bool answer(bool yes) const
    {
        auto *open = overlay();
        auto *button = open ? open->findChild<QAbstractButton *>(yes ? QStringLiteral("confirm-accept")
                                                                     : QStringLiteral("confirm-cancel"))
                            : nullptr;
        if (!button)
            return false;
        button->click();
        return true;
    }

    [[nodiscard]] QString snack() const
    {
        auto *current = ui::Snack::current(window.get());
        return current ? current->text() : QString();
    }
};

} // namespace tolvane::test
