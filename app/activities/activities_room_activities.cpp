/*
 * Keeps presence per watched room and the chess game of the current call fresh, and passes friends
 * and moderation requests through. A 15 s poll and a short debounce both end in refresh, which
 * starts the presence and chess coroutines; their requests go through post. A change of account or
 * call room clears the state tied to it and raises m_generation, which the coroutines compare
 * after an await to drop late answers. Flags refuse overlap, and a QPointer to this is tested
 * before members are touched after an await.
 */
#include "activities/activities_room_activities.h"

#include "core/core_task.h"
#include "data/data_backend_call.h"
#include "domain/domain_failure.h"
#include "voice/voice_controller.h"

#include <QGuiApplication>
#include <QPointer>

namespace tolvane::activities {

namespace {

using Json = nlohmann::ordered_json;

const QString kChallenge = QStringLiteral("challenge");

core::FormatError notAnObject(const QString& path, int status)
{
    return core::FormatError(QStringLiteral("%1: the answer is not a JSON object (status %2)").arg(path).arg(status));
}

QUrl resolvedUrl(const QUrl& endpoint, const QString& path)
{
    QUrl url = endpoint;
    // Replaces the endpoint's own path, it does not append to it.
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

// The caller must keep from + count within the list, since the index is not clamped here.
Json sliceBody(const QStringList& ids, qsizetype from, qsizetype count)
{
    Json list = Json::array();
    for (qsizetype i = from; i < from + count; ++i)
        list.push_back(ids[i].toStdString());
    Json body = Json::object();
    body["roomIds"] = std::move(list);
    return body;
}

// The "ids" list of `roomId` in a presence answer; none when it is missing or not a list.
// Throws core::FormatError for a list holding anything but texts (the slice then fails whole).
PresenceEntry presenceIn(const Json& rooms, const QString& roomId)
{
    if (!rooms.is_object())
        return std::nullopt;
    const auto room = rooms.find(roomId.toStdString());
    if (room == rooms.end() || !room->is_object())
        return std::nullopt;
    const auto ids = room->find("ids");
    if (ids == room->end() || !ids->is_array())
        return std::nullopt;
    QStringList people;
    for (const auto& id : *ids) {
        if (!id.is_string())
            throw core::FormatError(QStringLiteral("presence: a user id is not a text"));
        people.append(QString::fromStdString(id.get<std::string>()));
    }
    return people;
}

// The game of a chess answer: none for null; a malformed record is a format error.
std::optional<ChessGame> gameIn(const Json& answer)
{
    // A missing "game" is an error while null means no game, so an unexpected answer is not taken
    // for an empty board.
    const auto game = answer.find("game");
    if (game == answer.end())
        throw core::FormatError(QStringLiteral("chess: the answer has no \"game\""));
    if (game->is_null())
        return std::nullopt;
    return ChessGame::read(*game);
}

// Takes a QPointer because it runs detached and the controller may go first. A failure must not
// surface, as the chess action itself has already succeeded.
QCoro::Task<> notifyQuietly(QPointer<voice::VoiceController> voice)
{
    if (!voice)
        co_return;
    try {
        co_await voice->notifyActivity();
    } catch (...) {
        // The others refresh on their next poll anyway.
    }
}

}  // namespace

RoomActivities::RoomActivities(domain::AuthGateway& auth, QUrl endpoint, domain::IdTokenSource idToken,
                               voice::VoiceController& voice, core::HttpTransport& http, core::Clock& clock,
                               QObject* parent)
    : core::Notifier(parent),
      m_auth(auth),
      m_endpoint(std::move(endpoint)),
      m_idToken(std::move(idToken)),
      m_voice(voice),
      m_http(http),
      m_clock(clock)
{
    // Read before listening, so onAccount finds no difference and resets nothing if the stream
    // starts with the same user.
    if (const auto account = m_auth.currentAccount())
        m_accountId = account->uid;
    // qGuiApp is null without a GUI application; m_foreground then keeps its initial true.
    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                &RoomActivities::didChangeAppLifecycleState);
    m_account = m_auth.watchAccount().listen([this](const domain::MaybeAccount& account) { onAccount(account); });
    connect(&m_voice, &core::Notifier::changed, this, &RoomActivities::onVoiceChanged);
    // Only arms the timer: the first poll comes 15 s later, and earlier refreshes come from
    // schedule.
    armPoll();
}

RoomActivities::~RoomActivities() = default;

// --- requests

QCoro::Task<Json> RoomActivities::post(QString path, Json body)
{
    // Remembered here and compared again in stillCurrent, so an answer fetched for one user is not
    // handed on after a sign-out or a switch to another.
    const std::optional<QString> startedFor = m_accountId;
    if (!startedFor)
        throw domain::AppFailure(kSignInToContinue);
    QPointer<RoomActivities> self(this);

    data::BackendCall call;
    call.url = resolvedUrl(m_endpoint, path);
    call.payload = std::move(body);
    call.timeout = kActivityTimeout;
    call.idToken = m_idToken;
    call.freshIdToken = m_freshIdToken;
    call.noTokenSentence = kSignInToContinue;
    // Checked after the token, after each answer and after a renewal.
    call.stillCurrent = [self, startedFor] {
        // self is tested first, because m_accountId must not be read once this object is gone.
        if (!self || self->m_accountId != startedFor)
            throw domain::AppFailure(kAccountChanged);
    };
    core::HttpTransport& http = m_http;
    // After this await, post uses only values in its own frame, since this may have been destroyed
    // meanwhile.
    const data::BackendReply reply = co_await data::callBackend(http, std::move(call));

    // The shape is tested before the status. A 502 without a JSON object gives the format error
    // naming 502; a 502 with an object gives its error sentence or kPleaseTryAgain.
    const Json* object = reply.object();
    if (!object)
        throw notAnObject(path, reply.status);
    if (reply.status != 200)
        throw domain::AppFailure(reply.errorSentence().value_or(kPleaseTryAgain));
    co_return Json(*object);
}

// --- scheduling

void RoomActivities::armPoll()
{
    // armPoll also runs inside the timer's own callback. Moving the handle aside keeps it from
    // being destroyed while that callback runs; the one that fired before it is released here.
    m_pollFired = std::move(m_poll);
    m_poll = m_clock.schedule(kPollInterval, [this] {
        // Re-armed first, so polling goes on whatever refresh does.
        armPoll();
        refresh();
    });
}

void RoomActivities::schedule()
{
    // A pending timer is kept, not restarted: calls at 0, 60 and 140 ms give one refresh at 150
    // ms, and steady calls cannot put it off.
    if (m_debounce)
        return;
    m_debounce = m_clock.schedule(kCoalesceDelay, [this] {
        // Empties m_debounce, or later calls to schedule would see a pending timer and do nothing.
        m_debounceFired = std::move(m_debounce);
        refresh();
    });
}

void RoomActivities::refresh()
{
    // The poll keeps ticking while hidden or signed out; this test makes those ticks send nothing.
    if (!m_foreground || !m_accountId)
        return;
    core::detach(refreshPresence());
    core::detach(refreshChess());
}

void RoomActivities::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    const bool wasForeground = m_foreground;
    // Behind another window (the game being played) is still in front for the call's screens:
    // only a hidden or suspended application stops refreshing.
    m_foreground = state == Qt::ApplicationActive || state == Qt::ApplicationInactive;
    // Only coming back from hidden or suspended refreshes; moving between active and inactive does
    // not.
    if (m_foreground && !wasForeground)
        schedule();
}

// --- listeners

void RoomActivities::onAccount(const domain::MaybeAccount& account)
{
    const std::optional<QString> user = account ? std::optional<QString>(account->uid) : std::nullopt;
    if (user == m_accountId)
        return;
    m_accountId = user;
    // Raised along with the clearing, so a refresh in flight for the former user cannot fill the
    // state again.
    ++m_generation;
    m_presence.clear();
    m_presenceOrder.clear();
    m_game.reset();
    m_chessError.reset();
    notify();
    schedule();
}

// Runs on the controller's changed signal, so each part acts only when its remembered value
// differs. On joining, the room is set as soon as the phase leaves idle, but refreshChess would
// still refuse; the last test schedules again once the call is connected.
void RoomActivities::onVoiceChanged()
{
    const auto& room = m_voice.room();
    const std::optional<QString> callRoom = m_voice.phase() != voice::CallPhase::idle && room
                                                ? std::optional<QString>(room->roomId)
                                                : std::nullopt;
    if (callRoom != m_callRoomId) {
        // Must be set before inCall is asked below, which compares it with the voice room.
        m_callRoomId = callRoom;
        m_game.reset();
        m_chessError.reset();
        ++m_generation;
        notify();
        schedule();
    }
    if (const int revision = m_voice.activityRevision(); revision != m_lastActivityRevision) {
        m_lastActivityRevision = revision;
        schedule();
    }
    if (const bool now = inCall(); now != m_wasInCall) {
        m_wasInCall = now;
        if (now)
            schedule();
    }
}

// --- presence

void RoomActivities::watch(const QString& roomId)
{
    // Counts rows per room, so two rows showing one room ask for it once.
    auto it = m_watchers.find(roomId);
    if (it == m_watchers.end()) {
        m_watchers.insert(roomId, 1);
        m_watchOrder.append(roomId);
    } else {
        ++*it;
    }
    schedule();
}

void RoomActivities::unwatch(const QString& roomId)
{
    // A room that is not watched reads as 1, becomes 0 and takes the removal branch, which then
    // finds nothing. With two rows, 2 becomes 1 and the room stays.
    const int next = m_watchers.value(roomId, 1) - 1;
    if (next <= 0) {
        m_watchers.remove(roomId);
        m_watchOrder.removeOne(roomId);
    } else {
        m_watchers.insert(roomId, next);
    }
}

const PresenceEntry* RoomActivities::presenceFor(const QString& roomId) const
{
    const auto it = m_presence.constFind(roomId);
    // Points into m_presence, so use it at once: the next stored entry or account change may
    // invalidate it.
    return it == m_presence.constEnd() ? nullptr : &*it;
}

void RoomActivities::storePresence(const QString& roomId, PresenceEntry entry)
{
    if (!m_presence.contains(roomId))
        m_presenceOrder.append(roomId);
    m_presence.insert(roomId, std::move(entry));
}

QCoro::Task<> RoomActivities::refreshPresence()
{
    if (m_presenceLoading || m_watchOrder.isEmpty() || !m_foreground || !m_accountId)
        co_return;
    m_presenceLoading = true;
    const quint64 generation = m_generation;
    // A copy, because watch and unwatch may change m_watchOrder during an await and shift the
    // slices.
    const QStringList ids = m_watchOrder;
    QPointer<RoomActivities> self(this);

    // 45 watched rooms give slices from 0, 20 and 40 with 20, 20 and 5 ids.
    for (qsizetype from = 0; from < ids.size(); from += kPresenceSlice) {
        const qsizetype count = std::min<qsizetype>(kPresenceSlice, ids.size() - from);
        Json body = sliceBody(ids, from, count);
        // Stays empty when the request fails; the loop still goes on to the next slice.
        std::optional<Json> answer;
        try {
            answer = co_await post(kPresencePath, std::move(body));
        } catch (...) {
        }
        if (!self)
            co_return;
        if (m_generation != generation) {
            // Cleared on this path too, or presence would never load again.
            m_presenceLoading = false;
            co_return;
        }
        QList<PresenceEntry> entries;
        if (answer) {
            const auto rooms = answer->find("rooms");
            const Json noRooms = Json::object();
            const Json& table = rooms == answer->end() ? noRooms : *rooms;
            try {
                for (qsizetype i = from; i < from + count; ++i)
                    entries.append(presenceIn(table, ids[i]));
            } catch (const core::FormatError&) {
                // Drops the rooms already read, so an empty list marks the slice as failed. count
                // is at least 1, so a good slice is not empty.
                entries.clear();
            }
        }
        if (entries.isEmpty())
            entries.resize(count);  // the whole slice failed: null entries
        for (qsizetype i = 0; i < count; ++i)
            storePresence(ids[from + i], entries[i]);
    }
    notify();
    m_presenceLoading = false;
}

// --- chess

bool RoomActivities::inCall() const
{
    const auto& room = m_voice.room();
    // While this is true m_callRoomId holds a value, which refreshChess and chessAction rely on
    // when they dereference it.
    return m_voice.phase() == voice::CallPhase::connected && room && m_callRoomId && room->roomId == *m_callRoomId;
}

QCoro::Task<> RoomActivities::refreshChess()
{
    if (m_chessLoading || m_busy || !inCall() || !m_foreground || !m_accountId)
        co_return;
    m_chessLoading = true;
    // chessAction raises this number too. If refresh 5 is overtaken by action 6, its answer is
    // dropped and the older board does not replace the action's.
    const quint64 request = ++m_chessRequest;
    const quint64 generation = m_generation;
    QPointer<RoomActivities> self(this);

    Json body = Json::object();
    body["roomId"] = m_callRoomId->toStdString();
    body["action"] = "state";
    std::optional<ChessGame> game;
    std::exception_ptr error;
    try {
        const Json answer = co_await post(kChessPath, std::move(body));
        game = gameIn(answer);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    // Cleared before the stale check, so a dropped answer does not block later refreshes.
    m_chessLoading = false;
    if (m_generation != generation || m_chessRequest != request)
        co_return;
    if (error) {
        // The last known game stays in place beside the message.
        m_chessError = domain::userMessage(error, kChessRefreshFailed);
    } else {
        m_game = std::move(game);
        m_chessError.reset();
    }
    notify();
}

QCoro::Task<> RoomActivities::chessAction(QString action, Json extra)
{
    if (m_busy || !inCall())
        co_return;
    // Refuses a second action and new refreshes until this answer is in.
    m_busy = true;
    ++m_chessRequest;
    m_chessError.reset();
    notify();
    const quint64 generation = m_generation;
    QPointer<RoomActivities> self(this);

    Json body = Json::object();
    body["roomId"] = m_callRoomId->toStdString();
    body["action"] = action.toStdString();
    // A challenge is sent without a game id; other actions name the held game and its revision.
    if (action != kChallenge && m_game) {
        // A held game was checked on receipt, so these read.
        body["gameId"] = m_game->id().toStdString();
        body["revision"] = m_game->revision();
    }
    if (extra.is_object())
        for (const auto& [key, value] : extra.items())
            body[key] = value;

    std::optional<ChessGame> game;
    std::exception_ptr error;
    try {
        const Json answer = co_await post(kChessPath, std::move(body));
        game = gameIn(answer);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (m_generation == generation) {
        if (error) {
            m_chessError = domain::userMessage(error, kChessActionFailed);
        } else {
            m_game = std::move(game);
            // Not awaited, so the action ends without waiting for the notice to go out.
            core::detach(notifyQuietly(QPointer<voice::VoiceController>(&m_voice)));
        }
    }
    // Cleared even if the generation moved on, or no further action could be sent.
    m_busy = false;
    notify();
}

// --- friends and moderation

QCoro::Task<Json> RoomActivities::friends(QString action, Json extra)
{
    Json body = Json::object();
    body["action"] = action.toStdString();
    // Assigning by key replaces, so an "action" inside extra wins over the parameter.
    if (extra.is_object())
        for (const auto& [key, value] : extra.items())
            body[key] = value;
    co_return co_await post(kFriendsPath, std::move(body));
}

QCoro::Task<Json> RoomActivities::moderate(QString roomId, QString action, std::optional<QString> userId)
{
    Json body = Json::object();
    body["roomId"] = roomId.toStdString();
    body["action"] = action.toStdString();
    // Left out altogether when there is no user, not sent as null.
    if (userId)
        body["userId"] = userId->toStdString();
    co_return co_await post(kModeratePath, std::move(body));
}

}  // namespace tolvane::activities
