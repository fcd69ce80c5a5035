#pragma once

// Other people's profile pictures. A picture arrives inside someone else's profile document, so it
// is hostile until checked: only a JPEG of at most 65,536 bytes whose header says at most 256 x 256
// pixels is decoded, with a bounded allocation, in a background thread. Every avatar showing the same
// picture shares one decoded image.

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>

#include <optional>

namespace tolvane::ui {

inline constexpr int kAvatarPictureSide = 256;
inline constexpr qsizetype kAvatarPictureMaxBytes = 65'536;

// True when the bytes may be a profile picture at all: within the byte limit and starting like a
// JPEG. Cheap; nothing is decoded.
[[nodiscard]] bool looksLikeAvatarPicture(const QByteArray& bytes);

// Decodes a profile picture to 256 x 256 (the centred square, scaled), or a null image when the
// bytes are refused: not a JPEG, over the byte limit, a header of more than 256 pixels on a side, or
// undecodable. Safe on any thread.
[[nodiscard]] QImage decodeAvatarPicture(const QByteArray& bytes);

// Decoded pictures shared by every avatar, decoded off the UI thread. UI thread only.
class AvatarPictures final : public QObject {
    Q_OBJECT

public:
    static constexpr int kCachedPictures = 64;

    static AvatarPictures& shared();

    // The picture for these bytes when known (a null image when refused); nothing while it is
    // still decoding, in which case `decoded` follows.
    [[nodiscard]] std::optional<QImage> picture(const QByteArray& bytes);
    // The key `decoded` announces for these bytes.
    [[nodiscard]] static QByteArray keyOf(const QByteArray& bytes);
    // Drops every decoded picture (tests).
    void clear();

signals:
    void decoded(const QByteArray& key);

private:
    explicit AvatarPictures(QObject* parent = nullptr);

    QCache<QByteArray, QImage> m_pictures;
    QSet<QByteArray> m_decoding;
};

}  // namespace tolvane::ui
