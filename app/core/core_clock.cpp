/*
 * Real time comes from Qt timers, virtual time from a map ordered by due time. On both clocks the
 * handle returned by schedule owns the wait, so dropping it cancels the callback. Virtual time
 * moves only in advance, which runs the due entries.
 */
#include "core/core_clock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace tolvane::core {

namespace {

class QtTimerHandle final : public TimerHandle {
public:
    QtTimerHandle(Millis delay, std::function<void()> callback)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [callback = std::move(callback)] { callback(); });
        m_timer.start(delay);
    }

private:
    QTimer m_timer;
};

}  // namespace

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

Millis SystemClock::elapsed() const
{
    // Starts on the first call, so only differences between readings mean anything.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return Millis(timer.elapsed());
}

std::unique_ptr<TimerHandle> SystemClock::schedule(Millis delay, std::function<void()> callback)
{
    return std::make_unique<QtTimerHandle>(std::max(delay, Millis(0)), std::move(callback));
}

class ManualClock::Handle final : public TimerHandle {
public:
    Handle(ManualClock* clock, std::pair<Millis, std::uint64_t> key)
        : m_clock(clock), m_alive(clock->m_alive), m_key(key)
    {
    }
    ~Handle() override
    {
        // A handle may outlive its clock, whose map is then gone. After firing, the key is already
        // removed and erase does nothing.
        if (!m_alive.expired())
            m_clock->m_pending.erase(m_key);
    }

private:
    ManualClock* m_clock;
    std::weak_ptr<bool> m_alive;
    std::pair<Millis, std::uint64_t> m_key;
};

ManualClock::ManualClock(QDateTime start) : m_start(std::move(start)) {}

QDateTime ManualClock::now() const
{
    return m_start.addMSecs(m_elapsed.count());
}

std::unique_ptr<TimerHandle> ManualClock::schedule(Millis delay, std::function<void()> callback)
{
    // The sequence number keeps callbacks due at the same moment distinct and in scheduling order.
    const auto key = std::make_pair(m_elapsed + std::max(delay, Millis(0)), m_sequence++);
    m_pending.emplace(key, Entry{std::move(callback)});
    return std::make_unique<Handle>(this, key);
}

void ManualClock::advance(Millis by)
{
    const Millis target = m_elapsed + by;
    while (!m_pending.empty() && m_pending.begin()->first.first <= target) {
        // Taken out before it runs, so the callback may drop its own handle or schedule more. From
        // 0, advance(100) runs a 30 ms callback at 30; if that schedules 50 ms more, it runs at
        // 80.
        auto node = m_pending.extract(m_pending.begin());
        m_elapsed = node.key().first;
        node.mapped().callback();
    }
    m_elapsed = target;
}

Millis ManualClock::nextDue() const
{
    if (m_pending.empty())
        return Millis(-1);
    return m_pending.begin()->first.first - m_elapsed;
}

}  // namespace tolvane::core
