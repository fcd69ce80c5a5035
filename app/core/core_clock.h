#pragma once

// Time for everything that waits: back-off, deadlines, cool-downs, polling. Services take a
// Clock& so tests can drive a ManualClock instead of sleeping.

#include <QDateTime>

#include <chrono>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>

namespace tolvane::core {

using Millis = std::chrono::milliseconds;

// Cancels its scheduled callback when destroyed.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
};

class Clock {
public:
    virtual ~Clock() = default;

    // Wall-clock time (UTC).
    [[nodiscard]] virtual QDateTime now() const = 0;
    // Monotonic time for measuring intervals.
    [[nodiscard]] virtual Millis elapsed() const = 0;
    // Runs `callback` once after `delay` on the UI thread, unless the handle is destroyed first.
    [[nodiscard]] virtual std::unique_ptr<TimerHandle> schedule(Millis delay, std::function<void()> callback) = 0;

    // `co_await clock.sleep(d)`: resumes after d. Destroying the suspended coroutine cancels it.
    [[nodiscard]] auto sleep(Millis delay)
    {
        struct Awaiter {
            Clock* clock;
            Millis delay;
            std::unique_ptr<TimerHandle> handle;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> resume)
            {
                handle = clock->schedule(delay, [resume] { resume.resume(); });
            }
            void await_resume() noexcept { handle.reset(); }
        };
        return Awaiter{this, delay, nullptr};
    }

    // The process-wide real clock.
    [[nodiscard]] static Clock& system();
};

// Real time, through QTimer.
class SystemClock final : public Clock {
public:
    [[nodiscard]] QDateTime now() const override;
    [[nodiscard]] Millis elapsed() const override;
    [[nodiscard]] std::unique_ptr<TimerHandle> schedule(Millis delay, std::function<void()> callback) override;
};

// Virtual time for tests: nothing fires until `advance`.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC));

    [[nodiscard]] QDateTime now() const override;
    [[nodiscard]] Millis elapsed() const override { return m_elapsed; }
    [[nodiscard]] std::unique_ptr<TimerHandle> schedule(Millis delay, std::function<void()> callback) override;

    // Moves time forward, firing due callbacks in time order (callbacks may schedule more).
    void advance(Millis by);
    [[nodiscard]] int pendingCount() const { return static_cast<int>(m_pending.size()); }
    // The delay until the next scheduled callback, or -1 ms when none is pending.
    [[nodiscard]] Millis nextDue() const;

private:
    class Handle;
    struct Entry {
        std::function<void()> callback;
    };
    QDateTime m_start;
    Millis m_elapsed{0};
    std::uint64_t m_sequence = 0;
    // Ordered by (due time, insertion order).
    std::map<std::pair<Millis, std::uint64_t>, Entry> m_pending;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tolvane::core
