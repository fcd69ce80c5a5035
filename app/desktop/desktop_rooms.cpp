/*
 * Maps rooms, invites, members and each user's room index to document paths, and builds the room
 * operations and live views on them. A membership is stored twice, under the room and in the
 * user's index, so creating, joining and leaving change both in one commit. createRoom and
 * joinRoom finish through loadRoom, which reads the room and the index entry back. The live views
 * keep their state in RoomsWatch and AccessWatch; the stream's cancel function owns that state,
 * while the store callbacks hold only weak pointers to it. Deletion is left to the backend, with
 * tokens checked against the user who asked for it.
 */
#include "desktop/desktop_rooms.h"

#include "core/core_errors.h"
#include "core/core_task.h"
#include "data/data_room_deletion.h"
#include "desktop/desktop_firestore.h"
#include "domain/domain_failure.h"
#include "domain/domain_validation.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <openssl/rand.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tolvane::desktop {

using domain::AppFailure;
using domain::RoomMember;
using domain::SavedRoom;

namespace {

const QString kJoinedAt = QStringLiteral("joinedAt");
// The mere presence of this field marks a room as deleted; its value is not read here.
const QString kDeletedAt = QStringLiteral("deletedAt");

QString roomPath(const QString& roomId) { return QStringLiteral("rooms/") + roomId; }
QString memberPath(const QString& roomId, const QString& uid) { return roomPath(roomId) + QStringLiteral("/members/") + uid; }
QString membersPath(const QString& roomId) { return roomPath(roomId) + QStringLiteral("/members"); }
QString indexPath(const QString& uid) { return QStringLiteral("users/") + uid + QStringLiteral("/rooms"); }
// The entry's document id is the room id, which onIndex relies on when it keys rooms by
// entry.id().
QString indexEntryPath(const QString& uid, const QString& roomId) { return indexPath(uid) + QLatin1Char('/') + roomId; }
QString invitePath(const QString& code) { return QStringLiteral("invites/") + code; }

// A missing field and one of another type both give nullopt; an empty string still counts as
// present.
std::optional<QString> stringField(const DocumentFields& fields, const QString& key)
{
    const auto it = fields.constFind(key);
    if (it == fields.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

// Gives an invalid QDateTime for a missing or wrongly typed field, which newerFirst then sorts
// last.
QDateTime timeField(const DocumentFields& fields, const QString& key)
{
    const auto it = fields.constFind(key);
    if (it == fields.constEnd() || it->typeId() != QMetaType::QDateTime)
        return {};
    return it->toDateTime();
}

// Newest first; a missing time counts as oldest. Ties keep a stable order by room id.
bool newerFirst(const SavedRoom& a, const SavedRoom& b)
{
    // Rooms joined at 2000 ms, at 1000 ms and at an unknown time come out in that order; with two
    // at 1000 ms, the smaller room id goes first.
    const qint64 at = a.joinedAt.isValid() ? a.joinedAt.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    const qint64 bt = b.joinedAt.isValid() ? b.joinedAt.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    if (at != bt)
        return at > bt;
    return a.roomId < b.roomId;
}

// Checks the user before and after the wait, so a token is not handed on once the account has
// changed. An empty token means the repository is gone. The raw store pointer is used only after
// the guard was seen alive, since the store must outlive the repository. The parameters are taken
// by value because the coroutine outlives the caller's temporaries.
QCoro::Task<QString> deletionToken(QPointer<DesktopRooms> guard, DesktopFirestore* store,
                                   domain::IdTokenSource idToken, QString uid)
{
    if (!guard)
        co_return QString();
    (void)store->user(uid);
    const QString token = co_await idToken();
    if (!guard)
        co_return QString();
    (void)store->user(uid);
    co_return token;
}

// One watchRooms subscription: the user's room index and one document watch per listed room.
struct RoomsWatch : std::enable_shared_from_this<RoomsWatch> {
    QPointer<DesktopFirestore> store;
    QString uid;
    core::Sink<QList<SavedRoom>> sink;
    bool stopped = false;
    // Tells "the index lists nothing" from "the index has not answered yet"; without it, publish
    // would send an empty list too early.
    bool indexSeen = false;
    core::Subscription index;
    std::map<QString, core::Subscription> watches;
    QHash<QString, QDateTime> joinedAt;  // the rooms the index lists, with the user's join time
    QHash<QString, SavedRoom> rooms;      // the rooms to show
    QSet<QString> heard;                  // rooms whose watch has answered at least once

    void start()
    {
        // The callbacks must not own this object: it holds their subscriptions, so a strong
        // pointer would form a cycle and it would never be freed. weak_from_this also requires
        // that a shared_ptr owns the object already.
        std::weak_ptr<RoomsWatch> weak = weak_from_this();
        try {
            index = store->watch(indexPath(uid), true).listen(
                [weak](const QList<DesktopDocument>& entries) {
                    if (auto self = weak.lock())
                        self->onIndex(entries);
                },
                [weak](std::exception_ptr error) {
                    if (auto self = weak.lock())
                        self->sink.addError(std::move(error));
                });
        } catch (...) {
            sink.addError(std::current_exception());
        }
    }

    void stop()
    {
        // Set first, so that a late callback or a confirmRoomError still waiting for its read
        // finds the watch stopped.
        stopped = true;
        index.cancel();
        watches.clear();
    }

    // Brings the room watches in line with the index. If it listed A and B and now lists B and C,
    // then A's watch and data are dropped, B only gets its join time refreshed, and C gets a new
    // watch. publish then stays silent until C has answered.
    void onIndex(const QList<DesktopDocument>& entries)
    {
        if (stopped)
            return;
        indexSeen = true;
        QHash<QString, QDateTime> listed;
        for (const auto& entry : entries)
            listed.insert(entry.id(), timeField(entry.fields, kJoinedAt));
        for (auto it = watches.begin(); it != watches.end();) {
            if (listed.contains(it->first)) {
                ++it;
                continue;
            }
            rooms.remove(it->first);
            heard.remove(it->first);
            // erase returns the next element, so the iterator is advanced by hand only for rooms
            // that stay.
            it = watches.erase(it);
        }
        // Must be set before any watchRoom call, because onRoom and onRoomError ignore rooms that
        // are not in joinedAt.
        joinedAt = listed;
        for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
            // A new join time changes only the index entry, so the room's own watch would not
            // bring it.
            if (auto room = rooms.find(it.key()); room != rooms.end())
                room->joinedAt = it.value();
            if (!watches.contains(it.key()))
                watchRoom(it.key());
        }
        publish();
    }

    void watchRoom(const QString& roomId)
    {
        std::weak_ptr<RoomsWatch> weak = weak_from_this();
        core::Subscription subscription;
        try {
            subscription = store->watchDocument(roomPath(roomId))
                               .listen(
                                   [weak, roomId](const std::optional<DesktopDocument>& room) {
                                       if (auto self = weak.lock())
                                           self->onRoom(roomId, room);
                                   },
                                   [weak, roomId](std::exception_ptr error) {
                                       if (auto self = weak.lock())
                                           self->onRoomError(roomId, std::move(error));
                                   });
        } catch (...) {
            // The empty subscription marks the room as tried. Later index events therefore do not
            // open the watch again unless the room leaves the index and comes back.
            watches.emplace(roomId, core::Subscription());
            onRoomError(roomId, std::current_exception());
            return;
        }
        watches.emplace(roomId, std::move(subscription));
    }

    void onRoom(const QString& roomId, const std::optional<DesktopDocument>& room)
    {
        if (stopped || !joinedAt.contains(roomId))
            return;
        // Set even when the document is missing, otherwise one vanished room would hold back the
        // whole list.
        heard.insert(roomId);
        // A room marked as deleted stays visible to its owner only. With uid "U1", ownerId "U1"
        // keeps the room and "U2" drops it; a missing ownerId compares unequal and drops it too.
        if (!room || (room->fields.contains(kDeletedAt) && stringField(room->fields, QStringLiteral("ownerId")) != uid))
            rooms.remove(roomId);
        else
            rooms.insert(roomId, DesktopRooms::decodeRoom(*room, joinedAt.value(roomId)));
        publish();
    }

    void onRoomError(const QString& roomId, std::exception_ptr error)
    {
        if (stopped || !joinedAt.contains(roomId))
            return;
        // Telling a lost room from a real failure takes a read, so it runs as a detached coroutine
        // that holds only a weak pointer and copies.
        core::detach(confirmRoomError(weak_from_this(), store, uid, roomId, std::move(error)));
    }

    // A room watch also fails when the user just lost the room (left, removed, deleted): the
    // membership and the index entry go in one commit, but the index watch may report it later.
    // The index entry tells the two apart; only a room still listed passes its error on.
    static QCoro::Task<> confirmRoomError(std::weak_ptr<RoomsWatch> weak, QPointer<DesktopFirestore> store, QString uid,
                                          QString roomId, std::exception_ptr error)
    {
        // Starts as true so that the error is hidden only when the read proves the entry gone; a
        // closed store or a failed read lets it through.
        bool listed = true;
        if (store) {
            try {
                listed = (co_await store->get(indexEntryPath(uid, roomId))).has_value();
            } catch (...) {
                listed = true;
            }
        }
        // Checked again because the watch may have been stopped, or the room may have left the
        // index, during the read.
        const auto self = weak.lock();
        if (!self || self->stopped || !self->joinedAt.contains(roomId))
            co_return;
        // A failed room counts as answered, so the others can still be shown. If it is still
        // listed, its last known version stays in rooms; one that never arrived is simply absent
        // from the list.
        self->heard.insert(roomId);
        if (listed)
            self->sink.addError(std::move(error));
        else
            self->rooms.remove(roomId);
        self->publish();
    }

    // The stored rooms, once the index and every room it lists have answered, and only while the
    // watched user is still the one signed in.
    void publish()
    {
        if (stopped || !sink.isActive() || !indexSeen || !store)
            return;
        // With three rooms listed and two heard, nothing is sent, so the list does not build up
        // piece by piece. A newly listed room holds back updates in the same way until it answers.
        for (auto it = joinedAt.cbegin(); it != joinedAt.cend(); ++it)
            if (!heard.contains(it.key()))
                return;
        // When the user has changed, the list is withheld silently, without an error event.
        try {
            (void)store->user(uid);
        } catch (...) {
            return;
        }
        QList<SavedRoom> out = rooms.values();
        // QHash returns its values in no fixed order, so the sort is what keeps the list from
        // jumping between events.
        std::sort(out.begin(), out.end(), newerFirst);
        sink.add(out);
    }
};

// One watchAccess subscription: the room document and the user's member document.
struct AccessWatch : std::enable_shared_from_this<AccessWatch> {
    core::Sink<bool> sink;
    // Unset means that the watch has not answered yet, which publish treats differently from
    // false.
    std::optional<bool> roomOk;
    std::optional<bool> memberOk;
    core::Subscription room;
    core::Subscription member;

    void start(DesktopFirestore& store, const QString& roomId, const QString& uid)
    {
        std::weak_ptr<AccessWatch> weak = weak_from_this();
        // Serves both documents; the member pointer names the flag to set. The lambda captures by
        // reference and is used only within start, while the callbacks given to the store copy
        // what they keep.
        const auto follow = [&](const QString& path, std::optional<bool> AccessWatch::*state, bool isRoom) {
            try {
                return store.watchDocument(path).listen(
                    [weak, state, isRoom](const std::optional<DesktopDocument>& document) {
                        if (auto self = weak.lock()) {
                            // For the member document existence is enough; the room must also
                            // carry no deletion mark.
                            self.get()->*state = document.has_value() && (!isRoom || !document->fields.contains(kDeletedAt));
                            self->publish();
                        }
                    },
                    [weak, state](std::exception_ptr) {
                        // A failed watch can no longer vouch for access.
                        if (auto self = weak.lock()) {
                            self.get()->*state = false;
                            self->publish();
                        }
                    });
            } catch (...) {
                this->*state = false;
                return core::Subscription();
            }
        };
        room = follow(roomPath(roomId), &AccessWatch::roomOk, true);
        member = follow(memberPath(roomId, uid), &AccessWatch::memberOk, false);
        // Needed for a watch that could not be opened: the catch above sets its flag to false
        // without publishing. While both flags are unset this sends nothing.
        publish();
    }

    void publish()
    {
        // One known false decides at once, even if the other flag is unset, whereas true needs
        // both. Values are not compared with the last one sent, so a listener can get the same
        // value twice.
        if ((roomOk && !*roomOk) || (memberOk && !*memberOk))
            sink.add(false);
        else if (roomOk && memberOk)
            sink.add(true);
    }
};

}  // namespace

SecureRandom systemSecureRandom()
{
    return [](std::span<unsigned char> out) {
        if (out.empty())
            return;
        // RAND_bytes returns 1 on success. Any other result must throw, or ids would be built from
        // bytes that were not filled. It takes an int length, so the span must fit in one.
        if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
            throw std::runtime_error("the secure random generator failed");
    };
}

QString randomFromAlphabet(const SecureRandom& random, const QString& alphabet, int length)
{
    const int size = static_cast<int>(alphabet.size());
    // An empty alphabet would make the remainder below divide by zero. More than 256 characters
    // would make `limit` 0, so each byte would be rejected and the loop would not end.
    if (size < 1 || size > 256)
        throw std::invalid_argument("alphabet must hold 1 to 256 characters");
    // Bytes at or above `limit` would favour the first characters; they are drawn again.
    const int limit = 256 - 256 % size;
    // For the 62 characters of kRoomIdAlphabet, 256 % 62 is 8 and the limit is 248: bytes 248 to
    // 255 are rejected and each character keeps exactly four byte values. Byte 200 gives index 200
    // % 62 = 14, the letter O.
    QString out;
    out.reserve(length);
    std::vector<unsigned char> buffer(static_cast<size_t>(std::max(length, 1)));
    // Rejected bytes can leave the text short after one pass, so whole buffers are drawn until it
    // is full; surplus bytes are dropped.
    while (out.size() < length) {
        random(buffer);
        for (const unsigned char byte : buffer) {
            if (byte >= limit)
                continue;
            out.append(alphabet.at(byte % size));
            if (out.size() == length)
                break;
        }
    }
    return out;
}

// m_freshIdToken stays empty until setFreshIdTokenSource is called, and deleteRoom then works
// without a renewal.
DesktopRooms::DesktopRooms(DesktopFirestore& store, domain::IdTokenSource idToken, QUrl deletionEndpoint,
                           core::HttpTransport& http, SecureRandom random, QObject* parent)
    : QObject(parent),
      m_store(store),
      m_idToken(std::move(idToken)),
      m_deletionEndpoint(std::move(deletionEndpoint)),
      m_http(http),
      m_random(std::move(random))
{
}

DesktopRooms::~DesktopRooms() = default;

void DesktopRooms::stillCurrent(const QPointer<DesktopRooms>& guard, const QString& uid)
{
    if (!guard)
        throw core::TransportError(QStringLiteral("rooms repository closed"));
    (void)guard->m_store.user(uid);
}

// Does not fail on missing fields: a room without a string name gets kDeletedRoomName even if it
// has no deletion mark, and the other texts become empty.
SavedRoom DesktopRooms::decodeRoom(const DesktopDocument& room, const QDateTime& joinedAt)
{
    SavedRoom out;
    out.roomId = room.id();
    out.name = stringField(room.fields, QStringLiteral("name")).value_or(kDeletedRoomName);
    out.ownerId = stringField(room.fields, QStringLiteral("ownerId")).value_or(QString());
    out.inviteCode = stringField(room.fields, QStringLiteral("inviteCode")).value_or(QString());
    out.joinedAt = joinedAt;
    out.deleted = room.fields.contains(kDeletedAt);
    return out;
}

QCoro::Task<SavedRoom> DesktopRooms::loadRoom(QString roomId, QString uid)
{
    QPointer<DesktopRooms> guard(this);
    // Both reads are under way before either is awaited.
    auto roomRead = m_store.get(roomPath(roomId));
    auto indexRead = m_store.get(indexEntryPath(uid, roomId));
    std::optional<DesktopDocument> room;
    std::optional<DesktopDocument> entry;
    // The first error is held back until both reads have ended. If both fail, the one from the
    // room read is reported.
    std::exception_ptr error;
    try {
        room = co_await std::move(roomRead);
    } catch (...) {
        error = std::current_exception();
    }
    try {
        entry = co_await std::move(indexRead);
    } catch (...) {
        if (!error)
            error = std::current_exception();
    }
    // Comes before the rethrow, so a change of user takes precedence over a read error.
    stillCurrent(guard, uid);
    if (error)
        std::rethrow_exception(error);
    if (!room || !entry)
        throw AppFailure(kRoomUnavailable);
    co_return decodeRoom(*room, timeField(entry->fields, kJoinedAt));
}

QCoro::Task<SavedRoom> DesktopRooms::createRoom(QString name)
{
    if (const auto message = domain::validateRoomName(name))
        throw AppFailure(*message);
    const QString uid = m_store.user();
    // Drawn before anything is written, so a failing generator leaves nothing behind in the store.
    const QString roomId = randomFromAlphabet(m_random, kRoomIdAlphabet, kRoomIdLength);
    const QString code = randomFromAlphabet(m_random, domain::kInviteAlphabet, domain::kInviteCodeLength);
    const QString trimmed = domain::trimUnicode(name);

    // The room, its invite, the owner's membership and the index entry go in one commit. The owner
    // needs an ordinary member document too, because watchAccess and watchMembers look only at
    // those.
    QList<DocumentWrite> writes;
    writes << m_store.write(roomPath(roomId),
                            {{QStringLiteral("name"), trimmed}, {QStringLiteral("ownerId"), uid}, {QStringLiteral("inviteCode"), code}},
                            QStringLiteral("createdAt"), true)
           << m_store.write(invitePath(code), {{QStringLiteral("roomId"), roomId}, {QStringLiteral("createdBy"), uid}},
                            QStringLiteral("createdAt"), true)
           << m_store.write(memberPath(roomId, uid),
                            {{QStringLiteral("userId"), uid}, {QStringLiteral("roomId"), roomId}, {QStringLiteral("inviteCode"), code}},
                            kJoinedAt, true)
           << m_store.write(indexEntryPath(uid, roomId), {{QStringLiteral("roomId"), roomId}}, kJoinedAt, true);

    QPointer<DesktopRooms> guard(this);
    co_await m_store.commit(std::move(writes));
    stillCurrent(guard, uid);
    // The writes name the joinedAt field but hold no time for it, so the finished room is read
    // back to learn it.
    co_return co_await loadRoom(roomId, uid);
}

// Resolves the code to a room id, adds the membership and index entry if the user is not yet a
// member, and loads the room. Joining a second time therefore writes nothing and returns the saved
// room.
QCoro::Task<SavedRoom> DesktopRooms::joinRoom(QString inviteCode)
{
    if (const auto message = domain::validateInviteCode(inviteCode))
        throw AppFailure(*message);
    const QString code = domain::normalizeInviteCode(inviteCode);
    const QString uid = m_store.user();
    QPointer<DesktopRooms> guard(this);

    const auto invite = co_await m_store.get(invitePath(code));
    stillCurrent(guard, uid);
    // Anchored at the very end: "$" alone would also accept a trailing new line.
    static const QRegularExpression roomIdPattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{20}")));
    // The id is about to become part of a document path, so it must be exactly 20 letters or
    // digits; a value such as "a/b" would address a different document. A missing invite and a
    // malformed one give the same message.
    const auto roomId = invite ? stringField(invite->fields, QStringLiteral("roomId")) : std::nullopt;
    if (!roomId || !roomIdPattern.match(*roomId).hasMatch())
        throw AppFailure(kInviteNotFound);

    const auto member = co_await m_store.get(memberPath(*roomId, uid));
    stillCurrent(guard, uid);
    if (!member) {
        QList<DocumentWrite> writes;
        writes << m_store.write(memberPath(*roomId, uid),
                                {{QStringLiteral("userId"), uid}, {QStringLiteral("roomId"), *roomId}, {QStringLiteral("inviteCode"), code}},
                                kJoinedAt, true)
               << m_store.write(indexEntryPath(uid, *roomId), {{QStringLiteral("roomId"), *roomId}}, kJoinedAt, true);
        // Kept for later because the second look at the membership has to be awaited, which a
        // catch block does not allow.
        std::exception_ptr failed;
        try {
            co_await m_store.commit(std::move(writes));
        } catch (...) {
            failed = std::current_exception();
        }
        stillCurrent(guard, uid);
        if (failed) {
            // Another device of the same user may have joined at this moment.
            const auto again = co_await m_store.get(memberPath(*roomId, uid));
            stillCurrent(guard, uid);
            if (!again)
                std::rethrow_exception(failed);
        }
    }
    co_return co_await loadRoom(*roomId, uid);
}

QCoro::Task<> DesktopRooms::leaveRoom(SavedRoom room)
{
    const QString uid = m_store.user();
    // Ownership is judged by the record passed in, not by a fresh read.
    if (room.ownerId == uid)
        throw AppFailure(kOwnersMustDelete);
    QList<DocumentWrite> writes;
    // Both go together because confirmRoomError takes a missing index entry as the sign that the
    // user lost the room.
    writes << m_store.remove(memberPath(room.roomId, uid)) << m_store.remove(indexEntryPath(uid, room.roomId));
    co_await m_store.commit(std::move(writes));
}

QCoro::Task<> DesktopRooms::deleteRoom(SavedRoom room)
{
    const QString uid = m_store.user();
    if (room.ownerId != uid)
        throw AppFailure(kOnlyOwnerDeletes);
    QPointer<DesktopRooms> guard(this);
    // The token callbacks capture this pointer and copies of the sources instead of `this`, so
    // they do not reach through a repository that may be gone.
    DesktopFirestore* store = &m_store;
    const domain::IdTokenSource idToken = m_idToken;
    data::DeletionTokenProvider provider = [guard, store, idToken, uid] { return deletionToken(guard, store, idToken, uid); };
    // A renewal is checked like any token of the deletion.
    const domain::FreshIdTokenSource fresh = m_freshIdToken;
    data::DeletionTokenRenewal renewal;
    if (fresh) {
        renewal = [guard, store, fresh, uid](QString refused, std::chrono::seconds margin) {
            // Binds the refused token and the margin, which gives the renewal the argument-free
            // form deletionToken expects. The local function ends with this lambda, but
            // deletionToken keeps its own copy.
            const domain::IdTokenSource renewed = [fresh, refused, margin] { return fresh(refused, margin); };
            return deletionToken(guard, store, renewed, uid);
        };
    }
    co_await data::deleteHostedRoom(m_http, std::move(provider), std::move(renewal), m_deletionEndpoint, room.roomId);
}

core::Stream<QList<SavedRoom>> DesktopRooms::watchRooms(QString userId)
{
    try {
        (void)m_store.user(userId);
    } catch (...) {
        return core::Stream<QList<SavedRoom>>::failure(std::current_exception());
    }
    // Listening may start long after this call, when the store could already be closed, so it is
    // held weakly and tested again below.
    QPointer<DesktopFirestore> store(&m_store);
    return core::Stream<QList<SavedRoom>>([store, userId](core::Sink<QList<SavedRoom>> sink) -> std::function<void()> {
        auto state = std::make_shared<RoomsWatch>();
        state->store = store;
        state->uid = userId;
        state->sink = sink;
        if (!store) {
            sink.addError(std::make_exception_ptr(core::TransportError(QStringLiteral("document store client closed"))));
            return {};
        }
        state->start();
        // This closure is the lasting owner of the state. Once it is released, the weak pointers
        // in the callbacks expire and later events are ignored.
        return [state] { state->stop(); };
    });
}

// Turns member documents into RoomMember records in the order the store delivers them. Unlike a
// profile, a member needs no error path for decoding: the user id is the document id, and a
// missing join time stays invalid.
core::Stream<QList<RoomMember>> DesktopRooms::watchMembers(QString roomId)
{
    core::Stream<QList<DesktopDocument>> documents;
    try {
        documents = m_store.watch(membersPath(roomId), true);
    } catch (...) {
        return core::Stream<QList<RoomMember>>::failure(std::current_exception());
    }
    return core::Stream<QList<RoomMember>>([documents](core::Sink<QList<RoomMember>> sink) -> std::function<void()> {
        auto inner = std::make_shared<core::Subscription>(documents.listen(
            [sink](const QList<DesktopDocument>& list) {
                QList<RoomMember> members;
                members.reserve(list.size());
                for (const auto& document : list)
                    members.append(RoomMember{document.id(), timeField(document.fields, kJoinedAt)});
                sink.add(members);
            },
            [sink](std::exception_ptr error) { sink.addError(std::move(error)); },
            [sink] { sink.close(); }));
        return [inner] { inner->cancel(); };
    });
}

// Reports trouble as false instead of as an error event, so a closed store, another user or a
// failed watch all read as "no access". Only the two ids are kept; the rest of the passed room,
// including its deleted flag, plays no part.
core::Stream<bool> DesktopRooms::watchAccess(SavedRoom room, domain::Account account)
{
    QPointer<DesktopFirestore> store(&m_store);
    const QString roomId = room.roomId;
    const QString uid = account.uid;
    return core::Stream<bool>([store, roomId, uid](core::Sink<bool> sink) -> std::function<void()> {
        if (!store) {
            sink.add(false);
            return {};
        }
        try {
            (void)store->user(uid);
        } catch (...) {
            sink.add(false);  // not (or no longer) this account's to watch
            return {};
        }
        auto state = std::make_shared<AccessWatch>();
        state->sink = sink;
        state->start(*store, roomId, uid);
        // Holding the state here keeps both watches alive until the listener cancels.
        return [state] {
            state->room.cancel();
            state->member.cancel();
        };
    });
}

}  // namespace tolvane::desktop
