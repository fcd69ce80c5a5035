/*
 * Ties the crop controls to one CropFrame and delivers the result. The slider, the reset button
 * and the viewport's gestures all change m_frame, and syncZoom then brings the slider and label
 * into line with it. save reads the frame through cropSquare, awaits the cut and passes the bytes
 * to close, which resolves the result and pops the page; going back resolves it with nothing. Both
 * coroutines can outlive the page, so after a wait they check a QPointer before touching a member.
 */
#include "ui/photo/photo_crop_page.h"

#include "ui/kit/page_top_bar.h"

#include "core/core_task.h"
#include "ui/icons.h"
#include "ui/kit/announce.h"
#include "ui/kit/page_stack.h"
#include "ui/photo/photo_crop_viewport.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tolvane::ui {

namespace {

const QString kTitle = QStringLiteral("Crop profile picture");
const QString kHint = QStringLiteral("Drag to position your picture. Pinch or use the slider to zoom.");
const QString kUseCrop = QStringLiteral("Use this crop");
const QString kPreparing = QStringLiteral("Preparing picture…");
const QString kResetCrop = QStringLiteral("Reset crop");
const QString kCropFailed = QStringLiteral("Could not crop this picture. Try another.");
const QString kZoomName = QStringLiteral("Zoom");

static_assert(kFlattenColor == theme::kSurface, "pictures are flattened onto the surface colour");

constexpr int kContentMaxWidth = 560;
// The slider moves in hundredths of a zoom step.
constexpr int kSliderSteps = 100;

// One decimal is shown though the slider moves in hundredths, so 1.23 reads as 1.2×.
QString zoomText(qreal zoom)
{
    return QString::number(zoom, 'f', 1) + QStringLiteral("×");
}

void drawRestart(QPainter &painter, const QColor &color)
{
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Angles count in sixteenths of a degree, anticlockwise from three o'clock: the arc starts at
    // 100° and sweeps 300°, leaving a gap from 40° to 100° for the arrow head.
    painter.drawArc(QRectF(5, 5, 14, 14), 100 * 16, 300 * 16);
    QPainterPath head;
    head.moveTo(12, 2);
    head.lineTo(15.5, 5);
    head.lineTo(12, 8);
    painter.drawPath(head);
}

} // namespace

PhotoCropPage::PhotoCropPage(CropSource source, QWidget *parent)
    : Page(parent), m_source(std::move(source)), m_frame(QSize(m_source.width, m_source.height))
{
    setObjectName(QStringLiteral("photo-crop-page"));
    setAccessibleName(kTitle);
    setTopBar(buildTopBar());
    columnWidget()->setMaximumWidth(kContentMaxWidth);

    auto *hint = new QLabel(kHint);
    hint->setObjectName(QStringLiteral("photo-crop-hint"));
    hint->setWordWrap(true);
    theme::styleLabel(hint, theme::kBody, theme::kMutedText);
    addWidget(hint);

    m_viewport = new CropViewport(&m_frame);
    addWidget(m_viewport, 0, Qt::AlignHCenter);
    connect(m_viewport, &CropViewport::frameChanged, this, &PhotoCropPage::syncZoom);

    auto *zoomRow = new QHBoxLayout;
    zoomRow->setSpacing(12);
    m_slider = new QSlider(Qt::Horizontal);
    m_slider->setObjectName(QStringLiteral("photo-crop-zoom"));
    m_slider->setAccessibleName(kZoomName);
    // Zoom 2.5 is slider value 250; a single step of 10 is 0.1 and a page step of 50 is 0.5.
    m_slider->setRange(int(kMinCropZoom * kSliderSteps), int(kMaxCropZoom * kSliderSteps));
    m_slider->setSingleStep(10);
    m_slider->setPageStep(50);
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        m_frame.setZoom(qreal(value) / kSliderSteps);
        m_viewport->update();
        syncZoom();
    });
    zoomRow->addWidget(m_slider, 1);
    m_zoomLabel = new QLabel;
    m_zoomLabel->setObjectName(QStringLiteral("photo-crop-zoom-value"));
    theme::styleLabel(m_zoomLabel, theme::kBodyStrong, theme::kText);
    zoomRow->addWidget(m_zoomLabel);
    column()->addLayout(zoomRow);

    m_reset = new QPushButton(makeVectorIcon(drawRestart, theme::color(theme::kAccent)), kResetCrop);
    m_reset->setObjectName(QStringLiteral("photo-crop-reset"));
    theme::setButtonKind(m_reset, theme::ButtonKind::Text);
    connect(m_reset, &QPushButton::clicked, this, [this] {
        m_frame.reset();
        m_viewport->update();
        syncZoom();
    });
    addWidget(m_reset, 0, Qt::AlignLeft);

    m_errorLabel = new QLabel;
    m_errorLabel->setObjectName(QStringLiteral("photo-crop-error"));
    m_errorLabel->setWordWrap(true);
    theme::styleLabel(m_errorLabel, theme::kBody, theme::kError);
    m_errorLabel->hide();
    addWidget(m_errorLabel);

    m_use = new QPushButton(kUseCrop);
    m_use->setObjectName(QStringLiteral("photo-crop-use"));
    theme::setButtonKind(m_use, theme::ButtonKind::Filled);
    connect(m_use, &QPushButton::clicked, this, &PhotoCropPage::save);
    addWidget(m_use);

    syncZoom();
    core::detach(loadPreview());
}

PhotoCropPage::~PhotoCropPage()
{
    // However the page leaves (the back action pops it), the waiter learns there is no picture.
    m_result.resolve(std::nullopt);
}

QWidget *PhotoCropPage::buildTopBar()
{
    const PageTopBar top = makePageTopBar(QStringLiteral("photo-crop"), kTitle);
    connect(top.back, &QToolButton::clicked, this, &PhotoCropPage::goBack);
    return top.bar;
}

CropSquare PhotoCropPage::cropSquare() const
{
    return cropCoordinates(m_source.width, m_source.height, m_frame.focus(), m_frame.zoom());
}

QCoro::Task<> PhotoCropPage::loadPreview()
{
    QPointer<PhotoCropPage> self(this);
    // A separate QByteArray is moved into the decoder, since runSave still needs the one in
    // m_source.
    QByteArray bytes = m_source.bytes;
    QImage picture = co_await decodeCropPreviewInWorker(std::move(bytes));
    if (!self)
        co_return;
    m_viewport->setPicture(picture);
    emit previewReady();
}

void PhotoCropPage::save()
{
    // runSave raises m_busy before it first waits, so a second click cannot start another cut.
    if (m_busy || m_closed)
        return;
    core::detach(runSave());
}

QCoro::Task<> PhotoCropPage::runSave()
{
    QPointer<PhotoCropPage> self(this);
    // The request is filled before setBusy, whose signal may destroy the page.
    const CropSquare square = cropSquare();
    CropRequest request;
    request.bytes = m_source.bytes;
    request.size = square.size;
    request.x = square.x;
    request.y = square.y;
    setBusy(true);
    // Whoever listens to the busy change may close the page.
    if (!self)
        co_return;
    std::optional<QByteArray> picture;
    try {
        QCoro::Task<QByteArray> cropping = cropProfilePhoto(std::move(request));
        picture = co_await std::move(cropping);
    } catch (...) {
        // A failed cut becomes an empty optional, which the code below turns into the error
        // message instead of letting an exception leave a detached task.
        picture.reset();
    }
    // setBusy leaves the back button enabled, so the page may have been closed or destroyed during
    // the cut; the late picture is then dropped.
    if (!self || m_closed)
        co_return;
    if (picture) {
        close(std::move(picture));
    } else {
        setError(kCropFailed);
    }
    if (self && !m_closed)
        setBusy(false);
}

void PhotoCropPage::goBack()
{
    if (!m_closed)
        close(std::nullopt);
}

void PhotoCropPage::close(std::optional<QByteArray> bytes)
{
    // Raised before resolving, so code that runs in response and calls goBack does not close the
    // page twice.
    m_closed = true;
    m_result.resolve(std::move(bytes));
    // Pops only when this page is on top, so a page opened above it is not removed instead.
    if (PageStack *stack = PageStack::of(this); stack && stack->isTop(this))
        stack->pop();
}

void PhotoCropPage::setBusy(bool busy)
{
    m_busy = busy;
    m_slider->setEnabled(!busy);
    m_reset->setEnabled(!busy);
    m_viewport->setEnabled(!busy);
    m_use->setEnabled(!busy);
    m_use->setText(busy ? kPreparing : kUseCrop);
    if (busy)
        announce(m_use, kPreparing);
    // Comes last because a listener may destroy the page.
    emit busyChanged(busy);
}

void PhotoCropPage::setError(const QString &message)
{
    m_error = message;
    m_errorLabel->setText(message);
    m_errorLabel->setAccessibleName(message);
    m_errorLabel->setVisible(!message.isEmpty());
    announce(m_errorLabel, message);
}

void PhotoCropPage::syncZoom()
{
    // Without the blocker, setValue would call the slider's handler and write the rounded value
    // back: a pinched zoom of 1.234 sets the slider to 123, and the frame would become 1.23.
    const QSignalBlocker blocker(m_slider);
    // Rounded, not truncated: 1.15 * 100 is just under 115 in floating point and would become 114.
    m_slider->setValue(int(std::lround(m_frame.zoom() * kSliderSteps)));
    m_zoomLabel->setText(zoomText(m_frame.zoom()));
    m_slider->setAccessibleDescription(m_zoomLabel->text());
}

} // namespace tolvane::ui
