#include "data/data_backend_call.h"

#include "domain/domain_failure.h"

#include <QStringDecoder>

namespace tolvane::data {

namespace {

QByteArray declaredCharset(const QByteArray& contentType)
{
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray item = part.trimmed();
        if (item.size() > 8 && item.left(8).toLower() == "charset=") {
            QByteArray value = item.mid(8).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return "utf-8";
}

}  // namespace

std::optional<nlohmann::ordered_json> readJsonBody(const core::HttpResponse& response)
{
    QStringDecoder decoder(declaredCharset(response.header("Content-Type")).constData());
    if (!decoder.isValid())
        return std::nullopt;
    const QString text = decoder.decode(response.body);
    if (decoder.hasError())
        return std::nullopt;
    const QByteArray utf8 = text.toUtf8();
    auto body = nlohmann::ordered_json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (body.is_discarded())
        return std::nullopt;
    return body;
}

const nlohmann::ordered_json* BackendReply::object() const
{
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
    QString token = co_await idToken();
    checkCurrent();
    for (bool renewed = false;; renewed = true) {
        if (token.isEmpty())
            throw domain::AppFailure(noTokenSentence);
        core::HttpRequest authorized = request;
        authorized.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + token.toUtf8()));
        core::HttpResponse response = co_await http.send(std::move(authorized));
        checkCurrent();
        // Only a 401 is sent again: it is answered before the service does anything, so even a
        // call that must not run twice has not run yet.
        if (response.status != 401 || renewed || !freshIdToken)
            co_return response;
        token = co_await freshIdToken(token, std::chrono::seconds(0));
        checkCurrent();
    }
}

QCoro::Task<BackendReply> callBackend(core::HttpTransport& http, BackendCall call)
{
    core::HttpRequest request;
    request.method = "POST";
    request.url = call.url;
    request.timeout = call.timeout;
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
