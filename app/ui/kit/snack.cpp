/*
 * Floats a message over the window that is its parent, outside any layout, so it computes its own
 * geometry. showSnack dismisses the snack already there, then creates, places, raises and shows
 * the new one and queues a second placement. From then on a window resize or a layout request
 * calls place again. The timer, the close button and the action button all end in dismiss, which
 * hides at once and deletes later.
 */
#include "ui/kit/snack.h"

#include "ui/icons.h"
#include "ui/kit/announce.h"
#include "ui/kit/page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace tolvane::ui {

namespace {
constexpr int kPaddingH = 16;
constexpr int kPaddingV = 6;
constexpr int kMinHeight = 48;
} // namespace

Snack::Snack(QWidget *window, SnackOptions options) : QWidget(window), m_persistent(options.persistent)
{
    setObjectName(QStringLiteral("snack"));
    setAccessibleName(options.text);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kPaddingH, kPaddingV, options.persistent || !options.actionLabel.isEmpty() ? 8 : kPaddingH,
                            kPaddingV);
    row->setSpacing(8);

    m_label = new QLabel(options.text, this);
    m_label->setObjectName(QStringLiteral("snack-text"));
    m_label->setWordWrap(true);
    // 48 less 6 above and 6 below leaves 36 for the label, so a one-line snack still reaches the
    // minimum height.
    m_label->setMinimumHeight(kMinHeight - 2 * kPaddingV);
    theme::styleLabel(m_label, theme::kBody, theme::kSnackText);
    row->addWidget(m_label, 1);

    if (!options.actionLabel.isEmpty()) {
        auto *action = new QPushButton(options.actionLabel, this);
        action->setObjectName(QStringLiteral("snack-action"));
        theme::setButtonKind(action, theme::ButtonKind::Text);
        action->setStyleSheet(QStringLiteral("color: %1;").arg(theme::color(theme::kSnackAction).name()));
        connect(action, &QPushButton::clicked, this, [this, run = options.action] {
            // The snack closes before the action runs, so an action that shows another snack does
            // not find this one as current. Deletion is deferred, so the captured function
            // outlives the call.
            dismiss();
            if (run)
                run();
        });
        row->addWidget(action);
    }
    if (m_persistent) {
        auto *close = new QToolButton(this);
        close->setObjectName(QStringLiteral("snack-close"));
        close->setToolTip(tr("Dismiss"));
        close->setAccessibleName(tr("Dismiss"));
        close->setIcon(makeIcon(Icon::Close, theme::color(theme::kSnackText)));
        close->setIconSize(QSize(18, 18));
        close->setCursor(Qt::PointingHandCursor);
        connect(close, &QToolButton::clicked, this, &Snack::dismiss);
        row->addWidget(close);
    } else {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        // A zero or negative duration becomes 1 ms, so the snack still closes through the timer.
        m_timer->setInterval(qMax(1, options.durationMs));
        connect(m_timer, &QTimer::timeout, this, &Snack::dismiss);
        m_timer->start();
    }
    window->installEventFilter(this);
}

Snack *Snack::current(const QWidget *widget)
{
    if (!widget)
        return nullptr;
    const QList<Snack *> snacks = widget->window()->findChildren<Snack *>(Qt::FindDirectChildrenOnly);
    for (Snack *snack : snacks) {
        // A dismissed snack stays a child of the window until its deferred deletion, so it has to
        // be skipped here.
        if (!snack->m_closed)
            return snack;
    }
    return nullptr;
}

void Snack::dismiss()
{
    if (m_closed)
        return;
    // Set before hiding and emitting, so a nested or repeated call returns above and dismissed()
    // is emitted once.
    m_closed = true;
    if (m_timer)
        m_timer->stop();
    hide();
    emit dismissed();
    deleteLater();
}

QString Snack::text() const
{
    return m_label->text();
}

int Snack::remainingTime() const
{
    return m_timer ? m_timer->remainingTime() : -1;
}

void Snack::place()
{
    QWidget *window = parentWidget();
    // The width comes first because the wrapped text takes its height from it.
    const int width = qMin(theme::kSnackMaxWidth, window->width() - 2 * theme::kSnackMargin);
    const int height = hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
    // Above the bottom bar of the page on screen (a call bar stays usable), else at the bottom.
    int bottom = window->height() - theme::kSnackMargin;
    // With several visible bars the topmost one wins: in a window 800 high, bar tops at 700 and
    // 640 put the bottom edge at 640 less the margin.
    for (const Page *page : window->findChildren<Page *>()) {
        const QWidget *bar = page->bottomBar();
        if (bar && bar->isVisible() && page->isVisible())
            bottom = qMin(bottom, bar->mapTo(window, QPoint(0, 0)).y() - theme::kSnackMargin);
    }
    setGeometry((window->width() - width) / 2, bottom - height, width, height);
}

bool Snack::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

bool Snack::event(QEvent *event)
{
    // A change in the space the content needs arrives as a layout request, and no outer layout
    // would resize the snack for it.
    if (event->type() == QEvent::LayoutRequest)
        place();
    return QWidget::event(event);
}

void Snack::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    // The dark shape starts 2 px lower and the fill ends 2 px higher, which leaves a thin shadow
    // along the bottom edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0, 2, 0, 0), theme::kSnackRadius, theme::kSnackRadius);
    p.setBrush(theme::color(theme::kSnackFill));
    p.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -2), theme::kSnackRadius, theme::kSnackRadius);
}

Snack *showSnack(QWidget *anchor, SnackOptions options)
{
    QWidget *window = anchor->window();
    if (Snack *old = Snack::current(window))
        old->dismiss();
    // Copied first, because the options are moved into the snack before the text is announced.
    const QString text = options.text;
    auto *snack = new Snack(window, std::move(options));
    snack->place();
    snack->raise();
    snack->show();
    // The page under it may still be settling (one just closed): place again once it has.
    QMetaObject::invokeMethod(
        snack, [guard = QPointer<Snack>(snack)] {
            if (guard)
                guard->place();
        },
        Qt::QueuedConnection);
    announce(snack, text);
    return snack;
}

Snack *showSnack(QWidget *anchor, const QString &text)
{
    SnackOptions options;
    options.text = text;
    return showSnack(anchor, std::move(options));
}

} // namespace tolvane::ui
