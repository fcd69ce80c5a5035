/*
 * Draws the application's icons as vector paths and hands them out as direct painting, pixmaps or
 * QIcons. Each route ends in paintOnGrid, which moves and scales the painter so that the drawing
 * code can work in grid units whatever the target size. drawIcon picks the shape: the controller,
 * note and headphones set their own pen and brush and return, while the others only fill a path
 * that is stroked at the end. For a QIcon the drawing function is stored in an icon engine, so the
 * shape is drawn afresh when Qt asks for another size instead of being scaled from a bitmap.
 */
#include "ui/icons.h"

#include "ui/theme.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

namespace tolvane::ui {

namespace {

constexpr qreal kGrid = 24.0;
constexpr qreal kStroke = 2.2;

QPainterPath gameController()
{
    QPainterPath body;
    body.addRoundedRect(QRectF(1.5, 5.5, 21, 13.5), 6.5, 6.5);
    QPainterPath holes;
    holes.addRect(QRectF(5.0, 11.35, 6.0, 1.9));
    holes.addRect(QRectF(7.05, 9.3, 1.9, 6.0));
    holes.addEllipse(QPointF(15.8, 11.0), 1.35, 1.35);
    holes.addEllipse(QPointF(18.3, 13.8), 1.35, 1.35);
    // Subtracting the holes leaves real gaps where the two round buttons lie, so the background
    // shows through them and one fill colour is enough.
    return body.subtracted(holes);
}

QPainterPath musicNote()
{
    QPainterPath p;
    p.addEllipse(QPointF(8.2, 17.2), 3.8, 3.2);
    p.addRect(QRectF(10.4, 4.0, 2.0, 13.2));
    QPainterPath flag;
    flag.moveTo(10.4, 3.6);
    flag.lineTo(18.6, 6.4);
    flag.lineTo(18.6, 10.2);
    flag.lineTo(12.4, 8.2);
    flag.closeSubpath();
    return p.united(flag);
}

void drawHeadphones(QPainter &p, const QColor &color)
{
    QPen pen(color, kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath band;
    band.moveTo(4.2, 15.5);
    band.lineTo(4.2, 12.5);
    // Qt measures angles counter-clockwise from three o'clock, so 180 with a sweep of -180 runs
    // clockwise over the top. The ellipse is centred at y = 12.5, so the arc starts at (4.2,
    // 12.5), where the line above ended, and stops at (19.8, 12.5).
    band.arcTo(QRectF(4.2, 4.2, 15.6, 16.6), 180, -180);
    band.lineTo(19.8, 15.5);
    p.drawPath(band);
    // The cups are filled without a pen; the band's pen would widen them by half a stroke, 1.1
    // units, on every side.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(2.6, 13.0, 5.4, 8.2), 2.2, 2.2);
    p.drawRoundedRect(QRectF(16.0, 13.0, 5.4, 8.2), 2.2, 2.2);
}

void drawStrokes(QPainter &p, const QColor &color, const QPainterPath &path)
{
    p.setPen(QPen(color, kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // A brush left on the painter would fill open paths such as the chevron as if they were
    // closed.
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void drawIcon(QPainter &p, Icon icon, const QColor &color)
{
    QPainterPath path;
    // There is no default case, so a compiler that checks enum switches can warn when an icon is
    // added without a shape here.
    switch (icon) {
    case Icon::GameController:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(gameController());
        return;
    case Icon::MusicNote:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(musicNote());
        return;
    case Icon::Headphones:
        drawHeadphones(p, color);
        return;
    case Icon::Plus:
        path.moveTo(12, 5);
        path.lineTo(12, 19);
        path.moveTo(5, 12);
        path.lineTo(19, 12);
        break;
    case Icon::Link:
        // Turns the painter by 45 degrees counter-clockwise about the grid centre, not its origin.
        // The turn also applies to the stroke drawn after the switch, and paintOnGrid's restore()
        // removes it.
        p.translate(12, 12);
        p.rotate(-45);
        p.translate(-12, -12);
        path.addRoundedRect(QRectF(2.5, 8.8, 10.5, 6.4), 3.2, 3.2);
        path.addRoundedRect(QRectF(11.0, 8.8, 10.5, 6.4), 3.2, 3.2);
        break;
    case Icon::ForwardArrow:
        path.moveTo(4.5, 12);
        path.lineTo(19, 12);
        path.moveTo(13, 6);
        path.lineTo(19, 12);
        path.lineTo(13, 18);
        break;
    case Icon::Chevron:
        path.moveTo(9, 5.5);
        path.lineTo(15.5, 12);
        path.lineTo(9, 18.5);
        break;
    case Icon::Close:
        path.moveTo(6.5, 6.5);
        path.lineTo(17.5, 17.5);
        path.moveTo(17.5, 6.5);
        path.lineTo(6.5, 17.5);
        break;
    case Icon::Search:
        path.addEllipse(QPointF(10.5, 10.5), 6, 6);
        path.moveTo(15, 15);
        path.lineTo(20, 20);
        break;
    }
    drawStrokes(p, color, path);
}

// Places a 24 x 24 grid drawing centred in `rect`, scaled to its shorter side.
void paintOnGrid(QPainter &painter, const IconDrawing &draw, const QRectF &rect, const QColor &color)
{
    const qreal side = qMin(rect.width(), rect.height());
    if (side <= 0)
        return;
    // The drawings change the pen and brush, and the link also rotates the painter; saving keeps
    // all of this from the caller.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // For a 40 x 20 rect at the origin, side is 20 and the origin moves to (10, 0). The scale is
    // then 20 / 24, so grid point (12, 12) lands on the rect's centre, (20, 10).
    painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    painter.scale(side / kGrid, side / kGrid);
    draw(painter, color);
    painter.restore();
}

class VectorIconEngine final : public QIconEngine {
public:
    // The fallback for an invalid disabled colour is resolved once, here, so clone() passes on a
    // colour that is already valid.
    VectorIconEngine(IconDrawing draw, QColor color, QColor disabled)
        : m_draw(std::move(draw)),
          m_color(color),
          m_disabled(disabled.isValid() ? disabled : theme::color(theme::kMutedText))
    {
    }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        // Only the disabled mode differs; active and selected icons take the normal colour, and
        // on/off state is ignored.
        paintOnGrid(*painter, m_draw, rect, mode == QIcon::Disabled ? m_disabled : m_color);
    }
    // The base class leaves the pixmap uninitialised before painting; start from transparent.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return pm;
    }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine *clone() const override { return new VectorIconEngine(m_draw, m_color, m_disabled); }
    QString key() const override { return QStringLiteral("tolvane-vector"); }

private:
    IconDrawing m_draw;
    QColor m_color;
    QColor m_disabled;
};

} // namespace

void paintIcon(QPainter &painter, Icon icon, const QRectF &rect, const QColor &color)
{
    paintOnGrid(painter, [icon](QPainter &p, const QColor &c) { drawIcon(p, icon, c); }, rect, color);
}

QPixmap iconPixmap(Icon icon, int size, const QColor &color, qreal devicePixelRatio)
{
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // Rounds up so that no part is cut off: 18 logical pixels at a ratio of 1.25 need 22.5, so the
    // pixmap gets 23.
    QPixmap pm(QSize(qCeil(size * dpr), qCeil(size * dpr)));
    // Must be set before the painter opens, so that the rect passed to paintIcon is in logical
    // pixels.
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paintIcon(p, icon, QRectF(0, 0, size, size), color);
    return pm;
}

QIcon makeIcon(Icon icon, const QColor &color, const QColor &disabledColor)
{
    return makeVectorIcon([icon](QPainter &p, const QColor &c) { drawIcon(p, icon, c); }, color, disabledColor);
}

QIcon makeVectorIcon(IconDrawing draw, const QColor &color, const QColor &disabledColor)
{
    // The QIcon takes ownership of the engine.
    return QIcon(new VectorIconEngine(std::move(draw), color, disabledColor));
}

} // namespace tolvane::ui
