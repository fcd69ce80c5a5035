#pragma once

// One thin HTTP layer for every service: a request with its own time-out and redirect policy in,
// status + headers + body out. Transport failures and time-outs are thrown as TransportError /
// TimeoutError, a request its sender aborted as AbortedError; any status (including 4xx/5xx) is a
// normal response for the caller to read.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

class QNetworkAccessManager;

namespace tolvane::core {

// Lets the sender end its requests early (e.g. when the user cancels): a request carrying an
// aborted handle fails at once with AbortedError. UI thread only.
class HttpAbort {
public:
    // Aborts every request that carries this handle, now and later. Idempotent.
    void abort();
    [[nodiscard]] bool isAborted() const { return m_aborted; }

    // For transports: runs `handler` on abort (at once when already aborted) until forgotten.
    [[nodiscard]] int onAbort(std::function<void()> handler);
    void forget(int id) { m_handlers.erase(id); }

private:
    bool m_aborted = false;
    int m_next = 0;
    std::map<int, std::function<void()>> m_handlers;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds timeout{20'000};
    bool followRedirects = false;
    std::shared_ptr<HttpAbort> abort;  // none: the request runs until answered or timed out
};

struct HttpResponse {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    [[nodiscard]] QByteArray header(const QByteArray& name) const;
};

// The seam tests use to script faults the real services cannot be made to show.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    [[nodiscard]] virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
};

// The real transport over Qt Network. Lives on the UI thread.
class NetworkHttpTransport final : public HttpTransport {
public:
    NetworkHttpTransport();
    ~NetworkHttpTransport() override;
    [[nodiscard]] QCoro::Task<HttpResponse> send(HttpRequest request) override;

    // The process-wide instance. Its network manager goes when the application object is destroyed
    // (on the UI thread, while Qt still runs), not at static destruction; later sends fail.
    [[nodiscard]] static NetworkHttpTransport& shared();

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

}  // namespace tolvane::core
