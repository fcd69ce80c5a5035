#pragma once

// Win32 global keys, kept free of Qt so they build with the plain Windows SDK. A thread of its own
// runs a message loop that owns both parts: the toggle is a hot key (RegisterHotKey, which also
// tells when another program holds the combination), and push to talk is a low-level keyboard
// hook that only watches its key and passes every event on, so the program in front still gets it.

#include <functional>
#include <memory>

namespace tolvane::platform::win32 {

struct HotKey {
    unsigned virtualKey = 0;  // 0: not a key the shortcuts can use
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool win = false;
};

enum class HotKeyResult { taken, heldElsewhere, unknownKey };

class ShortcutListener {
public:
    ShortcutListener();
    ~ShortcutListener();
    ShortcutListener(const ShortcutListener&) = delete;
    ShortcutListener& operator=(const ShortcutListener&) = delete;

    // Starts the thread. The callbacks run on that thread and must only hand the event on.
    void start(std::function<void()> onHotKey, std::function<void(bool down)> onWatchedKey);
    [[nodiscard]] bool running() const;

    // Each waits for the listener's thread to carry it out.
    [[nodiscard]] HotKeyResult probe(const HotKey& key);
    [[nodiscard]] HotKeyResult setHotKey(const HotKey& key);
    HotKeyResult clearHotKey();
    [[nodiscard]] bool setWatchedKey(const HotKey& key);
    void clearWatchedKey();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace tolvane::platform::win32
