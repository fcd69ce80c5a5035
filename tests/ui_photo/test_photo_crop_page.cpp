// The crop page: zoom limits, how drags and pinches move the picture, the square that is finally
// cut, busy and failure states, and leaving with or without a picture.

#include "photo_images.h"
#include "ui/kit/page_stack.h"
#include "ui/photo/photo_crop_page.h"
#include "ui/photo/photo_crop_viewport.h"
#include "ui/photo/photo_profile_image.h"

#include <QLabel>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QtTest>

#include <memory>

// Lets a CropSquare be a column of the dragsMapToTheCrop table.
Q_DECLARE_METATYPE(tolvane::ui::CropSquare)

using namespace tolvane;
using namespace tolvane::ui;
using tolvane::test::near;

namespace {

// The cropRefusesBadRequests test in test_photo_image.cpp expects this same sentence from
// cropProfilePhoto, so a change of wording touches both files.
const QString kCropFailed = QStringLiteral("Could not crop this picture. Try another.");

// A crop source of the given size whose bytes are a real JPEG of that size.
CropSource sourceOf(int width, int height)
{
    // The PNG input is lossless, so the only JPEG loss comes from prepareCropSourceNow. Sides up
    // to 1600 keep their size; a larger source would come out scaled and upset the expected
    // squares.
    return prepareCropSourceNow(test::encode(test::quadrants(width, height), "png"));
}

// Shows the page as a window of its own, owned by the test. At 800 x 900 the viewport is 380 wide,
// the figure the drag tables are worked out from.
std::unique_ptr<PhotoCropPage> shownPage(CropSource source)
{
    auto page = std::make_unique<PhotoCropPage>(std::move(source));
    page->resize(800, 900);
    page->show();
    return page;
}

// Looks a widget up by its object name. The result is null when no child has both that name and
// type T, and the callers use it unchecked, so renaming a widget in the page crashes the tests
// here.
template <typename T>
T *child(QWidget *page, const char *name)
{
    return page->findChild<T *>(QString::fromLatin1(name));
}

// Drags from the centre of the viewport. Each move is worked out from the start point instead of
// the previous move, so rounding to whole pixels does not add up over the steps.
void drag(CropViewport *viewport, QPointF delta, int steps)
{
    const QPoint start = viewport->rect().center();
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    for (int i = 1; i <= steps; ++i)
        QTest::mouseMove(viewport, start + (delta * i / steps).toPoint());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, start + delta.toPoint());
}

// Sends a trackpad pinch as begin, zoom and end. sendEvent delivers at once, so the caller can
// read the new zoom as soon as this returns.
void pinch(QWidget *viewport, qreal scale)
{
    const QPointF at = viewport->rect().center();
    const QPointF global = viewport->mapToGlobal(at.toPoint());
    const auto *device = QPointingDevice::primaryPointingDevice();
    QNativeGestureEvent begin(Qt::BeginNativeGesture, device, 1, at, at, global, 0, {}, {});
    QApplication::sendEvent(viewport, &begin);
    // The event carries the change and not the factor: a scale of 1.25 is sent as 0.25, and 0.5 as
    // -0.5.
    QNativeGestureEvent zoom(Qt::ZoomNativeGesture, device, 2, at, at, global, scale - 1.0, {}, {});
    QApplication::sendEvent(viewport, &zoom);
    QNativeGestureEvent end(Qt::EndNativeGesture, device, 2, at, at, global, 0, {}, {});
    QApplication::sendEvent(viewport, &end);
}

// Zooms through the slider, whose unit is a hundredth: 2.5 becomes 250. Rounding keeps a product
// that falls just short of a whole number from losing a step.
void setZoom(PhotoCropPage *page, qreal zoom)
{
    child<QSlider>(page, "photo-crop-zoom")->setValue(int(std::lround(zoom * 100)));
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the table for the slot of
// the same name, which then runs once per row.
class PhotoCropPageTest : public QObject {
    Q_OBJECT
private slots:
    void startsFramedWithTheTexts()
    {
        auto page = shownPage(sourceOf(1600, 1200));
        QCOMPARE(child<QLabel>(page.get(), "photo-crop-title")->text(), QStringLiteral("Crop profile picture"));
        QCOMPARE(child<QLabel>(page.get(), "photo-crop-hint")->text(),
                 QStringLiteral("Drag to position your picture. Pinch or use the slider to zoom."));
        QCOMPARE(page->viewport()->accessibleName(), QStringLiteral("Profile picture crop preview"));
        QCOMPARE(child<QLabel>(page.get(), "photo-crop-zoom-value")->text(), QStringLiteral("1.0×"));
        QCOMPARE(child<QPushButton>(page.get(), "photo-crop-use")->text(), QStringLiteral("Use this crop"));
        QCOMPARE(page->viewport()->side(), 380);
        // The largest centred square of 1600 x 1200 has side 1200, which leaves (1600 - 1200) / 2
        // = 200 on the left and nothing above.
        QCOMPARE(page->cropSquare(), (CropSquare{1200, 200, 0}));
        // Polled, since the picture need not be there as soon as the page is shown.
        QTRY_VERIFY(page->viewport()->hasPicture());
    }

    void viewportFollowsNarrowWindows()
    {
        auto page = shownPage(sourceOf(300, 300));
        page->resize(300, 700);
        // The new layout may need the event loop to run, so the width is polled before the
        // viewport is checked to be square.
        QTRY_VERIFY(page->viewport()->side() < 300);
        QCOMPARE(page->viewport()->height(), page->viewport()->width());
    }

    // The expected zoom is the start zoom times the scale, held to 1..4: 2.0 x 1.25 gives 2.5, 3.0
    // x 2.0 = 6 stops at 4, and 4.0 x 0.1 = 0.4 stops at 1.
    void gesturesClampZoom_data()
    {
        QTest::addColumn<qreal>("startZoom");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<bool>("touch");
        QTest::addColumn<qreal>("expected");
        QTest::addColumn<QString>("label");
        QTest::newRow("pinch in at 1 stays 1") << 1.0 << 0.5 << false << 1.0 << QStringLiteral("1.0×");
        QTest::newRow("pinch out from 2") << 2.0 << 1.25 << false << 2.5 << QStringLiteral("2.5×");
        QTest::newRow("pinch past 4 stops at 4") << 3.0 << 2.0 << false << 4.0 << QStringLiteral("4.0×");
        QTest::newRow("pinch far in from 4") << 4.0 << 0.1 << false << 1.0 << QStringLiteral("1.0×");
        QTest::newRow("two fingers double") << 1.5 << 2.0 << true << 3.0 << QStringLiteral("3.0×");
        QTest::newRow("two fingers past 4") << 2.0 << 3.0 << true << 4.0 << QStringLiteral("4.0×");
    }

    void gesturesClampZoom()
    {
        QFETCH(qreal, startZoom);
        QFETCH(qreal, scale);
        QFETCH(bool, touch);
        QFETCH(qreal, expected);
        QFETCH(QString, label);
        auto page = shownPage(sourceOf(800, 600));
        setZoom(page.get(), startZoom);
        QCOMPARE(page->zoom(), startZoom);
        CropViewport *viewport = page->viewport();
        if (touch) {
            // Static, so that the touch rows share one registered device.
            static QPointingDevice *screen = QTest::createTouchDevice();
            const QPoint centre = viewport->rect().center();
            const QPoint spread(40, 0);
            // A touch sequence is sent when its temporary is destroyed, at the end of the
            // statement, so press, move and release arrive as three separate events. The fingers
            // start 80 pixels apart; a scale of 2 moves them to 160.
            QTest::touchEvent(viewport, screen).press(0, centre - spread).press(1, centre + spread);
            QTest::touchEvent(viewport, screen)
                .move(0, centre - spread * scale)
                .move(1, centre + spread * scale);
            // Both fingers lift at the centre, a distance of 0. The expected zoom holds only if
            // the lift is not taken for one more pinch, which would bring it back to 1.
            QTest::touchEvent(viewport, screen).release(0, centre).release(1, centre);
        } else {
            pinch(viewport, scale);
        }
        QCOMPARE(page->zoom(), expected);
        QCOMPARE(child<QLabel>(page.get(), "photo-crop-zoom-value")->text(), label);
        // The slider has to follow the gesture too, not just drive the zoom.
        QCOMPARE(child<QSlider>(page.get(), "photo-crop-zoom")->value(), int(std::lround(expected * 100)));
    }

    void sliderStaysInRangeAndKeepsFocus()
    {
        auto page = shownPage(sourceOf(1600, 1200));
        drag(page->viewport(), {-60, 0}, 3);
        const QPointF focus = page->focus();
        // Dragging the picture left brings its right part into view, so the focus grows: 0.5 + 60
        // / 126.67 is about 0.97.
        QVERIFY(focus.x() > 0.5);
        auto *slider = child<QSlider>(page.get(), "photo-crop-zoom");
        // Values far outside the range end at the zoom limits, 4.0 and 1.0.
        slider->setValue(1000);
        QCOMPARE(page->zoom(), 4.0);
        slider->setValue(0);
        QCOMPARE(page->zoom(), 1.0);
        setZoom(page.get(), 2.5);
        // The focus has to come through the trips to both limits exactly as the drag left it,
        // because zooming alone does not move it.
        QCOMPARE(page->focus(), focus);
        QCOMPARE(child<QLabel>(page.get(), "photo-crop-zoom-value")->text(), QStringLiteral("2.5×"));

        child<QPushButton>(page.get(), "photo-crop-reset")->click();
        QCOMPARE(page->zoom(), 1.0);
        QCOMPARE(page->focus(), QPointF(0.5, 0.5));
        QCOMPARE(slider->value(), 100);
    }

    // The focus runs from 0 (left or top edge) to 1 (right or bottom edge) and moves by the drag
    // divided by the overflow, against the drag's direction. The crop corner is the focus times
    // the part of the source outside the square. In the portrait row, -95 / 380 gives 0.75 across
    // and 600 x 0.75 = 450; -95 / 633.33 gives 0.65 down and 1000 x 0.65 = 650.
    void dragsMapToTheCrop_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<qreal>("zoom");
        QTest::addColumn<QPointF>("delta");
        QTest::addColumn<QPointF>("focus");
        QTest::addColumn<CropSquare>("square");
        // The viewport is 380 wide; a 1600 x 1200 source at zoom 1 is drawn 506.67 x 380.
        QTest::newRow("square source at zoom 1 never moves")
            << QSize(1000, 1000) << 1.0 << QPointF(120, -90) << QPointF(0.5, 0.5) << CropSquare{1000, 0, 0};
        QTest::newRow("beyond the left edge stops at 1")
            << QSize(1600, 1200) << 1.0 << QPointF(-1000, 0) << QPointF(1, 0.5) << CropSquare{1200, 400, 0};
        // The 300 pixels down change nothing: the picture is exactly as high as the viewport, so
        // the vertical focus stays at 0.5.
        QTest::newRow("beyond the right edge stops at 0")
            << QSize(1600, 1200) << 1.0 << QPointF(1000, 300) << QPointF(0, 0.5) << CropSquare{1200, 0, 0};
        // 31.5 pixels are about a quarter of the 126.67 overflow, so the focus goes from 0.5 to
        // 0.75 and the corner to 400 x 0.75 = 300.
        QTest::newRow("half the overflow")
            << QSize(1600, 1200) << 1.0 << QPointF(-126.0 / 4, 0) << QPointF(0.75, 0.5) << CropSquare{1200, 300, 0};
        // The side is 1200 / 4 = 300, and the corner is half of what remains: 1300 / 2 = 650 and
        // 900 / 2 = 450.
        QTest::newRow("zoom 4 centred")
            << QSize(1600, 1200) << 4.0 << QPointF(0, 0) << QPointF(0.5, 0.5) << CropSquare{300, 650, 450};
        // At zoom 2 a 1200 x 1600 source is drawn 760 x 1013.33: 380 and 633.33 overflow.
        QTest::newRow("zoom 2 portrait up and left")
            << QSize(1200, 1600) << 2.0 << QPointF(-95, -95) << QPointF(0.75, 0.65) << CropSquare{600, 450, 650};
    }

    void dragsMapToTheCrop()
    {
        QFETCH(QSize, source);
        QFETCH(qreal, zoom);
        QFETCH(QPointF, delta);
        QFETCH(QPointF, focus);
        QFETCH(CropSquare, square);
        auto page = shownPage(sourceOf(source.width(), source.height()));
        QCOMPARE(page->viewport()->side(), 380);
        setZoom(page.get(), zoom);
        drag(page->viewport(), delta, 4);
        // Drag steps land on whole pixels.
        QVERIFY2(qAbs(page->focus().x() - focus.x()) < 0.01 && qAbs(page->focus().y() - focus.y()) < 0.01,
                 qPrintable(QStringLiteral("%1, %2").arg(page->focus().x()).arg(page->focus().y())));
        const CropSquare actual = page->cropSquare();
        // The size depends on the zoom alone and must match exactly. The corner inherits the pixel
        // rounding of the drag: at zoom 1 one viewport pixel spans 1200 / 380, about 3.2 source
        // pixels, hence the tolerance of 6.
        QCOMPARE(actual.size, square.size);
        QVERIFY(qAbs(actual.x - square.x) <= 6 && qAbs(actual.y - square.y) <= 6);
        // The square never leaves the picture, so the viewport never shows a gap.
        QVERIFY(actual.x >= 0 && actual.y >= 0);
        QVERIFY(actual.x + actual.size <= source.width() && actual.y + actual.size <= source.height());
    }

    // The first row tells the two sizes apart. Against the size before the pinch, 63.33 of 126.67
    // pixels move the focus by 0.5, to the edge. Against the doubled picture the overflow would be
    // 633.33 and the focus would reach only 0.6, while the 40 pixels down would start to count.
    void gestureUpdateUsesTheSizeBeforeIt_data()
    {
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<QPointF>("delta");
        QTest::addColumn<qreal>("zoom");
        QTest::addColumn<QPointF>("focus");
        // 1600 x 1200 at zoom 1 in 380: drawn 506.67 x 380, so 126.67 overflow across and none down.
        QTest::newRow("pinch and drag together") << 2.0 << QPointF(-126.67 / 2, 40) << 2.0 << QPointF(1.0, 0.5);
        QTest::newRow("drag only") << 1.0 << QPointF(126.67 / 4, -40) << 1.0 << QPointF(0.25, 0.5);
        QTest::newRow("pinch only keeps focus") << 3.0 << QPointF(0, 0) << 3.0 << QPointF(0.5, 0.5);
    }

    void gestureUpdateUsesTheSizeBeforeIt()
    {
        QFETCH(qreal, scale);
        QFETCH(QPointF, delta);
        QFETCH(qreal, zoom);
        QFETCH(QPointF, focus);
        // Works on the frame directly, without a widget. No mouse position is rounded here, so the
        // focus can be held to 1e-3.
        CropFrame frame(QSize(1600, 1200));
        frame.beginGesture();
        frame.updateGesture(scale, delta, 380);
        QCOMPARE(frame.zoom(), zoom);
        QVERIFY(qAbs(frame.focus().x() - focus.x()) < 1e-3 && qAbs(frame.focus().y() - focus.y()) < 1e-3);
        // Whatever the gesture did, the drawn picture covers the whole viewport.
        QVERIFY(frame.pictureRect(380).contains(QRectF(0, 0, 380, 380)));
    }

    void viewportDrawsMaskAndRing()
    {
        QImage white(600, 600, QImage::Format_RGB32);
        white.fill(Qt::white);
        auto page = shownPage(prepareCropSourceNow(test::encode(white, "png")));
        CropViewport *viewport = page->viewport();
        QTRY_VERIFY(viewport->hasPicture());
        const QImage shot = viewport->grab().toImage();
        const QPoint o = viewport->squareOrigin();
        const int a = viewport->side();
        // Outside the circle: white under black at 54 %; inside: the picture untouched; the ring
        // in the accent colour one pixel in from the edge.
        QVERIFY(near(shot.pixel(o + QPoint(3, 3)), QColor(117, 117, 117), 4));
        QVERIFY(near(shot.pixel(o + QPoint(a / 2, a / 2)), Qt::white, 4));
        QVERIFY(near(shot.pixel(o + QPoint(a / 2, 1)), QColor(0x91, 0xF3, 0xCB), 40));
    }

    void usingTheCropClosesWithThePicture()
    {
        PageStack stack;
        stack.resize(800, 900);
        stack.push(new QWidget);
        // 400 x 200: red and green on top, white and blue below. Dragged fully right at zoom 1,
        // the square is the left half: red over white.
        auto *page = new PhotoCropPage(sourceOf(400, 200));
        // The stack disposes of the page once it closes, so the page is a plain pointer here and
        // the guard shows when it is gone.
        stack.push(page);
        stack.show();
        QPointer<PhotoCropPage> guard(page);
        // Taken while the page exists, because it is read after the page may have been deleted.
        const auto result = page->result();
        // The picture is drawn 760 x 380, so 190 pixels from the centre reach the edge; 500 go
        // well past it and pin the focus at 0.
        drag(page->viewport(), {500, 0}, 2);
        QCOMPARE(page->cropSquare(), (CropSquare{200, 0, 0}));

        QSignalSpy busy(page, &PhotoCropPage::busyChanged);
        bool disabledWhileBusy = false;
        // The busy state may be over by the time the click returns to a polling test, so the
        // widgets are inspected inside the signal itself.
        connect(page, &PhotoCropPage::busyChanged, page, [&](bool on) {
            if (on) {
                disabledWhileBusy = !page->viewport()->isEnabled()
                                    && !child<QSlider>(page, "photo-crop-zoom")->isEnabled()
                                    && !child<QPushButton>(page, "photo-crop-reset")->isEnabled()
                                    && !child<QPushButton>(page, "photo-crop-use")->isEnabled()
                                    && child<QPushButton>(page, "photo-crop-use")->text()
                                           == QStringLiteral("Preparing picture…");
            }
        });
        child<QPushButton>(page, "photo-crop-use")->click();
        // Checked without waiting: the page has to turn busy within the click, leaving no moment
        // for a second one.
        QVERIFY(disabledWhileBusy);
        QTRY_VERIFY(result.isResolved());
        // A result has three states: unresolved, resolved without a picture when the user left,
        // and resolved with the JPEG bytes.
        QVERIFY(result.value()->has_value());
        const QByteArray bytes = **result.value();
        QVERIFY(bytes.size() <= kProfilePhotoMaxBytes);
        const QImage picture = test::decodeBytes(bytes);
        QCOMPARE(picture.size(), QSize(256, 256));
        QVERIFY(near(picture.pixel(128, 20), Qt::red, 28));
        QVERIFY(near(picture.pixel(128, 236), Qt::white, 28));
        // Deletion may come later than the result, so it is polled; the plain widget at the bottom
        // of the stack has to remain.
        QTRY_VERIFY(!guard);
        QCOMPARE(stack.depth(), 1);
    }

    void failureStaysOnThePage()
    {
        // The size is plausible, so the page can frame a square, but the bytes cannot be decoded
        // and the cut itself fails.
        CropSource broken{QByteArray("not a jpeg"), 300, 200};
        auto page = shownPage(broken);
        auto *use = child<QPushButton>(page.get(), "photo-crop-use");
        auto *error = child<QLabel>(page.get(), "photo-crop-error");
        QVERIFY(!error->isVisible());
        QSignalSpy busy(page.get(), &PhotoCropPage::busyChanged);
        // The second round shows that a failure leaves the page usable. An attempt signals busy on
        // and busy off, so the count reaches 2 and then 4.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            use->click();
            QTRY_COMPARE(busy.count(), attempt * 2);
            QCOMPARE(page->errorMessage(), kCropFailed);
            QVERIFY(error->isVisible());
            QCOMPARE(error->text(), kCropFailed);
            QVERIFY(!page->isBusy());
            QVERIFY(use->isEnabled());
            QCOMPARE(use->text(), QStringLiteral("Use this crop"));
            // The result has to stay open after a failure, or a later successful crop could not
            // deliver its picture.
            QVERIFY(!page->result().isResolved());
        }
    }

    void leavingGivesNothing()
    {
        PageStack stack;
        stack.push(new QWidget);
        auto *page = new PhotoCropPage(sourceOf(200, 200));
        // Fetched before the pop, as leaving may delete the page.
        const auto result = page->result();
        stack.push(page);
        stack.show();
        QVERIFY(stack.pop());
        QTRY_VERIFY(result.isResolved());
        QVERIFY(!result.value()->has_value());

        // Gone while a crop runs: the late result is dropped and nothing breaks.
        auto *busyPage = new PhotoCropPage(sourceOf(1600, 1200));
        const auto late = busyPage->result();
        stack.push(busyPage);
        child<QPushButton>(busyPage, "photo-crop-use")->click();
        // The test does not run the event loop between click and pop, so the page leaves before
        // the finished crop can be handed over. Its result must still resolve, and without a
        // picture.
        stack.pop();
        QTRY_VERIFY(late.isResolved());
        QVERIFY(!late.value()->has_value());
    }
};

// Creates the application object the widgets need. The moc include below it is required because
// the Q_OBJECT class is defined in a source file.
QTEST_MAIN(PhotoCropPageTest)
#include "test_photo_crop_page.moc"
