// Profile photo preparation: time and peak resident memory of each stage on large pictures.
// Every case runs in a process of its own (the peak, VmHWM, covers the whole process image;
// getrusage's ru_maxrss would carry this parent's size at fork over the exec), on an
// input file written beforehand, so neither the making of the picture nor an earlier case counts.
// Usage: bench_photo [runs]   (each case is measured `runs` times, default 3)

#include "call_probe.h"
#include "photo_images.h"
#include "ui/photo/photo_profile_image.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

using namespace tolvane;

namespace {

double peakMegabytes()
{
    return double(bench::statusKiB("VmHWM")) / 1024.0;
}

// Photo-like content: smooth gradients, with fine texture for JPEG so that its size is realistic
// (a PNG of it would pass the 8 MB limit).
QImage photoLike(int width, int height, bool textured)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int texture = textured ? int((x * 7919u + y * 104729u) % 23u) : 0;
            line[x] = qRgb((x * 255 / width + texture) & 0xFF, (y * 255 / height + texture / 2) & 0xFF,
                           ((x + y) * 255 / (width + height)) & 0xFF);
        }
    }
    return image;
}

bool writeInput(const QString& path, int width, int height, const char* format, int orientation)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        writer.setQuality(qstrcmp(format, "jpeg") == 0 ? 90 : -1);  // PNG: 90 would mean no compression
        if (!writer.write(photoLike(width, height, qstrcmp(format, "jpeg") == 0)))
            return false;
    }
    if (orientation > 1)
        bytes = test::withExifOrientation(bytes, quint16(orientation));
    return file.write(bytes) == bytes.size();
}

// One measurement in this process: prints "<ms> <peak MB> <baseline MB> <result>".
int runCase(const QString& stage, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray bytes = file.readAll();
    const double baseline = peakMegabytes();
    QElapsedTimer timer;
    timer.start();
    QString result;
    if (stage == QLatin1String("source")) {
        const ui::CropSource source = ui::prepareCropSourceNow(bytes);
        result = QStringLiteral("%1x%2 %3 B").arg(source.width).arg(source.height).arg(source.bytes.size());
    } else {
        // The whole editor path: crop source, then the centre square cut to the final picture.
        const ui::CropSource source = ui::prepareCropSourceNow(bytes);
        const auto square = ui::cropCoordinates(source.width, source.height, {0.5, 0.5}, 1.0);
        const QByteArray photo = ui::cropProfilePhotoNow({source.bytes, square.size, square.x, square.y});
        result = QStringLiteral("%1 B").arg(photo.size());
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    std::printf("%.1f %.1f %.1f %s\n", ms, peakMegabytes(), baseline, qPrintable(result));
    return 0;
}

struct Input {
    const char* name;
    int width;
    int height;
    const char* format;
    int orientation;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--case"))
        return runCase(args[2], args[3]);

    const int runs = args.size() > 1 ? std::max(1, args[1].toInt()) : 3;
    QTemporaryDir dir;
    const Input inputs[] = {
        {"6000x4000 JPEG", 6000, 4000, "jpeg", 1},
        {"4000x6000 JPEG (EXIF rotated)", 6000, 4000, "jpeg", 6},
        {"3000x2000 JPEG", 3000, 2000, "jpeg", 1},
        {"2400x1600 PNG", 2400, 1600, "png", 1},
    };
    std::printf("%-32s %-7s %9s %9s %9s  %s\n", "input", "stage", "ms", "peak MB", "base MB", "result");
    for (const Input& input : inputs) {
        const QString path = dir.filePath(QString::fromLatin1(input.name).section(QLatin1Char(' '), 0, 0)
                                          + QString::number(input.orientation) + QLatin1Char('.') + input.format);
        if (!writeInput(path, input.width, input.height, input.format, input.orientation)) {
            std::printf("%s: could not write the input\n", input.name);
            return 1;
        }
        for (const char* stage : {"source", "all"}) {
            for (int run = 0; run < runs; ++run) {
                QProcess child;
                child.start(app.applicationFilePath(), {QStringLiteral("--case"), QString::fromLatin1(stage), path});
                child.waitForFinished(120'000);
                const QString line = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
                const QStringList parts = line.split(QLatin1Char(' '));
                if (child.exitCode() != 0 || parts.size() < 4) {
                    std::printf("%-32s %-7s failed: %s\n", input.name, stage,
                                qPrintable(QString::fromLocal8Bit(child.readAllStandardError()).left(200)));
                    continue;
                }
                std::printf("%-32s %-7s %9s %9s %9s  %s\n", input.name, stage, qPrintable(parts[0]),
                            qPrintable(parts[1]), qPrintable(parts[2]), qPrintable(parts.mid(3).join(QLatin1Char(' '))));
            }
        }
    }
    return 0;
}
