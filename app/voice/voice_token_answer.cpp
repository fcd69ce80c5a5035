/*
 * Turns the backend's JSON reply into a server URL and token, separating a malformed reply
 * (FormatError) from a well-formed one naming an unusable server (AppFailure).
 */
#include "voice/voice_token_answer.h"

#include "core/core_errors.h"
#include "data/data_backend_call.h"
#include "domain/domain_failure.h"

#include <QUrl>

namespace tolvane::voice {

VoiceTokenAnswer readVoiceTokenAnswer(const core::HttpResponse& response)
{
    const auto json = data::readJsonBody(response);
    if (!json || !json->is_object())
        throw core::FormatError(QStringLiteral("voice token answer is not a JSON object"));
    // Both members are checked for presence and type here, so the `get` calls below cannot fail on
    // a type mismatch.
    const auto server = json->find("serverUrl");
    const auto token = json->find("participantToken");
    if (server == json->end() || !server->is_string() || token == json->end() || !token->is_string())
        throw core::FormatError(QStringLiteral("voice token answer lacks serverUrl or participantToken"));

    // Strict mode rejects a malformed URL instead of repairing it.
    const QUrl url(QString::fromStdString(server->get<std::string>()), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("wss") || !url.userInfo().isEmpty() || url.host().isEmpty())
        throw domain::AppFailure(kIncompleteServer);
    return {url.toString(QUrl::FullyEncoded), QString::fromStdString(token->get<std::string>())};
}

}  // namespace tolvane::voice
