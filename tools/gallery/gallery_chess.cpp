// Gallery states of the chess board: the start position, a selection with quiet moves and a
// capture, the flipped board with a promotion, a check, and a record that cannot be read.

#include "gallery_registry.h"

#include "activities/activities_chess_game.h"
#include "ui/chess/chess_board.h"
#include "ui/theme.h"

#include <QVBoxLayout>

namespace tolvane::gallery {

namespace {

using Json = nlohmann::ordered_json;

// Builds a record as the server would send it and lets ChessGame read it. White is on turn in each
// one, so `fen` should have white to move as well. `moves` must be valid JSON text, because the
// parser throws on anything else.
activities::ChessGame game(const char *fen, const char *moves, bool check = false)
{
    Json record = Json::object();
    record["gameId"] = "gallery";
    record["revision"] = 3;
    record["status"] = "playing";
    record["fen"] = fen;
    record["pgn"] = "";
    record["turn"] = "w";
    record["check"] = check;
    record["white"] = "ana";
    record["black"] = "bo";
    record["challenger"] = "ana";
    record["opponent"] = "bo";
    record["drawOffer"] = nullptr;
    record["result"] = nullptr;
    record["legalMoves"] = Json::parse(moves);
    return activities::ChessGame(record);
}

// The layout makes the window the parent of the board, so deleting the window deletes both. A
// child widget position is not needed, as the layout keeps 24 pixels free on each side.
QWidget *framed(ui::ChessBoard *board)
{
    auto *window = new QWidget;
    window->setAutoFillBackground(true);
    // The palette colour shows only because autoFillBackground is on. The palette is changed as a
    // copy and has to be set back on the window.
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(ui::theme::kBackground));
    window->setPalette(palette);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(board);
    return window;
}

QWidget *start(const GalleryContext &)
{
    auto *board = new ui::ChessBoard;
    // The list holds only two of the twenty opening moves, both for the pawn on e2, and no square
    // is selected.
    board->setBoard(game("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                         R"([{"from":"e2","to":"e3"},{"from":"e2","to":"e4"}])"),
                    false, std::nullopt, [](const QString &) {});
    return framed(board);
}

QWidget *selection(const GalleryContext &)
{
    auto *board = new ui::ChessBoard;
    // Italian game: the knight on f3 may take on e5 or go quietly.
    board->setBoard(game("r1bqkbnr/pppp1ppp/2n5/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4",
                         R"([{"from":"f3","to":"e5"},{"from":"f3","to":"g5"},{"from":"f3","to":"h4"},
                             {"from":"f3","to":"d4"},{"from":"f3","to":"g1"},{"from":"e1","to":"g1"}])"),
                    false, QStringLiteral("f3"), [](const QString &) {});
    return framed(board);
}

QWidget *flippedPromotion(const GalleryContext &)
{
    auto *board = new ui::ChessBoard;
    // The pawn on b7 has one target, b8, listed four times with a different piece each time. Moves
    // can therefore share both squares and differ only in the promotion.
    board->setBoard(game("3r2k1/1P3ppp/8/8/8/8/5PPP/6K1 w - - 0 1",
                         R"([{"from":"b7","to":"b8","promotion":"q"},{"from":"b7","to":"b8","promotion":"r"},
                             {"from":"b7","to":"b8","promotion":"b"},{"from":"b7","to":"b8","promotion":"n"}])"),
                    true, QStringLiteral("b7"), [](const QString &) {});
    return framed(board);
}

QWidget *check(const GalleryContext &)
{
    auto *board = new ui::ChessBoard;
    // The queen on h4 reaches the king on e1 through the empty g3 and f2, and white has no legal
    // reply, so the empty move list fits the position. The handler is empty here, not a function
    // that does nothing.
    board->setBoard(game("rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", "[]", true), false,
                    std::nullopt, {});
    return framed(board);
}

QWidget *unreadable(const GalleryContext &)
{
    auto *board = new ui::ChessBoard;
    // The placement has three ranks where a FEN needs eight.
    board->setBoard(game("8/8/8 w - - 0 1", "[]"), false, std::nullopt, {});
    return framed(board);
}

const GalleryRegistrar kChess{{
    {QStringLiteral("chess/board-start"), {420, 420}, start},
    {QStringLiteral("chess/board-selection"), {420, 420}, selection},
    {QStringLiteral("chess/board-flipped-promotion"), {420, 420}, flippedPromotion},
    {QStringLiteral("chess/board-check-read-only"), {420, 420}, check},
    {QStringLiteral("chess/board-unreadable"), {300, 300}, unreadable},
}};

}  // namespace

}  // namespace tolvane::gallery
