#pragma once

// The frame-encryption key provider of a voice room: one media key per participant identity.
// The call code only ever uses key index 0. Called on the UI thread only.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tolvane::rtc {

class KeyProvider {
public:
    virtual ~KeyProvider() = default;

    // Installs `key` for `identity` at key index 0; frames of that identity are encrypted (local)
    // or decrypted (remote) with it from now on. Throws when the room client refuses.
    virtual void setKey(const QString& identity, const QByteArray& key) = 0;
    // The raw key held for `identity` at index 0, or none when no key was set.
    [[nodiscard]] virtual std::optional<QByteArray> exportKey(const QString& identity) const = 0;
};

// Settings of the key provider, given when the room is connected.
struct KeyProviderOptions {
    // Keys are never ratcheted here (a rotation installs a fresh key), and the library's ratchet
    // attempts after a frame it cannot open put back the key they started from, undoing a rotated
    // key installed meanwhile: a window of 0 drops such a frame and keeps the new key.
    int ratchetWindowSize = 0;
    int failureTolerance = -1;  // -1: no limit on decryption failures
    int keyRingSize = 16;
};

}  // namespace tolvane::rtc
