/*
 * Deletes a hosted room by posting its id, and posts again while the service answers that the work
 * is still going on. Each round is one attempt through sendWithBearer, with the token callbacks
 * wrapped so that their failures become an empty token. A confirmed deletion ends the loop
 * normally; failed attempts and too many unfinished rounds end in an AppFailure carrying a
 * sentence for the user.
 */
#include "data/data_room_deletion.h"

#include "core/core_errors.h"
#include "data/data_backend_call.h"
#include "domain/domain_failure.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace tolvane::data {

namespace {

// The member must be a real boolean: the string "true" or the number 1 matches neither expected
// value.
bool hasDeleted(const nlohmann::ordered_json& body, bool expected)
{
    if (!body.is_object())
        return false;
    const auto it = body.find("deleted");
    return it != body.end() && it->is_boolean() && it->get<bool>() == expected;
}

enum class Outcome { Done, Progressing };

// A token that cannot be had, for whatever reason, is no token: the attempt then fails with the
// sign-in sentence before anything more is sent.
QCoro::Task<QString> tokenOrNone(DeletionTokenProvider token)
{
    try {
        co_return co_await token();
    } catch (...) {
        co_return QString();
    }
}

// A failed renewal also becomes an empty token, so the user gets the sign-in sentence instead of
// the renewal's own error, and the refused request is not sent again.
QCoro::Task<QString> renewedOrNone(DeletionTokenRenewal renewal, QString refused, std::chrono::seconds margin)
{
    try {
        co_return co_await renewal(std::move(refused), margin);
    } catch (...) {
        co_return QString();
    }
}

// Plain functions: the callbacks are built outside any coroutine body.
domain::IdTokenSource tokenSource(DeletionTokenProvider token)
{
    // Each call copies the provider into the new coroutine, so a running task does not depend on
    // this closure staying alive.
    return [token = std::move(token)] { return tokenOrNone(token); };
}

domain::FreshIdTokenSource renewalSource(DeletionTokenRenewal renewal)
{
    // Emptiness has to be passed on: sendWithBearer tests for it to decide whether a 401 can be
    // renewed, and a wrapper around nothing would count as present.
    if (!renewal)
        return {};
    return [renewal = std::move(renewal)](QString refused, std::chrono::seconds margin) {
        return renewedOrNone(renewal, std::move(refused), margin);
    };
}

// One attempt: a token, the request (sent once more with a renewed token when the first is
// refused), and the answer judged.
QCoro::Task<Outcome> attempt(core::HttpTransport& http, core::HttpRequest request, domain::IdTokenSource token,
                             domain::FreshIdTokenSource renewal)
{
    const core::HttpResponse response = co_await sendWithBearer(http, std::move(request), std::move(token),
                                                                std::move(renewal), kDeletionSignInAgain, {});
    const auto body = readJsonBody(response);
    // deleteHostedRoom catches this error and reports it with the connection sentence.
    if (!body)
        throw core::FormatError(QStringLiteral("deletion answered with an unreadable body"));
    // Status and member must agree. A 200 with deleted false, or a 202 with deleted true, fits
    // neither case and goes on to the failures below.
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

QCoro::Task<> deleteHostedRoom(core::HttpTransport& http, DeletionTokenProvider token, DeletionTokenRenewal renewal,
                               QUrl endpoint, QString roomId)
{
    nlohmann::ordered_json payload;
    payload["roomId"] = roomId.toStdString();
    const domain::IdTokenSource source = tokenSource(std::move(token));
    const domain::FreshIdTokenSource renew = renewalSource(std::move(renewal));

    core::HttpRequest request;
    request.method = "POST";
    request.url = endpoint;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = QByteArray::fromStdString(payload.dump());
    request.timeout = kDeletionAttemptTimeout;
    request.followRedirects = false;

    int progressing = 0;
    // Only unfinished answers are counted, since any failure leaves the loop by throwing. With a
    // limit of 3, the third such answer is the last and the still-running sentence follows.
    while (progressing < kDeletionMaxProgressing) {
        Outcome outcome = Outcome::Progressing;
        try {
            // The request and both sources are passed as copies because the next round needs them
            // again; each round asks for a token anew.
            outcome = co_await attempt(http, request, source, renew);
        } catch (const domain::AppFailure&) {
            // Rethrown ahead of the general handler, which would replace the service's or the
            // sign-in sentence with the connection one.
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
