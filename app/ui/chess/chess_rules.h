#pragma once

// What the chess page and its launcher derive from the activities client's game: the launcher's
// label, which selection is still shown, the board's orientation, the turn line and what a tap on
// a square does. Pure functions over a game record, so the page only wires widgets to them.

#include "activities/activities_chess_game.h"

#include <QString>

#include <optional>
#include <vector>

namespace tolvane::ui {

inline const QString kChessInvitationLabel = QStringLiteral("Chess invitation · tap to respond");
inline const QString kOpenChessMatchLabel = QStringLiteral("Open chess match");
inline const QString kPlayChessLabel = QStringLiteral("Play chess");

// The square the user picked and the game revision it was picked at.
struct ChessSelection {
    std::optional<QString> square;
    qint64 revision = 0;
};

[[nodiscard]] QString chessLauncherLabel(const std::optional<activities::ChessGame> &game,
                                         const std::optional<QString> &me);

// The selection only while the game is still at the revision it was made at.
[[nodiscard]] std::optional<QString> shownSelection(const ChessSelection &selection,
                                                    const std::optional<activities::ChessGame> &game);

// Black at the bottom for the black player; "Flip board" turns it for anyone.
[[nodiscard]] bool chessBoardFlipped(const std::optional<activities::ChessGame> &game,
                                     const std::optional<QString> &me, bool userFlipped);

// "Your turn", "Ana’s turn", with " · check" while in check.
[[nodiscard]] QString chessTurnLine(bool mine, const QString &name, bool check);

// What a tap on `square` means: a move (one or more legal entries, several for a promotion), or
// a new selection (none when the square holds no piece that can move).
struct ChessTap {
    std::vector<activities::ChessMove> candidates;
    ChessSelection selection;
};
// `selected` is the selection as shown: one made at an older revision plays nothing.
[[nodiscard]] ChessTap chessTap(const activities::ChessGame &game, const std::optional<QString> &selected,
                                const QString &square);

// The promotion choices in the order offered, with the letter each answers.
struct PromotionChoice {
    QString label;
    QString letter;
};
[[nodiscard]] const std::vector<PromotionChoice> &promotionChoices();

} // namespace tolvane::ui
