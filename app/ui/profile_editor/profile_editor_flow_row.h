#pragma once

// A row of widgets at their preferred sizes that wraps onto further rows when the width runs out,
// so the frame tiles and the picture buttons stay whole on a narrow window.

#include <QWidget>

namespace tolvane::ui {

class FlowRow : public QWidget {
    Q_OBJECT
public:
    explicit FlowRow(bool centred, int spacing, QWidget *parent = nullptr);

    // Ownership taken; widgets keep their order.
    void addWidget(QWidget *widget);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    // Places the visible widgets within `width` (when `apply`) and returns the height used.
    int arrange(int width, bool apply) const;

    QList<QWidget *> m_items;
    bool m_centred;
    int m_spacing;
};

} // namespace tolvane::ui
