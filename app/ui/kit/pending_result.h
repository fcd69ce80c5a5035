#pragma once

// A one-shot result shared between the widget that produces it (a sheet, a dialog) and whoever waits
// for it, either with co_await inside a QCoro::Task or with a callback bound to a context object.
// Waiters always resume from the event loop, never inside the stack that resolved the result, so a
// dialog that resolves while it is being torn down (its parent dying) is already gone when the
// waiter runs and checks its own QPointer guards.

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane::ui {

template<typename T>
class PendingResult {
public:
    PendingResult() : m_state(std::make_shared<State>()) {}

    // Stores the value; the first call wins, later ones are ignored.
    void resolve(T value) const
    {
        if (m_state->value)
            return;
        m_state->value = std::move(value);
        auto waiters = std::move(m_state->waiters);
        m_state->waiters.clear();
        for (auto &waiter : waiters)
            post(std::move(waiter));
    }

    [[nodiscard]] bool isResolved() const { return m_state->value.has_value(); }
    [[nodiscard]] std::optional<T> value() const { return m_state->value; }

    // Calls `callback` with the value once it is known, unless `context` is gone by then.
    void then(QObject *context, std::function<void(const T &)> callback) const
    {
        QPointer<QObject> guard(context);
        std::shared_ptr<State> state = m_state;
        addWaiter([guard, state, callback = std::move(callback)] {
            if (guard)
                callback(*state->value);
        });
    }

    // Awaitable interface.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        addWaiter([handle] { handle.resume(); });
    }
    T await_resume() const { return *m_state->value; }

private:
    struct State {
        std::optional<T> value;
        std::vector<std::function<void()>> waiters;
    };

    void addWaiter(std::function<void()> waiter) const
    {
        if (m_state->value)
            post(std::move(waiter));
        else
            m_state->waiters.push_back(std::move(waiter));
    }

    static void post(std::function<void()> waiter)
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(waiter), Qt::QueuedConnection);
    }

    std::shared_ptr<State> m_state;
};

} // namespace tolvane::ui
