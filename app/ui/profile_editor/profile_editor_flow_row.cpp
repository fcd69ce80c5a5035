/*
 * Lays widgets out left to right at their size hints and starts a new row when the next one does
 * not fit. The same routine, arrange, measures and places, so the height promised to the parent
 * layout through heightForWidth matches what resizeEvent applies later. Hidden children take no
 * space, and a layout request from a child makes the rows be worked out again.
 */
#include "ui/profile_editor/profile_editor_flow_row.h"

#include <QEvent>

#include <algorithm>

namespace tolvane::ui {

FlowRow::FlowRow(bool centred, int spacing, QWidget *parent) : QWidget(parent), m_centred(centred), m_spacing(spacing)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void FlowRow::addWidget(QWidget *widget)
{
    widget->setParent(this);
    m_items.append(widget);
    updateGeometry();
}

int FlowRow::arrange(int width, bool apply) const
{
    int y = 0;
    int index = 0;
    const QList<QWidget *> visible = [this] {
        QList<QWidget *> shown;
        for (QWidget *item : m_items) {
            // isHidden rather than isVisible, so that children already count before the window
            // itself is on screen.
            if (!item->isHidden())
                shown.append(item);
        }
        return shown;
    }();
    while (index < visible.size()) {
        // As many widgets as fit on this row, at least one.
        int used = visible[index]->sizeHint().width();
        int rowHeight = visible[index]->sizeHint().height();
        int end = index + 1;
        // With width 200 and spacing 8, two widgets of 88 use 88 + 8 + 88 = 184; a third would
        // need 280, so it starts the next row.
        while (end < visible.size() && used + m_spacing + visible[end]->sizeHint().width() <= width) {
            used += m_spacing + visible[end]->sizeHint().width();
            rowHeight = std::max(rowHeight, visible[end]->sizeHint().height());
            ++end;
        }
        if (apply) {
            int x = m_centred ? std::max(0, (width - used) / 2) : 0;
            for (int i = index; i < end; ++i) {
                const QSize hint = visible[i]->sizeHint();
                // Shorter widgets are centred in the row's height, and one wider than the whole
                // row is cut to the row's width.
                visible[i]->setGeometry(x, y + (rowHeight - hint.height()) / 2, std::min(hint.width(), width), hint.height());
                x += hint.width() + m_spacing;
            }
        }
        y += rowHeight + m_spacing;
        index = end;
    }
    // The loop adds spacing after the last row as well, so one is taken off again.
    return y > 0 ? y - m_spacing : 0;
}

int FlowRow::heightForWidth(int width) const
{
    return arrange(width, false);
}

QSize FlowRow::sizeHint() const
{
    int width = 0;
    for (QWidget *item : m_items) {
        if (!item->isHidden())
            width += item->sizeHint().width() + (width > 0 ? m_spacing : 0);
    }
    return {width, heightForWidth(width)};
}

QSize FlowRow::minimumSizeHint() const
{
    int width = 0;
    for (QWidget *item : m_items) {
        if (!item->isHidden())
            width = std::max(width, item->sizeHint().width());
    }
    return {width, 0};
}

void FlowRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(width(), true);
}

bool FlowRow::event(QEvent *event)
{
    // A child shown, hidden or resized changes the rows.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        // If the row's own size stays the same no resizeEvent follows, so the children are placed
        // here.
        arrange(width(), true);
    }
    return QWidget::event(event);
}

} // namespace tolvane::ui
