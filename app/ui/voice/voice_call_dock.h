#pragma once

// The bar at the bottom of a page that holds call content: the content at most 520 wide and
// centred, inner margins, a divider along the top edge, and room for the window's bottom
// safe-area inset (desktop windows have none, so that inset is zero here).

#include <QWidget>

class QHBoxLayout;

namespace tolvane::ui {

class CallDock : public QWidget {
    Q_OBJECT
public:
    // `content` is owned by the dock.
    explicit CallDock(QWidget *content, QWidget *parent = nullptr);

    [[nodiscard]] QWidget *content() const { return m_content; }
    // Extra space kept below the content for system bars overlapping the window's bottom edge.
    void setBottomInset(int pixels);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_content;
    QHBoxLayout *m_layout;
};

} // namespace tolvane::ui
