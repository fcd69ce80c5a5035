/*
 * Runs a thread that owns a hot key and a low-level keyboard hook, and lets other threads drive it
 * through synchronous commands. A request becomes a Command on the caller's stack, is posted to
 * the thread's message queue and is carried out by run() while the caller waits on an event. Hot
 * key presses and hook events reach the callbacks on the listener's thread. start() returns only
 * once that thread has its queue and has tried to set the hook; the destructor ends the loop and
 * waits for the thread before the state is freed.
 */
#include "platform/platform_global_shortcuts_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>

namespace tolvane::platform::win32 {

namespace {

constexpr int kToggleId = 1;
constexpr int kProbeId = 2;
constexpr UINT kCommandMessage = WM_APP + 1;

enum class CommandKind { probe, setHotKey, clearHotKey, setWatched, clearWatched };

// Carried out on the listener's thread; `done` is signalled once `result` is set.
struct Command {
    CommandKind kind;
    HotKey key;
    HotKeyResult result = HotKeyResult::unknownKey;
    HANDLE done = nullptr;
};

// MOD_NOREPEAT keeps a held combination from sending WM_HOTKEY over and over. Ctrl+Shift gives 0x2
// | 0x4 | 0x4000 = 0x4006.
UINT modifiersOf(const HotKey& key)
{
    return (key.ctrl ? MOD_CONTROL : 0u) | (key.shift ? MOD_SHIFT : 0u) | (key.alt ? MOD_ALT : 0u)
        | (key.win ? MOD_WIN : 0u) | MOD_NOREPEAT;
}

bool held(int virtualKey)
{
    return (GetAsyncKeyState(virtualKey) & 0x8000) != 0;
}

// A null window ties the hot key to the calling thread, so this and UnregisterHotKey must run on
// the listener's thread, where WM_HOTKEY then arrives.
HotKeyResult registerHotKey(int id, const HotKey& key)
{
    if (key.virtualKey == 0)
        return HotKeyResult::unknownKey;
    if (RegisterHotKey(nullptr, id, modifiersOf(key), key.virtualKey))
        return HotKeyResult::taken;
    return GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED ? HotKeyResult::heldElsewhere : HotKeyResult::unknownKey;
}

}  // namespace

// Win32 threads and events rather than std::thread: the MinGW toolchains with Win32 threads lack it.
struct ShortcutListener::State {
    HANDLE thread = nullptr;
    HANDLE ready = nullptr;
    std::atomic<DWORD> threadId{0};
    std::atomic<bool> running{false};
    std::function<void()> onHotKey;
    std::function<void(bool)> onWatchedKey;
    // Null when Windows refused the hook; the hot key still works then, but setWatched fails.
    HHOOK hook = nullptr;
    bool hasHotKey = false;
    // Touched only on the listener's thread (the hook runs there too).
    HotKey watched;
    bool watchedDown = false;

    // The hook sees every key of the session; there is one listener per process.
    static inline std::atomic<State*> current{nullptr};

    static LRESULT CALLBACK keyboardHook(int code, WPARAM wParam, LPARAM lParam)
    {
        State* state = current.load();
        if (code == HC_ACTION && state && state->watched.virtualKey != 0) {
            const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
            if (event->vkCode == state->watched.virtualKey) {
                const bool down = wParam == WM_KEYDOWN || wParam == WM_SYSKEYDOWN;
                const HotKey& key = state->watched;
                // Extra modifiers do not matter, and the release below ignores them all: with
                // Ctrl+V, letting go of Ctrl first changes nothing until V itself goes up.
                const bool modifiers = (!key.ctrl || held(VK_CONTROL)) && (!key.shift || held(VK_SHIFT))
                    && (!key.alt || held(VK_MENU)) && (!key.win || held(VK_LWIN) || held(VK_RWIN));
                // Auto-repeat sends further key-down events, which watchedDown filters out.
                if (down && !state->watchedDown && modifiers) {
                    state->watchedDown = true;
                    state->onWatchedKey(true);
                } else if (!down && state->watchedDown) {
                    state->watchedDown = false;
                    state->onWatchedKey(false);
                }
            }
        }
        // Observed only: the key always goes on to the program in front.
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }

    HotKeyResult run(Command& command)
    {
        switch (command.kind) {
        case CommandKind::probe: {
            const HotKeyResult result = registerHotKey(kProbeId, command.key);
            if (result == HotKeyResult::taken)
                UnregisterHotKey(nullptr, kProbeId);
            return result;
        }
        case CommandKind::setHotKey:
            // The id can stand for one combination only, so the old one goes first; a failed
            // change leaves no hot key at all.
            if (hasHotKey)
                UnregisterHotKey(nullptr, kToggleId);
            hasHotKey = registerHotKey(kToggleId, command.key) == HotKeyResult::taken;
            return hasHotKey ? HotKeyResult::taken : registerHotKeyFailure(command.key);
        case CommandKind::clearHotKey:
            if (hasHotKey)
                UnregisterHotKey(nullptr, kToggleId);
            hasHotKey = false;
            return HotKeyResult::taken;
        case CommandKind::setWatched:
            // Without the hook no key would ever be reported, so the request fails and the current
            // watch stays as it is.
            if (command.key.virtualKey == 0 || !hook)
                return HotKeyResult::unknownKey;
            // Has to come before the key is replaced, because the old key's release would no
            // longer match in the hook.
            finishWatched();
            watched = command.key;
            return HotKeyResult::taken;
        case CommandKind::clearWatched:
            finishWatched();
            watched = HotKey{};
            return HotKeyResult::taken;
        }
        return HotKeyResult::unknownKey;
    }

    // Why registering failed, asked again without keeping the key.
    static HotKeyResult registerHotKeyFailure(const HotKey& key)
    {
        const HotKeyResult result = registerHotKey(kProbeId, key);
        // The second attempt can succeed though the first failed; setHotKey holds nothing then, so
        // the answer must not be taken.
        if (result == HotKeyResult::taken) {
            UnregisterHotKey(nullptr, kProbeId);
            return HotKeyResult::unknownKey;
        }
        return result;
    }

    // A key that stops being watched while held counts as released.
    void finishWatched()
    {
        if (watchedDown) {
            watchedDown = false;
            onWatchedKey(false);
        }
    }

    static DWORD WINAPI threadMain(LPVOID self)
    {
        static_cast<State*>(self)->loop();
        return 0;
    }

    void loop()
    {
        MSG message;
        // Creates this thread's message queue before anyone posts to it.
        PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        threadId = GetCurrentThreadId();
        current = this;
        // The module that holds the hook procedure (this library, not the executable).
        HMODULE module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&State::keyboardHook), &module);
        // Thread id 0 watches all programs on the desktop. Windows calls the procedure on this
        // thread while it waits for messages, so the loop below has to keep running.
        hook = SetWindowsHookExW(WH_KEYBOARD_LL, &State::keyboardHook, module, 0);
        running = true;
        // Comes last, because start() returns on this signal and its caller may post a command at
        // once.
        SetEvent(ready);
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (message.message == WM_HOTKEY && message.wParam == kToggleId) {
                onHotKey();
            } else if (message.message == kCommandMessage) {
                auto* command = reinterpret_cast<Command*>(message.lParam);
                command->result = run(*command);
                // The waiting caller's command may be gone as soon as this is signalled, so
                // nothing may touch it afterwards.
                SetEvent(command->done);
            }
        }
        if (hasHotKey)
            UnregisterHotKey(nullptr, kToggleId);
        if (hook)
            UnhookWindowsHookEx(hook);
        current = nullptr;
        running = false;
    }

    HotKeyResult send(CommandKind kind, const HotKey& key)
    {
        if (!running)
            return HotKeyResult::unknownKey;
        Command command{kind, key, HotKeyResult::unknownKey, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        if (!command.done)
            return HotKeyResult::unknownKey;
        // The command lives on this stack and stays valid because the wait has no time limit. A
        // failed post leaves unknownKey as the answer.
        if (PostThreadMessageW(threadId, kCommandMessage, 0, reinterpret_cast<LPARAM>(&command)))
            WaitForSingleObject(command.done, INFINITE);
        CloseHandle(command.done);
        return command.result;
    }
};

ShortcutListener::ShortcutListener() : m_state(std::make_unique<State>()) {}

ShortcutListener::~ShortcutListener()
{
    if (m_state->thread) {
        // WM_QUIT ends the message loop. The wait is needed because the thread uses the state,
        // which is freed after this body.
        PostThreadMessageW(m_state->threadId, WM_QUIT, 0, 0);
        WaitForSingleObject(m_state->thread, INFINITE);
        CloseHandle(m_state->thread);
    }
    if (m_state->ready)
        CloseHandle(m_state->ready);
}

void ShortcutListener::start(std::function<void()> onHotKey, std::function<void(bool)> onWatchedKey)
{
    // A second start, or a second listener while one is running, does nothing and leaves running()
    // as it was.
    if (m_state->thread || State::current.load())
        return;
    // Stored before the thread exists, since it reads them without a lock.
    m_state->onHotKey = std::move(onHotKey);
    m_state->onWatchedKey = std::move(onWatchedKey);
    m_state->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_state->ready)
        return;
    m_state->thread = CreateThread(nullptr, 0, &State::threadMain, m_state.get(), 0, nullptr);
    if (m_state->thread)
        WaitForSingleObject(m_state->ready, INFINITE);
}

bool ShortcutListener::running() const
{
    return m_state->running;
}

HotKeyResult ShortcutListener::probe(const HotKey& key)
{
    return m_state->send(CommandKind::probe, key);
}

HotKeyResult ShortcutListener::setHotKey(const HotKey& key)
{
    return m_state->send(CommandKind::setHotKey, key);
}

HotKeyResult ShortcutListener::clearHotKey()
{
    return m_state->send(CommandKind::clearHotKey, {});
}

bool ShortcutListener::setWatchedKey(const HotKey& key)
{
    return m_state->send(CommandKind::setWatched, key) == HotKeyResult::taken;
}

void ShortcutListener::clearWatchedKey()
{
    m_state->send(CommandKind::clearWatched, {});
}

}  // namespace tolvane::platform::win32
