#pragma once

// One thin HTTP layer for every service: a request with its own time-out and redirect policy in,
// status + headers + body out. Transport failures and time-outs are thrown as TransportError /
// TimeoutError; any status (including 4xx/5xx) is a normal response for the caller to read.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace tolvane::core {

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds timeout{20'000};
    bool followRedirects = false;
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

    // The process-wide instance.
    [[nodiscard]] static NetworkHttpTransport& shared();

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

}  // namespace tolvane::core
