/*
 * Hands a URL to the desktop's registered handler and returns its verdict.
 */
#include "platform/platform_link_opener.h"

#include <QDesktopServices>

namespace tolvane::platform {

bool DesktopLinkOpener::open(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

}  // namespace tolvane::platform
