// Profile pictures come from other people's documents: only small JPEGs are decoded, in the
// background, once per picture.

#include "ui/profile/profile_avatar.h"
#include "ui/profile/profile_picture.h"

#include <QBuffer>
#include <QtTest>

using namespace tolvane;

namespace {

QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

QByteArray jpeg(int width, int height, QColor colour = Qt::red)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return encoded(image, "JPEG");
}

// A JPEG whose frame header claims another size than its pixels.
QByteArray jpegClaiming(int width, int height)
{
    // In a JPEG frame header the two marker bytes are followed by a two-byte length and one
    // precision byte, so the height starts at offset 5 and the width at offset 7, both high byte
    // first. For 1 x 60000 the height bytes become EA 60 and the width bytes 00 01.
    QByteArray bytes = jpeg(16, 16);
    const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    Q_ASSERT(sof > 0);
    bytes[sof + 5] = char(height >> 8);
    bytes[sof + 6] = char(height & 0xFF);
    bytes[sof + 7] = char(width >> 8);
    bytes[sof + 8] = char(width & 0xFF);
    return bytes;
}

// 43 bytes of GIF claiming 1 x 32769 pixels.
QByteArray tallGif()
{
    QByteArray gif("GIF89a");
    gif += QByteArray::fromHex("0100" "0180" "80" "00" "00" "000000" "ffffff");
    gif += QByteArray::fromHex("2c" "0000" "0000" "0100" "0180" "00");
    gif += QByteArray::fromHex("02" "02" "4c01" "00" "3b");
    return gif;
}

QByteArray hugePng()
{
    // At one bit per pixel the 5600 x 5600 image takes about 3.9 MB here, and its uniform fill
    // compresses well.
    QImage image(5600, 5600, QImage::Format_Mono);
    image.fill(0);
    return encoded(image, "PNG");
}

const QByteArray kSvg = QByteArrayLiteral(
    "<svg xmlns='http://www.w3.org/2000/svg' width='256' height='256'><rect width='256' height='256' fill='red'/></svg>");

// Waits until the shared pictures know these bytes, then says whether they were accepted.
bool settledPicture(const QByteArray& bytes)
{
    // An empty optional means the bytes are still undecided, a null image means they were refused,
    // so the poll ends on either verdict. A wait that runs out gives false as well.
    std::optional<QImage> picture;
    if (!QTest::qWaitFor([&] { return (picture = ui::AvatarPictures::shared().picture(bytes)).has_value(); }, 10000))
        return false;
    return !picture->isNull();
}

QColor centreOf(ui::ProfileAvatar& avatar)
{
    // Grabbing renders the widget, so the colour tested is the one painted.
    return avatar.grab().toImage().pixelColor(avatar.avatarRect().center().toPoint());
}

}  // namespace

class ProfilePictureTest : public QObject {
    Q_OBJECT

private slots:
    void onlySmallJpegsAreDrawn_data()
    {
        QTest::addColumn<QByteArray>("photo");
        QTest::addColumn<bool>("drawn");
        QTest::newRow("256 x 256 JPEG") << jpeg(256, 256) << true;
        QTest::newRow("smaller JPEG, covered") << jpeg(64, 40) << true;
        // One pixel over the 256 accepted in the first row.
        QTest::newRow("JPEG of 257 pixels wide") << jpeg(257, 100) << false;
        QTest::newRow("JPEG header claiming 1 x 60000") << jpegClaiming(1, 60000) << false;
        // The dimensions are fine and the zeros alone reach 65,536 bytes, so the JPEG in front of
        // them takes the total over the limit.
        QTest::newRow("JPEG over 65,536 bytes") << jpeg(64, 64) + QByteArray(65'536, '\0') << false;
        QTest::newRow("small PNG") << encoded(QImage(64, 64, QImage::Format_RGB32), "PNG") << false;
        QTest::newRow("PNG of 5600 x 5600") << hugePng() << false;
        QTest::newRow("GIF claiming 1 x 32769") << tallGif() << false;
        QTest::newRow("SVG") << kSvg << false;
        QTest::newRow("JPEG start, then garbage") << QByteArray("\xFF\xD8\xFF\xE0") + QByteArray(200, 'x') << false;
    }
    void onlySmallJpegsAreDrawn()
    {
        QFETCH(QByteArray, photo);
        QFETCH(bool, drawn);
        ui::ProfileAvatar avatar({QStringLiteral("abc"), QStringLiteral("Ana"), QStringLiteral("none"), photo}, 46);
        // Wait for the verdict first: a new avatar shows no picture yet, so a refused row would
        // otherwise pass before anything was decided.
        QCOMPARE(settledPicture(photo), drawn);
        QTRY_COMPARE(avatar.showsPicture(), drawn);
        QCOMPARE(ui::decodeAvatarPicture(photo).isNull(), !drawn);
        if (drawn) {
            // The 64 x 40 row must fill the whole square too.
            QCOMPARE(ui::decodeAvatarPicture(photo).size(), QSize(256, 256));
            const QColor centre = centreOf(avatar);
            // JPEG is lossy, so the colour is compared with margins instead of exactly.
            QVERIFY2(centre.red() > 200 && centre.green() < 60, qPrintable(centre.name()));
        } else {
            QCOMPARE(avatar.initials(), QStringLiteral("A"));
        }
    }

    // The UI thread never decodes: a new picture appears once the background decode is done, the
    // old one stays meanwhile, and a second avatar of the same picture draws it at once.
    void decodesInTheBackgroundOncePerPicture()
    {
        // Start with no known pictures, or the first avatar could draw at once and the next check
        // would fail.
        ui::AvatarPictures::shared().clear();
        const QByteArray green = jpeg(256, 256, Qt::green);
        domain::UserProfile profile{QStringLiteral("abc"), QStringLiteral("Ana"), QStringLiteral("none"), green};
        ui::ProfileAvatar first(profile, 46);
        QVERIFY(!first.showsPicture());
        QTRY_VERIFY(first.showsPicture());
        QVERIFY(centreOf(first).green() > 200);

        ui::ProfileAvatar second(profile, 46);
        // No retry here: the picture must come from the shared pictures during construction.
        QVERIFY(second.showsPicture());

        profile.photo = jpeg(256, 256, Qt::blue);
        first.setProfile(profile);
        // Checked before the event loop runs again, while the blue picture is still undecided, so
        // this is the green one.
        QVERIFY(first.showsPicture());
        QTRY_VERIFY(centreOf(first).blue() > 200);
        // Changing the first avatar's profile must not repaint the second.
        QVERIFY(centreOf(second).green() > 200);
    }
};

QTEST_MAIN(ProfilePictureTest)
#include "test_profile_picture.moc"
