#include "core/core_http.h"

#include "core/core_errors.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

namespace tolvane::core {

QByteArray HttpResponse::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

void HttpAbort::abort()
{
    if (m_aborted)
        return;
    m_aborted = true;
    // Handlers may forget themselves (or others) while running.
    const auto handlers = std::exchange(m_handlers, {});
    for (const auto& [id, handler] : handlers)
        handler();
}

int HttpAbort::onAbort(std::function<void()> handler)
{
    if (m_aborted) {
        handler();
        return -1;
    }
    const int id = m_next++;
    m_handlers.emplace(id, std::move(handler));
    return id;
}

NetworkHttpTransport::NetworkHttpTransport() : m_manager(std::make_unique<QNetworkAccessManager>()) {}

namespace {

// Ends the requests still in flight before the manager goes: deleting a reply does not emit
// `finished`, so the coroutines awaiting it would never resume and their frames would leak. Sends
// made while they unwind fail at once, as the manager is already taken.
void closeManager(std::unique_ptr<QNetworkAccessManager>& held)
{
    const std::unique_ptr<QNetworkAccessManager> manager = std::move(held);
    if (!manager)
        return;
    for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>())
        reply->abort();
}

}  // namespace

NetworkHttpTransport::~NetworkHttpTransport()
{
    closeManager(m_manager);
}

NetworkHttpTransport& NetworkHttpTransport::shared()
{
    static NetworkHttpTransport transport;
    // A manager destroyed after the application stops its timers and thread from a thread Qt no
    // longer knows ("Timers cannot be stopped from another thread").
    static const bool closesWithTheApplication = [] {
        qAddPostRoutine([] { closeManager(transport.m_manager); });
        return true;
    }();
    (void)closesWithTheApplication;
    return transport;
}

QCoro::Task<HttpResponse> NetworkHttpTransport::send(HttpRequest request)
{
    if (request.abort && request.abort->isAborted())
        throw AbortedError(QStringLiteral("request aborted before it was sent"));
    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                request.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                        : QNetworkRequest::ManualRedirectPolicy);

    if (!m_manager)
        throw TransportError(QStringLiteral("the application is closing"));
    QNetworkReply* reply = m_manager->sendCustomRequest(networkRequest, request.method, request.body);
    // The reply is ours; it goes however this coroutine ends.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });

    // A whole-request deadline (Qt's transfer time-out only measures stalls).
    bool timedOut = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(request.timeout);

    bool aborted = false;
    int abortId = -1;
    const std::shared_ptr<HttpAbort> abort = request.abort;
    if (abort) {
        QPointer<QNetworkReply> guard(reply);
        abortId = abort->onAbort([&aborted, guard] {
            aborted = true;
            if (guard)
                guard->abort();
        });
    }

    co_await reply;
    deadline.stop();
    if (abort)
        abort->forget(abortId);

    if (aborted)
        throw AbortedError(QStringLiteral("request aborted"));
    if (timedOut)
        throw TimeoutError(QStringLiteral("no answer within %1 ms").arg(request.timeout.count()));
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        throw TransportError(reply->errorString());

    HttpResponse response;
    response.status = statusAttribute.toInt();
    for (const auto& pair : reply->rawHeaderPairs())
        response.headers.append(pair);
    response.body = reply->readAll();
    co_return response;
}

}  // namespace tolvane::core
