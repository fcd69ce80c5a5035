/*
 * Runs a modal layer over a window, from opening to its own deletion. One progress value between 0
 * and 1 drives both the scrim's opacity and the panel's position, so closing is the opening
 * animation run backwards. Dismissals and explicit results meet in finish(), which resolves the
 * result, gives the focus back and starts the way out. The constructor leaves the overlay hidden,
 * so open() has to follow it.
 */
#include "ui/kit/modal_overlay.h"

#include "ui/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace tolvane::ui {

namespace {
constexpr int kDialogMargin = 24;
constexpr qreal kSheetHeightShare = 0.9;
} // namespace

ModalOverlay::ModalOverlay(QWidget *anchor, QWidget *panel, Placement placement)
    : QWidget(anchor->window()), m_panel(panel), m_anchor(anchor), m_placement(placement)
{
    setObjectName(QStringLiteral("modal-overlay"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    // The panel now dies with the overlay. Changing a widget's parent also hides it, which is why
    // open() shows the panel explicitly.
    m_panel->setParent(this);
    // No layout manages the overlay, so it watches the window's resizes to keep covering it.
    parentWidget()->installEventFilter(this);
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(theme::kAnimationMs);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { setProgress(v.toReal()); });
    // The end of the opening animation arrives here as well; m_closing tells the two apart.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        if (m_closing)
            deleteLater();
    });
    hide();
}

// After a normal finish() this resolve changes nothing, since the first value wins.
ModalOverlay::~ModalOverlay()
{
    // The window is going away (or we closed normally): waiters always hear an answer.
    m_result.resolve(QVariant());
}

void ModalOverlay::open()
{
    // Read this before the focus moves into the panel, or finish() would have nothing to return
    // to.
    m_previousFocus = QApplication::focusWidget();
    setGeometry(parentWidget()->rect());
    raise();
    show();
    m_panel->show();
    layoutPanel();
    // With nothing focusable in the panel the overlay takes the focus itself, so that Escape and
    // Tab still arrive here.
    const QList<QWidget *> order = focusables();
    if (!order.isEmpty())
        order.first()->setFocus(Qt::PopupFocusReason);
    else
        setFocus(Qt::PopupFocusReason);
    if (theme::animationsEnabled()) {
        m_animation->setStartValue(0.0);
        m_animation->setEndValue(1.0);
        m_animation->start();
    } else {
        setProgress(1.0);
    }
}

void ModalOverlay::finish(const QVariant &result)
{
    if (m_closing)
        return;
    // Set before the result and the signal go out: a slot that calls finish() or dismiss() again
    // then returns at once, and topmost() already skips this overlay.
    m_closing = true;
    m_result.resolve(result);
    emit finished(result);
    // While the overlay fades out, clicks go through it and its panel to the page below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (m_previousFocus && m_previousFocus->window() == window())
        m_previousFocus->setFocus(Qt::PopupFocusReason);
    if (theme::animationsEnabled() && isVisible()) {
        m_animation->stop();
        // Closing may interrupt the opening: at progress 0.4 the fade runs from 0.4 down to 0
        // instead of first jumping to 1.
        m_animation->setStartValue(m_progress);
        m_animation->setEndValue(0.0);
        m_animation->start();
    } else {
        hide();
        deleteLater();
    }
}

void ModalOverlay::dismiss()
{
    if (m_dismissible)
        finish(QVariant());
}

ModalOverlay *ModalOverlay::topmost(const QWidget *window)
{
    if (!window)
        return nullptr;
    const QList<ModalOverlay *> overlays = window->window()->findChildren<ModalOverlay *>(Qt::FindDirectChildrenOnly);
    // raise() moves a widget to the end of its parent's child list, so the search from the back
    // meets the uppermost overlay first.
    for (auto it = overlays.crbegin(); it != overlays.crend(); ++it) {
        if ((*it)->isVisible() && !(*it)->isClosing())
            return *it;
    }
    return nullptr;
}

ModalOverlay *ModalOverlay::of(const QWidget *widget)
{
    // The walk starts at the parent, so an overlay passed in is not reported as its own holder.
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *overlay = qobject_cast<ModalOverlay *>(w))
            return overlay;
    }
    return nullptr;
}

bool ModalOverlay::event(QEvent *event)
{
    // The panel's size hint changed (a notice appeared, text wrapped differently).
    if (event->type() == QEvent::LayoutRequest)
        layoutPanel();
    return QWidget::event(event);
}

void ModalOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QColor scrim = QColor::fromRgba(theme::kScrim);
    // Scales the theme's own opacity: a scrim of alpha 0.6 is drawn at 0.3 when the progress is
    // 0.5.
    scrim.setAlphaF(float(scrim.alphaF() * m_progress));
    p.fillRect(rect(), scrim);
}

void ModalOverlay::mousePressEvent(QMouseEvent *event)
{
    // Clicks inside the panel never reach here unless the panel ignores them.
    if (!m_panel->geometry().contains(event->position().toPoint()))
        dismiss();
    event->accept();
}

void ModalOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape || event->matches(QKeySequence::Back)) {
        dismiss();
        event->accept();
        return;
    }
    // Enter presses the focused button, as on the platform's own dialogs (buttons only take Space).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto *button = qobject_cast<QAbstractButton *>(focusWidget());
        if (button && button->isEnabled() && isAncestorOf(button))
            button->click();
    }
    event->accept(); // keys never fall through to the page under the scrim
}

void ModalOverlay::resizeEvent(QResizeEvent *)
{
    layoutPanel();
}

bool ModalOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // The new geometry leads to resizeEvent(), which places the panel again.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

// Child widgets pass Tab up to here. Returning true, even with nothing to focus, stops the search
// from going on to the page below.
bool ModalOverlay::focusNextPrevChild(bool next)
{
    const QList<QWidget *> order = focusables();
    if (order.isEmpty())
        return true;
    const qsizetype at = order.indexOf(QApplication::focusWidget());
    const qsizetype n = order.size();
    // Wraps at both ends: with three widgets, Tab on index 2 gives 0 and Shift+Tab on 0 gives (0 -
    // 1 + 3) % 3 = 2. Focus outside the list goes to the first widget in either direction.
    const qsizetype target = at < 0 ? 0 : (next ? (at + 1) % n : (at - 1 + n) % n);
    order[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QList<QWidget *> ModalOverlay::focusables() const
{
    QList<QWidget *> order;
    QWidget *w = m_panel;
    // The focus chain is a ring through the whole window, so widgets outside the panel are passed
    // over until the walk is back at the panel. The guard bounds the loop should that not happen.
    for (int guard = 0; guard < 10000; ++guard) {
        w = w->nextInFocusChain();
        if (!w || w == m_panel)
            break;
        if (m_panel->isAncestorOf(w) && w->isVisibleTo(m_panel) && w->isEnabled()
            && (w->focusPolicy() & Qt::TabFocus))
            order.append(w);
    }
    return order;
}

void ModalOverlay::layoutPanel()
{
    const QRect area = rect();
    int width = 0;
    int maxHeight = 0;
    if (m_placement == Placement::Bottom) {
        width = qMin(area.width(), theme::kSheetMaxWidth);
        maxHeight = int(area.height() * kSheetHeightShare);
    } else {
        width = qMin(theme::kDialogWidth, area.width() - 2 * kDialogMargin);
        maxHeight = area.height() - 2 * kDialogMargin;
    }
    width = qMax(width, 1);
    const int wanted = m_panel->hasHeightForWidth() ? m_panel->heightForWidth(width) : m_panel->sizeHint().height();
    // The panel gets the height it wants up to the limit: in a 600 high window a dialog stops at
    // 600 - 2 * 24 = 552. The inner qMax keeps the upper bound from falling below 1 in a tiny
    // window.
    const int height = qBound(1, qMax(wanted, m_panel->minimumSizeHint().height()), qMax(1, maxHeight));
    const int x = area.x() + (area.width() - width) / 2;
    int y = 0;
    // A sheet slides in from below the edge: 300 high in an 800 high window, it has y = 800 at
    // progress 0, 650 at 0.5 and 500 at 1. QRect::bottom() is the last row inside, hence the + 1.
    // A dialog starts 16 below its centred place and rises into it.
    if (m_placement == Placement::Bottom)
        y = area.bottom() + 1 - int(height * m_progress);
    else
        y = area.y() + (area.height() - height) / 2 + int((1.0 - m_progress) * 16);
    m_panel->setGeometry(x, y, width, height);
}

void ModalOverlay::setProgress(qreal progress)
{
    m_progress = progress;
    layoutPanel();
    update();
    if (m_closing && progress <= 0.0)
        hide();
}

} // namespace tolvane::ui
