/*
 * Keeps 64 square widgets for the board's whole life and gives them new looks whenever the game,
 * orientation or selection changes. The setters store their part of the state and call rebuild(),
 * which works out name, piece, highlights, labels and corners for each screen position. Squares
 * are stored by screen position, not by chess name, so a flip renames them and moves no widget.
 * Geometry is handled apart from this, in placeSquares(), on resize.
 */
#include "ui/chess/chess_board.h"

#include "ui/chess/chess_square.h"

#include <QResizeEvent>
#include <QSet>

namespace tolvane::ui {

ChessBoard::ChessBoard(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chess-board"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (int i = 0; i < 64; ++i) {
        auto *square = new ChessSquare(this);
        // The name is read at the time of the click, since a flip gives the same widget another
        // name. The handler is looked up then too, so replacing it needs no new connection.
        connect(square, &QAbstractButton::clicked, this, [this, square] {
            if (m_onTap)
                m_onTap(square->look().name);
        });
        m_squares[i] = square;
    }
    rebuild();
}

void ChessBoard::setGame(std::optional<activities::ChessGame> game)
{
    m_game = std::move(game);
    rebuild();
}

void ChessBoard::setFlipped(bool flipped)
{
    m_flipped = flipped;
    rebuild();
}

void ChessBoard::setSelected(std::optional<QString> square)
{
    m_selected = std::move(square);
    rebuild();
}

void ChessBoard::setBoard(std::optional<activities::ChessGame> game, bool flipped, std::optional<QString> selected,
                          TapHandler onTap)
{
    m_game = std::move(game);
    m_flipped = flipped;
    m_selected = std::move(selected);
    m_onTap = std::move(onTap);
    rebuild();
}

// Searches by the names of the current orientation; a name that is not on the board, such as "i9",
// gives nullptr.
ChessSquare *ChessBoard::square(const QString &name) const
{
    for (auto *square : m_squares)
        if (square->look().name == name)
            return square;
    return nullptr;
}

void ChessBoard::rebuild()
{
    QMap<QString, QChar> pieces;
    QSet<QString> destinations;
    // Having no game counts as readable; only a record that fails to parse clears this.
    m_readable = true;
    if (m_game) {
        try {
            pieces = activities::chessPieces(m_game->fen());
            if (m_selected)
                for (const auto &move : m_game->moves())
                    if (move.from == *m_selected)
                        destinations.insert(move.to);
        } catch (const core::FormatError &) {
            // Drawn empty; the chess page says what went wrong.
            pieces.clear();
            // The moves can fail after the pieces were read, so both are emptied and no half-read
            // position is drawn.
            destinations.clear();
            m_readable = false;
        }
    }
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 8; ++column) {
            // Row 6, column 4 gives file 4 and rank 2, so e2; flipped, it gives file 3 and rank 7,
            // so d7.
            const int file = m_flipped ? 7 - column : column;
            const int rank = m_flipped ? row + 1 : 8 - row;
            ChessSquareLook look;
            look.name = QString(QChar(u'a' + file)) + QString::number(rank);
            if (const auto it = pieces.constFind(look.name); it != pieces.constEnd())
                look.piece = *it;
            look.selected = m_selected && *m_selected == look.name;
            look.destination = destinations.contains(look.name);
            // Labels and rounded corners follow the screen position, so they stay on the left,
            // bottom and outer edges after a flip.
            if (column == 0)
                look.rankLabel = QString::number(rank);
            if (row == 7)
                look.fileLabel = QString(QChar(u'a' + file));
            if (row == 0 && column == 0)
                look.roundedCorners |= 1u << Qt::TopLeftCorner;
            if (row == 0 && column == 7)
                look.roundedCorners |= 1u << Qt::TopRightCorner;
            if (row == 7 && column == 0)
                look.roundedCorners |= 1u << Qt::BottomLeftCorner;
            if (row == 7 && column == 7)
                look.roundedCorners |= 1u << Qt::BottomRightCorner;
            squareAt(row, column)->setLook(look);
        }
    }
}

void ChessBoard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeSquares();
}

void ChessBoard::placeSquares()
{
    // Square, as wide as the space allows, centred; whole pixels so no seams show between squares.
    const int side = qMin(width(), height()) / 8 * 8;
    // In a 365 by 400 widget the side is 360 and the cell 45, with 2 pixels free on the left and
    // 20 above.
    const int cell = side / 8;
    const int left = (width() - side) / 2;
    const int top = (height() - side) / 2;
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            squareAt(row, column)->setGeometry(left + column * cell, top + row * cell, cell, cell);
}

}  // namespace tolvane::ui
