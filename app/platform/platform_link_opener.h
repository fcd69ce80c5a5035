#pragma once

// Opens a URL in the user's default external application (the web browser for https), outside the
// app. Behind an interface so tests can put a driven browser in its place.

#include <QUrl>

namespace tolvane::platform {

class LinkOpener {
public:
    virtual ~LinkOpener() = default;

    // False when the platform reports that nothing could open the URL.
    [[nodiscard]] virtual bool open(const QUrl& url) = 0;
};

// The platform's URL launcher (QDesktopServices).
class DesktopLinkOpener final : public LinkOpener {
public:
    [[nodiscard]] bool open(const QUrl& url) override;
};

}  // namespace tolvane::platform
