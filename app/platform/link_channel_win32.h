#pragma once

// Win32 pieces of the link channel, kept free of Qt so they build with the plain Windows SDK.

#include <string>

namespace tolvane::platform::win32 {

// "<user SID>-<session id>" of the calling process; empty when the token cannot be read.
[[nodiscard]] std::string sessionScope();

// True when the process serving the connected named pipe `pipe` (a HANDLE) runs as the same user
// as the calling process.
[[nodiscard]] bool pipeServedByCurrentUser(void* pipe);

}  // namespace tolvane::platform::win32
