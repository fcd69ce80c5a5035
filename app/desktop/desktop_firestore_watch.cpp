/*
 * Keeps one document or one collection in step with the service and sends its full contents to a
 * sink after each change. beginConnect fetches a token in a coroutine, openCall opens the stream
 * with it, and onEvent applies what arrives to an ordered cache, which is held back until the
 * service reports it current. Trouble leads either to retry, which schedules another beginConnect,
 * or to fail, which ends the watch for good. Callbacks and timers hold weak pointers and do
 * nothing once the session is gone or stopped.
 */
#include "desktop/desktop_firestore_watch.h"

#include "core/core_task.h"
#include "desktop/desktop_firestore.h"
#include "desktop/desktop_firestore_listen.h"
#include "domain/domain_failure.h"

#include "google/firestore/v1/firestore.pb.h"

#include <algorithm>
#include <optional>

namespace tolvane::desktop {

namespace v1 = google::firestore::v1;

WatchSession::WatchSession(DesktopFirestore* client, QString path, bool collection, QString uid,
                           core::Sink<QList<DesktopDocument>> sink)
    : m_client(client), m_path(std::move(path)), m_collection(collection), m_uid(std::move(uid)), m_sink(std::move(sink))
{
}

WatchSession::~WatchSession() = default;

void WatchSession::start()
{
    std::weak_ptr<WatchSession> weak = weak_from_this();
    // The session owns this subscription, so a strong pointer in the callback would form a cycle
    // and keep both alive. Sign-out, another user or an unverified address ends the watch.
    m_account = m_client->m_auth.watchAccount().listen([weak](const domain::MaybeAccount& account) {
        const auto self = weak.lock();
        if (!self || self->m_stopped)
            return;
        if (!account || account->uid != self->m_uid || !account->emailVerified)
            self->failWith(kFirestoreAccountChanged);
    });
    beginConnect();
}

void WatchSession::stop()
{
    if (m_stopped)
        return;
    // Set before the members are released, so anything that runs because of their release already
    // finds a stopped session.
    m_stopped = true;
    m_retryTimer.reset();
    m_refreshTimer.reset();
    m_account.cancel();
    m_call.reset();
}

// The client is held by raw pointer, so this must run before the client is destroyed. The sink
// gets neither an error nor a close.
void WatchSession::detach()
{
    stop();
    m_client = nullptr;
}

// Compares the uid only and is false once the client is detached.
bool WatchSession::accountIsOurs() const
{
    const auto account = m_client ? m_client->m_auth.currentAccount() : std::nullopt;
    return account && account->uid == m_uid;
}

void WatchSession::beginConnect()
{
    if (m_stopped || !m_client)
        return;
    // The previous call goes first, so nothing of it can arrive after this point.
    m_call.reset();
    // A connect still waiting for its token holds an older number and gives up when it resumes, so
    // two overlapping attempts cannot both open a call.
    core::detach(connect(weak_from_this(), ++m_generation));
}

// Static, with a weak pointer by value, so the session can be destroyed while the coroutine is
// suspended.
QCoro::Task<> WatchSession::connect(std::weak_ptr<WatchSession> weak, quint64 generation)
{
    const auto stale = [&](const std::shared_ptr<WatchSession>& self) {
        return !self || self->m_stopped || !self->m_client || self->m_generation != generation;
    };
    std::exception_ptr error;
    try {
        // The task lives outside the inner block so that the strong reference ends before the
        // await; otherwise a slow token request would keep the session alive.
        std::optional<QCoro::Task<QString>> pending;
        {
            const auto self = weak.lock();
            if (stale(self))
                co_return;
            (void)self->m_client->user(self->m_uid);
            if (self->m_client->m_freshIdToken)
                pending.emplace(self->m_client->m_freshIdToken(self->m_refusedToken, kFirestoreListenTokenMargin));
            else
                pending.emplace(self->m_client->m_idToken());
        }
        const QString token = co_await std::move(*pending);
        // During the await the session may have been destroyed, stopped, detached or overtaken by
        // a newer connect, so everything is checked again.
        const auto self = weak.lock();
        if (stale(self))
            co_return;
        (void)self->m_client->user(self->m_uid);
        if (token.isEmpty())
            throw domain::AppFailure(kFirestoreNeedsVerifiedUser);
        // The empty check has to come first: m_refusedToken starts out empty, and an empty token
        // would otherwise pass for a refused one.
        if (token == self->m_refusedToken) {
            // Nothing newer to offer: the service would refuse it again.
            self->failWith(kFirestoreAccessDenied);
            co_return;
        }
        self->openCall(token);
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    const auto self = weak.lock();
    if (stale(self))
        co_return;
    bool isAppFailure = false;
    try {
        std::rethrow_exception(error);
    } catch (const domain::AppFailure&) {
        isAppFailure = true;
    } catch (...) {
    }
    // An AppFailure is final only if the account has changed. With the same user still signed in,
    // even an empty token just leads to another try.
    if (isAppFailure && !self->accountIsOurs())
        self->fail(error);
    else
        self->retry(error);
}

void WatchSession::openCall(const QString& token)
{
    const DocumentNames& names = m_client->names();
    v1::ListenRequest request;
    request.set_database(m_client->database().toStdString());
    v1::Target* target = request.mutable_add_target();
    target->set_target_id(kListenTargetId);
    // Empty on the first connect and after clearCache, which asks for the full set; otherwise the
    // stream continues from the cached state.
    target->set_resume_token(m_resumeToken.toStdString());
    if (m_collection) {
        // "rooms/r1/messages" is cut at index 8 into collection "messages" under parent
        // "rooms/r1". For "rooms" the index is -1, so the whole path is the collection and the
        // parent is the root.
        const qsizetype cut = m_path.lastIndexOf(QLatin1Char('/'));
        const QString collectionId = m_path.mid(cut + 1);
        QString parent = names.root();
        if (cut > 0)
            parent += QLatin1Char('/') + m_path.left(cut);
        v1::Target::QueryTarget* query = target->mutable_query();
        query->set_parent(parent.toStdString());
        query->mutable_structured_query()->add_from()->set_collection_id(collectionId.toStdString());
    } else {
        target->mutable_documents()->add_documents(names.full(m_path).toStdString());
    }

    const QList<QPair<QByteArray, QByteArray>> metadata{
        {"authorization", "Bearer " + token.toUtf8()},
        {"google-cloud-resource-prefix", m_client->database().toUtf8()},
    };
    std::weak_ptr<WatchSession> weak = weak_from_this();
    ListenChannel::Callbacks callbacks;
    callbacks.onEvent = [weak](const ListenEvent& event) {
        if (const auto self = weak.lock())
            self->onEvent(event);
    };
    callbacks.onClosed = [weak](std::exception_ptr error) {
        if (const auto self = weak.lock())
            self->onClosed(std::move(error));
    };
    // Remembered so that retry can mark exactly this token as refused if the call ends as
    // unauthenticated.
    m_openedToken = token;
    m_call = m_client->listenChannel().open(request, metadata, std::move(callbacks));

    // Reconnects regularly with a newly requested token. Cache and resume token stay, so the next
    // call picks up where this one stopped.
    m_refreshTimer = m_client->m_clock.schedule(kFirestoreWatchRefresh, [weak] {
        const auto self = weak.lock();
        if (!self || self->m_stopped)
            return;
        self->m_call.reset();
        self->retry(nullptr);
    });
}

void WatchSession::onEvent(const ListenEvent& event)
{
    if (m_stopped)
        return;
    // A receiver of the sink may drop the last outside reference while the event is still being
    // handled.
    const auto keepAlive = shared_from_this();
    if (!accountIsOurs()) {
        failWith(kFirestoreAccountChanged);
        return;
    }
    switch (event.kind) {
    case ListenEvent::Kind::DocumentChanged: {
        const QString& path = event.document.path;
        // Only a new path is appended, so a changed document keeps its place in the list.
        if (!m_documents.contains(path))
            m_order.append(path);
        m_documents.insert(path, event.document);
        emitDocuments();
        break;
    }
    case ListenEvent::Kind::DocumentGone:
        if (m_documents.remove(event.path) > 0)
            m_order.removeOne(event.path);
        emitDocuments();
        break;
    case ListenEvent::Kind::Filter:
        if (event.count == m_order.size())
            break;
        // The server holds a different set than we do: start over from nothing.
        clearCache();
        m_call.reset();
        retry(nullptr);
        break;
    case ListenEvent::Kind::TargetChanged:
        if (event.causeCode != 0) {
            failWith(kFirestoreAccessDenied);
            break;
        }
        // The reset comes before the token is stored, because clearCache also wipes the token; the
        // other order would lose the one in this event.
        if (event.changeType == ListenEvent::Reset)
            clearCache();
        if (!event.resumeToken.isEmpty())
            m_resumeToken = event.resumeToken;
        // From here on the cache is complete and may be shown, and the back-off starts again from
        // one second.
        if (event.changeType == ListenEvent::Current) {
            m_current = true;
            m_retryDelay = 1;
            emitDocuments();
        }
        break;
    case ListenEvent::Kind::Malformed:
        m_call.reset();
        retry(std::make_exception_ptr(core::FormatError(event.problem)));
        break;
    case ListenEvent::Kind::Other:
        break;
    }
}

void WatchSession::onClosed(std::exception_ptr error)
{
    if (m_stopped)
        return;
    m_call.reset();
    retry(std::move(error));
}

void WatchSession::retry(std::exception_ptr error)
{
    // A pending timer means a reconnect is already planned; further failures are ignored, so the
    // delay grows once per attempt.
    if (m_stopped || m_retryTimer || !m_client)
        return;
    m_refreshTimer.reset();
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const GrpcError& grpc) {
            // A denial is final, while other failures, including a null error for a deliberate
            // reconnect, go on to the timer.
            if (grpc.code() == kGrpcPermissionDenied) {
                failWith(kFirestoreAccessDenied);
                return;
            }
            // The token expired (or was revoked): reconnect with a renewed one. Only a renewal the
            // identity service refuses ends the watch, through the sign-out that follows it.
            if (grpc.code() == kGrpcUnauthenticated)
                m_refusedToken = m_openedToken;
        } catch (...) {
        }
    }
    // The waits run 1, 2, 4 seconds and so on up to kFirestoreMaxRetrySeconds, until a Current
    // event resets them.
    const int delay = m_retryDelay;
    m_retryDelay = std::max(1, std::min(2 * delay, kFirestoreMaxRetrySeconds));
    std::weak_ptr<WatchSession> weak = weak_from_this();
    m_retryTimer = m_client->m_clock.schedule(std::chrono::seconds(delay), [weak] {
        const auto self = weak.lock();
        if (!self || self->m_stopped)
            return;
        // Moved out so a new retry can be scheduled; freed when this callback ends.
        const auto fired = std::move(self->m_retryTimer);
        self->beginConnect();
    });
}

void WatchSession::fail(std::exception_ptr error)
{
    if (m_stopped)
        return;
    const auto keepAlive = shared_from_this();
    // The error handler may release the session or call stop itself. The copy and keepAlive keep
    // both usable, so the close still follows the error.
    const auto sink = m_sink;
    sink.addError(std::move(error));
    stop();
    sink.close();
}

void WatchSession::failWith(const QString& sentence)
{
    fail(std::make_exception_ptr(domain::AppFailure(sentence)));
}

// Sends the whole list, not a difference. An empty list is sent too, once current, which lets a
// receiver tell "no documents" from "not loaded yet".
void WatchSession::emitDocuments()
{
    if (m_stopped || !m_current)
        return;
    QList<DesktopDocument> documents;
    documents.reserve(m_order.size());
    for (const QString& path : m_order)
        documents.append(m_documents.value(path));
    m_sink.add(documents);
}

// Cache and resume token must go together: resuming with an empty cache would bring only later
// changes and leave the rest missing. Clearing m_current holds back output until the set is
// complete again.
void WatchSession::clearCache()
{
    m_order.clear();
    m_documents.clear();
    m_resumeToken.clear();
    m_current = false;
}

}  // namespace tolvane::desktop
