/*
 * Turns a game record, the user's id and the page's view state into labels, the board's
 * orientation and the effect of a tap. Nothing is kept between calls: chessTap stamps a new
 * selection with the game's revision, shownSelection drops it once the revision differs, and what
 * survives is the `selected` that the next chessTap expects.
 */
#include "ui/chess/chess_rules.h"

namespace tolvane::ui {

QString chessLauncherLabel(const std::optional<activities::ChessGame> &game, const std::optional<QString> &me)
{
    if (!game)
        return kPlayChessLabel;
    // Only the invited player gets the invitation label; for the challenger, or while the user is
    // unknown, a pending game falls through to the later tests.
    if (game->isPending() && me && game->opponent() == *me)
        return kChessInvitationLabel;
    if (game->isPlaying())
        return kOpenChessMatchLabel;
    return kPlayChessLabel;
}

std::optional<QString> shownSelection(const ChessSelection &selection, const std::optional<activities::ChessGame> &game)
{
    if (!selection.square || !game || game->revision() != selection.revision)
        return std::nullopt;
    return selection.square;
}

bool chessBoardFlipped(const std::optional<activities::ChessGame> &game, const std::optional<QString> &me,
                       bool userFlipped)
{
    const bool black = game && me && game->black() == *me;
    // The two reasons to turn the board cancel out: a black player who flips gets true != true, so
    // white is at the bottom.
    return black != userFlipped;
}

QString chessTurnLine(bool mine, const QString &name, bool check)
{
    QString line = mine ? QStringLiteral("Your") : name + QStringLiteral("’s");
    line += QStringLiteral(" turn");
    if (check)
        line += QStringLiteral(" · check");
    return line;
}

ChessTap chessTap(const activities::ChessGame &game, const std::optional<QString> &selected, const QString &square)
{
    ChessTap tap;
    const std::vector<activities::ChessMove> moves = game.moves();
    if (selected) {
        for (const auto &move : moves)
            if (move.from == *selected && move.to == square)
                tap.candidates.push_back(move);
    }
    // A move wins over reselection: with e2 selected, a tap on e4 returns e2-e4 if it is listed
    // and leaves `selection` at its defaults.
    if (!tap.candidates.empty())
        return tap;
    // The square stays empty unless some listed move starts on it, so a tap elsewhere clears the
    // selection.
    tap.selection.revision = game.revision();
    for (const auto &move : moves) {
        if (move.from == square) {
            tap.selection.square = square;
            break;
        }
    }
    return tap;
}

const std::vector<PromotionChoice> &promotionChoices()
{
    static const std::vector<PromotionChoice> choices{
        {QStringLiteral("Queen"), QStringLiteral("q")},
        {QStringLiteral("Rook"), QStringLiteral("r")},
        {QStringLiteral("Bishop"), QStringLiteral("b")},
        {QStringLiteral("Knight"), QStringLiteral("n")},
    };
    return choices;
}

} // namespace tolvane::ui
