/*
 * Reads the development profile from the environment, keeps it for the process and derives the
 * application name from it.
 */
#include "platform/platform_profile.h"

#include <QRegularExpression>

namespace tolvane::platform {

namespace {
QString g_profile;  // written once at start, before any other thread exists
}

QString developmentProfile(bool allowed)
{
    if (!allowed)
        return {};
    static const QRegularExpression pattern(QStringLiteral("\\A[a-z0-9-]{1,32}\\z"));
    const QString name = qEnvironmentVariable(kProfileVariable);
    // A malformed name is dropped, not repaired: "dev-2" passes, while "Dev 2" gives the empty
    // profile.
    return pattern.match(name).hasMatch() ? name : QString();
}

void setCurrentProfile(const QString& profile)
{
    g_profile = profile;
}

QString currentProfile()
{
    return g_profile;
}

QString applicationNameFor(const QString& profile)
{
    return profile.isEmpty() ? QStringLiteral("Tolvane") : QStringLiteral("Tolvane-") + profile;
}

}  // namespace tolvane::platform
