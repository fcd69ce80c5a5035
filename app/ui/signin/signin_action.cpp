/*
 * Runs a screen's asynchronous action and reports through hooks. The begin hook runs
 * synchronously, then a detached coroutine awaits the action and picks the failure or success
 * hook.
 */
#include "ui/signin/signin_action.h"

#include "core/core_task.h"
#include "domain/domain_failure.h"

#include <QObject>
#include <QPointer>

#include <exception>

namespace tolvane::ui {

namespace {

// Parameters are taken by value so the coroutine frame owns them; the action's captures must
// outlive every suspension.
QCoro::Task<> run(QPointer<QObject> screen, std::function<QCoro::Task<>()> action, ScreenActionHooks hooks)
{
    std::exception_ptr error;
    try {
        co_await action();
    } catch (...) {
        error = std::current_exception();
    }
    // Checked after the await, since the screen can be destroyed while the action is suspended.
    if (!screen)
        co_return;
    if (error) {
        if (hooks.failed)
            hooks.failed(domain::userMessage(error));
    } else if (hooks.succeeded) {
        hooks.succeeded();
    }
    // A success hook may have led to the screen's removal.
    if (screen && hooks.finished)
        hooks.finished();
}

} // namespace

void runScreenAction(QObject *screen, std::function<QCoro::Task<>()> action, ScreenActionHooks hooks)
{
    if (hooks.begin)
        hooks.begin();
    core::detach(run(QPointer<QObject>(screen), std::move(action), std::move(hooks)));
}

} // namespace tolvane::ui
