/*
 * Turns a JSON chess record into typed values and a FEN position into a map from squares to
 * pieces. ChessGame holds its own copy of the record, and the getters look their members up there
 * anew, with no cache. The constructor checks nothing; ChessGame::read calls the throwing getters
 * and chessPieces once, so a bad record is refused on receipt. What the checks refuse leaves
 * through malformed as core::FormatError.
 */
#include "activities/activities_chess_game.h"

namespace tolvane::activities {

namespace {

const QString kPieceLetters = QStringLiteral("KQRBNPkqrbnp");

// Being [[noreturn]], it lets callers use the iterator right after a failed check without an else
// branch.
[[noreturn]] void malformed(const QString& what)
{
    throw core::FormatError(QStringLiteral("chess record: ") + what);
}

QString fromJson(const nlohmann::ordered_json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

}  // namespace

ChessGame::ChessGame(nlohmann::ordered_json record) : m_record(std::move(record)) {}

ChessGame ChessGame::read(const nlohmann::ordered_json& record)
{
    if (!record.is_object())
        malformed(QStringLiteral("not an object"));
    ChessGame game(record);
    // Every getter once: what cannot be read is refused here, not when the board is drawn.
    (void)game.id();
    (void)game.revision();
    (void)game.status();
    (void)game.pgn();
    (void)game.turn();
    (void)game.white();
    (void)game.black();
    (void)game.challenger();
    (void)game.opponent();
    (void)game.drawOffer();
    (void)game.result();
    (void)game.moves();
    (void)chessPieces(game.fen());
    return game;
}

QString ChessGame::text(const char* key) const
{
    const auto it = m_record.find(key);
    if (it == m_record.end() || !it->is_string())
        malformed(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
    return fromJson(*it);
}

// Treats a missing member and a JSON null alike as no value. Another type is refused, so a number
// in "result" does not pass for "no result yet".
std::optional<QString> ChessGame::optionalText(const char* key) const
{
    const auto it = m_record.find(key);
    if (it == m_record.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        malformed(QStringLiteral("\"%1\" is neither a text nor null").arg(QLatin1String(key)));
    return fromJson(*it);
}

QString ChessGame::id() const { return text("gameId"); }

qint64 ChessGame::revision() const
{
    const auto it = m_record.find("revision");
    // is_number_integer looks at the stored type, not the value, so 3.0 is refused as well.
    if (it == m_record.end() || !it->is_number_integer())
        malformed(QStringLiteral("\"revision\" is not an integer"));
    return it->get<qint64>();
}

QString ChessGame::status() const { return text("status"); }
QString ChessGame::fen() const { return text("fen"); }
QString ChessGame::pgn() const { return text("pgn"); }

QString ChessGame::turn() const
{
    return text("turn") == QStringLiteral("w") ? white() : black();
}

// Does not throw: a missing or non-boolean "check" reads as false, so read has nothing to verify
// here.
bool ChessGame::check() const
{
    const auto it = m_record.find("check");
    return it != m_record.end() && it->is_boolean() && it->get<bool>();
}

QString ChessGame::white() const { return text("white"); }
QString ChessGame::black() const { return text("black"); }
QString ChessGame::challenger() const { return text("challenger"); }
QString ChessGame::opponent() const { return text("opponent"); }
std::optional<QString> ChessGame::drawOffer() const { return optionalText("drawOffer"); }
std::optional<QString> ChessGame::result() const { return optionalText("result"); }

// Builds a new vector on each call. One bad entry refuses the whole list, while an empty list is
// valid and gives no moves.
std::vector<ChessMove> ChessGame::moves() const
{
    const auto it = m_record.find("legalMoves");
    if (it == m_record.end() || !it->is_array())
        malformed(QStringLiteral("\"legalMoves\" is not a list"));
    std::vector<ChessMove> moves;
    moves.reserve(it->size());
    for (const auto& entry : *it) {
        if (!entry.is_object())
            malformed(QStringLiteral("a legal move is not an object"));
        const auto from = entry.find("from");
        const auto to = entry.find("to");
        if (from == entry.end() || !from->is_string() || to == entry.end() || !to->is_string())
            malformed(QStringLiteral("a legal move lacks \"from\" or \"to\""));
        ChessMove move;
        move.from = fromJson(*from);
        move.to = fromJson(*to);
        if (!isChessSquare(move.from) || !isChessSquare(move.to))
            malformed(QStringLiteral("a legal move names no square"));
        // An absent promotion stays nullopt. When the member is present it must be a text, so a
        // JSON null is refused here, unlike in optionalText.
        if (const auto promotion = entry.find("promotion"); promotion != entry.end()) {
            if (!promotion->is_string())
                malformed(QStringLiteral("a promotion is not a text"));
            move.promotion = fromJson(*promotion);
        }
        move.fields = entry;
        moves.push_back(std::move(move));
    }
    return moves;
}

bool isChessSquare(const QString& name)
{
    // The size is tested first so that name[0] and name[1] exist. "e4" passes; "E4", "e9" and
    // "e44" do not.
    return name.size() == 2 && name[0] >= QLatin1Char('a') && name[0] <= QLatin1Char('h')
        && name[1] >= QLatin1Char('1') && name[1] <= QLatin1Char('8');
}

QMap<QString, QChar> chessPieces(const QString& fen)
{
    // The placement ends at the first space; the later FEN fields are not read.
    const QString placement = fen.section(QLatin1Char(' '), 0, 0);
    const QStringList ranks = placement.split(QLatin1Char('/'));
    if (ranks.size() < 8)
        malformed(QStringLiteral("the placement has fewer than eight ranks"));
    QMap<QString, QChar> pieces;
    for (int i = 0; i < 8; ++i) {
        // FEN lists rank 8 first, so index 0 is rank 8 and index 7 is rank 1.
        const int rank = 8 - i;
        int file = 0;
        for (const QChar c : ranks[i]) {
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
                // A digit skips that many empty files. With "4k3" as the first rank, 4 moves file
                // to 4, k lands on 'a' + 4 = e and is stored as "e8", then 5 + 3 ends the rank at
                // 8.
                file += c.unicode() - u'0';
                continue;
            }
            if (!kPieceLetters.contains(c))
                malformed(QStringLiteral("\"%1\" is not a piece letter").arg(c));
            // Checked before the insert, so file is 0 to 7 there and the square's letter stays
            // within a to h.
            if (file > 7)
                malformed(QStringLiteral("rank %1 runs past the h file").arg(rank));
            pieces.insert(QString(QChar(u'a' + file)) + QString::number(rank), c);
            ++file;
        }
    }
    return pieces;
}

}  // namespace tolvane::activities
