#pragma once

// Keys that work while another program has the keyboard: one combination that is taken for the
// app alone (the microphone toggle) and one key that is only watched, never taken, so the program
// in front still receives it (push to talk). One implementation per desktop system; tests drive a
// stand-in through the same interface.
//
// Threading: UI thread only; signals arrive on the UI thread.

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace tolvane::platform {

// One key with its modifiers. `key` holds a Qt::Key value (letters as upper-case ASCII).
struct KeyCombination {
    int key = 0;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool meta = false;

    // The portable text, e.g. "Ctrl+Shift+M".
    [[nodiscard]] QString toText() const;
    // One non-modifier key with optional modifiers, at most 64 characters; else none.
    [[nodiscard]] static std::optional<KeyCombination> fromText(const QString& text);
    // From a key event's key and modifiers; none for a lone modifier or an unknown key.
    [[nodiscard]] static std::optional<KeyCombination> fromKeyEvent(int key, Qt::KeyboardModifiers modifiers);

    friend bool operator==(const KeyCombination&, const KeyCombination&) = default;
};

class GlobalShortcuts : public QObject {
    Q_OBJECT
public:
    enum class Grab { taken, heldElsewhere, unknownKey };

    using QObject::QObject;
    ~GlobalShortcuts() override = default;

    // False when this desktop session does not let programs have global shortcuts.
    [[nodiscard]] virtual bool supported() const = 0;
    // Whether `combination` could be taken now: tries it and lets it go again. A combination this
    // object already holds counts as available.
    [[nodiscard]] virtual Grab probe(const KeyCombination& combination) = 0;
    // Takes `combination` for togglePressed (none: lets go of the current one).
    virtual Grab setToggle(const std::optional<KeyCombination>& combination) = 0;
    // Watches `combination` for pushToTalk without taking it (none: stops watching).
    virtual bool setPushToTalk(const std::optional<KeyCombination>& combination) = 0;

signals:
    void togglePressed();
    // Down when the key goes down with its modifiers held; up when it is released.
    void pushToTalk(bool down);
};

// The implementation for the desktop this process runs on: X11 (xcb), Windows, or one that
// reports unsupported (Wayland without an X server, other systems).
[[nodiscard]] std::unique_ptr<GlobalShortcuts> makeGlobalShortcuts();

}  // namespace tolvane::platform
