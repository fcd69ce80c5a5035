#pragma once

// HttpTransports for faults the real services cannot be made to show.
//
// ScriptedTransport answers each request through `answer`: return a response to answer at once,
// throw (e.g. core::TimeoutError) to fail at once, or return none to hold the request until the
// test calls release()/fail(), which resumes the waiting caller inside that call, or until the
// request's abort handle is aborted. Requests still held when the transport goes fail with a
// core::TransportError, so their waiters finish instead of leaking.
// RecordingTransport forwards to a real transport and remembers what was sent.

#include "core/core_errors.h"
#include "core/core_http.h"

#include <QList>

#include <coroutine>
#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tolvane::test {

class ScriptedTransport final : public core::HttpTransport {
public:
    using Answer = std::function<std::optional<core::HttpResponse>(const core::HttpRequest&)>;

    explicit ScriptedTransport(Answer answer = {}) : m_answer(std::move(answer)) {}
    ScriptedTransport(const ScriptedTransport&) = delete;
    ScriptedTransport& operator=(const ScriptedTransport&) = delete;

    ~ScriptedTransport() override
    {
        // Waiters resume inside fail() and may send again; those sends fail at once.
        m_closing = true;
        while (!m_held.empty())
            fail(std::make_exception_ptr(core::TransportError(QStringLiteral("the transport is closing"))));
    }

    void setAnswer(Answer answer) { m_answer = std::move(answer); }

    [[nodiscard]] QCoro::Task<core::HttpResponse> send(core::HttpRequest request) override
    {
        if (m_closing)
            throw core::TransportError(QStringLiteral("the transport is closing"));
        sent.append(request);
        if (m_answer) {
            if (auto response = m_answer(request))
                co_return *response;
        }
        auto pending = std::make_shared<Pending>();
        pending->request = request;
        m_held.push_back(pending);
        // Like the real transport, an abort ends a held request at once.
        int abortId = -1;
        if (request.abort) {
            std::weak_ptr<Pending> weak = pending;
            abortId = request.abort->onAbort([this, weak] {
                const auto aborted = weak.lock();
                if (!aborted)
                    return;
                std::erase(m_held, aborted);
                aborted->error = std::make_exception_ptr(core::AbortedError(QStringLiteral("request aborted")));
                aborted->resume();
            });
        }
        Awaiter awaiter{pending};  // g++ 12 mishandles braced temporaries inside co_await
        std::exception_ptr error;
        try {
            const core::HttpResponse response = co_await awaiter;
            if (request.abort)
                request.abort->forget(abortId);
            co_return response;
        } catch (...) {
            error = std::current_exception();
        }
        if (request.abort)
            request.abort->forget(abortId);
        std::rethrow_exception(error);
    }

    [[nodiscard]] int heldCount() const { return static_cast<int>(m_held.size()); }
    [[nodiscard]] const core::HttpRequest& held(int index = 0) const { return m_held.at(index)->request; }

    // Answers the oldest held request.
    void release(core::HttpResponse response)
    {
        auto pending = take();
        pending->response = std::move(response);
        pending->resume();
    }
    void fail(std::exception_ptr error)
    {
        auto pending = take();
        pending->error = std::move(error);
        pending->resume();
    }

    static core::HttpResponse json(int status, const QByteArray& body)
    {
        core::HttpResponse response;
        response.status = status;
        response.headers = {{"Content-Type", "application/json"}};
        response.body = body;
        return response;
    }

    QList<core::HttpRequest> sent;

private:
    struct Pending {
        core::HttpRequest request;
        std::optional<core::HttpResponse> response;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        void resume()
        {
            if (waiter)
                std::exchange(waiter, nullptr).resume();
        }
    };
    struct Awaiter {
        std::shared_ptr<Pending> pending;
        bool await_ready() const noexcept { return pending->response || pending->error; }
        void await_suspend(std::coroutine_handle<> handle) { pending->waiter = handle; }
        core::HttpResponse await_resume() const
        {
            if (pending->error)
                std::rethrow_exception(pending->error);
            return *pending->response;
        }
    };

    std::shared_ptr<Pending> take()
    {
        if (m_held.empty())
            throw std::logic_error("no held request to answer");
        auto pending = m_held.front();
        m_held.pop_front();
        return pending;
    }

    Answer m_answer;
    std::deque<std::shared_ptr<Pending>> m_held;
    bool m_closing = false;
};

class RecordingTransport final : public core::HttpTransport {
public:
    explicit RecordingTransport(core::HttpTransport& inner = core::NetworkHttpTransport::shared()) : m_inner(inner) {}
    ~RecordingTransport() override { *m_alive = false; }

    [[nodiscard]] QCoro::Task<core::HttpResponse> send(core::HttpRequest request) override
    {
        sent.append(request);
        const QUrl url = request.url;
        // A request may still be answered after its test dropped this transport.
        const std::shared_ptr<bool> alive = m_alive;
        core::HttpResponse response = co_await m_inner.send(std::move(request));
        if (*alive)
            answered.append(url);
        co_return response;
    }

    // How many requests went to a URL whose path ends with `suffix`.
    [[nodiscard]] int countPath(const QString& suffix) const
    {
        int count = 0;
        for (const auto& request : sent)
            if (request.url.path().endsWith(suffix))
                ++count;
        return count;
    }

    // How many answers came from a URL whose path ends with `suffix`.
    [[nodiscard]] int countAnswered(const QString& suffix) const
    {
        int count = 0;
        for (const auto& url : answered)
            if (url.path().endsWith(suffix))
                ++count;
        return count;
    }

    QList<core::HttpRequest> sent;
    QList<QUrl> answered;  // in the order the answers arrived

private:
    core::HttpTransport& m_inner;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tolvane::test
