/*
 * Shows the chess screen of one voice room, replacing its whole content whenever the activities
 * client or the voice controller reports a change. rebuild() reads the state once and hands it to
 * the builders for a pending invitation, a game or the list of people to challenge. Buttons and
 * board taps go back to the client through send(), which drops them while it is busy or out of a
 * call. Selection, flip, open move list, board side and last turn line are kept on the page,
 * because the widgets showing them do not outlive a rebuild. The board's final size comes later,
 * from a queued fitBoard().
 */
#include "ui/chess/chess_page.h"

#include "ui/kit/page_top_bar.h"

#include "activities/activities_room_activities.h"
#include "core/core_task.h"
#include "ui/chess/chess_board.h"
#include "ui/chess/chess_icons.h"
#include "ui/kit/announce.h"
#include "ui/kit/busy.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/dialog_card.h"
#include "ui/kit/modal_overlay.h"
#include "ui/kit/page_stack.h"
#include "ui/profile/profile_avatar.h"
#include "ui/profile/profile_builder.h"
#include "ui/shell/shell_scopes.h"
#include "ui/theme.h"
#include "ui/voice/voice_icons.h"
#include "voice/voice_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

// Limits the column and, through the content's width, the board. It is also the board's side until
// fitBoard() has measured one.
constexpr int kContentMaxWidth = 640;
// Kept visible under the board: the hint and "Flip board" row.
constexpr int kBoardBelowRoom = 76;
// On a low window the board stops shrinking here and the page scrolls instead.
constexpr int kBoardMinSide = 240;
constexpr int kRowAvatar = 40;
constexpr int kChallengeAvatar = 44;

const QString kRejoinText = QStringLiteral(
    "Rejoin this voice room to play chess. Your game is kept for up to 24 hours after the last action.");
const QString kInviteFriendText = QStringLiteral("Invite a friend into the call to start a match.");

// The cast is unchecked: content must be the widget from rebuild(), which gets a QVBoxLayout
// before any builder runs.
QVBoxLayout *columnOf(QWidget *content)
{
    return static_cast<QVBoxLayout *>(content->layout());
}

// Avatar, name and an optional subtitle from one profile.
QWidget *personRow(const domain::UserProfile &profile, int side, const QString &subtitle)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new ProfileAvatar(profile, side));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(theme::styledLabel(profile.name, QStringLiteral("chess-person-name"), theme::kBodyStrong, theme::kText));
    if (!subtitle.isEmpty())
        texts->addWidget(theme::styledLabel(subtitle, QStringLiteral("chess-person-subtitle"), theme::kSubtitle, theme::kMutedText));
    layout->addLayout(texts, 1);
    return row;
}

} // namespace

ChessPage::ChessPage(activities::RoomActivities *activities, QString roomId, voice::VoiceController *voice,
                     QWidget *parent)
    : Page(parent), m_activities(activities), m_roomId(std::move(roomId)), m_voice(voice)
{
    setObjectName(QStringLiteral("chess-page"));
    setAccessibleName(kChessPageTitle);
    columnWidget()->setMaximumWidth(kContentMaxWidth);
    setTopBar(buildTopBar());
    setBottomBar(buildBottomBar());
    // A hidden parent for replaced content. Moving the old widget here takes it out of the column
    // at once, while its deletion waits for the event loop.
    m_retired = new QWidget(this);
    m_retired->hide();
    if (m_activities)
        connect(m_activities, &core::Notifier::changed, this, &ChessPage::rebuild);
    if (m_voice)
        connect(m_voice, &core::Notifier::changed, this, &ChessPage::rebuild);
    // The board depends on the height of the visible area, which the page learns about from the
    // viewport's resize events.
    scrollArea()->viewport()->installEventFilter(this);
    // Must come after the bars and m_retired exist, since rebuild() uses all of them.
    rebuild();
}

bool ChessPage::eventFilter(QObject *watched, QEvent *event)
{
    // Queued, so the board is resized after the current resize event has been handled and not in
    // the middle of it. The event itself is passed on as usual.
    if (watched == scrollArea()->viewport() && event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(this, &ChessPage::fitBoard, Qt::QueuedConnection);
    return Page::eventFilter(watched, event);
}

void ChessPage::fitBoard()
{
    // A queued call can arrive when the page is hidden or when the newest content has no board.
    if (!m_board || !m_content || !isVisible())
        return;
    // Pending layout work is carried out first; without it the board's position below could still
    // be the one from before the rebuild.
    QWidget *canvas = scrollArea()->widget();
    if (canvas->layout())
        canvas->layout()->activate();
    // Everything above the board stays; the board takes what is left of the visible height, less
    // the hint row under it, and never more than the column's width.
    if (m_content->width() <= 0)
        return;
    // Measured in the scrolled canvas, not in the viewport, so the result does not depend on how
    // far the reader has scrolled.
    const int top = m_board->mapTo(canvas, QPoint(0, 0)).y();
    const int room = scrollArea()->viewport()->height() - top - kBoardBelowRoom;
    // With a viewport 800 high, the board at 260 and a column of 640, room is 800 - 260 - 76 = 464
    // and so is the side. With a viewport of 400 the room is 64 and the side is raised to 240. The
    // outer qMax keeps the upper bound from falling below the lower one in a column narrower than
    // 240.
    const int side = qBound(kBoardMinSide, qMin(room, m_content->width()), qMax(kBoardMinSide, m_content->width()));
    // Remembered for the next rebuild, whose new board starts at this size.
    m_boardSide = side;
    // Skipping an unchanged size avoids needless layout work.
    if (m_board->width() != side || m_board->height() != side)
        m_board->setFixedSize(side, side);
}

void ChessPage::showEvent(QShowEvent *event)
{
    Page::showEvent(event);
    // The lookup and the first refresh belong to the first show only; coming back to the page does
    // not repeat them.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // Without a controller from the constructor, the scope is asked now that the page has its
    // place in the widget tree. The rebuild then fills in the names, the microphone button and the
    // people who can be challenged.
    if (!m_voice) {
        m_voice = VoiceScope::of(this);
        if (m_voice)
            connect(m_voice, &core::Notifier::changed, this, &ChessPage::rebuild);
        rebuild();
    }
    if (m_activities)
        core::detach(m_activities->refreshChess());
}

// True only for a call in this page's own room. A call in another room, or a missing room id,
// compares unequal and the page shows the rejoin text.
bool ChessPage::here() const
{
    return m_activities && m_activities->inCall() && m_activities->callRoomId() == m_roomId;
}

bool ChessPage::busy() const
{
    return m_activities && m_activities->busy();
}

QWidget *ChessPage::buildTopBar()
{
    const PageTopBar top = makePageTopBar(QStringLiteral("chess"), kChessPageTitle);
    connect(top.back, &QToolButton::clicked, this, [this] {
        // Pops only while this page is on top, so a click cannot remove some other page from the
        // stack.
        if (auto *stack = PageStack::of(this); stack && stack->isTop(this))
            stack->pop();
    });
    auto *refresh = makeBarButton(QStringLiteral("chess-refresh"),
                                  makeChessIcon(ChessIcon::Refresh, theme::color(theme::kText)),
                                  QStringLiteral("Refresh game"));
    connect(refresh, &QToolButton::clicked, this, [this] {
        // Checked at the click as well, because the button's enabled state dates from the last
        // rebuild.
        if (m_activities && !m_activities->busy())
            core::detach(m_activities->refreshChess());
    });
    top.row->addWidget(refresh);
    return top.bar;
}

QWidget *ChessPage::buildBottomBar()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("chess-bottom-bar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(24, 8, 24, 12);
    auto *mic = new QPushButton;
    mic->setObjectName(QStringLiteral("chess-microphone"));
    theme::setButtonKind(mic, theme::ButtonKind::Outlined);
    mic->setCursor(Qt::PointingHandCursor);
    connect(mic, &QPushButton::clicked, this, [this] {
        // A second toggle is ignored while the first is still changing the microphone.
        if (m_voice && !m_voice->changingMicrophone())
            core::detach(m_voice->toggleMicrophone());
    });
    row->addStretch();
    row->addWidget(mic);
    row->addStretch();
    return bar;
}

void ChessPage::rebuild()
{
    const bool isHere = here();
    const bool isBusy = busy();
    // Outside this room the game is treated as absent, even if the client holds one, so a game
    // from another room's call is not drawn here.
    const std::optional<activities::ChessGame> game =
        isHere && m_activities ? m_activities->game() : std::optional<activities::ChessGame>();
    // Empty when there is no client or no account; code that compares player ids with it has to
    // allow for that.
    const QString me = m_activities ? m_activities->accountId().value_or(QString()) : QString();

    // The bars are built once and outlive the content, so their widgets are found by name and
    // updated in place.
    if (auto *refresh = topBar()->findChild<QToolButton *>(QStringLiteral("chess-refresh")))
        refresh->setEnabled(m_activities && !isBusy);
    if (auto *mic = bottomBar()->findChild<QPushButton *>(QStringLiteral("chess-microphone"))) {
        const bool muted = m_voice && m_voice->muted();
        mic->setIcon(makeVoiceIcon(muted ? VoiceIcon::MicrophoneOff : VoiceIcon::Microphone, theme::color(theme::kAccent)));
        mic->setText(muted ? QStringLiteral("Mic off · tap to unmute") : QStringLiteral("Mic on · tap to mute"));
        mic->setEnabled(m_voice && !m_voice->changingMicrophone());
    }
    bottomBar()->setVisible(isHere);

    // The content is replaced on every change (polls included): keep the reader's place.
    const int scrolled = scrollArea()->verticalScrollBar()->value();
    // The old content may hold the button whose click led here: it goes once the event is over.
    if (m_content) {
        // Without its name, the outgoing widget is no longer found by a search for "chess-content"
        // while it waits to be deleted.
        m_content->setObjectName(QString());
        m_content->setParent(m_retired);
        m_content->deleteLater();
    }
    // The old board goes with the old content. Until buildGame() sets a new one, null tells
    // fitBoard() that there is nothing to size.
    m_board = nullptr;
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("chess-content"));
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(theme::kColumnSpacing);
    addWidget(m_content);

    column->addWidget(theme::styledLabel(QStringLiteral("A game with your people"), QStringLiteral("chess-heading"),
                             theme::kHeadingTitle, theme::kText));
    column->addWidget(theme::styledLabel(QStringLiteral("Friendly 1v1 · no clock · voice stays on"),
                             QStringLiteral("chess-subheading"), theme::kHeadingSubtitle, theme::kMutedText));
    if (!isHere)
        column->addWidget(theme::styledLabel(kRejoinText, QStringLiteral("chess-rejoin"), theme::kBody, theme::kMutedText));
    if (m_activities && m_activities->chessError())
        column->addWidget(theme::styledLabel(*m_activities->chessError(), QStringLiteral("chess-error"), theme::kBody, theme::kError));

    // Both are false for a finished game: the page then shows its result and final board, with the
    // list of people to challenge below.
    const bool pending = game && game->isPending();
    const bool playing = game && game->isPlaying();
    if (pending)
        buildPending(m_content, *game, me);
    else if (game)
        buildGame(m_content, *game, me);
    if (isHere && !pending && !playing)
        buildChallenges(m_content, me);
    // Forgetting the line when no game is running lets the next game announce its first turn, even
    // if the words are the same.
    if (!game || !playing)
        m_turnLine.clear();
    if (isBusy) {
        auto *progress = new Busy(QStringLiteral("Updating chess"));
        progress->setObjectName(QStringLiteral("chess-busy"));
        column->addWidget(progress, 0, Qt::AlignHCenter);
    }
    m_content->show();  // complete, and at once rather than on the layout's queued show
    // Queued ahead of the scroll call below, so the board has its measured side before the
    // position is restored.
    if (m_board)
        QMetaObject::invokeMethod(this, &ChessPage::fitBoard, Qt::QueuedConnection);
    // The scroll bar's range still belongs to the old content here, and setting the value now
    // could cut it short.
    if (scrolled > 0) {
        QMetaObject::invokeMethod(
            this, [this, scrolled] { scrollArea()->verticalScrollBar()->setValue(scrolled); }, Qt::QueuedConnection);
    }
}

QWidget *ChessPage::actionButton(const QString &label, const QString &id, const QString &action,
                                 nlohmann::ordered_json extra)
{
    auto *button = new QPushButton(label);
    button->setObjectName(id);
    button->setCursor(Qt::PointingHandCursor);
    // Reflects the moment of building. send() checks again at the click, in case the client has
    // become busy since.
    button->setEnabled(!busy());
    // The action and its extra fields are copied into the connection, so the button keeps sending
    // the same request whatever the caller does with its own copies.
    connect(button, &QPushButton::clicked, this, [this, action, extra] { send(action, extra); });
    return button;
}

// The common way out for buttons, moves and resignation. A request that comes while the client is
// busy or out of a call is dropped, not kept for later.
void ChessPage::send(const QString &action, nlohmann::ordered_json extra)
{
    if (!m_activities || m_activities->busy() || !m_activities->inCall())
        return;
    core::detach(m_activities->chessAction(action, std::move(extra)));
}

// Finds the name a person carries in the call. Someone who is not in it, or a page without a
// controller, gives an empty string.
QString ChessPage::callName(const QString &userId) const
{
    if (m_voice) {
        for (const auto &person : m_voice->people())
            if (person.identity == userId)
                return person.name;
    }
    return {};
}

void ChessPage::buildPending(QWidget *content, const activities::ChessGame &game, const QString &me)
{
    auto *column = columnOf(content);
    // Decides both the note beside the challenger and the set of buttons: the invited player can
    // accept or decline, the challenger can cancel, and an onlooker gets no button.
    const bool invited = game.opponent() == me;
    const QString challengerNote = invited ? QStringLiteral("Your invitation") : QStringLiteral("Sent the challenge");
    // The callback owns a copy of the note, so it does not depend on this function's local
    // variables when a profile is drawn.
    auto *challenger = new ProfileBuilder(game.challenger(), callName(game.challenger()),
                                          [challengerNote](const domain::UserProfile &profile) {
                                              return personRow(profile, kRowAvatar, challengerNote);
                                          });
    challenger->setObjectName(QStringLiteral("chess-challenger"));
    column->addWidget(challenger);
    auto *opponent = new ProfileBuilder(game.opponent(), callName(game.opponent()), [](const domain::UserProfile &profile) {
        return personRow(profile, kRowAvatar, QStringLiteral("Invited player"));
    });
    opponent->setObjectName(QStringLiteral("chess-opponent"));
    column->addWidget(opponent);
    column->addWidget(theme::styledLabel(QStringLiteral("Invitations expire after 90 seconds."), QStringLiteral("chess-expiry"),
                             theme::kSubtitle, theme::kMutedText));
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    if (invited) {
        auto *accept = actionButton(QStringLiteral("Accept challenge"), QStringLiteral("chess-accept"),
                                    QStringLiteral("accept"));
        theme::setButtonKind(static_cast<QPushButton *>(accept), theme::ButtonKind::Filled);
        row->addWidget(accept);
        auto *decline = actionButton(QStringLiteral("Decline"), QStringLiteral("chess-decline"), QStringLiteral("decline"));
        theme::setButtonKind(static_cast<QPushButton *>(decline), theme::ButtonKind::Outlined);
        row->addWidget(decline);
    } else if (game.challenger() == me) {
        auto *cancel = actionButton(QStringLiteral("Cancel invitation"), QStringLiteral("chess-cancel"),
                                    QStringLiteral("cancel"));
        theme::setButtonKind(static_cast<QPushButton *>(cancel), theme::ButtonKind::Outlined);
        row->addWidget(cancel);
    }
    row->addStretch();
    column->addLayout(row);
}

void ChessPage::buildGame(QWidget *content, const activities::ChessGame &game, const QString &me)
{
    auto *column = columnOf(content);
    const bool playing = game.isPlaying();
    // The check for an empty account comes first, so a missing account can never match a player
    // field that is empty too.
    const bool isPlayer = !me.isEmpty() && (game.white() == me || game.black() == me);
    auto *white = new ProfileBuilder(game.white(), callName(game.white()), [](const domain::UserProfile &profile) {
        return personRow(profile, kRowAvatar, QStringLiteral("White"));
    });
    white->setObjectName(QStringLiteral("chess-white"));
    auto *black = new ProfileBuilder(game.black(), callName(game.black()), [](const domain::UserProfile &profile) {
        return personRow(profile, kRowAvatar, QStringLiteral("Black"));
    });
    black->setObjectName(QStringLiteral("chess-black"));
    // Side by side: the height goes to the board.
    auto *players = new QHBoxLayout;
    players->setSpacing(12);
    players->addWidget(white, 1);
    players->addWidget(black, 1);
    column->addLayout(players);

    if (playing) {
        const QString turn = game.turn();
        const bool mine = turn == me;
        const bool check = game.check();
        // The line needs the player's name, so its text is made once a profile is at hand. mine
        // and check are copied, as the game reference is only valid during this call.
        auto *line = new ProfileBuilder(turn, callName(turn), [this, mine, check](const domain::UserProfile &profile) {
            const QString text = chessTurnLine(mine, profile.name, check);
            auto *label = theme::styledLabel(text, QStringLiteral("chess-turn"), theme::kCardTitle, theme::kAccent);
            label->setAccessibleName(text);
            // The same line comes back on every rebuild, polls included. Comparing it with the
            // last one announces a turn once, and again only when the wording changes, for
            // instance through a check.
            if (text != m_turnLine) {
                m_turnLine = text;
                announce(this, text);
            }
            return label;
        });
        line->setObjectName(QStringLiteral("chess-turn-line"));
        column->addWidget(line);
    } else {
        // A finished game without a result text still gets a line.
        column->addWidget(theme::styledLabel(game.result().value_or(QStringLiteral("Game ended")), QStringLiteral("chess-result"),
                                 theme::kCardTitle, theme::kAccent));
    }

    m_board = new ChessBoard;
    m_board->setObjectName(QStringLiteral("chess-board"));
    ChessBoard::TapHandler onTap;
    // Away from the room or during a request the handler stays empty, which makes the board
    // read-only.
    if (here() && !busy())
        onTap = [this](const QString &square) { tapSquare(square); };
    const std::optional<activities::ChessGame> held(game);
    // The stored selection passes through shownSelection() and is not handed over as it is, since
    // it may date from an earlier position. tapSquare() uses the same filter, so what is
    // highlighted is also what a tap acts on.
    m_board->setBoard(held, chessBoardFlipped(held, me, m_userFlipped), shownSelection(m_selection, held), onTap);
    // Sized by fitBoard() once laid out; until then as wide as the column allows.
    const int side = m_boardSide > 0 ? m_boardSide : kContentMaxWidth;
    m_board->setFixedSize(side, side);
    column->addWidget(m_board, 0, Qt::AlignHCenter);

    auto *hintRow = new QHBoxLayout;
    hintRow->addWidget(theme::styledLabel(QStringLiteral("Tap a piece, then a highlighted square."), QStringLiteral("chess-hint"),
                              theme::kSubtitle, theme::kMutedText),
                       1);
    auto *flip = new QPushButton(QStringLiteral("Flip board"));
    flip->setObjectName(QStringLiteral("chess-flip"));
    theme::setButtonKind(flip, theme::ButtonKind::Text);
    flip->setCursor(Qt::PointingHandCursor);
    connect(flip, &QPushButton::clicked, this, [this] {
        // Kept on the page, so the player's choice outlasts the board widget, which the rebuild
        // replaces.
        m_userFlipped = !m_userFlipped;
        rebuild();
    });
    hintRow->addWidget(flip);
    column->addLayout(hintRow);

    if (playing && isPlayer) {
        auto *row = new QHBoxLayout;
        row->setSpacing(12);
        const std::optional<QString> offer = game.drawOffer();
        // Three cases: with no offer the player can offer a draw, with their own offer open the
        // button reads "Draw offered" and is disabled, and with the opponent's offer open they get
        // accept and decline in place of these buttons.
        if (!offer || *offer == me) {
            auto *draw = actionButton(offer ? QStringLiteral("Draw offered") : QStringLiteral("Offer draw"),
                                      QStringLiteral("chess-offer-draw"), QStringLiteral("offerDraw"));
            // Replaces the state set by actionButton(), which knows about busy but not about an
            // offer already made.
            draw->setEnabled(!offer && !busy());
            theme::setButtonKind(static_cast<QPushButton *>(draw), theme::ButtonKind::Outlined);
            row->addWidget(draw);
            auto *resign = new QPushButton(QStringLiteral("Resign"));
            resign->setObjectName(QStringLiteral("chess-resign"));
            theme::setButtonKind(resign, theme::ButtonKind::Destructive);
            resign->setCursor(Qt::PointingHandCursor);
            resign->setEnabled(!busy());
            // Goes through a question first, unlike the buttons from actionButton(), which send at
            // once.
            connect(resign, &QPushButton::clicked, this, &ChessPage::askResign);
            row->addWidget(resign);
        } else {
            auto *accept = actionButton(QStringLiteral("Accept draw"), QStringLiteral("chess-accept-draw"),
                                        QStringLiteral("acceptDraw"));
            theme::setButtonKind(static_cast<QPushButton *>(accept), theme::ButtonKind::Filled);
            row->addWidget(accept);
            auto *decline = actionButton(QStringLiteral("Decline draw"), QStringLiteral("chess-decline-draw"),
                                         QStringLiteral("declineDraw"));
            theme::setButtonKind(static_cast<QPushButton *>(decline), theme::ButtonKind::Outlined);
            row->addWidget(decline);
        }
        row->addStretch();
        column->addLayout(row);
    }

    const QString pgn = game.pgn();
    if (!pgn.isEmpty()) {
        auto *toggle = new QToolButton;
        toggle->setObjectName(QStringLiteral("chess-moves-toggle"));
        toggle->setText(QStringLiteral("Moves"));
        toggle->setCheckable(true);
        // Set before the connection below, so restoring the open state does not run the handler.
        toggle->setChecked(m_movesOpen);
        toggle->setArrowType(m_movesOpen ? Qt::DownArrow : Qt::RightArrow);
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toggle->setAutoRaise(true);
        auto *moves = theme::styledLabel(pgn, QStringLiteral("chess-moves"), theme::kBody, theme::kText);
        moves->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        moves->setVisible(m_movesOpen);
        // The label is the connection's context, so the handler ends with it. Storing the state on
        // the page keeps the list open or closed over later rebuilds.
        connect(toggle, &QToolButton::toggled, moves, [this, toggle, moves](bool open) {
            m_movesOpen = open;
            toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            moves->setVisible(open);
        });
        column->addWidget(toggle, 0, Qt::AlignLeft);
        column->addWidget(moves);
    }
}

void ChessPage::buildChallenges(QWidget *content, const QString &me)
{
    auto *column = columnOf(content);
    column->addWidget(theme::styledLabel(QStringLiteral("Challenge someone in voice"), QStringLiteral("chess-challenge-heading"),
                             theme::kCardTitle, theme::kText));
    // Stays empty without a controller, which leads to the same invitation text as being alone in
    // the call.
    QList<domain::VoicePerson> others;
    if (m_voice)
        for (const auto &person : m_voice->people())
            if (!person.isLocal && person.identity != me)
                others << person;
    if (others.isEmpty())
        column->addWidget(theme::styledLabel(kInviteFriendText, QStringLiteral("chess-invite-friend"), theme::kBody, theme::kMutedText));
    for (const auto &person : others) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("chess-challenge-row"));
        // All rows share one object name; this property tells whose row it is.
        row->setProperty("userId", person.identity);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ProfileBuilder(person.identity, person.name, [](const domain::UserProfile &profile) {
                              return personRow(profile, kChallengeAvatar, {});
                          }),
                          1);
        // Becomes an object with the single field "opponent", sent along with the challenge
        // action.
        nlohmann::ordered_json extra = nlohmann::ordered_json::object();
        extra["opponent"] = person.identity.toStdString();
        auto *challenge = actionButton(QStringLiteral("Challenge"), QStringLiteral("chess-challenge"),
                                       QStringLiteral("challenge"), extra);
        theme::setButtonKind(static_cast<QPushButton *>(challenge), theme::ButtonKind::Filled);
        layout->addWidget(challenge);
        column->addWidget(row);
    }
}

void ChessPage::tapSquare(const QString &square)
{
    // Everything is checked again here, because the board was drawn from an earlier state and the
    // call or the game may have changed since.
    if (!m_activities || m_activities->busy() || !m_activities->inCall() || !here())
        return;
    const std::optional<activities::ChessGame> &game = m_activities->game();
    const QString me = m_activities->accountId().value_or(QString());
    if (!game || !game->isPlaying() || me.isEmpty() || game->turn() != me)
        return;
    // Only the selection on the board counts: one made before the game moved on plays nothing.
    ChessTap tap = chessTap(*game, shownSelection(m_selection, game), square);
    // No move results from this tap, so it only changes the selection, and the rebuild draws the
    // new highlights.
    if (tap.candidates.empty()) {
        m_selection = tap.selection;
        rebuild();
        return;
    }
    // Several moves for one tap differ in the piece the pawn becomes, so the player has to choose
    // before anything is sent.
    if (tap.candidates.size() > 1) {
        askPromotion(std::move(tap.candidates));
        return;
    }
    // Cleared before sending, so a rebuild from here on no longer highlights the piece that was
    // moved.
    m_selection = {};
    send(QStringLiteral("move"), tap.candidates.front().fields);
    rebuild();
}

void ChessPage::askPromotion(std::vector<activities::ChessMove> candidates)
{
    auto *card = new DialogCard(QStringLiteral("Promote your pawn"));
    card->setObjectName(QStringLiteral("chess-promotion-dialog"));
    // The buttons are collected first because their handlers need the overlay, which is created
    // only after the card is complete.
    QList<QPair<QPushButton *, QString>> buttons;
    for (const auto &choice : promotionChoices())
        buttons << qMakePair(card->addButton(choice.label, theme::ButtonKind::Text,
                                             QStringLiteral("chess-promote-") + choice.letter),
                             choice.letter);
    ModalOverlay *overlay = openDialog(this, card, true);
    // The letter is copied by an explicit initializer, as a structured binding cannot be captured
    // directly before C++20.
    for (const auto &[button, letter] : buttons)
        connect(button, &QPushButton::clicked, overlay, [overlay, letter = letter] { overlay->finish(letter); });
    // The answer comes after this function has returned, so the callback takes the candidate moves
    // with it.
    overlay->result().then(this, [this, candidates = std::move(candidates)](const QVariant &answer) {
        if (!answer.isValid())
            return;  // dismissed: the selection stays
        const QString letter = answer.toString();
        for (const auto &candidate : candidates) {
            // Sends the fields of the candidate whose letter was chosen; if none matches, nothing
            // is sent and the selection stays.
            if (candidate.promotion == letter) {
                m_selection = {};
                send(QStringLiteral("move"), candidate.fields);
                rebuild();
                return;
            }
        }
    });
}

void ChessPage::askResign()
{
    // While a request is running send() would drop the resignation, so the question is not even
    // asked.
    if (busy())
        return;
    ConfirmOptions options;
    options.title = QStringLiteral("Resign this game?");
    options.text = QStringLiteral("Your opponent will win. Your voice call will continue.");
    options.confirmLabel = QStringLiteral("Resign");
    options.cancelLabel = QStringLiteral("Keep playing");
    options.destructive = true;
    confirm(this, options, this, [this](bool yes) {
        // A yes counts only while the page is still visible. send() then checks the client once
        // more, as the call may have ended while the question was open.
        if (yes && isVisible())
            send(QStringLiteral("resign"));
    });
}

} // namespace tolvane::ui
