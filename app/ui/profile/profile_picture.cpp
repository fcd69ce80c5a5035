/*
 * Checks and decodes picture bytes, and caches the results under a hash of their content.
 * picture() answers at once when the cheap check refuses the bytes or the cache holds them;
 * otherwise it starts one background decode per key and announces the key once the image is
 * stored. The cache and the set of running decodes are used on the object's own thread, while the
 * worker has its own copy of the bytes.
 */
#include "ui/profile/profile_picture.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFutureWatcher>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

namespace tolvane::ui {

namespace {
// A 256 x 256 image at four bytes a pixel is 256 KiB; the reader refuses anything needing more.
constexpr int kAllocationLimitMb = 1;
}  // namespace

bool looksLikeAvatarPicture(const QByteArray& bytes)
{
    // Start of image followed by the first marker's 0xFF.
    return bytes.size() >= 4 && bytes.size() <= kAvatarPictureMaxBytes && bytes.startsWith("\xFF\xD8\xFF");
}

QImage decodeAvatarPicture(const QByteArray& bytes)
{
    if (!looksLikeAvatarPicture(bytes))
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The format is fixed: no other decoder ever sees these bytes.
    QImageReader reader(&buffer, "jpeg");
    reader.setDecideFormatFromContent(false);
    reader.setAllocationLimit(kAllocationLimitMb);
    if (!reader.canRead())
        return {};
    // The size comes from the header, so an oversized picture is turned away before its pixels are
    // decoded.
    const QSize header = reader.size();
    if (!header.isValid() || header.isEmpty() || header.width() > kAvatarPictureSide
        || header.height() > kAvatarPictureSide)
        return {};
    QImage image = reader.read();
    if (image.isNull() || image.width() > kAvatarPictureSide || image.height() > kAvatarPictureSide)
        return {};
    // Cover the square: the centred square of the shorter side, scaled to 256 x 256.
    const int side = qMin(image.width(), image.height());
    // A 256 x 192 picture gives side 192 and is cut from x = 32, y = 0, then enlarged to 256 x
    // 256.
    image = image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    if (side != kAvatarPictureSide)
        image = image.scaled(kAvatarPictureSide, kAvatarPictureSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_RGB32);
}

AvatarPictures::AvatarPictures(QObject* parent) : QObject(parent), m_pictures(kCachedPictures) {}

AvatarPictures& AvatarPictures::shared()
{
    // Never deleted, so no destructor runs during static teardown, after the application object is
    // gone.
    static AvatarPictures* pictures = new AvatarPictures();
    return *pictures;
}

QByteArray AvatarPictures::keyOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

std::optional<QImage> AvatarPictures::picture(const QByteArray& bytes)
{
    if (!looksLikeAvatarPicture(bytes))
        return QImage();
    const QByteArray key = keyOf(bytes);
    if (const QImage* known = m_pictures.object(key))
        return *known;
    // A second request during the decode starts nothing new; the one signal serves both callers.
    if (m_decoding.contains(key))
        return std::nullopt;
    m_decoding.insert(key);
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        m_decoding.remove(key);
        // Stored before the signal, so a slot that calls picture() finds it. A failed decode is
        // stored as a null image, which spares decoding the same bytes again while the entry stays
        // cached.
        m_pictures.insert(key, new QImage(watcher->result()));
        emit decoded(key);
    });
    watcher->setFuture(QtConcurrent::run([bytes] { return decodeAvatarPicture(bytes); }));
    return std::nullopt;
}

void AvatarPictures::clear()
{
    // Running decodes are not cancelled; they still store their image and emit the signal
    // afterwards.
    m_pictures.clear();
}

}  // namespace tolvane::ui
