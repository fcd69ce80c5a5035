// What the chess page derives from a game record: the launcher's label for each side of an
// invitation, the board's orientation, the selection that outlives no revision, the turn line,
// and what a tap means (selection, single move, promotion with its four entries).

#include "ui/chess/chess_rules.h"

#include <QTest>

using namespace tolvane;
using activities::ChessGame;
using Json = nlohmann::ordered_json;

namespace {

// Ana plays white and is the challenger, bo plays black and is the opponent, so any other name,
// such as cy, counts as a spectator. Only status, revision and legal moves vary. The position and
// the side to move stay the same even for a pending or ended game.
ChessGame game(const QString &status, qint64 revision = 4, const char *moves = "[]")
{
    Json record = Json::object();
    record["gameId"] = "g";
    record["revision"] = revision;
    record["status"] = status.toStdString();
    // White has a pawn on a7, one step from promotion, and a king on a1. Black has only a king on
    // h7.
    record["fen"] = "8/P6k/8/8/8/8/8/K7 w - - 0 1";
    record["pgn"] = "";
    record["turn"] = "w";
    record["check"] = false;
    record["white"] = "ana";
    record["black"] = "bo";
    record["challenger"] = "ana";
    record["opponent"] = "bo";
    record["drawOffer"] = nullptr;
    record["result"] = nullptr;
    record["legalMoves"] = Json::parse(moves);
    return ChessGame(record);
}

// Only a7 and a1 appear as origins, which is what makes them selectable in the tap rows. The move
// a7 to a8 is listed once per promotion piece, while a1 to b2 is listed once, so the same lookup
// by origin and target yields four entries or one.
const char *kPromotionMoves = R"([{"from":"a7","to":"a8","promotion":"q"},{"from":"a7","to":"a8","promotion":"r"},
    {"from":"a7","to":"a8","promotion":"b"},{"from":"a7","to":"a8","promotion":"n"},{"from":"a1","to":"b1"},
    {"from":"a1","to":"b2"}])";

} // namespace

class TestChessRules : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs this slot with launcherLabel() by the _data suffix, so both must be renamed
    // together. Column names must likewise match the QFETCH names.
    void launcherLabel_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("me");
        QTest::addColumn<QString>("label");
        QTest::newRow("invited player") << "pending" << "bo" << ui::kChessInvitationLabel;
        QTest::newRow("challenger while pending") << "pending" << "ana" << ui::kPlayChessLabel;
        QTest::newRow("spectator while pending") << "pending" << "cy" << ui::kPlayChessLabel;
        QTest::newRow("running game") << "playing" << "cy" << ui::kOpenChessMatchLabel;
        // An ended game gives the same label as no game, even for bo, who was the invited side.
        QTest::newRow("ended game") << "resigned" << "bo" << ui::kPlayChessLabel;
        QTest::newRow("no game") << "" << "bo" << ui::kPlayChessLabel;
    }
    void launcherLabel()
    {
        QFETCH(QString, status);
        QFETCH(QString, me);
        QFETCH(QString, label);
        // An empty status in the table means that no game is held, so no record is built for that
        // row.
        const std::optional<ChessGame> held = status.isEmpty() ? std::nullopt : std::optional(game(status));
        QCOMPARE(ui::chessLauncherLabel(held, me), label);
    }

    void orientation_data()
    {
        QTest::addColumn<QString>("me");
        QTest::addColumn<bool>("userFlipped");
        QTest::addColumn<bool>("flipped");
        QTest::newRow("white") << "ana" << false << false;
        QTest::newRow("white flipped") << "ana" << true << true;
        QTest::newRow("black sees black at the bottom") << "bo" << false << true;
        // The user's flip inverts the side's default rather than forcing a direction: black starts
        // flipped, so flipping again gives false.
        QTest::newRow("black flipped sees white's view") << "bo" << true << false;
        QTest::newRow("spectator") << "cy" << false << false;
        QTest::newRow("spectator flipped") << "cy" << true << true;
    }
    void orientation()
    {
        QFETCH(QString, me);
        QFETCH(bool, userFlipped);
        QFETCH(bool, flipped);
        QCOMPARE(ui::chessBoardFlipped(game(QStringLiteral("playing")), me, userFlipped), flipped);
    }

    // A selection is shown only at the revision it was made at.
    void selectionFollowsTheRevision()
    {
        const ui::ChessSelection selection{QStringLiteral("a7"), 4};
        QCOMPARE(ui::shownSelection(selection, game(QStringLiteral("playing"), 4)), std::optional<QString>("a7"));
        // The square is unchanged, but revision 5 no longer matches the selection's 4, so nothing
        // is shown.
        QCOMPARE(ui::shownSelection(selection, game(QStringLiteral("playing"), 5)), std::nullopt);
        QCOMPARE(ui::shownSelection(selection, std::nullopt), std::nullopt);
        QCOMPARE(ui::shownSelection({}, game(QStringLiteral("playing"), 4)), std::nullopt);
    }

    void turnLine_data()
    {
        QTest::addColumn<bool>("mine");
        QTest::addColumn<bool>("check");
        QTest::addColumn<QString>("line");
        QTest::newRow("mine") << true << false << "Your turn";
        QTest::newRow("mine in check") << true << true << "Your turn · check";
        // The expected text uses a typographic apostrophe, so a plain one would fail the
        // comparison. The opponent's name appears only when the turn is not mine.
        QTest::newRow("theirs") << false << false << "Ana’s turn";
        QTest::newRow("theirs in check") << false << true << "Ana’s turn · check";
    }
    void turnLine()
    {
        QFETCH(bool, mine);
        QFETCH(bool, check);
        QFETCH(QString, line);
        QCOMPARE(ui::chessTurnLine(mine, QStringLiteral("Ana"), check), line);
    }

    void taps_data()
    {
        QTest::addColumn<QString>("selected");  // empty: none
        QTest::addColumn<QString>("square");
        QTest::addColumn<int>("candidates");
        QTest::addColumn<QString>("selection");  // empty: none
        QTest::newRow("select a piece that can move") << "" << "a7" << 0 << "a7";
        QTest::newRow("empty square selects nothing") << "" << "d4" << 0 << "";
        // A tap that completes a move returns its candidates and drops the selection. Here the
        // four entries differ only in the promotion piece.
        QTest::newRow("promotion gives four entries") << "a7" << "a8" << 4 << "";
        QTest::newRow("single entry") << "a1" << "b2" << 1 << "";
        QTest::newRow("another own piece moves the selection") << "a7" << "a1" << 0 << "a1";
        // b7 is neither a target of a7 nor the origin of a listed move, so the tap neither moves
        // nor reselects.
        QTest::newRow("an illegal target clears it") << "a7" << "b7" << 0 << "";
    }
    void taps()
    {
        QFETCH(QString, selected);
        QFETCH(QString, square);
        QFETCH(int, candidates);
        QFETCH(QString, selection);
        // Revision 9 differs from the helper's default of 4, so the check below shows that the tap
        // takes its revision from the game it was given.
        const ChessGame held = game(QStringLiteral("playing"), 9, kPromotionMoves);
        const auto tap = ui::chessTap(held, selected.isEmpty() ? std::nullopt : std::optional(selected), square);
        QCOMPARE(int(tap.candidates.size()), candidates);
        for (const auto &move : tap.candidates)
            QVERIFY(move.from == selected && move.to == square);
        QCOMPARE(tap.selection.square.value_or(QString()), selection);
        // This also covers taps that leave no square selected, such as d4. The revision is not
        // checked when the tap yields moves.
        if (!candidates)
            QCOMPARE(tap.selection.revision, 9);
    }

    // Pins the order of the choices as well as each label's pairing with its letter, the same
    // letters that the promotion field of the move list uses.
    void promotionOrder()
    {
        QStringList seen;
        for (const auto &choice : ui::promotionChoices())
            seen << choice.label + ":" + choice.letter;
        QCOMPARE(seen, (QStringList{"Queen:q", "Rook:r", "Bishop:b", "Knight:n"}));
    }
};

// Supplies main(). The moc include after it is needed because the Q_OBJECT class is defined in
// this source file and not in a header.
QTEST_MAIN(TestChessRules)
#include "test_chess_rules.moc"
