// The chess page and launcher of three people in a real call on livekit-server, with the real
// backend deciding every rule: invitations from both sides, the board's orientation, a selection
// that a new revision hides, draw offers, resignation, a promotion reached by playing, and what
// the page shows once the others leave and the user leaves. A scripted backend stands in only to
// hold an answer (the busy guard) and to fail (the error sentence).

#include "chess_seat.h"

#include "ui/chess/chess_board.h"
#include "ui/chess/chess_square.h"
#include "ui/kit/announce.h"
#include "ui/kit/busy.h"
#include "ui/kit/modal_overlay.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace tolvane;
using test::ChessSeat;
using test::child;
using test::Json;
using test::visibleTexts;
using test::wait;

namespace {

constexpr int kWaitMs = 30'000;
constexpr int kNoticeMs = 10'000;

QString describe(const ChessSeat& seat)
{
    const auto& game = seat.activities->game();
    return QStringLiteral("%1: game %2 rev %3 status %4 turn %5, error \"%6\", busy %7, actions %8")
        .arg(seat.party->person.account.uid)
        .arg(game ? game->id() : QStringLiteral("none"))
        .arg(game ? game->revision() : -1)
        .arg(game ? game->status() : QString())
        .arg(game ? game->turn() : QString())
        .arg(seat.activities->chessError().value_or(QString()))
        .arg(seat.activities->busy())
        .arg(seat.actions().join(','));
}

// A game record on the scripted backend with `white` to move.
QByteArray scriptedGame(const QString& roomId, const QString& white, int revision)
{
    return QStringLiteral(R"({"game":{"gameId":"scripted","roomId":"%1","revision":%2,"status":"playing",)"
                          R"("fen":"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1","pgn":"","turn":"w",)"
                          R"("check":false,"white":"%3","black":"b1","challenger":"%3","opponent":"b1",)"
                          R"("drawOffer":null,"result":null,"legalMoves":[{"from":"e2","to":"e4"}]}})")
        .arg(roomId)
        .arg(revision)
        .arg(white)
        .toUtf8();
}

ui::ModalOverlay* openDialog(QWidget* window)
{
    return ui::ModalOverlay::topmost(window);
}

}  // namespace

class TestChessPage : public QObject {
    Q_OBJECT

    std::optional<test::StackEnv> m_env;
    std::optional<test::StackPeople> m_people;
    QTemporaryDir m_dir;
    std::unique_ptr<test::ActivityParty> m_alice, m_bob, m_carol;
    ChessSeat m_a, m_b, m_c;
    domain::SavedRoom m_room;
    QUrl m_endpoint;
    // Alice's client over a scripted backend on a clock that never moves (created before the call,
    // as start-up creates it).
    test::ScriptedTransport m_script;
    core::ManualClock m_still;
    std::unique_ptr<activities::RoomActivities> m_scripted;

    QList<ChessSeat*> seats() { return {&m_a, &m_b, &m_c}; }

    ChessSeat& seatOf(const QString& userId)
    {
        for (auto* seat : seats())
            if (seat->id() == userId)
                return *seat;
        qFatal("no seat for %s", qPrintable(userId));
    }

    // Opens the page through the launcher (once) and waits for its first refresh to settle.
    ui::ChessPage* openPage(ChessSeat& seat)
    {
        if (!seat.page()) {
            seat.launcher->button()->click();
            if (!seat.page())
                return nullptr;
        }
        (void)QTest::qWaitFor([&] { return !seat.activities->busy() && !seat.activities->chessLoading(); }, kWaitMs);
        return seat.page();
    }

    // Clicks the page's button `name` once it is there and enabled.
    bool press(ChessSeat& seat, const QString& name)
    {
        if (name.isEmpty()) {
            auto* refresh = child<QToolButton>(seat.page()->topBar(), QStringLiteral("chess-refresh"));
            (void)QTest::qWaitFor([&] { return refresh->isEnabled(); }, kWaitMs);
            refresh->click();
            return true;
        }
        QPushButton* button = nullptr;
        (void)QTest::qWaitFor([&] {
            button = child(seat.page(), name);
            return button && button->isEnabled();
        }, kWaitMs);
        if (!button || !button->isEnabled())
            return false;
        button->click();
        return true;
    }

    bool settled(const ChessSeat& seat, qint64 revision) const
    {
        const auto& game = seat.activities->game();
        return game && game->revision() == revision && !seat.activities->busy();
    }

    // Every seat holds the mover's game revision.
    void syncAll(ChessSeat& mover)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(!mover.activities->busy() && mover.activities->game(), qPrintable(describe(mover)),
                                  kWaitMs);
        QVERIFY2(!mover.activities->chessError(), qPrintable(describe(mover)));
        const qint64 revision = mover.activities->game()->revision();
        for (auto* seat : seats()) {
            // The notice normally brings the change; a client that missed it is refreshed from
            // its page, as its user would.
            if (!QTest::qWaitFor([&] { return settled(*seat, revision); }, kNoticeMs)) {
                qWarning("%s", qPrintable("refreshing by hand: " + describe(*seat)));
                QVERIFY(press(*seat, QString()));
            }
            QTRY_VERIFY2_WITH_TIMEOUT(settled(*seat, revision), qPrintable(describe(*seat)), kWaitMs);
        }
    }

    void tap(ChessSeat& seat, const QString& square)
    {
        auto* board = seat.page()->board();
        QVERIFY(board);
        board->square(square)->click();
    }

    // The player to move plays `from`-`to` by tapping both squares on their page.
    void play(const QString& from, const QString& to)
    {
        auto& mover = seatOf(m_a.activities->game()->turn());
        const int before = mover.actions().count(QStringLiteral("move"));
        tap(mover, from);
        QCOMPARE(mover.page()->board()->selected(), std::optional<QString>(from));
        tap(mover, to);
        QVERIFY(!openDialog(mover.window.get()));  // one legal entry: no question
        QCOMPARE(mover.actions().count(QStringLiteral("move")), before + 1);
        syncAll(mover);
    }

    [[nodiscard]] bool playing() const
    {
        return m_a.activities->game() && m_a.activities->game()->isPlaying();
    }

    ChessSeat& whiteSeat() { return seatOf(m_a.activities->game()->white()); }
    ChessSeat& blackSeat() { return seatOf(m_a.activities->game()->black()); }

private slots:
    void initTestCase()
    {
        m_env = test::useStack();
        if (const char* missing = test::missingStackOrPulse(m_env))
            QSKIP(missing);
        QVERIFY(m_dir.isValid());
        m_people.emplace(*m_env);
        m_endpoint = m_env->settings.voiceTokenUrl();
        const QDir folder(m_dir.path());
        m_alice = test::makeActivityParty(*m_people, *m_env, folder, QStringLiteral("Alice"));
        m_bob = test::makeActivityParty(*m_people, *m_env, folder, QStringLiteral("Bob"));
        m_carol = test::makeActivityParty(*m_people, *m_env, folder, QStringLiteral("Carol"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_alice->engine->outputDevices().isEmpty(), kWaitMs);
        test::buildSeat(m_a, *m_alice, m_endpoint);
        test::buildSeat(m_b, *m_bob, m_endpoint);
        test::buildSeat(m_c, *m_carol, m_endpoint);
        m_scripted = std::make_unique<activities::RoomActivities>(*m_alice->person.auth, m_endpoint,
                                                                  m_alice->person.auth->idTokenSource(),
                                                                  *m_alice->voice, m_script, m_still);
        // It follows the others' notices too: answer those at once rather than hold them.
        const QByteArray scripted = scriptedGame(m_room.roomId, m_alice->id(), 5);
        m_script.setAnswer([scripted](const core::HttpRequest&) {
            return std::optional(test::ScriptedTransport::json(200, scripted));
        });

        // Outside a call the launcher is there but cannot open anything.
        QVERIFY(m_a.launcher->button()->isVisible());
        QVERIFY(!m_a.launcher->button()->isEnabled());
        QCOMPARE(m_a.launcher->button()->text(), ui::kPlayChessLabel);

        m_room = wait(m_alice->person.rooms->createRoom(QStringLiteral("Chess night")));
        for (auto* party : {m_alice.get(), m_bob.get(), m_carol.get()}) {
            const auto room = party == m_alice.get() ? m_room : wait(party->person.rooms->joinRoom(m_room.inviteCode));
            wait(party->voice->join(room));
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_alice->voice->people().size() == 3 && m_bob->voice->people().size() == 3
                                     && m_carol->voice->people().size() == 3,
                                 kWaitMs);
        for (auto* seat : seats()) {
            QTRY_VERIFY_WITH_TIMEOUT(seat->activities->inCall(), kWaitMs);
            QVERIFY(seat->launcher->button()->isEnabled());
        }
    }

    void cleanupTestCase()
    {
        for (auto* seat : seats()) {
            seat->window.reset();
            seat->activities.reset();
        }
        m_scripted.reset();
        for (auto* party : {m_alice.get(), m_bob.get(), m_carol.get()}) {
            if (party && party->voice->connection()) {
                QPointer<voice::VoiceConnection> connection(party->voice->connection());
                wait(party->voice->leave());
                QTRY_VERIFY_WITH_TIMEOUT(!connection, kWaitMs);
            }
        }
    }

    // The challenge rows, a declined and an accepted invitation, and what each launcher reads.
    void invitations()
    {
        auto* page = openPage(m_a);
        QVERIFY(page);
        QCOMPARE(page->roomId(), m_room.roomId);
        QVERIFY(visibleTexts(page).contains("Challenge someone in voice"));
        QStringList rows, expected;
        for (auto* row : page->content()->findChildren<QWidget*>(QStringLiteral("chess-challenge-row")))
            rows << row->property("userId").toString();
        for (const auto& person : m_alice->voice->people())
            if (!person.isLocal)
                expected << person.identity;
        QCOMPARE(rows, expected);  // everyone else, in the call's order
        QVERIFY(!visibleTexts(page).contains("Invite a friend into the call to start a match."));

        for (const QString& answer : {QStringLiteral("decline"), QStringLiteral("accept")}) {
            auto* bobRow = [&]() -> QWidget* {
                for (auto* row : m_a.page()->content()->findChildren<QWidget*>(QStringLiteral("chess-challenge-row")))
                    if (row->property("userId").toString() == m_b.id())
                        return row;
                return nullptr;
            }();
            QVERIFY(bobRow);
            child(bobRow, QStringLiteral("chess-challenge"))->click();
            const Json challenge = m_a.chessBodies().last();
            QCOMPARE(challenge["action"].get<std::string>(), std::string("challenge"));
            QCOMPARE(QString::fromStdString(challenge["opponent"].get<std::string>()), m_b.id());
            QTRY_VERIFY2_WITH_TIMEOUT(m_a.activities->game() && m_a.activities->game()->isPending()
                                          && !m_a.activities->busy(),
                                      qPrintable(describe(m_a)), kWaitMs);

            // The challenger may cancel; only the invited player's launcher calls for an answer.
            QVERIFY(child(m_a.page(), "chess-cancel") && !child(m_a.page(), "chess-accept"));
            QVERIFY(visibleTexts(m_a.page()).contains("Sent the challenge"));
            QTRY_COMPARE_WITH_TIMEOUT(m_b.launcher->button()->text(), ui::kChessInvitationLabel, kWaitMs);
            QCOMPARE(m_a.launcher->button()->text(), ui::kPlayChessLabel);
            QTRY_VERIFY_WITH_TIMEOUT(m_c.activities->game() && m_c.activities->game()->isPending(), kWaitMs);
            QCOMPARE(m_c.launcher->button()->text(), ui::kPlayChessLabel);

            auto* bobPage = openPage(m_b);
            QVERIFY(bobPage);
            const QStringList bobTexts = visibleTexts(bobPage);
            for (const char* text : {"Your invitation", "Invited player", "Invitations expire after 90 seconds."})
                QVERIFY2(bobTexts.contains(text), text);
            QVERIFY(!child(bobPage, "chess-cancel"));
            auto* carolPage = openPage(m_c);
            QVERIFY(carolPage && !child(carolPage, "chess-accept") && !child(carolPage, "chess-cancel"));
            QVERIFY(!child(carolPage, "chess-challenge"));  // no challenges over a pending one

            QVERIFY(press(m_b, answer == "accept" ? "chess-accept" : "chess-decline"));
            QCOMPARE(m_b.actions().last(), answer);
            syncAll(m_b);
        }
        for (auto* seat : seats()) {
            QVERIFY2(seat->activities->game()->isPlaying(), qPrintable(describe(*seat)));
            QCOMPARE(seat->launcher->button()->text(), ui::kOpenChessMatchLabel);
            QVERIFY(seat->page()->board());
        }
    }

    // Black sees black at the bottom without flipping; "Flip board" turns the board for anyone.
    void orientation()
    {
        if (!playing())
            QSKIP("needs the running game of the earlier steps");
        struct Row {
            ChessSeat* seat;
            bool before;
        };
        for (const Row& row : {Row{&whiteSeat(), false}, Row{&blackSeat(), true}, Row{&m_c, false}}) {
            auto* page = row.seat->page();
            QCOMPARE(page->board()->flipped(), row.before);
            child(page, "chess-flip")->click();
            QCOMPARE(page->board()->flipped(), !row.before);
            child(page, "chess-flip")->click();
            QCOMPARE(page->board()->flipped(), row.before);
        }
    }

    // Only the player to move selects; a new revision hides the selection and a tap on one of its
    // targets then plays nothing; draw offers swap the controls; spectators get none.
    void selectionAndDraws()
    {
        if (!playing())
            QSKIP("needs the running game of the earlier steps");
        ChessSeat& mover = seatOf(m_a.activities->game()->turn());
        ChessSeat& waiting = &mover == &whiteSeat() ? blackSeat() : whiteSeat();
        QVERIFY(visibleTexts(mover.page()).contains("Your turn"));
        QCOMPARE(visibleTexts(m_c.page()).filter("’s turn").size(), 1);

        // Spectator and waiting player: taps do nothing, nothing is sent; no controls for Carol.
        for (ChessSeat* idle : {&waiting, &m_c}) {
            const int sent = idle->chessBodies().size();
            tap(*idle, QStringLiteral("e2"));
            tap(*idle, QStringLiteral("e7"));
            QVERIFY(!idle->page()->board()->selected());
            QCOMPARE(idle->chessBodies().size(), sent);
        }
        QVERIFY(!child(m_c.page(), "chess-offer-draw") && !child(m_c.page(), "chess-resign"));

        const auto move = mover.activities->game()->moves().front();
        tap(mover, QStringLiteral("e5"));  // no piece of the mover's there
        QVERIFY(!mover.page()->board()->selected());
        tap(mover, move.from);
        QCOMPARE(mover.page()->board()->selected(), std::optional<QString>(move.from));

        // The waiting player offers a draw: their button reads "Draw offered" and is disabled.
        QVERIFY(press(waiting, "chess-offer-draw"));
        syncAll(waiting);
        auto* offered = child(waiting.page(), "chess-offer-draw");
        QVERIFY(offered && offered->text() == "Draw offered" && !offered->isEnabled());
        QVERIFY(child(waiting.page(), "chess-resign"));
        QVERIFY(!mover.page()->board()->selected());  // the revision moved on
        QVERIFY(child(mover.page(), "chess-accept-draw") && child(mover.page(), "chess-decline-draw"));
        QVERIFY(!child(mover.page(), "chess-offer-draw") && !child(mover.page(), "chess-resign"));
        const int moves = mover.actions().count("move");
        tap(mover, move.to);
        QCOMPARE(mover.actions().count("move"), moves);

        QVERIFY(press(mover, "chess-decline-draw"));
        syncAll(mover);
        auto* offer = child(waiting.page(), "chess-offer-draw");
        QVERIFY(offer && offer->text() == "Offer draw" && offer->isEnabled());

        // Select and play: the move goes with every field of its entry and the game's revision.
        const qint64 revision = mover.activities->game()->revision();
        tap(mover, move.from);
        tap(mover, move.to);
        const Json body = mover.chessBodies().last();
        QCOMPARE(body["action"].get<std::string>(), std::string("move"));
        QCOMPARE(body["revision"].get<qint64>(), revision);
        QCOMPARE(QString::fromStdString(body["from"].get<std::string>()), move.from);
        QCOMPARE(QString::fromStdString(body["to"].get<std::string>()), move.to);
        QVERIFY(!mover.page()->selection().square);
        syncAll(mover);
        QVERIFY(visibleTexts(mover.page()).filter("Your turn").isEmpty());
        QVERIFY(visibleTexts(waiting.page()).contains("Your turn"));
    }

    // Resigning asks first; keeping on or dismissing sends nothing; the ended game shows its
    // result, its moves and the challenge rows again.
    void resignation()
    {
        if (!playing())
            QSKIP("needs the running game of the earlier steps");
        ChessSeat& player = whiteSeat();
        auto* window = player.window.get();
        for (const QString& way : {QStringLiteral("keep"), QStringLiteral("dismiss"), QStringLiteral("resign")}) {
            QVERIFY(press(player, "chess-resign"));
            QTRY_VERIFY_WITH_TIMEOUT(openDialog(window), kWaitMs);
            auto* overlay = openDialog(window);
            QVERIFY(visibleTexts(overlay).contains("Resign this game?"));
            QVERIFY(visibleTexts(overlay).contains("Your opponent will win. Your voice call will continue."));
            if (way == "keep")
                child(overlay, "confirm-cancel")->click();
            else if (way == "dismiss")
                overlay->dismiss();
            else
                child(overlay, "confirm-accept")->click();
            QTRY_VERIFY_WITH_TIMEOUT(!openDialog(window), kWaitMs);
            if (way != "resign") {
                QCoreApplication::processEvents();
                QVERIFY(player.actions().last() != "resign");
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(player.actions().last(), QStringLiteral("resign"), kWaitMs);
        syncAll(player);
        for (auto* seat : seats()) {
            const auto result = seat->activities->game()->result();
            QVERIFY2(result && visibleTexts(seat->page()).contains(*result), qPrintable(describe(*seat)));
            QCOMPARE(seat->launcher->button()->text(), ui::kPlayChessLabel);
            QVERIFY(visibleTexts(seat->page()).contains("Challenge someone in voice"));
            QVERIFY(!child(seat->page(), "chess-resign"));
        }
        // The moves stay folded until asked for.
        auto* moves = child<QLabel>(m_c.page(), "chess-moves");
        QVERIFY(moves && !moves->isVisibleTo(m_c.window.get()));
        QCOMPARE(moves->text(), m_c.activities->game()->pgn());
        child<QToolButton>(m_c.page(), "chess-moves-toggle")->click();
        QVERIFY(moves->isVisibleTo(m_c.window.get()));
    }

    // A pawn reaches the last rank by play: four legal entries ask for the piece; closing the
    // question sends nothing and keeps the selection; the choice goes with the move.
    void promotion()
    {
        QVERIFY(press(m_a, "chess-challenge"));  // Alice's first row
        syncAll(m_a);
        const QString invited = m_a.activities->game()->opponent();
        QVERIFY(press(seatOf(invited), "chess-accept"));
        syncAll(seatOf(invited));
        QVERIFY(m_a.activities->game()->isPlaying());

        const QList<QPair<QString, QString>> line{{"a2", "a4"}, {"b7", "b5"}, {"a4", "b5"}, {"a7", "a6"},
                                                  {"b5", "a6"}, {"c8", "b7"}, {"a6", "b7"}, {"b8", "c6"}};
        for (const auto& [from, to] : line) {
            play(from, to);
            if (QTest::currentTestFailed())
                return;
        }
        ChessSeat& white = whiteSeat();
        QCOMPARE(m_a.activities->game()->turn(), white.id());
        auto* window = white.window.get();
        const int moves = white.actions().count("move");
        tap(white, "b7");
        tap(white, "a8");
        QTRY_VERIFY_WITH_TIMEOUT(openDialog(window), kWaitMs);
        QVERIFY(visibleTexts(openDialog(window)).contains("Promote your pawn"));
        openDialog(window)->dismiss();
        QTRY_VERIFY_WITH_TIMEOUT(!openDialog(window), kWaitMs);
        QCoreApplication::processEvents();
        QCOMPARE(white.actions().count("move"), moves);
        QCOMPARE(white.page()->board()->selected(), std::optional<QString>("b7"));

        tap(white, "a8");
        QTRY_VERIFY_WITH_TIMEOUT(openDialog(window), kWaitMs);
        QStringList offered;
        for (auto* button : openDialog(window)->findChildren<QPushButton*>())
            offered << button->text();
        QCOMPARE(offered, (QStringList{"Queen", "Rook", "Bishop", "Knight"}));
        child(openDialog(window), "chess-promote-n")->click();
        QTRY_COMPARE_WITH_TIMEOUT(white.actions().count("move"), moves + 1, kWaitMs);
        const Json body = white.chessBodies().last();
        QCOMPARE(body["promotion"].get<std::string>(), std::string("n"));
        syncAll(white);
        QCOMPARE(activities::chessPieces(m_a.activities->game()->fen()).value("a8"), QChar('N'));

        // End it so that the next test starts over an ended game.
        QVERIFY(press(white, "chess-resign"));
        QTRY_VERIFY_WITH_TIMEOUT(openDialog(window), kWaitMs);
        child(openDialog(window), "confirm-accept")->click();
        QTRY_COMPARE_WITH_TIMEOUT(white.actions().last(), QStringLiteral("resign"), kWaitMs);
        syncAll(white);
    }

    // While an answer is held every action waits: buttons, the board and the refresh are off and
    // the progress indicator shows; a failure's sentence is shown unchanged.
    void busyGuardAndError()
    {
        auto& script = m_script;
        auto& scripted = *m_scripted;
        QVERIFY(scripted.inCall());
        script.sent.clear();
        const QByteArray record = scriptedGame(m_room.roomId, m_alice->id(), 5);
        script.setAnswer([record](const core::HttpRequest&) {
            return std::optional(test::ScriptedTransport::json(200, record));
        });
        ui::PageStack stack;
        stack.resize(720, 1400);
        stack.show();
        auto* page = new ui::ChessPage(&scripted, m_room.roomId, m_alice->voice.get());
        stack.push(page);
        QTRY_VERIFY_WITH_TIMEOUT(scripted.game() && !scripted.busy() && !scripted.chessLoading(), kWaitMs);
        QCOMPARE(script.sent.size(), 1);  // the refresh when first shown
        QVERIFY(!page->content()->findChild<ui::Busy*>());

        script.setAnswer({});
        child(page, "chess-offer-draw")->click();
        QTRY_COMPARE_WITH_TIMEOUT(script.heldCount(), 1, kWaitMs);
        QVERIFY(scripted.busy());
        QVERIFY(page->content()->findChild<ui::Busy*>(QStringLiteral("chess-busy")));
        for (const char* name : {"chess-offer-draw", "chess-resign"})
            QVERIFY2(!child(page, name)->isEnabled(), name);
        QVERIFY(!child<QToolButton>(page->topBar(), "chess-refresh")->isEnabled());
        page->board()->square(QStringLiteral("e2"))->click();
        page->tapSquare(QStringLiteral("e2"));
        QVERIFY(!page->selection().square);
        QCOMPARE(script.sent.size(), 2);

        script.release(test::ScriptedTransport::json(409, R"({"error":"It is not your turn."})"));
        QTRY_VERIFY_WITH_TIMEOUT(!scripted.busy(), kWaitMs);
        auto* error = child<QLabel>(page, "chess-error");
        QVERIFY(error);
        QCOMPARE(error->text(), QStringLiteral("It is not your turn."));
        QVERIFY(!page->content()->findChild<ui::Busy*>());
        QVERIFY(child(page, "chess-offer-draw")->isEnabled());
    }

    // Alone in the call there is nobody to challenge; out of the call only the rejoin line shows.
    void aloneThenOut()
    {
        for (auto* party : {m_bob.get(), m_carol.get()}) {
            QPointer<voice::VoiceConnection> connection(party->voice->connection());
            wait(party->voice->leave());
            QTRY_VERIFY_WITH_TIMEOUT(!connection, kWaitMs);
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_alice->voice->people().size(), 1, kWaitMs);
        auto* page = m_a.page();
        QTRY_VERIFY_WITH_TIMEOUT(visibleTexts(page).contains("Invite a friend into the call to start a match."), kWaitMs);
        QVERIFY(!child(page, "chess-challenge"));
        QVERIFY(page->bottomBar()->isVisible());
        auto* mic = child(page->bottomBar(), "chess-microphone");
        const bool muted = m_alice->voice->muted();
        QCOMPARE(mic->text(), muted ? QStringLiteral("Mic off · tap to unmute") : QStringLiteral("Mic on · tap to mute"));
        mic->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_alice->voice->muted() != muted && !m_alice->voice->changingMicrophone(), kWaitMs);
        QCOMPARE(mic->text(), muted ? QStringLiteral("Mic on · tap to mute") : QStringLiteral("Mic off · tap to unmute"));

        QPointer<voice::VoiceConnection> connection(m_alice->voice->connection());
        wait(m_alice->voice->leave());
        QTRY_VERIFY_WITH_TIMEOUT(!connection, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!page->bottomBar()->isVisible(), kWaitMs);
        QVERIFY(visibleTexts(page).contains(
            "Rejoin this voice room to play chess. Your game is kept for up to 24 hours after the last action."));
        QVERIFY(!page->board());
        QVERIFY(!child(page, "chess-challenge"));
        QVERIFY(!m_a.launcher->button()->isEnabled());
    }
};

QTEST_MAIN(TestChessPage)
#include "test_chess_page.moc"
