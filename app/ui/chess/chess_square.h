#pragma once

// One square of the chess board: a button painted with its colour (changes animated), the legal
// destination marker, the piece glyph and the board's coordinates. Screen readers hear only the
// square's label ("e4, white pawn, legal destination") and its selected state; glyphs and
// coordinates are painted and so stay hidden from them.

#include <QAbstractButton>
#include <QColor>
#include <QVariantAnimation>

#include <optional>

namespace tolvane::ui {

enum class ChessMarker { none, dot, ring };

struct ChessSquareLook {
    QString name;                  // "e4"
    std::optional<QChar> piece;    // FEN letter
    bool selected = false;
    bool destination = false;
    QString rankLabel;             // shown top-left (leftmost column only)
    QString fileLabel;             // shown bottom-right (bottom row only)
    unsigned roundedCorners = 0;   // bit (1 << Qt::Corner) per outer board corner this square carries
};

class ChessSquare final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChessSquare(QWidget *parent = nullptr);

    void setLook(const ChessSquareLook &look);

    [[nodiscard]] const ChessSquareLook &look() const { return m_look; }
    [[nodiscard]] ChessMarker marker() const;
    // The colour the square settles on (the painted one may still be animating towards it).
    [[nodiscard]] QColor targetColor() const { return m_target; }
    // What screen readers announce.
    [[nodiscard]] QString spokenLabel() const;
    [[nodiscard]] bool isSelectedSquare() const { return m_look.selected; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    [[nodiscard]] QColor squareColor() const;
    void paintPiece(QPainter &painter, qreal side) const;
    void paintCoordinates(QPainter &painter) const;

    ChessSquareLook m_look;
    QColor m_shown;
    QColor m_target;
    QVariantAnimation m_fade;
    bool m_hasLook = false;
};

} // namespace tolvane::ui
