#pragma once

// A full page: an optional top bar, a scrolling column of content at most 520 wide centred at the
// top, and an optional bottom bar fixed below the scrolling area.

#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace tolvane::ui {

class Page : public QWidget {
    Q_OBJECT
public:
    explicit Page(QWidget *parent = nullptr);

    // Ownership taken; null removes the bar.
    void setTopBar(QWidget *bar);
    void setBottomBar(QWidget *bar);
    [[nodiscard]] QWidget *topBar() const { return m_topBar; }
    [[nodiscard]] QWidget *bottomBar() const { return m_bottomBar; }

    // Appends to the column.
    void addWidget(QWidget *widget, int stretch = 0, Qt::Alignment alignment = {});
    void addSpacing(int pixels);
    // The column's layout, for anything addWidget() does not cover.
    [[nodiscard]] QVBoxLayout *column() const { return m_column; }
    [[nodiscard]] QWidget *columnWidget() const { return m_columnWidget; }
    [[nodiscard]] QScrollArea *scrollArea() const { return m_scroll; }

private:
    void setBar(QWidget *&slot, QWidget *bar, int index);

    QVBoxLayout *m_outer;
    QScrollArea *m_scroll;
    QWidget *m_columnWidget;
    QVBoxLayout *m_column;
    QWidget *m_topBar = nullptr;
    QWidget *m_bottomBar = nullptr;
};

} // namespace tolvane::ui
