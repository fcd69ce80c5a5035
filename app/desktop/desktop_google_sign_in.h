#pragma once

// Browser sign-in handoff: the app registers a one-time handoff at the backend with the SHA-256
// challenge of a fresh random key, opens the invite site's sign-in page with the handoff id and
// the key in the URL fragment (never sent to a server), polls the backend until the page has
// deposited the session sealed under that key, and opens it. The session is never in the clear
// outside the browser and this process.

#include "core/core_clock.h"
#include "core/core_http.h"
#include "platform/platform_link_opener.h"

#include <QByteArray>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace tolvane::desktop {

inline constexpr std::chrono::milliseconds kHandoffRequestTimeout{20'000};
inline constexpr std::chrono::milliseconds kHandoffPollInterval{2'000};
inline constexpr std::chrono::milliseconds kHandoffDeadline{300'000};
inline constexpr int kHandoffKeyBytes = 32;

// What one handoff needs; every pointer must outlive the call.
struct BrowserSignIn {
    core::HttpTransport* http = nullptr;
    core::Clock* clock = nullptr;
    platform::LinkOpener* opener = nullptr;
    QUrl backendUrl;     // origin of the backend API
    QUrl inviteSiteUrl;  // origin of the invite site
    std::function<bool()> cancelled;  // true once the user gave up; checked after every wait
};

inline const QString kBrowserSignInCancelled = QStringLiteral("Browser sign-in was cancelled.");

// Runs one handoff and returns the session object ("idToken", "refreshToken", ...), unchecked:
// the account service checks it when it accepts it. The sentences of the handoff are AppFailures;
// a request time-out, malformed JSON, a malformed sealed session or a failed decryption are not.
[[nodiscard]] QCoro::Task<nlohmann::ordered_json> desktopGoogleSignIn(BrowserSignIn signIn);

// Base64url without padding.
[[nodiscard]] QByteArray urlBase64(const QByteArray& bytes);
// The challenge registered for `verifierKey`: urlBase64(SHA-256(key)).
[[nodiscard]] QByteArray handoffChallenge(const QByteArray& verifierKey);
// Opens base64(nonce ‖ ciphertext ‖ tag) sealed with AES-256-GCM under `key` with `handoffId` as
// associated data, and decodes the plaintext as a JSON object. Throws core::FormatError when the
// text is malformed, the tag does not match or the plaintext is not a UTF-8 JSON object.
[[nodiscard]] nlohmann::ordered_json openSealedSession(const QByteArray& sealedBase64, const QByteArray& key,
                                                       const QByteArray& handoffId);

}  // namespace tolvane::desktop
