/*
 * Turns key events and portable text into KeyCombination values and picks the object that makes
 * such a combination work while another program has the keyboard. Both ways in end at
 * fromKeyEvent, so a combination read from text meets the same conditions as one from a key event.
 * On Windows it then goes to a listener thread as a virtual key with modifier flags, and presses
 * come back as signals queued to the UI thread. Elsewhere the X11 object is tried if the session
 * looks like plain X11; otherwise an object that refuses every combination is used.
 */
#include "platform/platform_global_shortcuts.h"

#include "platform/platform_shortcut_keys.h"

#include <QKeySequence>

#ifdef Q_OS_WIN
#include "platform/platform_global_shortcuts_win32.h"

#include <QMetaObject>
#include <QPointer>
#endif

namespace tolvane::platform {

namespace {

// Checked before parsing, so a text of 65 characters is turned down without being read.
constexpr int kMaxTextLength = 64;

bool isModifierKey(int key)
{
    return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta
        || key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_CapsLock
        || key == Qt::Key_NumLock;
}

// Without a session that gives programs global keys (Wayland without the portal, other systems).
class UnsupportedShortcuts final : public GlobalShortcuts {
public:
    bool supported() const override { return false; }
    Grab probe(const KeyCombination&) override { return Grab::heldElsewhere; }
    Grab setToggle(const std::optional<KeyCombination>& combination) override
    {
        // Clearing succeeds even here, so callers can let go of a shortcut without asking
        // supported() first.
        return combination ? Grab::heldElsewhere : Grab::taken;
    }
    bool setPushToTalk(const std::optional<KeyCombination>& combination) override { return !combination; }
};

#ifdef Q_OS_WIN
win32::HotKey toHotKey(const KeyCombination& combination)
{
    return {windowsVirtualKeyFor(combination.key), combination.ctrl, combination.shift, combination.alt, combination.meta};
}

GlobalShortcuts::Grab fromWin32(win32::HotKeyResult result)
{
    switch (result) {
    case win32::HotKeyResult::taken:
        return GlobalShortcuts::Grab::taken;
    case win32::HotKeyResult::heldElsewhere:
        return GlobalShortcuts::Grab::heldElsewhere;
    case win32::HotKeyResult::unknownKey:
        break;
    }
    return GlobalShortcuts::Grab::unknownKey;
}

// The Win32 listener runs its own thread with a message loop; its callbacks are passed to the
// UI thread.
class WindowsShortcuts final : public GlobalShortcuts {
public:
    WindowsShortcuts()
    {
        QPointer<WindowsShortcuts> self(this);
        // The callbacks run on the listener's thread, so each queues its signal to the thread this
        // object lives in. Queued delivery also matters when setPushToTalk ends a held key: the
        // listener calls back while the UI thread waits for it, and a blocking call would
        // deadlock.
        m_listener.start(
            [self] {
                QMetaObject::invokeMethod(self, [self] {
                    if (self)
                        emit self->togglePressed();
                }, Qt::QueuedConnection);
            },
            [self](bool down) {
                QMetaObject::invokeMethod(self, [self, down] {
                    if (self)
                        emit self->pushToTalk(down);
                }, Qt::QueuedConnection);
            });
    }

    bool supported() const override { return m_listener.running(); }
    Grab probe(const KeyCombination& combination) override
    {
        // Registering the app's own hot key a second time would fail and look as if another
        // program held it.
        if (m_toggle == combination)
            return Grab::taken;
        return fromWin32(m_listener.probe(toHotKey(combination)));
    }
    Grab setToggle(const std::optional<KeyCombination>& combination) override
    {
        if (m_toggle == combination)
            return Grab::taken;
        const auto result = combination ? m_listener.setHotKey(toHotKey(*combination)) : m_listener.clearHotKey();
        // The listener drops the old hot key before it tries the new one, so after a failure
        // neither is held and none may be remembered.
        m_toggle = result == win32::HotKeyResult::taken ? combination : std::nullopt;
        return fromWin32(result);
    }
    bool setPushToTalk(const std::optional<KeyCombination>& combination) override
    {
        if (!combination) {
            m_listener.clearWatchedKey();
            return true;
        }
        return m_listener.setWatchedKey(toHotKey(*combination));
    }

private:
    win32::ShortcutListener m_listener;
    std::optional<KeyCombination> m_toggle;
};
#endif

}  // namespace

QString KeyCombination::toText() const
{
    int modifiers = 0;
    if (ctrl)
        modifiers |= Qt::ControlModifier;
    if (shift)
        modifiers |= Qt::ShiftModifier;
    if (alt)
        modifiers |= Qt::AltModifier;
    if (meta)
        modifiers |= Qt::MetaModifier;
    // Qt packs key and modifiers into one int: M is 0x4d, Ctrl 0x04000000 and Shift 0x02000000, so
    // 0x0600004d gives "Ctrl+Shift+M".
    return QKeySequence(QKeyCombination::fromCombined(key | modifiers)).toString(QKeySequence::PortableText);
}

std::optional<KeyCombination> KeyCombination::fromText(const QString& text)
{
    if (text.isEmpty() || text.size() > kMaxTextLength)
        return std::nullopt;
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    // A sequence such as "Ctrl+K, Ctrl+C" has two steps and cannot be one shortcut.
    if (sequence.count() != 1)
        return std::nullopt;
    const QKeyCombination combination = sequence[0];
    // "Shift+Ctrl+M" parses too, but is written back as "Ctrl+Shift+M" and so is refused below.
    auto result = fromKeyEvent(combination.key(), combination.keyboardModifiers());
    // Only the text this type writes is accepted back.
    if (!result || result->toText() != text)
        return std::nullopt;
    return result;
}

std::optional<KeyCombination> KeyCombination::fromKeyEvent(int key, Qt::KeyboardModifiers modifiers)
{
    // The keysym lookup decides on every system, Windows included, which keys are accepted.
    if (key <= 0 || isModifierKey(key) || x11KeysymFor(key) == 0)
        return std::nullopt;
    KeyCombination combination;
    combination.key = key;
    combination.ctrl = modifiers.testFlag(Qt::ControlModifier);
    combination.shift = modifiers.testFlag(Qt::ShiftModifier);
    combination.alt = modifiers.testFlag(Qt::AltModifier);
    combination.meta = modifiers.testFlag(Qt::MetaModifier);
    return combination;
}

#if defined(TOLVANE_HAVE_XCB)
std::unique_ptr<GlobalShortcuts> makeX11Shortcuts();  // platform_global_shortcuts_x11.cpp
#endif

std::unique_ptr<GlobalShortcuts> makeGlobalShortcuts()
{
#ifdef Q_OS_WIN
    return std::make_unique<WindowsShortcuts>();
#elif defined(TOLVANE_HAVE_XCB)
    // A Wayland session gives X11 programs only the keys typed into their own windows.
    if (qEnvironmentVariable("XDG_SESSION_TYPE") != QLatin1String("wayland")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !qEnvironmentVariableIsEmpty("DISPLAY")) {
        // Null when no X server can be reached; the unsupported object below then takes over.
        if (auto x11 = makeX11Shortcuts())
            return x11;
    }
    return std::make_unique<UnsupportedShortcuts>();
#else
    return std::make_unique<UnsupportedShortcuts>();
#endif
}

}  // namespace tolvane::platform
