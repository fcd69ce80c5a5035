/*
 * Wraps the version and build texts fixed at compile time in an AppVersion, directly or through a
 * coroutine that waits for nothing.
 */
#include "platform/platform_app_version.h"

#include "tolvane_version.h"

namespace tolvane::platform {

AppVersion buildVersion()
{
    return AppVersion{QStringLiteral(TOLVANE_VERSION_NUMBER_TEXT), QStringLiteral(TOLVANE_VERSION_BUILD_TEXT)};
}

namespace {

QCoro::Task<AppVersion> lookUpBuildVersion()
{
    co_return buildVersion();
}

}  // namespace

VersionLookup buildVersionLookup()
{
    return &lookUpBuildVersion;
}

}  // namespace tolvane::platform
