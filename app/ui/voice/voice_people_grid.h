#pragma once

// Lays the call's people out in equal columns: 3 when wider than 400, else 2; each column
// (width - (columns x 14 - 14)) / columns wide, 14 between columns and 24 between rows, every row
// centred. Children keep their order.

#include <QList>
#include <QWidget>

namespace tolvane::ui {

class PeopleGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumnGap = 14;
    static constexpr int kRowGap = 24;
    static constexpr int kWideAbove = 400;

    explicit PeopleGrid(QWidget *parent = nullptr);

    // The cells in order (ownership taken of new ones; cells not listed any more are deleted).
    void setCells(const QList<QWidget *> &cells);
    [[nodiscard]] const QList<QWidget *> &cells() const { return m_cells; }

    [[nodiscard]] static int columnsFor(int width) { return width > kWideAbove ? 3 : 2; }
    [[nodiscard]] static int columnWidth(int width);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    [[nodiscard]] int rowHeight(int cellWidth, int row, int columns) const;
    void place();

    QList<QWidget *> m_cells;
};

} // namespace tolvane::ui
