#include "ui/photo/photo_profile_image.h"

#include "domain/domain_failure.h"

#include <QBuffer>
#include <QFuture>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

namespace tolvane::ui {

namespace {

const QString kSourceTooLarge = QStringLiteral("Choose a picture smaller than 8 MB.");
const QString kSourceUnreadable = QStringLiteral("Choose a smaller JPEG or PNG picture.");
const QString kSourceUndecodable = QStringLiteral("That picture could not be opened.");
const QString kPhotoTooLarge = QStringLiteral("Choose a smaller picture.");
const QString kPhotoUndecodable = QStringLiteral("That picture could not be opened. Try a JPEG or PNG.");
const QString kPhotoTooDetailed = QStringLiteral("That picture is too detailed. Try a different one.");
const QString kCropUnusable = QStringLiteral("Could not crop this picture. Try another.");

// Caps every decode, whatever a header claims: 24,000,000 pixels fit even at eight bytes each (16-bit
// PNG); anything far beyond is refused by the reader instead of allocated.
constexpr int kDecodeAllocationLimitMb = 200;

[[noreturn]] void fail(const QString &sentence)
{
    throw domain::AppFailure(sentence);
}

// Decodes the first frame with its EXIF orientation applied. `header` is filled from the header
// alone before anything is decoded; `accept` may refuse it by throwing. A null image means the data
// could not be decoded.
template <typename Accept>
QImage decode(const QByteArray &bytes, Accept accept)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(kDecodeAllocationLimitMb);
    reader.setAutoTransform(true);
    accept(reader);
    return reader.read();
}

// Pixels of the header's size, or -1 when no format is recognised or the header is unreadable.
qint64 headerPixels(QImageReader &reader)
{
    if (reader.format().isEmpty() || !reader.canRead())
        return -1;
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return -1;
    return qint64(size.width()) * qint64(size.height());
}

// Blends `picture` over an opaque canvas of the flattening colour.
QImage flatten(const QImage &picture)
{
    QImage canvas(picture.size(), QImage::Format_RGB32);
    canvas.fill(QColor::fromRgb(kFlattenColor));
    QPainter painter(&canvas);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, picture);
    painter.end();
    return canvas;
}

QByteArray encodeJpeg(const QImage &image, int quality)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(image))
        throw std::runtime_error("JPEG encoding failed: " + writer.errorString().toStdString());
    return out;
}

// Scales so that the shorter side is `side` (longer = integer part of longer / shorter * side)
// and takes the centred square, sampling the nearest source pixel.
QImage nearestCentreSquare(const QImage &source, int side)
{
    const QImage argb = source.convertToFormat(QImage::Format_ARGB32);
    const int w = argb.width();
    const int h = argb.height();
    const int scaledW = w <= h ? side : int(double(w) / double(h) * side);
    const int scaledH = w <= h ? int(double(h) / double(w) * side) : side;
    const int offsetX = (scaledW - side) / 2;
    const int offsetY = (scaledH - side) / 2;
    QImage square(side, side, QImage::Format_ARGB32);
    for (int j = 0; j < side; ++j) {
        const int sy = std::clamp(int(double(h) / scaledH * (offsetY + j)), 0, h - 1);
        const auto *in = reinterpret_cast<const QRgb *>(argb.constScanLine(sy));
        auto *out = reinterpret_cast<QRgb *>(square.scanLine(j));
        for (int i = 0; i < side; ++i) {
            const int sx = std::clamp(int(double(w) / scaledW * (offsetX + i)), 0, w - 1);
            out[i] = in[sx];
        }
    }
    return square;
}

// The crop source's size for an upright picture of `size`: the longer side at most 1600 pixels,
// the aspect ratio kept.
QSize cropSourceSize(QSize size)
{
    const int longer = std::max(size.width(), size.height());
    if (longer <= kCropSourceMaxSide)
        return size;
    const double factor = double(kCropSourceMaxSide) / longer;
    return size.width() >= size.height()
               ? QSize(kCropSourceMaxSide, std::max(1, int(std::round(size.height() * factor))))
               : QSize(std::max(1, int(std::round(size.width() * factor))), kCropSourceMaxSide);
}

template <typename Result>
struct Outcome {
    std::optional<Result> value;
    std::exception_ptr error;
};

// The worker gets its own copy of the input; its error travels back as the same exception.
template <typename Result, typename Arg>
QFuture<Outcome<Result>> startInWorker(Result (*stage)(const Arg &), Arg input)
{
    return QtConcurrent::run([stage, input = std::move(input)] {
        Outcome<Result> outcome;
        try {
            outcome.value.emplace(stage(input));
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
}

template <typename Result>
Result unwrap(Outcome<Result> outcome)
{
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    return std::move(*outcome.value);
}

} // namespace

CropSquare cropCoordinates(int width, int height, QPointF focus, qreal zoom)
{
    const int shorter = std::min(width, height);
    if (shorter < 1)
        return {};
    const qreal safeZoom = zoom > 0 ? zoom : kMinCropZoom;
    const int size = std::clamp(int(std::round(shorter / safeZoom)), 1, shorter);
    const int x = int(std::round((width - size) * std::clamp(focus.x(), 0.0, 1.0)));
    const int y = int(std::round((height - size) * std::clamp(focus.y(), 0.0, 1.0)));
    return {size, x, y};
}

CropSource prepareCropSourceNow(const QByteArray &bytes)
{
    if (bytes.size() > kMaxPictureBytes)
        fail(kSourceTooLarge);
    QImage picture = decode(bytes, [](QImageReader &reader) {
        const qint64 pixels = headerPixels(reader);
        if (pixels < 0 || pixels > kMaxSourcePixels)
            fail(kSourceUnreadable);
        // A JPEG is scaled while it is decoded (libjpeg's DCT scaling by up to 1/8, then a smooth
        // pass to the exact size), so the full-size picture is never held. The scaled size is
        // given in stored orientation; the EXIF turn is applied afterwards, to the small picture.
        if (reader.format() != "jpeg")
            return;
        const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        const QSize stored = reader.size();
        const QSize upright = turned ? stored.transposed() : stored;
        const QSize target = cropSourceSize(upright);
        if (target != upright)
            reader.setScaledSize(turned ? target.transposed() : target);
    });
    if (picture.isNull())
        fail(kSourceUndecodable);

    const QSize target = cropSourceSize(picture.size());
    if (target != picture.size())
        picture = picture.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage canvas = flatten(picture);
    return {encodeJpeg(canvas, kCropSourceQuality), canvas.height(), canvas.width()};
}

QByteArray cropProfilePhotoNow(const CropRequest &request)
{
    if (request.bytes.size() > kMaxPictureBytes)
        fail(kCropUnusable);
    const QImage source = decode(request.bytes, [](QImageReader &reader) {
        const qint64 pixels = headerPixels(reader);
        if (pixels < 0 || pixels > kMaxSourcePixels)
            fail(kCropUnusable);
    });
    if (source.isNull())
        fail(kCropUnusable);
    // A square that does not lie inside the picture would come back padded with black.
    const QRect square(request.x, request.y, request.size, request.size);
    if (request.size < 1 || !source.rect().contains(square))
        fail(kCropUnusable);
    return prepareProfilePhoto(encodeJpeg(source.copy(square), kCropCutQuality));
}

QByteArray prepareProfilePhoto(const QByteArray &bytes)
{
    if (bytes.size() > kMaxPictureBytes)
        fail(kPhotoTooLarge);
    const QImage picture = decode(bytes, [](QImageReader &reader) {
        // Beyond this the picture could not be decoded within the allocation limit anyway.
        const qint64 pixels = headerPixels(reader);
        if (pixels < 0 || pixels > kMaxSourcePixels)
            fail(kPhotoUndecodable);
    });
    if (picture.isNull())
        fail(kPhotoUndecodable);

    return fitProfileJpeg(flatten(nearestCentreSquare(picture, kProfilePhotoSide)), encodeJpeg);
}

QByteArray fitProfileJpeg(const QImage &canvas, const JpegEncoder &encode)
{
    for (const int quality : kProfilePhotoQualities) {
        QByteArray jpeg = encode(canvas, quality);
        if (jpeg.size() <= kProfilePhotoMaxBytes)
            return jpeg;
    }
    fail(kPhotoTooDetailed);
}

QImage decodeCropPreview(const QByteArray &bytes)
{
    try {
        return decode(bytes, [](QImageReader &reader) {
            const qint64 pixels = headerPixels(reader);
            if (pixels < 0 || pixels > kMaxSourcePixels)
                fail(kSourceUnreadable);
        });
    } catch (const domain::AppFailure &) {
        return {};
    }
}

QCoro::Task<CropSource> prepareCropSource(QByteArray bytes)
{
    QFuture<Outcome<CropSource>> running = startInWorker(&prepareCropSourceNow, std::move(bytes));
    Outcome<CropSource> outcome = co_await running;
    co_return unwrap(std::move(outcome));
}

QCoro::Task<QByteArray> cropProfilePhoto(CropRequest request)
{
    QFuture<Outcome<QByteArray>> running = startInWorker(&cropProfilePhotoNow, std::move(request));
    Outcome<QByteArray> outcome = co_await running;
    co_return unwrap(std::move(outcome));
}

QCoro::Task<QImage> decodeCropPreviewInWorker(QByteArray bytes)
{
    QFuture<Outcome<QImage>> running = startInWorker(&decodeCropPreview, std::move(bytes));
    Outcome<QImage> outcome = co_await running;
    co_return unwrap(std::move(outcome));
}

} // namespace tolvane::ui

