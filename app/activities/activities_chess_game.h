#pragma once

// A chess game as the backend sent it: a read-only view over one JSON object, copied on receipt.
// The backend keeps the game and decides every rule; the client only reads and draws the record.
// Getters throw core::FormatError when their member is missing or of the wrong type; `read`
// checks every member once so that a held game can be read without failures.

#include "core/core_errors.h"

#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace tolvane::activities {

// One entry of the record's legal moves. `fields` is the whole entry as received, sent back
// unchanged when the move is played.
struct ChessMove {
    QString from;
    QString to;
    std::optional<QString> promotion;
    nlohmann::ordered_json fields;
};

class ChessGame {
public:
    // Wraps `record` without checking it (getters throw on what is malformed).
    explicit ChessGame(nlohmann::ordered_json record);

    // Wraps `record` after checking every member and the position; throws core::FormatError.
    [[nodiscard]] static ChessGame read(const nlohmann::ordered_json& record);

    [[nodiscard]] QString id() const;
    [[nodiscard]] qint64 revision() const;
    [[nodiscard]] QString status() const;
    [[nodiscard]] QString fen() const;
    [[nodiscard]] QString pgn() const;
    // The user id of the player to move: "white" when "turn" is "w", else "black".
    [[nodiscard]] QString turn() const;
    [[nodiscard]] bool check() const;
    [[nodiscard]] QString white() const;
    [[nodiscard]] QString black() const;
    [[nodiscard]] QString challenger() const;
    [[nodiscard]] QString opponent() const;
    [[nodiscard]] std::optional<QString> drawOffer() const;
    [[nodiscard]] std::optional<QString> result() const;
    [[nodiscard]] std::vector<ChessMove> moves() const;

    [[nodiscard]] bool isPending() const { return status() == QStringLiteral("pending"); }
    [[nodiscard]] bool isPlaying() const { return status() == QStringLiteral("playing"); }
    [[nodiscard]] const nlohmann::ordered_json& record() const { return m_record; }

private:
    [[nodiscard]] QString text(const char* key) const;
    [[nodiscard]] std::optional<QString> optionalText(const char* key) const;

    nlohmann::ordered_json m_record;
};

// The pieces of a FEN position: square name ("e4") -> FEN letter (upper case white, lower case
// black). Throws core::FormatError when the placement has fewer than eight ranks, a rank runs past
// the h file, or a letter is not one of the twelve piece letters.
[[nodiscard]] QMap<QString, QChar> chessPieces(const QString& fen);

// True for "e4"-style square names.
[[nodiscard]] bool isChessSquare(const QString& name);

}  // namespace tolvane::activities
