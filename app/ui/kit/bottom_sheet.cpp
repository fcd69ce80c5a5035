/*
 * Builds a sheet panel around the caller's content and shows it at the bottom of a modal overlay.
 * The overlay holds the dismissible flag and the result; the sheet finds it through its parent and
 * forwards calls to it, while the sheet itself paints only the surface and the handle.
 */
#include "ui/kit/bottom_sheet.h"

#include "ui/kit/modal_overlay.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {
constexpr int kHandleWidth = 32;
constexpr int kHandleHeight = 4;
constexpr int kHandleTop = 12;
constexpr int kPadding = 24;
} // namespace

BottomSheet::BottomSheet(QWidget *content) : m_content(content)
{
    auto *layout = new QVBoxLayout(this);
    // The top margin is 12 + 4 + 16 = 32, which leaves 16 pixels between the handle and the
    // content.
    layout->setContentsMargins(kPadding, kHandleTop + kHandleHeight + 16, kPadding, kPadding);
    layout->addWidget(content);
}

BottomSheet *BottomSheet::open(QWidget *anchor, QWidget *content, const SheetOptions &options)
{
    auto *sheet = new BottomSheet(content);
    sheet->setObjectName(options.objectName.isEmpty() ? QStringLiteral("bottom-sheet") : options.objectName);
    if (!options.accessibleName.isEmpty())
        sheet->setAccessibleName(options.accessibleName);
    auto *overlay = new ModalOverlay(anchor, sheet, ModalOverlay::Placement::Bottom);
    overlay->setDismissible(options.dismissible);
    overlay->open();
    return sheet;
}

ModalOverlay *BottomSheet::overlay() const
{
    return qobject_cast<ModalOverlay *>(parentWidget());
}

void BottomSheet::finish(const QVariant &result)
{
    // Without an overlay as parent, the call does nothing.
    if (ModalOverlay *o = overlay())
        o->finish(result);
}

void BottomSheet::setDismissible(bool dismissible)
{
    if (ModalOverlay *o = overlay())
        o->setDismissible(dismissible);
}

bool BottomSheet::isDismissible() const
{
    const ModalOverlay *o = overlay();
    return o && o->isDismissible();
}

PendingResult<QVariant> BottomSheet::result() const
{
    // Needs an overlay as parent; unlike the calls above, it has no fallback.
    return overlay()->result();
}

BottomSheet *BottomSheet::of(const QWidget *widget)
{
    // The walk starts at the widget itself, so a sheet passed in is returned, and with nested
    // sheets the innermost one wins.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *sheet = qobject_cast<const BottomSheet *>(w))
            return const_cast<BottomSheet *>(sheet);
    }
    return nullptr;
}

void BottomSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal r = theme::kSheetRadius;
    QPainterPath shape;
    // Round only the top corners: extend the rounded rect below the bottom edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, r), r, r);
    p.fillPath(shape, theme::color(theme::kSurface));
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(theme::kOutline).lighter(140));
    p.drawRoundedRect(QRectF((width() - kHandleWidth) / 2.0, kHandleTop, kHandleWidth, kHandleHeight), 2, 2);
}

QCoro::Task<QVariant> showBottomSheet(QWidget *anchor, QWidget *content, SheetOptions options)
{
    // The result is kept in the coroutine's own frame, so the wait does not go through the sheet
    // pointer again.
    PendingResult<QVariant> result = BottomSheet::open(anchor, content, options)->result();
    co_return co_await result;
}

} // namespace tolvane::ui
