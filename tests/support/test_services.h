#pragma once

// Small stand-ins shared by suites that run the real services without the parts they do not use.

#include "platform/platform_link_opener.h"
#include "settings.h"

namespace tolvane::test {

// A link opener for suites that never sign in through the browser.
class NoBrowser final : public platform::LinkOpener {
public:
    bool open(const QUrl&) override { return false; }
};

// Settings whose hosts cannot resolve: for services driven through a scripted transport.
inline Settings offlineSettings()
{
    Settings s;
    s.identityUrl = QUrl(QStringLiteral("https://identity.invalid/identitytoolkit.googleapis.com"));
    s.tokenUrl = QUrl(QStringLiteral("https://identity.invalid/securetoken.googleapis.com"));
    s.backendUrl = QUrl(QStringLiteral("https://backend.invalid"));
    s.inviteSiteUrl = QUrl(QStringLiteral("https://invite.invalid"));
    s.apiKey = QStringLiteral("test-api-key");
    return s;
}

}  // namespace tolvane::test
