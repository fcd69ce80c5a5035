#pragma once

// Turning any chosen picture into a profile picture: a bounded crop source, the square the crop page
// shows, and the final 256 x 256 JPEG of at most 65,536 bytes without transparency.
//
// The decoding stages are plain functions so that they can run in a background worker; the
// coroutine fronts run them there on copies of their input and rethrow the worker's error.

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QRgb>

#include <qcoro/qcorotask.h>

#include <functional>

namespace tolvane::ui {

inline constexpr qsizetype kMaxPictureBytes = 8'388'608;
inline constexpr qint64 kMaxSourcePixels = 24'000'000;
inline constexpr int kCropSourceMaxSide = 1600;
inline constexpr int kCropSourceQuality = 90;
inline constexpr int kCropCutQuality = 95;
inline constexpr int kProfilePhotoSide = 256;
inline constexpr qsizetype kProfilePhotoMaxBytes = 65'536;
inline constexpr int kProfilePhotoQualities[] = {85, 70, 55};
// Transparency is flattened onto the surface colour (RGB 25, 31, 41).
inline constexpr QRgb kFlattenColor = 0xFF191F29;

inline constexpr qreal kMinCropZoom = 1.0;
inline constexpr qreal kMaxCropZoom = 4.0;

// The picture the crop page works on: a JPEG at most 1600 pixels on its longer side.
struct CropSource {
    QByteArray bytes;
    int height = 0;
    int width = 0;
};

// The square to cut from a crop source, in source pixels.
struct CropRequest {
    QByteArray bytes;
    int size = 0;
    int x = 0;
    int y = 0;
};

struct CropSquare {
    int size = 0;
    int x = 0;
    int y = 0;
    friend bool operator==(const CropSquare &, const CropSquare &) = default;
};

// The square of a w x h picture that the crop viewport shows at `zoom` with `focus` (0..1 each).
[[nodiscard]] CropSquare cropCoordinates(int width, int height, QPointF focus, qreal zoom);

// Synchronous stages; they decode, so call them off the UI thread. Refusals are AppFailure.
[[nodiscard]] CropSource prepareCropSourceNow(const QByteArray &bytes);
[[nodiscard]] QByteArray cropProfilePhotoNow(const CropRequest &request);
[[nodiscard]] QByteArray prepareProfilePhoto(const QByteArray &bytes);

// Encodes `canvas` at each profile quality in turn and returns the first JPEG of at most
// kProfilePhotoMaxBytes; AppFailure "too detailed" when none fits. `encode` is the JPEG encoder
// (replaceable because no real 256 x 256 picture comes near the limit with Qt's encoder).
using JpegEncoder = std::function<QByteArray(const QImage &, int quality)>;
[[nodiscard]] QByteArray fitProfileJpeg(const QImage &canvas, const JpegEncoder &encode);

// The crop source's pixels for display, under the same decoding limits; null when undecodable.
[[nodiscard]] QImage decodeCropPreview(const QByteArray &bytes);

// The same stages in a background worker.
[[nodiscard]] QCoro::Task<CropSource> prepareCropSource(QByteArray bytes);
[[nodiscard]] QCoro::Task<QByteArray> cropProfilePhoto(CropRequest request);
[[nodiscard]] QCoro::Task<QImage> decodeCropPreviewInWorker(QByteArray bytes);

} // namespace tolvane::ui
