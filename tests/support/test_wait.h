#pragma once

// Runs a coroutine to completion inside a nested event loop, for tests. Unlike QCoro::waitFor it
// rethrows the coroutine's exception and gives up after `limit` instead of hanging the suite.
//
// A time-out fails the running test function at the caller's line and throws WaitTimeout to leave
// it. The coroutine cannot be stopped, so it runs on: everything it touches when it ends late is
// owned by its own frame (shared with wait() while that waits), never wait()'s finished stack.

#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <type_traits>

namespace tolvane::test {

struct WaitTimeout : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace wait_detail {

template <typename T>
struct Outcome {
    bool finished = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    QPointer<QEventLoop> loop;  // null once wait() has returned
};

template <typename T>
QCoro::Task<> finish(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            T value = co_await std::move(task);
            outcome->result.emplace(std::move(value));
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
    if (outcome->loop)
        outcome->loop->quit();
}

}  // namespace wait_detail

template <typename T>
T wait(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(60),
       std::source_location where = std::source_location::current())
{
    auto outcome = std::make_shared<wait_detail::Outcome<T>>();
    // Detached when this returns first: QCoro frees the frame (and its share) once it ends.
    auto running = wait_detail::finish(std::move(task), outcome);
    if (!outcome->finished) {
        QEventLoop loop;
        outcome->loop = &loop;
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!outcome->finished) {
        const QString message = QStringLiteral("the coroutine did not finish within %1 ms").arg(limit.count());
        if (QTest::currentTestFunction())
            QTest::qFail(qPrintable(message), where.file_name(), static_cast<int>(where.line()));
        else
            std::fprintf(stderr, "%s:%u: %s\n", where.file_name(), where.line(), qPrintable(message));
        throw WaitTimeout(message.toStdString());
    }
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) {
        T value = std::move(*outcome->result);
        return value;
    }
}

// A coroutine left running while the test goes on, and its outcome once it has one.
template <typename T>
using Running = wait_detail::Outcome<T>;

template <typename T>
std::shared_ptr<Running<T>> start(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Running<T>>();
    [[maybe_unused]] auto detached = wait_detail::finish(std::move(task), outcome);
    return outcome;
}

}  // namespace tolvane::test
