/*
 * Paints one board square and describes it to screen readers, both from the look last given to
 * setLook. setLook stores the look, works out the colour it calls for and either fades to it or
 * jumps; the fade writes m_shown and asks for a repaint, and paintEvent uses m_shown rather than
 * the target. Painting goes from back to front: background, marker, piece, coordinates. The
 * accessible interface holds no state and asks the square each time, so speech follows the look
 * and not the fade.
 */
#include "ui/chess/chess_square.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>

namespace tolvane::ui {

namespace {

// The board's own palette and sizes (a look of its own, apart from the app theme).
constexpr QRgb kSelectedSquare = 0xFFEBCB75;
constexpr QRgb kDarkSquare = 0xFF718E80;
constexpr QRgb kLightSquare = 0xFFE7E5D5;
// The colours are 0xAARRGGBB, so this dot is about 47% opaque (0x77 is 119 of 255) and the ring
// below 80% (204 of 255). They need QColor::fromRgba, because building a QColor straight from a
// QRgb ignores the alpha.
constexpr QRgb kDestinationDot = 0x77426C52;
constexpr QRgb kCaptureRing = 0xCC426C52;
constexpr QRgb kWhiteOutline = 0xFF26382F;
constexpr QRgb kBlackOutline = 0xFFEBEBDD;
constexpr QRgb kWhiteFill = 0xFFFFFDF0;
constexpr QRgb kBlackFill = 0xFF21352D;
constexpr QRgb kCoordinate = 0xFF243A30;
constexpr qreal kDotSide = 12;
constexpr qreal kRingInset = 6;
constexpr qreal kRingWidth = 4;
constexpr qreal kGlyphFactor = 0.75;
constexpr qreal kGlyphLineHeight = 1.1;
constexpr qreal kGlyphStroke = 1.6;
constexpr int kCoordinatePixels = 9;
constexpr qreal kBoardRadius = 12;
constexpr int kFadeMs = 200;

struct PieceKind {
    QChar letter;
    QString glyph;
    QString spoken;
};

// Looks a FEN letter up without regard to case. The result points into a static table, so it stays
// valid and must not be deleted; an unknown letter gives null, which callers have to check.
const PieceKind *pieceKind(QChar letter)
{
    // Both sides share the solid glyphs; paintPiece tells them apart by fill and outline.
    static const PieceKind kinds[] = {
        {u'k', QStringLiteral("\u265A"), QStringLiteral("king")},
        {u'q', QStringLiteral("\u265B"), QStringLiteral("queen")},
        {u'r', QStringLiteral("\u265C"), QStringLiteral("rook")},
        {u'b', QStringLiteral("\u265D"), QStringLiteral("bishop")},
        {u'n', QStringLiteral("\u265E"), QStringLiteral("knight")},
        {u'p', QStringLiteral("\u265F"), QStringLiteral("pawn")},
    };
    for (const auto &kind : kinds)
        if (kind.letter == letter.toLower())
            return &kind;
    return nullptr;
}

// FEN writes white in capitals. A character without case would count as white too, so callers
// check pieceKind first.
bool isWhite(QChar letter) { return letter == letter.toUpper(); }

// A rectangle whose chosen corners are rounded.
QPainterPath cornerPath(const QRectF &rect, unsigned corners, qreal radius)
{
    QPainterPath path;
    const qreal d = radius * 2;
    // `corners` is a mask over the Qt::Corner values: Qt::BottomLeftCorner is 2, so a square
    // rounded only there passes 1 << 2 = 4.
    const auto r = [&](Qt::Corner corner) { return (corners & (1u << corner)) != 0; };
    // The path runs clockwise from the top left. Each arc sweeps -90 degrees inside a box of side
    // 2 * radius, and arcTo first draws a line to the arc's start, which supplies the straight
    // edge between corners.
    path.moveTo(rect.left() + (r(Qt::TopLeftCorner) ? radius : 0), rect.top());
    if (r(Qt::TopRightCorner))
        path.arcTo(QRectF(rect.right() - d, rect.top(), d, d), 90, -90);
    else
        path.lineTo(rect.topRight());
    if (r(Qt::BottomRightCorner))
        path.arcTo(QRectF(rect.right() - d, rect.bottom() - d, d, d), 0, -90);
    else
        path.lineTo(rect.bottomRight());
    if (r(Qt::BottomLeftCorner))
        path.arcTo(QRectF(rect.left(), rect.bottom() - d, d, d), 270, -90);
    else
        path.lineTo(rect.bottomLeft());
    if (r(Qt::TopLeftCorner))
        path.arcTo(QRectF(rect.left(), rect.top(), d, d), 180, -90);
    else
        path.lineTo(rect.topLeft());
    path.closeSubpath();
    return path;
}

// Screen readers hear a button with the square's label and its selected state.
class SquareAccessible final : public QAccessibleWidget {
public:
    explicit SquareAccessible(ChessSquare *square) : QAccessibleWidget(square, QAccessible::Button) {}
    QString text(QAccessible::Text t) const override
    {
        // Built on request from the current look, so the name includes the piece and the
        // destination state.
        if (t == QAccessible::Name)
            return square()->spokenLabel();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = square()->isSelectedSquare();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        // click() takes the same route as a mouse press, so the button's clicked handlers run and
        // a disabled square ignores it.
        if (name == pressAction())
            square()->click();
    }

private:
    // The cast holds because the constructor accepts nothing but a ChessSquare.
    ChessSquare *square() const { return static_cast<ChessSquare *>(widget()); }
};

// Qt offers objects of other classes to this factory as well; null leaves them to the other
// factories.
QAccessibleInterface *squareFactory(const QString &, QObject *object)
{
    if (auto *square = qobject_cast<ChessSquare *>(object))
        return new SquareAccessible(square);
    return nullptr;
}

}  // namespace

ChessSquare::ChessSquare(QWidget *parent) : QAbstractButton(parent)
{
    // The factory is global, so the static initialiser installs it once, with the first square
    // built and before any square can be asked for its interface.
    static const bool installed = [] {
        QAccessible::installFactory(squareFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // Squares are reached with Tab, but a mouse click does not move the focus to them.
    setFocusPolicy(Qt::TabFocus);
    m_fade.setDuration(kFadeMs);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shown = value.value<QColor>();
        update();
    });
}

QColor ChessSquare::squareColor() const
{
    if (m_look.selected)
        return QColor::fromRgba(kSelectedSquare);
    // With a = 0, an odd sum is dark: a1 gives 0 + 1 = 1, dark; e4 gives 4 + 4 = 8, light. An
    // empty name falls back to the values of a1.
    const int file = m_look.name.isEmpty() ? 0 : m_look.name[0].unicode() - u'a';
    const int rank = m_look.name.size() < 2 ? 1 : m_look.name[1].unicode() - u'0';
    return QColor::fromRgba((file + rank) % 2 == 1 ? kDarkSquare : kLightSquare);
}

void ChessSquare::setLook(const ChessSquareLook &look)
{
    // Must be read before m_look is overwritten. A widget that takes over another square's name,
    // as when the board turns, should change colour at once instead of fading.
    const bool sameSquare = m_hasLook && look.name == m_look.name;
    m_look = look;
    m_hasLook = true;
    setObjectName(QStringLiteral("chess-square-") + look.name);
    const QColor target = squareColor();
    // m_target starts as an invalid colour, so the first look always gets in here. A later look
    // with the same target leaves a running fade alone.
    if (target != m_target) {
        m_target = target;
        m_fade.stop();
        if (sameSquare && isVisible()) {
            // Starting from the colour now on screen keeps a fade that is interrupted halfway from
            // jumping.
            m_fade.setStartValue(m_shown);
            m_fade.setEndValue(target);
            m_fade.start();
        } else {
            m_shown = target;
        }
    }
    setAccessibleName(spokenLabel());
    update();
}

ChessMarker ChessSquare::marker() const
{
    if (!m_look.destination)
        return ChessMarker::none;
    // The choice rests on the target square alone: an en passant capture lands on an empty square
    // and so shows a dot.
    return m_look.piece ? ChessMarker::ring : ChessMarker::dot;
}

QString ChessSquare::spokenLabel() const
{
    QString label = m_look.name;
    if (m_look.piece) {
        if (const auto *kind = pieceKind(*m_look.piece))
            label += QStringLiteral(", ") + (isWhite(*m_look.piece) ? QStringLiteral("white") : QStringLiteral("black"))
                     + QLatin1Char(' ') + kind->spoken;
    }
    if (m_look.destination)
        label += QStringLiteral(", legal destination");
    return label;
}

void ChessSquare::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF cell = rect();
    const qreal side = cell.width();
    painter.fillPath(cornerPath(cell, m_look.roundedCorners, kBoardRadius), m_shown);

    switch (marker()) {
    case ChessMarker::dot:
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(kDestinationDot));
        painter.drawEllipse(cell.center(), kDotSide / 2, kDotSide / 2);
        break;
    // For a 64 pixel square the radius is (64 - 6 - 4) / 2 = 27. The 4 pixel pen covers 25 to 29,
    // so the outer diameter is 58, which is the side less the inset.
    case ChessMarker::ring: {
        // The border lies inside the ring's diameter.
        const qreal inner = (side - kRingInset - kRingWidth) / 2;
        painter.setPen(QPen(QColor::fromRgba(kCaptureRing), kRingWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(cell.center(), inner, inner);
        break;
    }
    case ChessMarker::none:
        break;
    }
    paintPiece(painter, side);
    paintCoordinates(painter);
}

void ChessSquare::paintPiece(QPainter &painter, qreal side) const
{
    if (!m_look.piece)
        return;
    const auto *kind = pieceKind(*m_look.piece);
    if (!kind)
        return;
    QFont font;
    font.setFamilies({QStringLiteral("Segoe UI Symbol"), QStringLiteral("Noto Sans Symbols2")});
    // setPixelSize needs a value above zero, hence the lower bound for a square that has no size
    // yet. A side of 64 gives 48.
    font.setPixelSize(qMax(1, qRound(side * kGlyphFactor)));  // pixels: never follows the text size setting
    const QFontMetricsF metrics(font);
    const qreal lineHeight = font.pixelSize() * kGlyphLineHeight;
    const qreal top = (side - lineHeight) / 2;
    // The line height cancels out, which leaves the font's ascent plus descent centred in the
    // square.
    const qreal baseline = top + (lineHeight - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
    const qreal x = (side - metrics.horizontalAdvance(kind->glyph)) / 2;
    QPainterPath glyph;
    glyph.addText(QPointF(x, baseline), font, kind->glyph);

    const bool white = isWhite(*m_look.piece);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgba(white ? kWhiteOutline : kBlackOutline), kGlyphStroke, Qt::SolidLine,
                        Qt::RoundCap, Qt::RoundJoin));
    // The outline goes first and the fill then covers its inner half, so about 0.8 of the 1.6
    // pixels stays visible around the piece.
    painter.drawPath(glyph);
    painter.setPen(Qt::NoPen);
    painter.fillPath(glyph, QColor::fromRgba(white ? kWhiteFill : kBlackFill));
}

void ChessSquare::paintCoordinates(QPainter &painter) const
{
    if (m_look.rankLabel.isEmpty() && m_look.fileLabel.isEmpty())
        return;
    QFont font;
    font.setPixelSize(kCoordinatePixels);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(kCoordinate));
    // drawText takes a baseline, so the ascent is added to hang the rank label 2 pixels below the
    // top, and the descent is subtracted to keep the file label 1 pixel above the bottom.
    const QFontMetricsF metrics(font);
    if (!m_look.rankLabel.isEmpty())
        painter.drawText(QPointF(3, 2 + metrics.ascent()), m_look.rankLabel);
    if (!m_look.fileLabel.isEmpty()) {
        const qreal x = width() - 3 - metrics.horizontalAdvance(m_look.fileLabel);
        painter.drawText(QPointF(x, height() - 1 - metrics.descent()), m_look.fileLabel);
    }
}

}  // namespace tolvane::ui
