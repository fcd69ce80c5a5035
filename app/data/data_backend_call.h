#pragma once

// The backend API call convention: an HTTPS POST of a JSON object to a fixed path, with a bearer
// ID token fetched right before each request (except the two browser sign-in calls), the answer
// read as JSON, 200 as success, and an "error" string member as a finished sentence for the user.
// Status 202 and the mapping of other statuses are left to each caller. A 401 is the service
// refusing the token, which it checks before doing anything: the call renews the token once and
// is sent once more, so a token that expired just before the call does not fail it.

#include "core/core_http.h"
#include "domain/domain_gateways.h"

#include <QUrl>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane::data {

struct BackendReply {
    int status = 0;
    std::optional<nlohmann::ordered_json> body;  // none when the answer is not JSON text

    // The "error" member when the body is an object holding a string there.
    [[nodiscard]] std::optional<QString> errorSentence() const;
    // The body when it is a JSON object, else none.
    [[nodiscard]] const nlohmann::ordered_json* object() const;
};

// Runs after every wait of a call and throws when the caller's work is no longer current (its
// object went, or the account changed); nothing more is sent then.
using StillCurrent = std::function<void()>;

struct BackendCall {
    QUrl url;
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    std::chrono::milliseconds timeout{15'000};
    // Fetched right before the request; leave empty for the unauthenticated sign-in calls.
    domain::IdTokenSource idToken;
    // Thrown as an AppFailure when no token can be had (nothing is sent then).
    QString noTokenSentence;
    // Renews a token the service refused; without it a 401 is returned as it is.
    domain::FreshIdTokenSource freshIdToken;
    StillCurrent stillCurrent;
};

// Waits for `token` unless `abort` fires first: then fails at once with core::AbortedError, and the
// token's outcome, whenever it comes, is dropped (a shared renewal runs on for its other waiters).
// Without `abort` it simply waits.
[[nodiscard]] QCoro::Task<QString> tokenUnlessAborted(QCoro::Task<QString> token,
                                                      std::shared_ptr<core::HttpAbort> abort);

// Sends `request` with "Authorization: Bearer <token>" from `idToken`. On 401 (the token refused
// before anything was done) asks `freshIdToken` for a token other than the refused one and sends
// once more; a renewal the identity service refuses fails with its own sentence. An empty token
// fails with AppFailure(noTokenSentence) before sending. `stillCurrent` runs after every wait.
// The request's abort handle also ends the waits for a token at once (core::AbortedError).
[[nodiscard]] QCoro::Task<core::HttpResponse> sendWithBearer(core::HttpTransport& http, core::HttpRequest request,
                                                             domain::IdTokenSource idToken,
                                                             domain::FreshIdTokenSource freshIdToken,
                                                             QString noTokenSentence, StillCurrent stillCurrent);

// Sends one call. Transport failures and time-outs pass through as core errors; the token source's
// own failures pass through unchanged.
[[nodiscard]] QCoro::Task<BackendReply> callBackend(core::HttpTransport& http, BackendCall call);

// The body as JSON, decoded in the character set its Content-Type declares (UTF-8 by default), or
// none when it is not valid text or not JSON.
[[nodiscard]] std::optional<nlohmann::ordered_json> readJsonBody(const core::HttpResponse& response);

}  // namespace tolvane::data
