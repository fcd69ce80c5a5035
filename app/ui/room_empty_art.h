#pragma once

// The empty-state illustration: three tilted tiles with a game controller, a music note and
// headphones. Decorative, hidden from assistive technology.

#include <QWidget>

namespace tolvane::ui {

class RoomEmptyArt : public QWidget {
    Q_OBJECT
public:
    explicit RoomEmptyArt(QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tolvane::ui
