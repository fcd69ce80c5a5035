#pragma once

// Shows an icon tinted in one colour at a fixed logical size (sharp at any device pixel ratio).

#include <QIcon>
#include <QWidget>

namespace tolvane::ui {

class IconView : public QWidget {
    Q_OBJECT
public:
    IconView(const QIcon &icon, int size, const QColor &tint, QWidget *parent = nullptr);

    void setIcon(const QIcon &icon);
    void setTint(const QColor &tint);
    [[nodiscard]] QColor tint() const { return m_tint; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QIcon m_icon;
    QColor m_tint;
    int m_size;
};

} // namespace tolvane::ui
