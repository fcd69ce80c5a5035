// The backend's chess answers: any JSON as a game record (every getter of an accepted record), and
// any text as a FEN position.

#include "activities/activities_chess_game.h"

#include <cstdint>

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const char* body = reinterpret_cast<const char*>(data + 1);
    if (data[0] % 2 == 0) {
        try {
            (void)activities::chessPieces(QString::fromUtf8(body, static_cast<qsizetype>(size - 1)));
        } catch (const std::exception&) {
        }
        return 0;
    }
    const auto record = nlohmann::ordered_json::parse(body, body + size - 1, nullptr, false);
    if (record.is_discarded())
        return 0;
    try {
        const auto game = activities::ChessGame::read(record);
        // Read checks everything: the getters of an accepted record never throw.
        (void)game.id();
        (void)game.revision();
        (void)game.status();
        (void)game.turn();
        (void)game.check();
        (void)game.white();
        (void)game.black();
        (void)game.challenger();
        (void)game.opponent();
        (void)game.drawOffer();
        (void)game.result();
        (void)game.moves();
        (void)game.pgn();
        (void)activities::chessPieces(game.fen());
    } catch (const core::FormatError&) {
    }
    return 0;
}
