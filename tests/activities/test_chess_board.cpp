// The chess board widget: orientation and coordinates, the selected square and its legal
// destinations (from the record's moves only), what screen readers hear, taps, and a record that
// cannot be read.

#include "activities/activities_chess_game.h"
#include "ui/chess/chess_board.h"
#include "ui/chess/chess_square.h"

#include <QAccessible>
#include <QTest>

using namespace tolvane;
using ui::ChessBoard;
using ui::ChessMarker;
using Json = nlohmann::ordered_json;

namespace {

// Drives a ChessBoard with one black-to-move position and reads its squares back by screen row and
// column or by name. The cases get their record from game(), which joins a FEN string and a move
// list into one JSON record, so markers can be compared with exactly the moves listed.
// destinationsOf() gathers the marked squares for the cases about markers. Each case builds its
// own board; those that depend on real sizes or mouse clicks show it and wait for exposure first.
activities::ChessGame game(const QString& fen, const char* moves)
{
    Json record = Json::parse(R"({"gameId":"g","revision":1,"status":"playing","pgn":"","turn":"b","check":false,
        "white":"w","black":"b","challenger":"w","opponent":"b","drawOffer":null,"result":null})");
    record["fen"] = fen.toStdString();
    record["legalMoves"] = Json::parse(moves);
    return activities::ChessGame::read(record);
}

// Black to move: the d5 pawn may take on e4 or push to d4; the b2 pawn promotes on b1 (four
// entries) or takes on a1.
const QString kPosition = QStringLiteral("4k3/8/8/3p4/4P3/8/1p6/R3K3 b - - 0 1");
// Written by hand and not derived from kPosition, so a marker on any other square would mean that
// the board had worked out moves by itself.
const char* kMoves = R"([{"from":"d5","to":"d4"},{"from":"d5","to":"e4"},
    {"from":"b2","to":"b1","promotion":"q"},{"from":"b2","to":"b1","promotion":"r"},
    {"from":"b2","to":"b1","promotion":"b"},{"from":"b2","to":"b1","promotion":"n"},
    {"from":"b2","to":"a1","promotion":"q"}])";

// The squares are met in screen order, which changes when the board is flipped; sorting makes the
// result comparable with an alphabetical list.
QStringList destinationsOf(const ChessBoard& board)
{
    QStringList marked;
    // i / 8 is the row from the top and i % 8 the column from the left: 35 gives row 4, column 3,
    // which is d4 with white at the bottom.
    for (int i = 0; i < 64; ++i)
        if (board.squareAt(i / 8, i % 8)->marker() != ChessMarker::none)
            marked << board.squareAt(i / 8, i % 8)->look().name;
    marked.sort();
    return marked;
}

}  // namespace

class TestChessBoard : public QObject {
    Q_OBJECT

private slots:
    void orientation_data()
    {
        QTest::addColumn<bool>("flipped");
        QTest::addColumn<QString>("topLeft");
        QTest::addColumn<QString>("bottomRight");
        QTest::addColumn<QString>("leftColumnRanks");  // top to bottom
        QTest::addColumn<QString>("bottomRowFiles");   // left to right
        QTest::newRow("white at the bottom") << false << "a8" << "h1" << "87654321" << "abcdefgh";
        // Flipping reverses both axes, so the corners swap and both label strings read backwards.
        QTest::newRow("black at the bottom") << true << "h1" << "a8" << "12345678" << "hgfedcba";
    }
    void orientation()
    {
        QFETCH(bool, flipped);
        QFETCH(QString, topLeft);
        QFETCH(QString, bottomRight);
        QFETCH(QString, leftColumnRanks);
        QFETCH(QString, bottomRowFiles);
        ChessBoard board;
        board.setBoard(game(kPosition, kMoves), flipped, std::nullopt, {});
        // The smaller side decides: 300 / 8 is 37.5, and the squares are expected to be 37 whole
        // pixels wide.
        board.resize(400, 300);
        board.show();
        QVERIFY(QTest::qWaitForWindowExposed(&board));
        QCOMPARE(board.squareAt(0, 0)->look().name, topLeft);
        QCOMPARE(board.squareAt(7, 7)->look().name, bottomRight);
        QString ranks, files;
        for (int i = 0; i < 8; ++i) {
            // One index serves both strings: it walks down the left column for the ranks and along
            // the bottom row for the files.
            ranks += board.squareAt(i, 0)->look().rankLabel;
            files += board.squareAt(7, i)->look().fileLabel;
            // Labels only on the left column and the bottom row.
            if (i > 0)
                QVERIFY(board.squareAt(3, i)->look().rankLabel.isEmpty());
            // Row 7 is left out because it is the row that carries the file labels.
            if (i < 7)
                QVERIFY(board.squareAt(i, 3)->look().fileLabel.isEmpty());
        }
        QCOMPARE(ranks, leftColumnRanks);
        QCOMPARE(files, bottomRowFiles);
        // Pieces follow their squares, whichever way the board turns.
        QCOMPARE(board.square(QStringLiteral("a1"))->look().piece, std::optional<QChar>(u'R'));
        QCOMPARE(board.square(QStringLiteral("e8"))->look().piece, std::optional<QChar>(u'k'));
        // Square, as large as the smaller side, and a1 is a dark square.
        QCOMPARE(board.squareAt(0, 0)->size(), QSize(37, 37));
        // Both colours are looked up by name, so they hold for either orientation, although
        // flipping moves a1 from the bottom left to the top right.
        QCOMPARE(board.square(QStringLiteral("a1"))->targetColor(), QColor::fromRgba(0xFF718E80));
        QCOMPARE(board.square(QStringLiteral("h1"))->targetColor(), QColor::fromRgba(0xFFE7E5D5));
    }

    void selectionMarksLegalDestinations_data()
    {
        QTest::addColumn<QString>("selected");  // empty: nothing selected
        QTest::addColumn<QStringList>("dots");
        QTest::addColumn<QStringList>("rings");
        QTest::newRow("nothing selected") << QString() << QStringList{} << QStringList{};
        // d4 is empty and gets a dot; e4 holds a white pawn and gets a ring.
        QTest::newRow("pawn with a capture") << "d5" << QStringList{"d4"} << QStringList{"e4"};
        // The four entries from b2 to b1 differ only in the promotion piece and must end in a
        // single dot.
        QTest::newRow("four promotions, one target") << "b2" << QStringList{"b1"} << QStringList{"a1"};
        // The king on e8 could move in this position, but kMoves has no entry for it, so nothing
        // may be marked.
        QTest::newRow("a square without moves") << "e8" << QStringList{} << QStringList{};
    }
    void selectionMarksLegalDestinations()
    {
        QFETCH(QString, selected);
        QFETCH(QStringList, dots);
        QFETCH(QStringList, rings);
        ChessBoard board;
        board.setBoard(game(kPosition, kMoves), false,
                       selected.isEmpty() ? std::nullopt : std::optional<QString>(selected), {});
        QStringList expected = dots + rings;
        expected.sort();
        // Comparing the combined list first catches a marker on a square that belongs to neither
        // list, which the loops over the names below would miss.
        QCOMPARE(destinationsOf(board), expected);
        for (const auto& name : dots)
            QCOMPARE(board.square(name)->marker(), ChessMarker::dot);
        for (const auto& name : rings)
            QCOMPARE(board.square(name)->marker(), ChessMarker::ring);
        for (int i = 0; i < 64; ++i) {
            auto* square = board.squareAt(i / 8, i % 8);
            // With nothing selected the text is empty and equals no square's name, so all 64
            // squares must report that they are not selected.
            const bool isSelected = square->look().name == selected;
            QCOMPARE(square->isSelectedSquare(), isSelected);
            // d5 and e8 are light squares and b2 is a dark one, yet the selected square must have
            // the same colour in each case.
            if (isSelected)
                QCOMPARE(square->targetColor(), QColor::fromRgba(0xFFEBCB75));
        }
    }

    void spokenLabels()
    {
        ChessBoard board;
        board.setBoard(game(kPosition, kMoves), false, QStringLiteral("d5"), {});
        // A label is the square's name, then its piece, then the legal-destination note, with
        // absent parts left out: e4 has all three and h8 only its name.
        const QList<QPair<QString, QString>> expected{
            {"e4", "e4, white pawn, legal destination"},
            {"d4", "d4, legal destination"},
            {"d5", "d5, black pawn"},
            {"e8", "e8, black king"},
            {"a1", "a1, white rook"},
            {"h8", "h8"},
        };
        for (const auto& [name, label] : expected) {
            auto* square = board.square(name);
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(square);
            QVERIFY(accessible);
            QCOMPARE(accessible->role(), QAccessible::Button);
            QCOMPARE(accessible->text(QAccessible::Name), label);
            // Selection is reported through the accessible state and not in the label, so the text
            // for d5 does not mention it.
            QCOMPARE(accessible->state().selected, name == QStringLiteral("d5"));
            QCOMPARE(accessible->childCount(), 0);  // glyphs and coordinates are painted, not announced
        }
    }

    void tapsReportTheSquare()
    {
        ChessBoard board;
        QStringList taps;
        // The board is flipped here, so row 0, column 0 is h1, and column 3 of the bottom row,
        // counted h, g, f, e, is e8.
        board.setBoard(game(kPosition, kMoves), true, std::nullopt, [&](const QString& square) { taps << square; });
        board.resize(320, 320);
        board.show();
        QVERIFY(QTest::qWaitForWindowExposed(&board));
        QTest::mouseClick(board.squareAt(0, 0), Qt::LeftButton);
        QTest::mouseClick(board.squareAt(7, 3), Qt::LeftButton);
        QCOMPARE(taps, (QStringList{"h1", "e8"}));
        // The press action is the way assistive tools activate a square; it has to reach the same
        // callback as a mouse click.
        QAccessible::queryAccessibleInterface(board.square(QStringLiteral("c3")))
            ->actionInterface()
            ->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(taps.last(), QStringLiteral("c3"));

        board.setOnTap({});  // read-only
        QTest::mouseClick(board.squareAt(0, 0), Qt::LeftButton);
        QCOMPARE(taps.size(), 3);
    }

    void unreadableRecordDrawsAnEmptyBoard()
    {
        // Only the FEN is spoiled, with three ranks in place of eight. The ChessGame constructor
        // takes the record unchecked, so the fault first shows when the board reads the placement.
        Json record = game(kPosition, kMoves).record();
        record["fen"] = "8/8/8 w - - 0 1";
        ChessBoard board;
        board.setBoard(activities::ChessGame(record), false, QStringLiteral("d5"), {});
        QVERIFY(!board.readable());
        QVERIFY(destinationsOf(board).isEmpty());
        for (int i = 0; i < 64; ++i)
            QVERIFY(!board.squareAt(i / 8, i % 8)->look().piece);
        // setGame() passes no selection, yet the markers of d5 come back: the board keeps the
        // selected square while the record is unreadable.
        board.setGame(game(kPosition, kMoves));
        QVERIFY(board.readable());
        QCOMPARE(destinationsOf(board), (QStringList{"d4", "e4"}));
    }
};

// QTEST_MAIN supplies the application object that widgets need before one can be created.
QTEST_MAIN(TestChessBoard)
#include "test_chess_board.moc"
