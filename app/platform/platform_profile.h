#pragma once

// Development builds only: a named profile lets a second person run beside the first on one
// machine. The profile gives the process its own application name (so its own data folder,
// preferences and stored session) and its own single-instance channel. Production builds ignore it.

#include <QString>

namespace tolvane::platform {

inline constexpr char kProfileVariable[] = "TOLVANE_PROFILE";

// The profile named by the TOLVANE_PROFILE environment variable: 1 to 32 of a-z, 0-9 and "-".
// Empty when unset, malformed, or when `allowed` is false.
[[nodiscard]] QString developmentProfile(bool allowed);

// The profile this process runs under (empty: the normal one). Set once at start, before the
// single-instance hand-off.
void setCurrentProfile(const QString& profile);
[[nodiscard]] QString currentProfile();

// "Tolvane", or "Tolvane-<profile>" under a profile.
[[nodiscard]] QString applicationNameFor(const QString& profile);

}  // namespace tolvane::platform
