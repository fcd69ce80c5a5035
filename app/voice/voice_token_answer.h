#pragma once

// The backend's answer to a voice token request, read on its own so it can be tested and fuzzed.

#include "core/core_http.h"

#include <QString>

namespace tolvane::voice {

inline const QString kIncompleteServer = QStringLiteral("The voice server configuration is incomplete.");

struct VoiceTokenAnswer {
    QString serverUrl;  // fully encoded wss:// URL
    QString participantToken;
};

// Reads the body of a 200 answer. Throws core::FormatError when it is not a JSON object holding
// "serverUrl" and "participantToken" as texts, and domain::AppFailure(kIncompleteServer) when the
// server URL is not a wss:// URL with a host and without user info.
[[nodiscard]] VoiceTokenAnswer readVoiceTokenAnswer(const core::HttpResponse& response);

}  // namespace tolvane::voice
