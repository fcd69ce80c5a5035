#pragma once

// A sound clip: an audio file with a label, played locally or sent into a call.

#include <QByteArray>
#include <QString>

namespace tolvane::domain {

inline constexpr int kMaxClipBytes = 262'144;  // 256 KiB
inline constexpr int kMaxClipNameLength = 40;   // UTF-16 code units

struct SoundClip {
    QString name;
    QString ext;  // "wav" or "mp3"
    QByteArray data;

    // Non-blank name of at most 40 code units, 1 to 262,144 bytes, extension "wav" or "mp3".
    [[nodiscard]] bool valid() const;
    // UTF-8 JSON object {"name", "ext", "data" (standard base64)} in that order.
    [[nodiscard]] QByteArray toJson() const;
    // Appends the same text to `out`, with room reserved for `spare` more bytes after it.
    void appendJson(QByteArray& out, qsizetype spare = 0) const;
    // Parses the JSON form; throws core::FormatError "Invalid sound" unless it gives a valid clip.
    [[nodiscard]] static SoundClip fromJson(QByteArrayView json);

    friend bool operator==(const SoundClip&, const SoundClip&) = default;
};

}  // namespace tolvane::domain
