#pragma once

// Typed event streams for the UI thread.
//
// Stream<T> is single-subscription: `listen` starts its producer once; a second listen is a
// programming error. The returned Subscription cancels on destruction, so a widget or service
// that keeps it as a member stops listening when it dies. Broadcaster<T> hands out any number of
// streams that all see every later event, delivered synchronously in subscription order.
// Everything here runs on one thread; there are no locks.

#include <QtGlobal>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tolvane::core {

namespace detail {
struct SubscriptionState {
    bool active = true;
    std::function<void()> onCancel;  // stops the producer; run once

    void cancel()
    {
        if (!active)
            return;
        active = false;
        auto stop = std::move(onCancel);
        onCancel = nullptr;
        if (stop)
            stop();
    }
};
}  // namespace detail

// Owns one listening. Move-only; cancels when destroyed or reassigned.
class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<detail::SubscriptionState> state) : m_state(std::move(state)) {}
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            cancel();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel()
    {
        if (auto state = std::exchange(m_state, nullptr))
            state->cancel();
    }
    [[nodiscard]] bool isActive() const { return m_state && m_state->active; }

private:
    std::shared_ptr<detail::SubscriptionState> m_state;
};

template <typename T>
struct Listener {
    std::function<void(const T&)> onData;
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDone;
};

// The producer's handle on one listening. Calls after cancellation or close are dropped, so a
// late producer needs no checks of its own.
template <typename T>
class Sink {
public:
    Sink() = default;
    Sink(std::shared_ptr<detail::SubscriptionState> state, std::shared_ptr<Listener<T>> listener)
        : m_state(std::move(state)), m_listener(std::move(listener))
    {
    }

    [[nodiscard]] bool isActive() const { return m_state && m_state->active; }

    void add(const T& value) const
    {
        if (isActive() && m_listener->onData)
            m_listener->onData(value);
    }
    void addError(std::exception_ptr error) const
    {
        if (isActive() && m_listener->onError)
            m_listener->onError(std::move(error));
    }
    // Ends the stream: the listener hears onDone and nothing after it.
    void close() const
    {
        if (!isActive())
            return;
        auto listener = m_listener;
        auto state = m_state;
        state->active = false;
        auto stop = std::move(state->onCancel);
        state->onCancel = nullptr;
        if (stop)
            stop();
        if (listener->onDone)
            listener->onDone();
    }

private:
    std::shared_ptr<detail::SubscriptionState> m_state;
    std::shared_ptr<Listener<T>> m_listener;
};

template <typename T>
class Stream {
public:
    // Called once on listen with the sink to produce into; returns what stops production.
    using Producer = std::function<std::function<void()>(Sink<T>)>;

    Stream() = default;
    explicit Stream(Producer producer) : m_producer(std::make_shared<Producer>(std::move(producer))) {}

    [[nodiscard]] bool isValid() const { return m_producer && *m_producer; }

    Subscription listen(std::function<void(const T&)> onData,
                        std::function<void(std::exception_ptr)> onError = {},
                        std::function<void()> onDone = {}) const
    {
        if (!isValid())
            throw std::logic_error("Stream listened to twice or never set");
        auto producer = std::exchange(*m_producer, nullptr);
        auto state = std::make_shared<detail::SubscriptionState>();
        auto listener = std::make_shared<Listener<T>>(
            Listener<T>{std::move(onData), std::move(onError), std::move(onDone)});
        Subscription subscription(state);
        auto stop = producer(Sink<T>(state, listener));
        if (state->active)
            state->onCancel = std::move(stop);
        else if (stop)
            stop();  // the producer closed synchronously
        return subscription;
    }

    // A stream of one value, then done.
    static Stream single(T value)
    {
        return Stream([value = std::move(value)](Sink<T> sink) {
            sink.add(value);
            sink.close();
            return std::function<void()>{};
        });
    }
    // A stream that fails at once.
    static Stream failure(std::exception_ptr error)
    {
        return Stream([error = std::move(error)](Sink<T> sink) {
            sink.addError(error);
            return std::function<void()>{};
        });
    }

private:
    std::shared_ptr<Producer> m_producer;
};

// A hot, synchronous event source with any number of listeners. Events published while nobody
// listens are not kept (there is no replay).
template <typename T>
class Broadcaster {
public:
    Broadcaster() = default;
    Broadcaster(const Broadcaster&) = delete;
    Broadcaster& operator=(const Broadcaster&) = delete;
    ~Broadcaster()
    {
        const auto snapshot = *m_sinks;
        for (const auto& weak : snapshot)
            if (auto entry = weak.lock())
                entry->close();
    }

    [[nodiscard]] Stream<T> stream()
    {
        std::weak_ptr<std::vector<std::weak_ptr<Sink<T>>>> sinks = m_sinks;
        return Stream<T>([sinks](Sink<T> sink) -> std::function<void()> {
            auto list = sinks.lock();
            if (!list) {
                sink.close();
                return {};
            }
            auto entry = std::make_shared<Sink<T>>(std::move(sink));
            list->push_back(entry);
            // The entry lives in this closure; the list only holds it weakly.
            return [entry, sinks]() mutable {
                if (auto list = sinks.lock())
                    std::erase_if(*list, [&](const auto& weak) { return weak.expired() || weak.lock() == entry; });
                entry.reset();
            };
        });
    }

    // Delivers to every listener active now; listeners added during delivery hear the next event.
    void publish(const T& value)
    {
        const auto snapshot = *m_sinks;
        for (const auto& weak : snapshot)
            if (auto entry = weak.lock())
                entry->add(value);
    }
    void publishError(const std::exception_ptr& error)
    {
        const auto snapshot = *m_sinks;
        for (const auto& weak : snapshot)
            if (auto entry = weak.lock())
                entry->addError(error);
    }
    [[nodiscard]] int listenerCount() const
    {
        int count = 0;
        for (const auto& weak : *m_sinks)
            if (auto entry = weak.lock(); entry && entry->isActive())
                ++count;
        return count;
    }

private:
    std::shared_ptr<std::vector<std::weak_ptr<Sink<T>>>> m_sinks =
        std::make_shared<std::vector<std::weak_ptr<Sink<T>>>>();
};

}  // namespace tolvane::core
