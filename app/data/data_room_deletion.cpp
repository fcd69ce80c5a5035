#include "data/data_room_deletion.h"

#include "core/core_errors.h"
#include "data/data_backend_call.h"
#include "domain/domain_failure.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace tolvane::data {

namespace {

bool hasDeleted(const nlohmann::ordered_json& body, bool expected)
{
    if (!body.is_object())
        return false;
    const auto it = body.find("deleted");
    return it != body.end() && it->is_boolean() && it->get<bool>() == expected;
}

enum class Outcome { Done, Progressing };

// One attempt after the token is in hand: sends, reads and judges the answer.
QCoro::Task<Outcome> attempt(core::HttpTransport& http, core::HttpRequest request)
{
    const core::HttpResponse response = co_await http.send(std::move(request));
    const auto body = readJsonBody(response);
    if (!body)
        throw core::FormatError(QStringLiteral("deletion answered with an unreadable body"));
    if (response.status == 200 && hasDeleted(*body, true))
        co_return Outcome::Done;
    if (response.status == 202 && hasDeleted(*body, false))
        co_return Outcome::Progressing;
    if (body->is_object()) {
        const auto error = body->find("error");
        if (error != body->end() && error->is_string())
            throw domain::AppFailure(QString::fromStdString(error->get<std::string>()));
    }
    throw domain::AppFailure(kDeletionNotFinished);
}

}  // namespace

QCoro::Task<> deleteHostedRoom(core::HttpTransport& http, DeletionTokenProvider token, QUrl endpoint, QString roomId)
{
    nlohmann::ordered_json payload;
    payload["roomId"] = roomId.toStdString();
    const QByteArray body = QByteArray::fromStdString(payload.dump());

    int progressing = 0;
    while (progressing < kDeletionMaxProgressing) {
        QString bearer;
        try {
            bearer = co_await token();
        } catch (...) {
            bearer.clear();
        }
        if (bearer.isEmpty())
            throw domain::AppFailure(kDeletionSignInAgain);

        core::HttpRequest request;
        request.method = "POST";
        request.url = endpoint;
        request.headers = {{"Authorization", "Bearer " + bearer.toUtf8()}, {"Content-Type", "application/json"}};
        request.body = body;
        request.timeout = kDeletionAttemptTimeout;
        request.followRedirects = false;

        Outcome outcome = Outcome::Progressing;
        try {
            outcome = co_await attempt(http, std::move(request));
        } catch (const domain::AppFailure&) {
            throw;
        } catch (...) {
            // Time-out, transport failure or an unreadable answer.
            throw domain::AppFailure(kDeletionConnection);
        }
        if (outcome == Outcome::Done)
            co_return;
        ++progressing;
    }
    throw domain::AppFailure(kDeletionStillRunning);
}

}  // namespace tolvane::data
