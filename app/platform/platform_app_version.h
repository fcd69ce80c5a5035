#pragma once

// The running application's version and build number, from the same generated header as the
// executable's Windows version block (tolvane_version.h), so the two cannot disagree.

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace tolvane::platform {

struct AppVersion {
    QString version;  // "1.2.0"
    QString build;    // "3"
};

// Finds the version; may throw when it cannot.
using VersionLookup = std::function<QCoro::Task<AppVersion>()>;

[[nodiscard]] AppVersion buildVersion();
// The lookup the application uses: the build's own version.
[[nodiscard]] VersionLookup buildVersionLookup();

}  // namespace tolvane::platform
