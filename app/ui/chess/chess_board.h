#pragma once

// The chess board of a game record: 8 × 8 squares in either orientation, the selected square and
// the legal destinations of its piece (from the record's legal moves; the board knows no rules),
// piece glyphs and coordinates. Always square and as wide as its space allows. A record that
// cannot be read draws an empty board.

#include "activities/activities_chess_game.h"

#include <QWidget>

#include <array>
#include <functional>
#include <optional>

namespace tolvane::ui {

class ChessSquare;

class ChessBoard final : public QWidget {
    Q_OBJECT
public:
    using TapHandler = std::function<void(const QString &square)>;

    explicit ChessBoard(QWidget *parent = nullptr);

    void setGame(std::optional<activities::ChessGame> game);
    // false: white at the bottom (a8 top-left); true: black at the bottom (h1 top-left).
    void setFlipped(bool flipped);
    void setSelected(std::optional<QString> square);
    // Called with a square's name when it is tapped; none makes the board read-only.
    void setOnTap(TapHandler onTap) { m_onTap = std::move(onTap); }
    // Everything at once (one rebuild).
    void setBoard(std::optional<activities::ChessGame> game, bool flipped, std::optional<QString> selected,
              TapHandler onTap);

    [[nodiscard]] bool flipped() const { return m_flipped; }
    [[nodiscard]] const std::optional<QString> &selected() const { return m_selected; }
    // The square at row `row` (0 at the top) and column `column` (0 on the left).
    [[nodiscard]] ChessSquare *squareAt(int row, int column) const { return m_squares[row * 8 + column]; }
    [[nodiscard]] ChessSquare *square(const QString &name) const;
    // False when the record could not be read (an empty board is shown).
    [[nodiscard]] bool readable() const { return m_readable; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override { return width; }
    [[nodiscard]] QSize sizeHint() const override { return {360, 360}; }
    [[nodiscard]] QSize minimumSizeHint() const override { return {160, 160}; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void placeSquares();

    std::array<ChessSquare *, 64> m_squares{};
    std::optional<activities::ChessGame> m_game;
    bool m_flipped = false;
    std::optional<QString> m_selected;
    TapHandler m_onTap;
    bool m_readable = true;
};

} // namespace tolvane::ui
