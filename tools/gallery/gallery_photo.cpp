// Gallery states of the profile picture crop page.

#include "gallery_registry.h"

#include "ui/photo/photo_crop_page.h"
#include "ui/photo/photo_crop_viewport.h"
#include "ui/photo/photo_profile_image.h"

#include <QBuffer>
#include <QEventLoop>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QSlider>
#include <QTimer>

namespace tolvane::gallery {

namespace {

using namespace tolvane::ui;

constexpr QSize kSize{960, 900};
constexpr int kWaitLimitMs = 10000;

// A landscape made in code: sky, sun and two hills, so framing and zoom are easy to see.
CropSource landscape(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(0x2D, 0x4B, 0x8C));
    sky.setColorAt(1, QColor(0xF4, 0xA2, 0x6B));
    painter.fillRect(image.rect(), sky);
    QRadialGradient sun(width * 0.62, height * 0.42, height * 0.16);
    sun.setColorAt(0, QColor(0xFF, 0xF1, 0xB8));
    sun.setColorAt(1, QColor(0xFF, 0xC8, 0x57));
    painter.setBrush(sun);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(width * 0.62, height * 0.42), height * 0.16, height * 0.16);
    painter.setBrush(QColor(0x2E, 0x6B, 0x4F));
    painter.drawEllipse(QPointF(width * 0.2, height * 1.05), width * 0.55, height * 0.4);
    painter.setBrush(QColor(0x1F, 0x4D, 0x3A));
    painter.drawEllipse(QPointF(width * 0.85, height * 1.1), width * 0.5, height * 0.38);
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return prepareCropSourceNow(png);
}

// Runs the event loop until `done` holds (or a generous limit passes, so the tool never hangs).
template <typename Done>
void waitUntil(QObject *context, Done done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, context, [&] {
        if (done())
            loop.quit();
    });
    poll.start(10);
    QTimer::singleShot(kWaitLimitMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
}

void waitForPreview(QWidget *window)
{
    auto *page = static_cast<PhotoCropPage *>(window);
    waitUntil(page, [page] { return page->viewport()->hasPicture(); });
}

QWidget *page(const CropSource &source)
{
    return new PhotoCropPage(source);
}

} // namespace

static const GalleryRegistrar kPhoto{{
    {"photo/crop-landscape", kSize, [](const GalleryContext &) { return page(landscape(1600, 1067)); },
     waitForPreview},
    {"photo/crop-portrait", kSize, [](const GalleryContext &) { return page(landscape(900, 1600)); },
     waitForPreview},
    {"photo/crop-zoomed", kSize, [](const GalleryContext &) { return page(landscape(1600, 1067)); },
     [](QWidget *window) {
         waitForPreview(window);
         window->findChild<QSlider *>(QStringLiteral("photo-crop-zoom"))->setValue(250);
     }},
    {"photo/crop-busy", kSize, [](const GalleryContext &) { return page(landscape(1600, 1067)); },
     [](QWidget *window) {
         waitForPreview(window);
         // The crop runs in the background; the picture is taken before its result is handled.
         window->findChild<QPushButton *>(QStringLiteral("photo-crop-use"))->click();
     }},
    {"photo/crop-error", kSize,
     [](const GalleryContext &) {
         // Dimensions that do not match the bytes make the cut fail.
         CropSource mismatched = landscape(1600, 1067);
         mismatched.width *= 2;
         mismatched.height *= 2;
         return page(mismatched);
     },
     [](QWidget *window) {
         waitForPreview(window);
         auto *crop = static_cast<PhotoCropPage *>(window);
         crop->save();
         waitUntil(crop, [crop] { return !crop->isBusy(); });
     }},
    {"photo/crop-narrow", {360, 760}, [](const GalleryContext &) { return page(landscape(1600, 1067)); },
     waitForPreview},
}};

} // namespace tolvane::gallery
