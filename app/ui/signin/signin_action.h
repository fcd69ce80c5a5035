#pragma once

// The run-an-action pattern the sign-in screens share: mark the screen busy, await the account
// service, then show the outcome — but only while the screen still exists. A result that arrives
// after the screen is gone (the gate replaced it on sign-in, for example) is dropped silently.

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class QObject;

namespace tolvane::ui {

struct ScreenActionHooks {
    std::function<void()> begin;                    // before the action starts
    std::function<void()> succeeded;                // the action completed
    std::function<void(const QString &)> failed;    // the sentence to show for the failure
    std::function<void()> finished;                 // after either, last
};

// Runs `action` on behalf of `screen`. Every hook after `begin` runs only while `screen` is alive.
// Failures become the AppFailure's sentence, or the generic one for any other error.
void runScreenAction(QObject *screen, std::function<QCoro::Task<>()> action, ScreenActionHooks hooks);

} // namespace tolvane::ui
