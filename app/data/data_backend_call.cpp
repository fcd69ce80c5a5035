/*
 * Sends one JSON call to the backend and turns the answer into a status with an optional JSON
 * body. callBackend builds the request, sendWithBearer adds the token and allows one renewal, and
 * readJsonBody decodes the reply. Waits for a token go through tokenUnlessAborted, where a
 * detached coroutine and an abort callback share one TokenRace: the first to settle it decides the
 * result. The caller's check runs after each completed wait, before the result is used, and stops
 * the call by throwing.
 */
#include "data/data_backend_call.h"

#include "core/core_errors.h"
#include "core/core_task.h"
#include "domain/domain_failure.h"

#include <QStringDecoder>

#include <coroutine>
#include <utility>

namespace tolvane::data {

namespace {

// The name is matched in any letter case and one pair of quotes is dropped: application/json;
// Charset="UTF-8" gives UTF-8. The first charset parameter wins.
QByteArray declaredCharset(const QByteArray& contentType)
{
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray item = part.trimmed();
        // Eight is the length of "charset=", so a parameter with nothing after it is passed over.
        if (item.size() > 8 && item.left(8).toLower() == "charset=") {
            QByteArray value = item.mid(8).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return "utf-8";
}

// A token's outcome and an abort, whichever comes first; the waiter resumes once.
struct TokenRace {
    bool settled = false;
    bool aborted = false;
    QString token;
    std::exception_ptr error;
    // Set only while the waiting coroutine is suspended; if the race is settled before that, it
    // stays empty and nobody is resumed.
    std::coroutine_handle<> waiter;

    void settle()
    {
        // The later of the two events stops here, so it cannot resume a coroutine that has already
        // gone on.
        if (settled)
            return;
        settled = true;
        // The handle is cleared before resuming, because the waiter may run to its end inside this
        // call.
        if (waiter)
            std::exchange(waiter, {}).resume();
    }

    struct Awaiter {
        std::shared_ptr<TokenRace> race;
        bool await_ready() const noexcept { return race->settled; }
        void await_suspend(std::coroutine_handle<> handle) { race->waiter = handle; }
        void await_resume() const noexcept {}
    };
};

// Both arguments are held by value in this coroutine, which may outlive the waiter after an abort.
// Failures are stored rather than thrown, since nobody awaits it.
QCoro::Task<> feedRace(QCoro::Task<QString> token, std::shared_ptr<TokenRace> race)
{
    try {
        const QString value = co_await std::move(token);
        race->token = value;
    } catch (...) {
        race->error = std::current_exception();
    }
    // The value or error must be stored first: the waiter may read it during this call.
    race->settle();
}

}  // namespace

QCoro::Task<QString> tokenUnlessAborted(QCoro::Task<QString> token, std::shared_ptr<core::HttpAbort> abort)
{
    if (!abort)
        co_return co_await std::move(token);
    if (abort->isAborted())
        throw core::AbortedError(QStringLiteral("aborted before a token was had"));
    auto race = std::make_shared<TokenRace>();
    core::detach(feedRace(std::move(token), race));
    const int abortId = abort->onAbort([race] {
        // If the token came first, aborted must stay false; it is tested before the token and
        // would turn a good result into a failure.
        if (race->settled)
            return;
        race->aborted = true;
        race->settle();
    });
    TokenRace::Awaiter outcome{race};
    co_await outcome;
    // One abort handle can serve several waits, as in sendWithBearer, so each wait takes its
    // callback off again.
    abort->forget(abortId);
    if (race->aborted)
        throw core::AbortedError(QStringLiteral("aborted while waiting for a token"));
    if (race->error)
        std::rethrow_exception(race->error);
    const QString value = race->token;
    co_return value;
}

std::optional<nlohmann::ordered_json> readJsonBody(const core::HttpResponse& response)
{
    QStringDecoder decoder(declaredCharset(response.header("Content-Type")).constData());
    if (!decoder.isValid())
        return std::nullopt;
    // Converting to QString is what runs the decoder, so hasError has an answer only after this
    // line.
    const QString text = decoder.decode(response.body);
    if (decoder.hasError())
        return std::nullopt;
    const QByteArray utf8 = text.toUtf8();
    // The last argument turns exceptions off; bad JSON comes back as a discarded value instead.
    auto body = nlohmann::ordered_json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (body.is_discarded())
        return std::nullopt;
    return body;
}

const nlohmann::ordered_json* BackendReply::object() const
{
    // The pointer leads into this reply, so it must not be used after the reply is gone or its
    // body replaced.
    return body && body->is_object() ? &*body : nullptr;
}

std::optional<QString> BackendReply::errorSentence() const
{
    const auto* json = object();
    if (!json)
        return std::nullopt;
    const auto it = json->find("error");
    if (it == json->end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

QCoro::Task<core::HttpResponse> sendWithBearer(core::HttpTransport& http, core::HttpRequest request,
                                               domain::IdTokenSource idToken, domain::FreshIdTokenSource freshIdToken,
                                               QString noTokenSentence, StillCurrent stillCurrent)
{
    const auto checkCurrent = [&stillCurrent] {
        if (stillCurrent)
            stillCurrent();
    };
    // Named tasks: g++ 12 mishandles temporaries inside co_await expressions.
    QCoro::Task<QString> first = idToken();
    QString token = co_await tokenUnlessAborted(std::move(first), request.abort);
    checkCurrent();
    // At most two requests go out. A first 401 fetches a new token and loops; the second answer is
    // returned whatever its status, even another 401.
    for (bool renewed = false;; renewed = true) {
        if (token.isEmpty())
            throw domain::AppFailure(noTokenSentence);
        // A copy for each send: the original keeps its body for a second round and never gains an
        // Authorization header, so two cannot pile up.
        core::HttpRequest authorized = request;
        authorized.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + token.toUtf8()));
        core::HttpResponse response = co_await http.send(std::move(authorized));
        checkCurrent();
        // Only a 401 is sent again: it is answered before the service does anything, so even a
        // call that must not run twice has not run yet.
        if (response.status != 401 || renewed || !freshIdToken)
            co_return response;
        QCoro::Task<QString> renewal = freshIdToken(token, std::chrono::seconds(0));
        token = co_await tokenUnlessAborted(std::move(renewal), request.abort);
        checkCurrent();
    }
}

QCoro::Task<BackendReply> callBackend(core::HttpTransport& http, BackendCall call)
{
    core::HttpRequest request;
    request.method = "POST";
    request.url = call.url;
    request.timeout = call.timeout;
    // A redirect is not followed, so the body and the token are not carried on to another address.
    request.followRedirects = false;
    request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    request.body = QByteArray::fromStdString(call.payload.dump());

    core::HttpResponse response;
    if (call.idToken) {
        response = co_await sendWithBearer(http, std::move(request), std::move(call.idToken),
                                           std::move(call.freshIdToken), call.noTokenSentence,
                                           std::move(call.stillCurrent));
    } else {
        response = co_await http.send(std::move(request));
        if (call.stillCurrent)
            call.stillCurrent();
    }
    co_return BackendReply{response.status, readJsonBody(response)};
}

}  // namespace tolvane::data
