// Win32 only; no Qt here.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <sddl.h>

#include "platform/link_channel_win32.h"

#include <vector>

namespace tolvane::platform::win32 {

namespace {

// The TOKEN_USER block of `process`; empty when it cannot be read.
std::vector<unsigned char> tokenUser(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    // This call has no buffer, so it only reports the size needed, which varies with the SID. If
    // it reports nothing, size stays 0 and the check below fails.
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> block(size);
    const bool ok = size >= sizeof(TOKEN_USER)
        && GetTokenInformation(token, TokenUser, block.data(), size, &size);
    CloseHandle(token);
    if (!ok)
        return {};
    return block;
}

// The returned SID points into `block`, which must be non-empty and outlive it.
PSID sidOf(std::vector<unsigned char>& block)
{
    return reinterpret_cast<TOKEN_USER*>(block.data())->User.Sid;
}

}  // namespace

std::string sessionScope()
{
    auto user = tokenUser(GetCurrentProcess());
    if (user.empty())
        return {};
    LPSTR sidText = nullptr;
    if (!ConvertSidToStringSidA(sidOf(user), &sidText))
        return {};
    std::string scope(sidText);
    // The conversion allocates the text, which must be released with LocalFree once copied.
    LocalFree(sidText);
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session))
        return {};
    // The session id separates two sessions of one user: SID S-1-5-18 in session 0 gives
    // "S-1-5-18-0".
    return scope + "-" + std::to_string(session);
}

// Goes from the pipe to its server's process id, then to that process's user, and compares SIDs. A
// step that fails gives false, so an unidentified server counts as foreign.
bool pipeServedByCurrentUser(void* pipe)
{
    ULONG serverPid = 0;
    if (!GetNamedPipeServerProcessId(static_cast<HANDLE>(pipe), &serverPid))
        return false;
    HANDLE server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverPid);
    if (!server)
        return false;
    auto serverUser = tokenUser(server);
    CloseHandle(server);
    auto ownUser = tokenUser(GetCurrentProcess());
    // The empty checks must come first, because sidOf would read through an empty block.
    return !serverUser.empty() && !ownUser.empty() && EqualSid(sidOf(serverUser), sidOf(ownUser));
}

}  // namespace tolvane::platform::win32
