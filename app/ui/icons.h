#pragma once

// Vector icons drawn with QPainterPath on a 24 x 24 design grid, so they are sharp at any size and
// take any colour.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

#include <functional>

class QPainter;

namespace tolvane::ui {

enum class Icon {
    GameController,
    MusicNote,
    Headphones,
    Plus,
    Link,
    ForwardArrow,
    Chevron,
    Close,
    Search,
};

// Paints `icon` filling `rect` (the 24-unit grid is scaled to the rect's smaller side, centred).
void paintIcon(QPainter &painter, Icon icon, const QRectF &rect, const QColor &color);

// A square pixmap of `size` logical pixels at the given device pixel ratio.
[[nodiscard]] QPixmap iconPixmap(Icon icon, int size, const QColor &color, qreal devicePixelRatio = 1.0);

// A QIcon that draws itself at any requested size; disabled mode uses `disabledColor`.
[[nodiscard]] QIcon makeIcon(Icon icon, const QColor &color, const QColor &disabledColor = QColor());

// Draws an icon on a 24 x 24 grid in the given colour; screens with icons of their own use this.
using IconDrawing = std::function<void(QPainter &, const QColor &)>;
// An icon that stays sharp at any size (the disabled form in `disabledColor`, else muted text).
[[nodiscard]] QIcon makeVectorIcon(IconDrawing draw, const QColor &color, const QColor &disabledColor = QColor());

} // namespace tolvane::ui
