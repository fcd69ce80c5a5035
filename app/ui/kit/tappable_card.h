#pragma once

// Base of the rounded cards that run an action when tapped (mouse, Space or Enter). Without an
// action the card is inert: no focus, no hover, and a tap does nothing.

#include <QAbstractButton>

#include <functional>

namespace tolvane::ui {

class TappableCard : public QAbstractButton {
    Q_OBJECT
public:
    explicit TappableCard(QWidget *parent = nullptr);

    void setAction(std::function<void()> action);
    [[nodiscard]] bool hasAction() const { return bool(m_action); }

protected:
    void setCardLook(QColor fill, QColor border, qreal radius);
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    // Child labels and icons let clicks through to the card.
    static void passClicks(QWidget *child);

private:
    std::function<void()> m_action;
    QColor m_fill;
    QColor m_border;
    qreal m_radius = 16;
    bool m_hovered = false;
};

} // namespace tolvane::ui
