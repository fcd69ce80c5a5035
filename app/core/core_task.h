#pragma once

// Small helpers over QCoro tasks. Tasks start eagerly; dropping a Task lets the coroutine run on
// and clean up after itself, so "fire and forget" is spelled `detach` to make it visible.

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <utility>

namespace tolvane::core {

template <typename T>
void detach(QCoro::Task<T>&& task)
{
    [[maybe_unused]] auto dropped = std::move(task);
}

// Runs `task` and hands its outcome to `onDone` (value or the exception) unless `context` died
// meanwhile. For plain (non-coroutine) code such as widget slots.
template <typename T, typename Context, typename OnDone>
void whenDone(QCoro::Task<T>&& task, Context* context, OnDone onDone)
{
    QPointer<Context> guard(context);
    auto runner = [](QCoro::Task<T> task, QPointer<Context> guard, OnDone onDone) -> QCoro::Task<> {
        std::exception_ptr error;
        if constexpr (std::is_void_v<T>) {
            try {
                co_await std::move(task);
            } catch (...) {
                error = std::current_exception();
            }
            if (guard)
                onDone(error);
        } else {
            std::optional<T> value;
            try {
                value.emplace(co_await std::move(task));
            } catch (...) {
                error = std::current_exception();
            }
            if (guard)
                onDone(std::move(value), error);
        }
    };
    detach(runner(std::move(task), guard, std::move(onDone)));
}

}  // namespace tolvane::core
