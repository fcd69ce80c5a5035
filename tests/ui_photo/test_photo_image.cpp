// Preparing the crop source, cutting the crop and producing the final profile picture, on pictures
// made in code and on hostile bytes.

#include "domain/domain_failure.h"
#include "photo_images.h"
#include "test_wait.h"
#include "ui/photo/photo_profile_image.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QtTest>

using namespace tolvane;
using namespace tolvane::ui;
using tolvane::test::decodeBytes;
using tolvane::test::encode;
using tolvane::test::near;

namespace {

// The colour that must show wherever the input is transparent. It has to agree with the background
// used by the preparing code.
const QColor kFlatten(25, 31, 41);

// The sentence of the AppFailure `run` throws, or a marker when it throws nothing or something else.
template <typename Run>
QString failureOf(Run run)
{
    try {
        run();
    } catch (const domain::AppFailure &failure) {
        return failure.message();
    } catch (const std::exception &other) {
        // The prefix keeps a foreign exception from matching an expected sentence, even if its
        // text were the same.
        return QStringLiteral("other error: ") + QString::fromUtf8(other.what());
    }
    // Tests that expect success compare against this marker, so a surprising refusal shows its
    // sentence in the test output.
    return QStringLiteral("no error");
}

// Random opaque colours, which compress badly. The fixed seed gives the same pixels on each run,
// so sizes and cut positions derived from the encoded bytes are repeatable.
QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        // Rows are addressed one by one through scanLine; writing QRgb values is valid because
        // Format_RGB32 stores 32 bits per pixel.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xFF000000u | (random.generate() & 0xFFFFFFu);
    }
    return image;
}

// A valid JPEG whose frame header claims width x height.
QByteArray jpegClaiming(quint16 width, quint16 height)
{
    QByteArray jpeg = encode(test::quadrants(16, 16), "jpeg", 80);
    // Finds the baseline frame header. After the two marker bytes come two of length and one of
    // precision, so the height starts at offset 5 and the width at 7, both high byte first. This
    // relies on the encoder writing a baseline JPEG.
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

// Every pixel's channels independently 0 or 255: about the largest JPEG a 256 x 256 picture gives.
QImage binaryNoise()
{
    QImage image(kProfilePhotoSide, kProfilePhotoSide, QImage::Format_RGB32);
    // A fixed seed again, so that the picture is the same on each run.
    QRandomGenerator random(5);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // One random number serves a whole pixel: its three lowest bits decide red, green and
            // blue.
            const quint32 bits = random.generate();
            line[x] = qRgb(bits & 1 ? 255 : 0, bits & 2 ? 255 : 0, bits & 4 ? 255 : 0);
        }
    }
    return image;
}

} // namespace

class PhotoImageTest : public QObject {
    Q_OBJECT
private slots:
    void cropSourceSizes_data();
    void cropSourceSizes();
    void cropSourceRefusals_data();
    void cropSourceRefusals();
    void cropSourceSurvivesTruncatedJpeg();
    void transparencyIsFlattened_data();
    void transparencyIsFlattened();
    void exifOrientationIsApplied_data();
    void exifOrientationIsApplied();
    void profilePhotoFormat_data();
    void profilePhotoFormat();
    void profilePhotoTakesCentreSquare();
    void profilePhotoQualitySteps_data();
    void profilePhotoQualitySteps();
    void profilePhotoOfTheMostDetailedPicture();
    void profilePhotoRefusals_data();
    void profilePhotoRefusals();
    void cropCutsTheRequestedSquare_data();
    void cropCutsTheRequestedSquare();
    void cropRefusesBadRequests_data();
    void cropRefusesBadRequests();
    void cropCoordinatesTable_data();
    void cropCoordinatesTable();
};

// The longer side is brought down to 1600 and the other follows in proportion, rounded: 4000 x
// 1600 / 6000 = 1066.67 gives 1067, and 1000 x 1600 / 3000 = 533.33 gives 533. Pictures within the
// limit keep their size and are not enlarged. The rows at 1600 and 1601 sit on both sides of the
// limit.
void PhotoImageTest::cropSourceSizes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("small png kept") << encode(test::quadrants(120, 80), "png") << QSize(120, 80);
    QTest::newRow("one pixel") << encode(test::quadrants(1, 1), "png") << QSize(1, 1);
    QTest::newRow("exactly 1600 kept") << encode(test::quadrants(1600, 900), "jpeg", 80) << QSize(1600, 900);
    // 24 million pixels have to be accepted; the 30 million of the 6000x5000 row in
    // cropSourceRefusals_data are refused.
    QTest::newRow("6000x4000 jpeg to width 1600")
        << encode(test::quadrants(6000, 4000), "jpeg", 60) << QSize(1600, 1067);
    QTest::newRow("portrait to height 1600") << encode(test::quadrants(1000, 3000), "png") << QSize(533, 1600);
    QTest::newRow("square over the limit") << encode(test::quadrants(1601, 1601), "png") << QSize(1600, 1600);
    QTest::newRow("bmp is recognised") << encode(test::quadrants(64, 48), "bmp") << QSize(64, 48);
}

void PhotoImageTest::cropSourceSizes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, expected);
    // A row over the byte limit would be refused for its size and would not test the scaling.
    QVERIFY(bytes.size() < kMaxPictureBytes);

    const CropSource source = test::wait(prepareCropSource(bytes));
    // The size stated in the source is checked here and the size of the decoded bytes below: the
    // crop page reckons with the first, the cut works on the second, and they must agree.
    QCOMPARE(QSize(source.width, source.height), expected);
    QByteArray format;
    const QImage decoded = decodeBytes(source.bytes, &format);
    QCOMPARE(format, QByteArray("jpeg"));
    QCOMPARE(decoded.size(), expected);
    QVERIFY(!decoded.hasAlphaChannel());
    // The quadrants survive the resize: the picture is scaled, not cropped or stretched.
    if (expected.width() < 2)
        return;
    // Opposite corners are enough to notice a cropped or mirrored picture. The one-pixel row has
    // returned by now, as its single pixel is blue and there is no red corner.
    QVERIFY(near(decoded.pixel(0, 0), Qt::red, 24));
    QVERIFY(near(decoded.pixel(decoded.width() - 1, decoded.height() - 1), Qt::blue, 24));
}

// Three sentences for three stages: the file size, then what the header says, then the decoding of
// the pixels. Rows are built to pass the earlier stages and fail at the one they name.
void PhotoImageTest::cropSourceRefusals_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    const QString tooBig = QStringLiteral("Choose a picture smaller than 8 MB.");
    const QString unreadable = QStringLiteral("Choose a smaller JPEG or PNG picture.");
    const QString undecodable = QStringLiteral("That picture could not be opened.");

    // Zeros after the end of a valid PNG make the file heavy without damaging the picture, so the
    // size alone is the ground for refusal.
    QByteArray nineMegabytes = encode(test::quadrants(8, 8), "png");
    nineMegabytes.append(9 * 1024 * 1024 - nineMegabytes.size(), '\0');
    QTest::newRow("9 MB file") << nineMegabytes << tooBig;
    QByteArray justOver = encode(test::quadrants(8, 8), "png");
    // One byte beyond the limit, to pin down the exact boundary.
    justOver.append(kMaxPictureBytes + 1 - justOver.size(), '\0');
    QTest::newRow("one byte over 8 MB") << justOver << tooBig;
    // The pixel data is garbage here as well, yet the expected sentence is the one about the
    // header. That shows the claimed size is judged before any pixels are decoded.
    QTest::newRow("6000x5000 header") << test::pngWithBrokenPixels(6000, 5000) << unreadable;
    QTest::newRow("huge jpeg header") << jpegClaiming(60000, 60000) << unreadable;
    // 65535 x 65535 is 4,294,836,225, more than a signed 32-bit integer holds, so a pixel count
    // kept in one would overflow and could slip under the limit.
    QTest::newRow("4 billion pixel header") << test::pngWithBrokenPixels(65535, 65535) << unreadable;
    QTest::newRow("empty") << QByteArray() << unreadable;
    QTest::newRow("text") << QByteArray("this is not a picture at all, just words") << unreadable;
    // A side of zero gives a pixel count of zero, which an upper limit alone would let through.
    QTest::newRow("zero-width header") << test::pngWithBrokenPixels(0, 10) << unreadable;
    // The header is fine, the pixel data is missing or broken.
    QTest::newRow("png with broken pixels") << test::pngWithBrokenPixels(640, 480) << undecodable;
    // Noise keeps the PNG large, so half of the file still holds the whole header but lacks much
    // of the pixel data.
    QByteArray png = encode(noise(200, 200), "png");
    QTest::newRow("truncated png") << png.left(png.size() / 2) << undecodable;
    QByteArray scrambled = png;
    // Signature and IHDR chunk end at byte 33, so starting at 64 leaves the claimed size readable.
    // XOR with a non-zero value is certain to change each byte it touches.
    for (qsizetype i = 64; i < scrambled.size(); i += 3)
        scrambled[i] = char(scrambled[i] ^ 0x5A);
    QTest::newRow("corrupt png data") << scrambled << undecodable;
}

// failureOf turns the outcome into text, so a row fails both when nothing is thrown and when the
// wrong refusal comes.
void PhotoImageTest::cropSourceRefusals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    // Through the worker: the refusal comes back as the same AppFailure.
    QCOMPARE(failureOf([&] { (void)test::wait(prepareCropSource(bytes)); }), message);
}

void PhotoImageTest::cropSourceSurvivesTruncatedJpeg()
{
    // libjpeg fills a cut-off JPEG with grey rather than failing; either way the result obeys the
    // crop source's format or the refusal is the decoding sentence.
    const QByteArray jpeg = encode(noise(300, 200), "jpeg", 90);
    // Three depths of damage: 200 bytes only, a third of the file, and a file that lacks just its
    // last ten bytes.
    for (const qsizetype keep : {qsizetype(200), jpeg.size() / 3, jpeg.size() - 10}) {
        const QByteArray cut = jpeg.left(keep);
        // Either outcome passes, but with conditions: a result has to have the full 300 x 200, and
        // a refusal has to use one of two known sentences. Another kind of exception is not caught
        // and fails the test.
        try {
            const CropSource source = prepareCropSourceNow(cut);
            QCOMPARE(QSize(source.width, source.height), QSize(300, 200));
            QCOMPARE(decodeBytes(source.bytes).size(), QSize(300, 200));
        } catch (const domain::AppFailure &failure) {
            QVERIFY2(failure.message() == QStringLiteral("That picture could not be opened.")
                         || failure.message() == QStringLiteral("Choose a smaller JPEG or PNG picture."),
                     qPrintable(failure.message()));
        }
    }
}

// The same picture goes through both stages, since each of them turns possibly transparent input
// into JPEG, which has no alpha channel.
void PhotoImageTest::transparencyIsFlattened_data()
{
    QTest::addColumn<bool>("finalPicture");
    QTest::newRow("crop source") << false;
    QTest::newRow("profile picture") << true;
}

void PhotoImageTest::transparencyIsFlattened()
{
    QFETCH(bool, finalPicture);
    // Left half fully transparent red, right half half-transparent white.
    QImage picture(400, 400, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 400; ++x)
            picture.setPixel(x, y, x < 200 ? qRgba(255, 0, 0, 0) : qRgba(255, 255, 255, 128));
    }
    // PNG carries the alpha values to the code under test; JPEG would drop them here already.
    const QByteArray png = encode(picture, "png");
    const QByteArray out = finalPicture ? prepareProfilePhoto(png) : prepareCropSourceNow(png).bytes;
    const QImage decoded = decodeBytes(out);
    QVERIFY(!decoded.hasAlphaChannel());
    const int w = decoded.width();
    // The transparent pixels still hold red in their colour channels. Dropping the alpha without
    // blending would show that red instead of the background. The picture is square, so its width
    // serves for both coordinates.
    QVERIFY(near(decoded.pixel(w / 8, w / 2), kFlatten, 4));
    // Alpha 128 of 255 is about one half, so the expected colour is the rounded mean of white and
    // the background: 140, 143, 148.
    const QColor halfWhite((25 + 255 + 1) / 2, (31 + 255 + 1) / 2, (41 + 255 + 1) / 2);
    QVERIFY(near(decoded.pixel(w - w / 8, w / 2), halfWhite, 6));
}

// A quarter turn swaps the sides. In the large row 4000 x 2000 is first brought to 1600 x 800 and
// then stands upright as 800 x 1600.
void PhotoImageTest::exifOrientationIsApplied_data()
{
    QTest::addColumn<QSize>("stored");
    QTest::addColumn<QSize>("upright");
    QTest::newRow("small") << QSize(160, 80) << QSize(80, 160);
    // Large enough to be scaled while decoding: the turn applies to the scaled picture.
    QTest::newRow("scaled while decoding") << QSize(4000, 2000) << QSize(800, 1600);
}

void PhotoImageTest::exifOrientationIsApplied()
{
    QFETCH(QSize, stored);
    QFETCH(QSize, upright);
    // Stored landscape, left half red and right half blue; orientation 6 turns it clockwise, so
    // it shows upright as a portrait with red on top.
    QImage picture(stored, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    // The temporary painter is destroyed at the end of the statement, so the drawing is finished
    // before the picture is encoded.
    QPainter(&picture).fillRect(0, 0, stored.width() / 2, stored.height(), Qt::red);
    const QByteArray jpeg = test::withExifOrientation(encode(picture, "jpeg", 90), 6);

    const CropSource source = test::wait(prepareCropSource(jpeg));
    // The size given in the source must be the upright one. With the stored size, crop squares
    // would be reckoned on a picture lying on its side.
    QCOMPARE(QSize(source.width, source.height), upright);
    const QImage shown = decodeBytes(source.bytes);
    const int w = shown.width();
    const int h = shown.height();
    // An eighth from the top and from the bottom keeps the samples clear of the blurred border
    // between the halves.
    QVERIFY(near(shown.pixel(w / 2, h / 8), Qt::red, 24));
    QVERIFY(near(shown.pixel(w / 2, h - h / 8), Qt::blue, 24));

    // The crop of the top square of the upright source is all red.
    const QByteArray photo = test::wait(cropProfilePhoto({source.bytes, w, 0, 0}));
    const QImage cropped = decodeBytes(photo);
    // The upright picture is twice as high as wide, so the top square of side w ends exactly at
    // the colour border. Opposite corners would reveal a shift or a forgotten turn.
    QVERIFY(near(cropped.pixel(20, 20), Qt::red, 24));
    QVERIFY(near(cropped.pixel(236, 236), Qt::red, 24));

    // The final stage honours the orientation too.
    const QImage direct = decodeBytes(prepareProfilePhoto(jpeg));
    // The upright picture scales to 256 x 512 and the centred square keeps rows 128 to 383. The
    // colour border at 256 therefore falls in the middle of the result, with red above and blue
    // below.
    QVERIFY(near(direct.pixel(128, 10), Qt::red, 24));
    QVERIFY(near(direct.pixel(128, 245), Qt::blue, 24));
}

// Whatever the shape, size or format of the input, the result has to be a 256 x 256 JPEG. The
// extreme rows matter for memory: 3000 x 10 scaled as a whole to height 256 would be 76,800 pixels
// wide.
void PhotoImageTest::profilePhotoFormat_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("square png") << test::quadrants(512, 512) << QByteArray("png");
    QTest::newRow("one pixel") << test::quadrants(1, 1) << QByteArray("png");
    // Both sides are below 256, so unlike in the crop source the picture has to be enlarged here.
    QTest::newRow("small upscaled") << test::quadrants(37, 20) << QByteArray("jpeg");
    QTest::newRow("very wide") << test::quadrants(3000, 10) << QByteArray("png");
    QTest::newRow("very tall") << test::quadrants(10, 3000) << QByteArray("png");
    QTest::newRow("detailed noise") << noise(1600, 1600) << QByteArray("png");
    QTest::newRow("256 noise") << noise(256, 256) << QByteArray("bmp");
}

void PhotoImageTest::profilePhotoFormat()
{
    QFETCH(QImage, picture);
    QFETCH(QByteArray, format);
    const QByteArray bytes = encode(picture, format.constData(), 95);
    // Guards the test itself: if the format cannot be written, the row stops here and not with a
    // misleading refusal.
    QVERIFY(!bytes.isEmpty());
    // Every picture here fits: none is anywhere near the limit at 256 x 256 (see binaryNoise).
    QByteArray out;
    // The lambda stores the bytes in out, so one call yields both the refusal text and the result.
    QCOMPARE(failureOf([&] { out = prepareProfilePhoto(bytes); }), QStringLiteral("no error"));
    QVERIFY2(out.size() <= kProfilePhotoMaxBytes, QByteArray::number(out.size()).constData());
    QByteArray outFormat;
    const QImage decoded = decodeBytes(out, &outFormat);
    QCOMPARE(outFormat, QByteArray("jpeg"));
    QCOMPARE(decoded.size(), QSize(256, 256));
    QVERIFY(!decoded.hasAlphaChannel());
}

void PhotoImageTest::profilePhotoTakesCentreSquare()
{
    // 512 x 256: quarters red | green | green | blue. Scaled to height 256 nothing changes, and the
    // centred square is exactly the green middle half, pixel for pixel.
    QImage wide(512, 256, QImage::Format_RGB32);
    wide.fill(Qt::green);
    QPainter painter(&wide);
    painter.fillRect(0, 0, 128, 256, Qt::red);
    painter.fillRect(384, 0, 128, 256, Qt::blue);
    // This painter has a name and lives until the function ends, so it is closed by hand before
    // the picture is encoded.
    painter.end();
    const QImage wideOut = decodeBytes(prepareProfilePhoto(encode(wide, "png")));
    // Columns 0 and 255 lie directly against the red and blue quarters, so a square shifted
    // sideways by even a few pixels would pick up a wrong colour.
    for (const QPoint p : {QPoint(0, 0), QPoint(255, 0), QPoint(0, 255), QPoint(255, 255), QPoint(128, 128)})
        QVERIFY2(near(wideOut.pixel(p), Qt::green, 24), qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));

    // 100 x 300 portrait scales to 256 x 768; the centre third of the height is kept: rows
    // 100..199 of the source, here painted white between black bands.
    QImage tall(100, 300, QImage::Format_RGB32);
    tall.fill(Qt::black);
    QPainter(&tall).fillRect(0, 100, 100, 100, Qt::white);
    const QImage tallOut = decodeBytes(prepareProfilePhoto(encode(tall, "png")));
    // The kept part runs from row 256 to 511 of the scaled picture, which is 100 to 199 in the
    // source at a factor of 2.56. Rows 2 and 253 are close to both ends, so a shift would bring in
    // black.
    QVERIFY(near(tallOut.pixel(128, 2), Qt::white, 24));
    QVERIFY(near(tallOut.pixel(128, 253), Qt::white, 24));
}

// The qualities are tried in order and the first JPEG within the limit is taken. Qt's encoder
// never comes near 65,536 bytes at 256 x 256, so the sizes at each quality are scripted here.
void PhotoImageTest::profilePhotoQualitySteps_data()
{
    QTest::addColumn<QList<int>>("sizes");  // JPEG size at 85, 70, 55
    QTest::addColumn<int>("taken");         // quality of the result; 0: refused
    QTest::addColumn<QList<int>>("tried");
    const int limit = 65'536;  // the profile document's limit, spelled out so a changed constant shows
    // The limit itself is allowed. The smaller sizes at 70 and 55 must not even be asked for,
    // because the first fit ends the search.
    QTest::newRow("exactly the limit at 85") << QList<int>{limit, 100, 50} << 85 << QList<int>{85};
    QTest::newRow("one byte over at 85, fits at 70") << QList<int>{limit + 1, limit, 50} << 70 << QList<int>{85, 70};
    QTest::newRow("over at 85 and 70, fits at 55")
        << QList<int>{limit + 9000, limit + 1, limit - 1} << 55 << QList<int>{85, 70, 55};
    // After 55 there is no further attempt; the picture is refused.
    QTest::newRow("one byte over at every quality") << QList<int>{limit + 1, limit + 1, limit + 1} << 0
                                                    << QList<int>{85, 70, 55};
}

void PhotoImageTest::profilePhotoQualitySteps()
{
    QFETCH(QList<int>, sizes);
    QFETCH(int, taken);
    QFETCH(QList<int>, tried);
    const QList<int> qualities{85, 70, 55};
    QList<int> asked;
    // Stands in for the real encoder: it ignores the picture, notes the quality it was asked for
    // and returns as many bytes as the row prescribes. The bytes are filled with the quality
    // number, so the result tells which attempt it came from.
    const JpegEncoder scripted = [&](const QImage &, int quality) {
        asked << quality;
        const qsizetype step = qualities.indexOf(quality);
        // A quality outside the sequence gets an empty answer; the comparison of `asked` catches it.
        return step < 0 ? QByteArray() : QByteArray(sizes.at(step), char(quality));
    };
    QByteArray out;
    const QString failure = failureOf([&] { out = fitProfileJpeg(test::quadrants(256, 256), scripted); });
    // Compares the order as well as the values, so a skipped, repeated or extra quality shows up.
    QCOMPARE(asked, tried);
    if (taken == 0) {
        QCOMPARE(failure, QStringLiteral("That picture is too detailed. Try a different one."));
        return;
    }
    QCOMPARE(failure, QStringLiteral("no error"));
    // Equal length and filling prove that the chosen attempt was passed on unchanged.
    QCOMPARE(out, QByteArray(sizes.at(qualities.indexOf(taken)), char(taken)));
}

// With the real encoder even the most detailed picture fits at the first quality: the result is
// exactly its JPEG at 85.
void PhotoImageTest::profilePhotoOfTheMostDetailedPicture()
{
    // The picture already measures 256 x 256 and PNG is lossless, so neither scaling nor cutting
    // alters a pixel. That is what makes a byte-for-byte comparison with a direct encoding
    // possible.
    const QImage picture = binaryNoise();
    const QByteArray out = prepareProfilePhoto(encode(picture, "png"));
    // The sizes come first because a mismatch prints two numbers, whereas the comparison below
    // only says false.
    QCOMPARE(out.size(), encode(picture, "jpeg", 85).size());
    QVERIFY(out == encode(picture, "jpeg", 85));
}

// This stage has sentences of its own. A header with a huge size gets the same one as unreadable
// bytes, while the crop source has a separate sentence for it.
void PhotoImageTest::profilePhotoRefusals_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    const QString undecodable = QStringLiteral("That picture could not be opened. Try a JPEG or PNG.");
    QByteArray big = encode(test::quadrants(8, 8), "png");
    big.append(kMaxPictureBytes + 1 - big.size(), '\0');
    QTest::newRow("over 8 MB") << big << QStringLiteral("Choose a smaller picture.");
    QTest::newRow("empty") << QByteArray() << undecodable;
    // Starts like a GIF file, so a check of the first bytes alone would take it for a picture.
    QTest::newRow("text") << QByteArray("GIF89a but not really") << undecodable;
    QTest::newRow("broken pixels") << test::pngWithBrokenPixels(300, 300) << undecodable;
    QTest::newRow("huge header") << test::pngWithBrokenPixels(60000, 60000) << undecodable;
}

void PhotoImageTest::profilePhotoRefusals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QCOMPARE(failureOf([&] { (void)prepareProfilePhoto(bytes); }), message);
}

// The quadrants are 200 x 100 each. The rows stay inside one of them, so the whole result has a
// single colour, and they touch the outer edges: 300 + 100 = 400 across and 120 + 80 = 200 down
// are still allowed.
void PhotoImageTest::cropCutsTheRequestedSquare_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<QColor>("colour");
    // The source is 400 x 200: red, green on top; white, blue below.
    QTest::newRow("top left") << 100 << 0 << 0 << QColor(Qt::red);
    QTest::newRow("top right") << 100 << 300 << 0 << QColor(Qt::green);
    QTest::newRow("bottom right") << 80 << 320 << 120 << QColor(Qt::blue);
    // The last row of the picture and the smallest possible square, enlarged from one pixel to 256
    // x 256.
    QTest::newRow("bottom left one pixel") << 1 << 0 << 199 << QColor(Qt::white);
}

void PhotoImageTest::cropCutsTheRequestedSquare()
{
    QFETCH(int, size);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(QColor, colour);
    const CropSource source = prepareCropSourceNow(encode(test::quadrants(400, 200), "png"));
    const QByteArray photo = test::wait(cropProfilePhoto({source.bytes, size, x, y}));
    QVERIFY(photo.size() <= kProfilePhotoMaxBytes);
    const QImage decoded = decodeBytes(photo);
    QCOMPARE(decoded.size(), QSize(256, 256));
    // Samples near the four corners, where a square that is too large or shifted would first show
    // a neighbouring colour.
    for (const QPoint p : {QPoint(8, 8), QPoint(247, 8), QPoint(8, 247), QPoint(247, 247)})
        QVERIFY(near(decoded.pixel(p), colour, 28));
}

void PhotoImageTest::cropRefusesBadRequests_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    const QByteArray jpeg = encode(test::quadrants(400, 200), "jpeg", 90);
    // 301 + 100 = 401, one more than the width of 400; the row with corner 300 in the test above
    // is the last that fits.
    QTest::newRow("square past the right edge") << jpeg << 100 << 301 << 0;
    // The square would fit across but is one pixel higher than the picture.
    QTest::newRow("square taller than the picture") << jpeg << 201 << 0 << 0;
    QTest::newRow("negative corner") << jpeg << 50 << -1 << 0;
    QTest::newRow("empty square") << jpeg << 0 << 0 << 0;
    QTest::newRow("not a picture") << QByteArray("nope") << 10 << 0 << 0;
    // The square itself would fit; it is the claimed picture size that has to be refused.
    QTest::newRow("huge header") << test::pngWithBrokenPixels(60000, 60000) << 10 << 0 << 0;
}

void PhotoImageTest::cropRefusesBadRequests()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, size);
    QFETCH(int, x);
    QFETCH(int, y);
    const QString message = failureOf([&] { (void)test::wait(cropProfilePhoto({bytes, size, x, y})); });
    // Bad squares and bad bytes share one sentence, so the caller needs no distinction between
    // them.
    QCOMPARE(message, QStringLiteral("Could not crop this picture. Try another."));
}

// The side is the shorter edge divided by the zoom, rounded, and the corner is the remaining
// length times the focus, rounded. For 1600 x 1200 at zoom 4: 1200 / 4 = 300, 1300 x 0.5 = 650 and
// 900 x 0.5 = 450.
void PhotoImageTest::cropCoordinatesTable_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<QPointF>("focus");
    QTest::addColumn<qreal>("zoom");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::newRow("square zoom 1 focus 0") << 1000 << 1000 << QPointF(0, 0) << 1.0 << 1000 << 0 << 0;
    QTest::newRow("square zoom 1 focus 1") << 1000 << 1000 << QPointF(1, 1) << 1.0 << 1000 << 0 << 0;
    QTest::newRow("zoom 4 on 1600x1200") << 1600 << 1200 << QPointF(0.5, 0.5) << 4.0 << 300 << 650 << 450;
    QTest::newRow("zoom 1 landscape right") << 1600 << 1200 << QPointF(1, 0.5) << 1.0 << 1200 << 400 << 0;
    QTest::newRow("portrait bottom") << 900 << 1600 << QPointF(0.5, 1) << 1.0 << 900 << 0 << 700;
    // The focus (-1, 2) is treated as (0, 1): with a side of 600 the corner is 0 across and 1200 -
    // 600 = 600 down.
    QTest::newRow("focus clamped") << 1600 << 1200 << QPointF(-1, 2) << 2.0 << 600 << 0 << 600;
    // 5 / 2 = 2.5 becomes 3.
    QTest::newRow("size half rounds up") << 5 << 5 << QPointF(0, 0) << 2.0 << 3 << 0 << 0;
    // The side is 2, and (3 - 2) x 0.5 = 0.5 becomes 1, which still fits: 1 + 2 = 3.
    QTest::newRow("corner half rounds up") << 3 << 2 << QPointF(0.5, 0) << 1.0 << 2 << 1 << 0;
    // A zoom below 1 counts as 1, as the side would otherwise be 200 in a picture of 100.
    QTest::newRow("zoom below 1 keeps the side") << 100 << 100 << QPointF(0.5, 0.5) << 0.5 << 100 << 0 << 0;
    // 100 / 1000 = 0.1 would round to an empty square, so the side is held at 1 and the corner
    // becomes 99 x 1 = 99.
    QTest::newRow("extreme zoom keeps a pixel") << 100 << 100 << QPointF(1, 1) << 1000.0 << 1 << 99 << 99;
    QTest::newRow("one pixel") << 1 << 1 << QPointF(0.5, 0.5) << 4.0 << 1 << 0 << 0;
}

void PhotoImageTest::cropCoordinatesTable()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(QPointF, focus);
    QFETCH(qreal, zoom);
    QFETCH(int, size);
    QFETCH(int, x);
    QFETCH(int, y);
    // Compares side and corner in one step and exactly, since the function returns whole pixels.
    QCOMPARE(cropCoordinates(w, h, focus, zoom), (CropSquare{size, x, y}));
}

QTEST_MAIN(PhotoImageTest)
#include "test_photo_image.moc"
