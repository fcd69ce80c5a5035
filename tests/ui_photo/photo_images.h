#pragma once

// Pictures made in code for the photo tests.

#include <QByteArray>
#include <QColor>
#include <QImage>

namespace tolvane::test {

// A w x h picture: four quadrants red, green, blue, white (clockwise from the top left).
[[nodiscard]] QImage quadrants(int width, int height);
[[nodiscard]] QByteArray encode(const QImage &image, const char *format, int quality = -1);
[[nodiscard]] QImage decodeBytes(const QByteArray &bytes, QByteArray *format = nullptr);
// `jpeg` with an EXIF block carrying `orientation` (1..8) right after its start marker.
[[nodiscard]] QByteArray withExifOrientation(const QByteArray &jpeg, quint16 orientation);
// A PNG whose header claims width x height and whose pixel data is garbage.
[[nodiscard]] QByteArray pngWithBrokenPixels(quint32 width, quint32 height);
// Each channel of `actual` within `tolerance` of `expected` (JPEG is lossy).
[[nodiscard]] bool near(QRgb actual, QColor expected, int tolerance = 8);

} // namespace tolvane::test
