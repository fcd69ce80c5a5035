// The chess record view and the FEN placement reader: what the board and the chess page rely on,
// and what a malformed record does (refused with a format error, never a crash).

#include "activities/activities_chess_game.h"

#include <QTest>

using namespace tolvane;
using activities::ChessGame;
using Json = nlohmann::ordered_json;

namespace {

// Feeds FEN strings to chessPieces() and JSON records to ChessGame, and checks both the values
// read and the refusal of bad input. A record can enter in two ways: read() validates it at once,
// while the constructor takes it as it is and leaves a bad field to throw from the getter that
// needs it. Variant records come from wellFormed() with a single field changed by with() or
// removed by without(); both return text for the data tables, and parsed() turns that text back
// into JSON.
const QString kStart = QStringLiteral("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1");

// Has to stay valid in every field, or the rows that spoil one field would no longer prove which
// field was refused. The extra "note" in the second move is there to show that unknown members of
// a move survive reading.
Json wellFormed()
{
    return Json::parse(R"({
      "gameId": "g1", "roomId": "Rm7Qk2ZpXa9LbC3dEf4G", "revision": 7, "status": "playing",
      "fen": "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1", "pgn": "1. e4",
      "turn": "b", "check": false, "white": "alice", "black": "bob", "challenger": "alice",
      "opponent": "bob", "drawOffer": null, "result": null,
      "legalMoves": [{"from": "e7", "to": "e5"}, {"from": "g8", "to": "f6", "note": "kept"}]
    })");
}

// Records travel through the data tables as JSON text.
QByteArray with(const char* key, Json value)
{
    Json record = wellFormed();
    // The key is overwritten when present and added when absent.
    record[key] = std::move(value);
    return QByteArray::fromStdString(record.dump());
}

// Removes the member altogether, which is a different case from with(key, nullptr), where the
// member stays and holds null.
QByteArray without(const char* key)
{
    Json record = wellFormed();
    record.erase(key);
    return QByteArray::fromStdString(record.dump());
}

Json parsed(const QByteArray& text)
{
    return Json::parse(text.toStdString());
}

}  // namespace

class TestChessGame : public QObject {
    Q_OBJECT

private slots:
    void piecesOfAPosition_data()
    {
        QTest::addColumn<QString>("fen");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("expected");  // "square=letter", or "square=" for empty

        // Upper-case letters are white pieces and lower-case ones black, and the case is kept in
        // the result.
        QTest::newRow("standard start") << QStringLiteral("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1") << 32
                                        << QStringList{"a1=R", "e8=k", "e2=P", "e4=", "h8=r", "d1=Q"};
        QTest::newRow("after e4") << kStart << 32 << QStringList{"e4=P", "e2=", "e7=p"};
        // The digits skip empty files: 3 passes a to c, p lands on d6, and 4 passes e to h, which
        // makes 3 + 1 + 4 = 8.
        QTest::newRow("digit, pawn, digit") << QStringLiteral("8/8/3p4/8/8/8/8/8 w - - 0 1") << 1
                                            << QStringList{"d6=p", "a6=", "c6=", "e6=", "h6="};
        // Without a space the whole text is the placement. Reading ends after the eighth rank, so
        // the four pawns of the ninth are not counted and only the two kings remain.
        QTest::newRow("placement only, extra ranks ignored") << QStringLiteral("k7/8/8/8/8/8/8/7K/PPPP") << 2
                                                             << QStringList{"a8=k", "h1=K"};
    }
    void piecesOfAPosition()
    {
        QFETCH(QString, fen);
        QFETCH(int, count);
        QFETCH(QStringList, expected);
        const auto pieces = activities::chessPieces(fen);
        QCOMPARE(pieces.size(), count);
        for (const QString& item : expected) {
            const QString square = item.section('=', 0, 0);
            // For "a6=" the part after the sign is empty, which this table uses for a square that
            // must not appear in the map at all.
            const QString letter = item.section('=', 1);
            if (letter.isEmpty())
                QVERIFY2(!pieces.contains(square), qPrintable(square + " should be empty"));
            else
                QCOMPARE(pieces.value(square), letter.at(0));
        }
    }

    void unreadablePlacements_data()
    {
        QTest::addColumn<QString>("fen");
        // Each rank is complete here; only their number, seven, is wrong.
        QTest::newRow("seven ranks") << QStringLiteral("8/8/8/8/8/8/8 w - - 0 1");
        // 3 + 1 + 4 still fills eight files, so only the letter can be the cause of the refusal.
        QTest::newRow("not a piece letter") << QStringLiteral("8/8/8/3x4/8/8/8/8 w - - 0 1");
        // 8 followed by a pawn describes nine files, one too many.
        QTest::newRow("rank past the h file") << QStringLiteral("8/8/8/8p/8/8/8/8 w - - 0 1");
        QTest::newRow("empty") << QString();
    }
    void unreadablePlacements()
    {
        QFETCH(QString, fen);
        QVERIFY_THROWS_EXCEPTION(core::FormatError, activities::chessPieces(fen));
    }

    void readsTheRecord()
    {
        const ChessGame game = ChessGame::read(wellFormed());
        QCOMPARE(game.id(), QStringLiteral("g1"));
        QCOMPARE(game.revision(), 7);
        QVERIFY(game.isPlaying());
        QCOMPARE(game.pgn(), QStringLiteral("1. e4"));
        // turn() gives the player's id and not the colour: "b" in the record selects the "black"
        // member, bob.
        QCOMPARE(game.turn(), QStringLiteral("bob"));
        QVERIFY(!game.drawOffer());
        QVERIFY(!game.result());
        const auto moves = game.moves();
        QCOMPARE(moves.size(), size_t(2));
        QCOMPARE(moves[1].from, QStringLiteral("g8"));
        QCOMPARE(moves[1].to, QStringLiteral("f6"));
        // An absent promotion reads as an empty optional, not as an error.
        QVERIFY(!moves[1].promotion);
        // The whole entry is kept: it goes back to the server as the move's fields.
        QVERIFY(moves[1].fields == Json::parse(R"({"from": "g8", "to": "f6", "note": "kept"})"));
    }

    void derivedMembers_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("turn");
        QTest::addColumn<bool>("check");

        QTest::newRow("white to move") << with("turn", "w") << QStringLiteral("alice") << false;
        QTest::newRow("black to move") << with("turn", "b") << QStringLiteral("bob") << false;
        // The comparison with "w" is exact, so a capital W falls to black instead of being
        // refused.
        QTest::newRow("anything else is black") << with("turn", "W") << QStringLiteral("bob") << false;
        QTest::newRow("check true") << with("check", true) << QStringLiteral("bob") << true;
        // Only the JSON value true counts as check. Text, a number or a missing member reads as
        // false and does not make the record malformed.
        QTest::newRow("check as text") << with("check", "true") << QStringLiteral("bob") << false;
        QTest::newRow("check missing") << without("check") << QStringLiteral("bob") << false;
        QTest::newRow("check as number") << with("check", 1) << QStringLiteral("bob") << false;
    }
    void derivedMembers()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, turn);
        QFETCH(bool, check);
        const ChessGame game = ChessGame::read(parsed(record));
        QCOMPARE(game.turn(), turn);
        QCOMPARE(game.check(), check);
    }

    void optionalTexts()
    {
        const ChessGame offered = ChessGame::read(parsed(with("drawOffer", "alice")));
        QCOMPARE(offered.drawOffer(), std::optional<QString>(QStringLiteral("alice")));
        // A missing "result" reads the same as null: no result yet.
        const ChessGame ended = ChessGame::read(parsed(without("result")));
        QVERIFY(!ended.result());
    }

    void malformedRecords_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("not an object") << QByteArray("[]");
        QTest::newRow("no gameId") << without("gameId");
        QTest::newRow("revision as text") << with("revision", "7");
        // 7.5 is a JSON number, so this row fails unless the reader asks for an integer.
        QTest::newRow("revision as fraction") << with("revision", 7.5);
        QTest::newRow("no status") << without("status");
        QTest::newRow("no fen") << without("fen");
        QTest::newRow("unreadable fen") << with("fen", "8/8 w - - 0 1");
        // Null is accepted for "drawOffer" and "result", but "pgn" must be a text.
        QTest::newRow("pgn null") << with("pgn", nullptr);
        QTest::newRow("no turn") << without("turn");
        QTest::newRow("white as number") << with("white", 3);
        QTest::newRow("no challenger") << without("challenger");
        QTest::newRow("drawOffer as number") << with("drawOffer", 1);
        QTest::newRow("legalMoves missing") << without("legalMoves");
        QTest::newRow("legal move not an object") << with("legalMoves", Json::parse(R"(["e2e4"])"));
        QTest::newRow("legal move without to") << with("legalMoves", Json::parse(R"([{"from": "e2"}])"));
        // Both members are texts here; the square e9 is refused because ranks end at 8.
        QTest::newRow("legal move off the board") << with("legalMoves", Json::parse(R"([{"from": "e2", "to": "e9"}])"));
        QTest::newRow("promotion as number") << with("legalMoves", Json::parse(R"([{"from": "e7", "to": "e8", "promotion": 1}])"));
    }
    void malformedRecords()
    {
        QFETCH(QByteArray, text);
        const Json record = parsed(text);
        // For the row "[]" the case ends after this check, since the getters below are tried on
        // objects only.
        QVERIFY_THROWS_EXCEPTION(core::FormatError, ChessGame::read(record));
        // Unchecked, the same record throws from the getter that reads it, never crashes.
        if (record.is_object()) {
            const ChessGame loose(record);
            bool threw = false;
            // The row does not say which field is bad, so the getters run in one chain and the
            // first failure ends it. The placement is read through chessPieces() as well, because
            // "8/8 w - - 0 1" is a proper text and only fails as a position.
            try {
                (void)loose.id(), (void)loose.revision(), (void)loose.status(), (void)loose.pgn(), (void)loose.turn(), (void)loose.white(), (void)loose.black(),
                    (void)loose.challenger(), (void)loose.opponent(), (void)loose.drawOffer(), (void)loose.moves(),
                    (void)activities::chessPieces(loose.fen());
            } catch (const core::FormatError&) {
                threw = true;
            }
            QVERIFY(threw);
        }
    }
};

// Nothing here creates a widget or window, so the guiless main lets the suite run without a
// display.
QTEST_GUILESS_MAIN(TestChessGame)
#include "test_chess_game.moc"
