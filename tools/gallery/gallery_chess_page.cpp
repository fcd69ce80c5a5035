// Gallery states of the chess page: an invitation to answer, a running game seen by the black
// player with a selection, the other player's draw offer, the promotion question, an ended game,
// the people to challenge, and the page after the user left the call. The activities client runs
// over a transport that answers every chess request with the state's record.

#include "gallery_activities.h"
#include "gallery_registry.h"

#include "activities/activities_room_activities.h"
#include "core/core_http.h"
#include "core/core_task.h"
#include "ui/chess/chess_launcher.h"
#include "ui/chess/chess_page.h"
#include "ui/kit/page_stack.h"
#include "ui/shell/shell_scopes.h"
#include "voice/voice_controller.h"

#include <QVBoxLayout>

namespace tolvane::gallery {

namespace {

using Json = nlohmann::ordered_json;
using ui::ChessPage;

const domain::SavedRoom kChessRoom{QStringLiteral("Zx9CvB4nM1aS2dF3gH5j"), QStringLiteral("Chess night"),
                                   QStringLiteral("owner"), QStringLiteral("ABCD2345"), {}};

// Every request to the chess path gets the same stored body, whatever it asks for, so playing a
// move or answering an invitation never advances the game. Other paths get an empty set of rooms.
class CannedChess final : public core::HttpTransport {
public:
    explicit CannedChess(QByteArray chess) : m_chess(std::move(chess)) {}
    QCoro::Task<core::HttpResponse> send(core::HttpRequest request) override
    {
        core::HttpResponse response;
        response.status = 200;
        response.headers = {{"Content-Type", "application/json"}};
        response.body = request.url.path() == activities::kChessPath ? m_chess : QByteArray(R"({"rooms":{}})");
        co_return response;
    }

private:
    QByteArray m_chess;
};

// The base record that the other states change. The gallery's account plays black, is on turn and
// is the challenged side, so "pending" makes it an invitation to answer and "playing" a game in
// which it may move. The FEN is the position after the moves in the PGN, so the two must be
// changed together.
Json record(const char *status)
{
    Json game = Json::object();
    game["gameId"] = "gallery";
    game["roomId"] = kChessRoom.roomId.toStdString();
    game["revision"] = 7;
    game["status"] = status;
    game["fen"] = "r1bqkbnr/pppp1ppp/2n5/4p3/2B1P3/5Q2/PPPP1PPP/RNB1K1NR b KQkq - 3 3";
    game["pgn"] = "1. e4 e5 2. Bc4 Nc6 3. Qf3";
    game["turn"] = "b";
    game["check"] = false;
    game["white"] = "bo";
    game["black"] = kGallerySelf.toStdString();
    game["challenger"] = "bo";
    game["opponent"] = kGallerySelf.toStdString();
    game["drawOffer"] = nullptr;
    game["result"] = nullptr;
    // Only a part of black's moves: three for the knight on g8 and two for the pawn on d7. A state
    // that selects a square needs moves listed from it.
    game["legalMoves"] = Json::parse(R"([{"from":"g8","to":"f6"},{"from":"g8","to":"h6"},{"from":"g8","to":"e7"},
        {"from":"d7","to":"d6"},{"from":"d7","to":"d5"}])");
    return game;
}

QByteArray answer(const std::optional<Json> &game)
{
    Json body = Json::object();
    // Without a game the body is {"game":null}, so the key is there in both cases. The explicit
    // Json(nullptr) gives both branches of the conditional the same type.
    body["game"] = game ? *game : Json(nullptr);
    return QByteArray::fromStdString(body.dump());
}

QList<domain::VoicePerson> callers(bool alone)
{
    QList<domain::VoicePerson> people{{kGallerySelf, QStringLiteral("Ana"), true, false, true}};
    if (!alone) {
        people << domain::VoicePerson{QStringLiteral("bo"), QStringLiteral("Bo"), false, true, false};
        people << domain::VoicePerson{QStringLiteral("chiara"), QStringLiteral("Chiara"), true, false, false};
    }
    return people;
}

// The states fill this by position, so the order matters: {std::nullopt, true, true} is a call
// with nobody else in it, and {std::nullopt, false} is no call at all.
struct Setup {
    std::optional<Json> game;
    bool inCall = true;
    bool alone = false;
};

QWidget *build(const Setup &setup)
{
    // The script is copied into the factory, which can run after this function has returned. The
    // account is left unset because activitiesWindow puts its own into the setup.
    CallScript script;
    script.people = callers(setup.alone);
    voice::VoiceControllerSetup voiceSetup;
    voiceSetup.connectionFactory = [script]() -> std::unique_ptr<voice::VoiceConnection> {
        return std::make_unique<GalleryConnection>(script);
    };
    const ActivitiesWindow built = activitiesWindow(new CannedChess(answer(setup.game)), std::move(voiceSetup));
    // The join is started before the page is pushed and is not awaited. Without it the page gets
    // the same room id and controller, but the controller has not been asked to join.
    if (setup.inCall)
        core::detach(built.voice->join(kChessRoom));
    built.stack->push(new ChessPage(built.activities, kChessRoom.roomId, built.voice));
    return built.window;
}

// Gives null when the window holds no chess page, which select checks before it taps.
ChessPage *pageIn(QWidget *window)
{
    return window->findChild<ChessPage *>();
}

// The offer comes from "bo", the other player, so the gallery's account is the one to answer. The
// revision goes from 7 to 8, as for a later state of the same game.
Json drawOffered()
{
    Json game = record("playing");
    game["drawOffer"] = "bo";
    game["revision"] = 8;
    return game;
}

// Black's pawn on b2 can go to the empty b1 as one of four pieces. The PGN is cleared because the
// moves from record() do not lead to this position.
Json promotion()
{
    Json game = record("playing");
    game["fen"] = "4k3/8/8/8/8/8/1p4PP/6K1 b - - 0 40";
    game["pgn"] = "";
    game["legalMoves"] = Json::parse(R"([{"from":"b2","to":"b1","promotion":"q"},{"from":"b2","to":"b1","promotion":"r"},
        {"from":"b2","to":"b1","promotion":"b"},{"from":"b2","to":"b1","promotion":"n"}])");
    return game;
}

// Only the status and the result text change; the position, the turn and the listed moves stay as
// in a running game.
Json ended()
{
    Json game = record("resigned");
    game["result"] = "Bo Lindqvist resigned. Ana wins.";
    return game;
}

// Taps the squares in the given order, as a player would: "b2" picks up the pawn and "b1" names
// its target, which leaves the choice of piece open.
void select(QWidget *window, const QStringList &squares)
{
    if (auto *page = pageIn(window))
        for (const auto &square : squares)
            page->tapSquare(square);
}

const QSize kSize{720, 1280};
// The window's first size on a desktop: the board must fit its height.
const QSize kDesktop{1280, 720};

// Where an entry has a fourth item, it acts on the window that the third one built. The desktop
// entry has none, so it shows the same game with no square tapped.
const GalleryRegistrar kChessPage{{
    {"chess-page/invitation", kSize, [](const GalleryContext &) { return build({record("pending")}); }},
    {"chess-page/black-to-move", kSize, [](const GalleryContext &) { return build({record("playing")}); },
     [](QWidget *window) { select(window, {QStringLiteral("g8")}); }},
    {"chess-page/black-to-move-desktop", kDesktop, [](const GalleryContext &) { return build({record("playing")}); }},
    {"chess-page/draw-offered", kSize, [](const GalleryContext &) { return build({drawOffered()}); }},
    {"chess-page/promotion", kSize, [](const GalleryContext &) { return build({promotion()}); },
     [](QWidget *window) { select(window, {QStringLiteral("b2"), QStringLiteral("b1")}); }},
    {"chess-page/ended", kSize, [](const GalleryContext &) { return build({ended()}); }},
    {"chess-page/challenge", kSize, [](const GalleryContext &) { return build({std::nullopt}); }},
    {"chess-page/alone", kSize, [](const GalleryContext &) { return build({std::nullopt, true, true}); }},
    {"chess-page/away", kSize, [](const GalleryContext &) { return build({std::nullopt, false}); }},
}};

} // namespace

} // namespace tolvane::gallery
