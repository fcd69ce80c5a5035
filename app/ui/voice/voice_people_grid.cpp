/*
 * Arranges widgets in centred rows of equal columns without a QLayout. setCells, a resize and a
 * layout request from a cell all lead to place, which sets the geometry directly. heightForWidth
 * uses the same column and row calculations, so the height reported to the parent layout matches
 * what place needs; a change to one must be made in the other.
 */
#include "ui/voice/voice_people_grid.h"

#include <QResizeEvent>

namespace tolvane::ui {

namespace {
constexpr int kNarrowestCell = 96;
} // namespace

PeopleGrid::PeopleGrid(QWidget *parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int PeopleGrid::columnWidth(int width)
{
    const int columns = columnsFor(width);
    // A width of 500 gives three columns of (500 - 28) / 3 = 157, and 400 still gives two of (400
    // - 14) / 2 = 193. Integer division leaves spare pixels to the centring in place.
    return (width - (columns * kColumnGap - kColumnGap)) / columns;
}

void PeopleGrid::setCells(const QList<QWidget *> &cells)
{
    for (QWidget *old : std::as_const(m_cells))
        if (!cells.contains(old))
            old->deleteLater();
    m_cells = cells;
    for (QWidget *cell : cells) {
        if (cell->parentWidget() != this)
            cell->setParent(this);
        // setParent hides a widget, so an adopted cell has to be shown explicitly.
        cell->show();
    }
    place();
    updateGeometry();
}

int PeopleGrid::rowHeight(int cellWidth, int row, int columns) const
{
    int tallest = 0;
    for (int i = row * columns; i < qMin(int(m_cells.size()), (row + 1) * columns); ++i) {
        QWidget *cell = m_cells[i];
        const int h = cell->hasHeightForWidth() ? cell->heightForWidth(cellWidth) : cell->sizeHint().height();
        tallest = qMax(tallest, h);
    }
    return tallest;
}

int PeopleGrid::heightForWidth(int width) const
{
    if (m_cells.isEmpty())
        return 0;
    const int columns = columnsFor(width);
    // Rounds up: four cells in three columns make (4 + 2) / 3 = 2 rows.
    const int rows = (int(m_cells.size()) + columns - 1) / columns;
    int height = (rows - 1) * kRowGap;
    for (int row = 0; row < rows; ++row)
        height += rowHeight(columnWidth(width), row, columns);
    return height;
}

QSize PeopleGrid::sizeHint() const
{
    const int width = 3 * kNarrowestCell + 2 * kColumnGap;
    return {width, heightForWidth(width)};
}

QSize PeopleGrid::minimumSizeHint() const
{
    return {2 * kNarrowestCell + kColumnGap, 0};
}

bool PeopleGrid::event(QEvent *event)
{
    // A cell's size changed (its live profile arrived, a button appeared): lay the rows out again.
    if (event->type() == QEvent::LayoutRequest) {
        place();
        updateGeometry();
    }
    return QWidget::event(event);
}

void PeopleGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void PeopleGrid::place()
{
    const int width = this->width();
    const int columns = columnsFor(width);
    const int cellWidth = columnWidth(width);
    int y = 0;
    for (int row = 0; row * columns < m_cells.size(); ++row) {
        const int inRow = qMin(columns, int(m_cells.size()) - row * columns);
        const int rowWidth = inRow * cellWidth + (inRow - 1) * kColumnGap;
        // A short last row is centred by its own width: one cell of 157 in a width of 500 starts
        // at x = 171.
        int x = (width - rowWidth) / 2;
        const int height = rowHeight(cellWidth, row, columns);
        for (int i = 0; i < inRow; ++i) {
            m_cells[row * columns + i]->setGeometry(x, y, cellWidth, height);
            x += cellWidth + kColumnGap;
        }
        y += height + kRowGap;
    }
}

} // namespace tolvane::ui
