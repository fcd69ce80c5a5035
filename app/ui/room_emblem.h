#pragma once

// The monogram square of a room: initials of its name in the palette colour of its id. Decorative,
// so hidden from assistive technology; its size never follows the user's text-size setting.

#include <QWidget>

namespace tolvane::ui {

class RoomEmblem : public QWidget {
    Q_OBJECT
public:
    RoomEmblem(const QString &roomName, const QString &roomId, qreal side, QWidget *parent = nullptr);

    void setRoom(const QString &roomName, const QString &roomId);
    [[nodiscard]] QString initials() const { return m_initials; }
    [[nodiscard]] QColor color() const { return m_color; }
    [[nodiscard]] qreal side() const { return m_side; }
    // The font the initials are drawn with (pixel-sized: 0.30 x side, weight 800).
    [[nodiscard]] QFont monogramFont() const;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_initials;
    QColor m_color;
    qreal m_side;
};

} // namespace tolvane::ui
