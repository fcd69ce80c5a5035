/*
 * Runs one voice call from join to close: trades the account's id token for a room server address
 * and a participant token, connects the room, starts the encrypted call on it, and passes room
 * events on to key, sound and activity handling. Work that has waited checks that the connection
 * is still open for the same verified account. Operations run through tracked() leave a completion
 * in m_pending, which closing waits for before it frees the media. Volume and audio changes go
 * into m_levels and m_settings first, because gains are computed from those, and are put back when
 * applying them fails. m_closed is never reset, so a closed connection cannot be joined again.
 */
#include "voice/voice_connection.h"

#include "core/core_errors.h"
#include "core/core_task.h"
#include "data/data_backend_call.h"
#include "domain/domain_failure.h"
#include "voice/voice_sound_wire.h"
#include "voice/voice_encrypted_call.h"
#include "voice/voice_peer_crypto.h"
#include "voice/voice_token_answer.h"

#include <QPointer>

#include <nlohmann/json.hpp>

namespace tolvane::voice {

namespace {

const QString kCancelled = QStringLiteral("The call was cancelled. Sign in and try again.");
const QString kInsecureEndpoint = QStringLiteral("Voice needs a secure server connection.");
const QString kNoIdToken = QStringLiteral("Sign in again before joining voice.");
const QString kSignInExpired = QStringLiteral("Your sign-in expired. Sign out and sign in again.");
const QString kNotMember = QStringLiteral("Join this saved room before entering its voice call.");
const QString kUpdateApp = QStringLiteral("Install the latest app update to join encrypted voice.");
const QString kTooManyJoins = QStringLiteral("Please wait a moment before joining voice again.");
const QString kVoiceUnavailable = QStringLiteral("Voice is unavailable right now. Please try again shortly.");
const QString kKeysNotReady = QStringLiteral("Wait for encrypted voice to be ready.");
const QString kNotConnected = QStringLiteral("Wait for the call to connect.");
const QString kMicrophoneFailed =
    QStringLiteral("Could not use the microphone. Check its permission in your device\u2019s privacy settings.");
const QString kAudioNotApplied = QStringLiteral("Could not apply those audio settings. Try again after reconnecting.");
// Not thrown like the sentences above: newcomerGain() has no caller to report to, so it stores
// this one in m_audioWarning and calls notify().
const QString kNewcomerVolume =
    QStringLiteral("Could not set the volume for a new caller. Adjust playback volume to try again.");
const QString kSoundNotReady = QStringLiteral("Soundboard is not ready.");

[[noreturn]] void fail(const QString& sentence) { throw domain::AppFailure(sentence); }

// A token source that returns the same token on every call and never fetches. The capture is
// copied out rather than moved, so a second call still finds it.
domain::IdTokenSource fixedToken(QString token)
{
    return [token]() -> QCoro::Task<QString> { co_return QString(token); };
}

// For detached work whose result nobody awaits: a failure ends here instead of travelling further.
QCoro::Task<> ignoreFailure(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

// Turns a refused token request into a sentence for the user. Statuses without a case of their
// own, such as 500 or 503, get the general "unavailable" sentence.
QString statusSentence(int status)
{
    switch (status) {
    case 401: return kSignInExpired;
    case 403: return kNotMember;
    case 426: return kUpdateApp;
    case 429: return kTooManyJoins;
    default: return kVoiceUnavailable;
    }
}

// Compares only the three processing switches. Moving the output volume from 1.0 to 0.5 gives
// false here, so applySettings() leaves the microphone alone and only sends new track volumes.
bool processingChanged(const AudioSettings& a, const AudioSettings& b)
{
    return a.noiseReduction() != b.noiseReduction() || a.echoCancellation() != b.echoCancellation()
           || a.autoGain() != b.autoGain();
}

CallPhase phaseOf(rtc::ConnectionState state)
{
    switch (state) {
    case rtc::ConnectionState::Disconnected: return CallPhase::idle;
    case rtc::ConnectionState::Connecting: return CallPhase::connecting;
    case rtc::ConnectionState::Reconnecting: return CallPhase::reconnecting;
    case rtc::ConnectionState::Connected: return CallPhase::connected;
    }
    // Reached only for a value outside the four states, which then reads as idle.
    return CallPhase::idle;
}

// A function with parameters rather than a coroutine lambda: parameters are copied into the
// coroutine frame, while captures stay in the lambda object and could be gone when the coroutine
// resumes. The sync comes first, so the hello after a reconnect goes out with the participants up
// to date.
QCoro::Task<> syncThenGreet(EncryptedCall* call, bool reconnected)
{
    co_await call->syncParticipants();
    if (reconnected)
        co_await call->hello();
}

}  // namespace

// --- SharedCompletion

struct SharedCompletion::Awaiter {
    // Shared ownership keeps the completion alive while this coroutine waits, even if the
    // connection drops its own pointer.
    std::shared_ptr<SharedCompletion> completion;
    // A wait that begins after finish() does not suspend and gets the stored outcome at once.
    bool await_ready() const noexcept { return completion->m_done; }
    void await_suspend(std::coroutine_handle<> handle) { completion->m_waiters.push_back(handle); }
    void await_resume() const
    {
        if (completion->m_error)
            std::rethrow_exception(completion->m_error);
    }
};

// Ends the wait for everyone and keeps the error for later waiters. Only the first call counts; a
// second one changes neither the outcome nor the waiters.
void SharedCompletion::finish(std::exception_ptr error)
{
    if (m_done)
        return;
    m_done = true;
    m_error = std::move(error);
    // The list is taken out before the first resume. Resumed code runs inside this loop and may
    // release the object that owns this completion, so from here on only the local copy is read.
    // m_done is already set, so new waits do not join the list.
    const auto waiters = std::exchange(m_waiters, {});
    for (auto waiter : waiters)
        waiter.resume();
}

QCoro::Task<> SharedCompletion::wait(std::shared_ptr<SharedCompletion> completion)
{
    Awaiter awaiter{completion};
    co_await awaiter;
}

// Waits like wait() but drops the error, for callers that only need to know that the work has
// ended.
QCoro::Task<> SharedCompletion::settle(std::shared_ptr<SharedCompletion> completion)
{
    try {
        Awaiter awaiter{completion};
        co_await awaiter;
    } catch (...) {
    }
}

// --- LiveKitVoiceConnection

LiveKitVoiceConnection::LiveKitVoiceConnection(VoiceConnectionSetup setup, QObject* parent)
    : VoiceConnection(parent), m_setup(std::move(setup))
{
    // A setup may leave out the clock and the transport. Other gaps are handled where they matter:
    // no idToken fails the join, no watchers means no watching, and no mediaFactory gives a
    // MemoryVoiceMedia. roomFactory has no fallback and must be set.
    if (!m_setup.clock)
        m_setup.clock = &core::Clock::system();
    if (!m_setup.http)
        m_setup.http = &core::NetworkHttpTransport::shared();
}

// Stops callbacks without waiting for anything; the orderly end, with its disconnect, is close().
// The room listener holds a plain pointer to this object, so m_events has to be cancelled before
// the members go.
LiveKitVoiceConnection::~LiveKitVoiceConnection()
{
    m_closed = true;
    m_events.cancel();
    m_access.cancel();
    m_members.cancel();
    if (m_wire)
        m_wire->dispose();
    if (m_call)
        m_call->dispose();
    // Members go in reverse order: the sound transfer and the key agreement before the media and
    // the room they use.
}

// Throws the cancellation sentence unless the call is open and the account that joined is still
// signed in with a verified email. Signing out and into another account during a wait is caught by
// the uid comparison. Call it again after a wait, since any of this may have changed meanwhile.
void LiveKitVoiceConnection::checkActive() const
{
    if (m_closed)
        fail(kCancelled);
    const auto account = m_setup.auth ? m_setup.auth->currentAccount() : domain::MaybeAccount();
    if (!account || account->uid != m_accountId || !account->emailVerified)
        fail(kCancelled);
}

// Registers work so that runClose() can wait for it, then passes the outcome to the caller. QCoro
// tasks start at once, so the work may already have run up to its first wait when it is
// registered.
QCoro::Task<> LiveKitVoiceConnection::tracked(QCoro::Task<> work)
{
    auto completion = std::make_shared<SharedCompletion>();
    // Finished entries are dropped whenever a new one is added, which keeps the list from growing
    // over a long call.
    std::erase_if(m_pending, [](const auto& pending) { return pending->isDone(); });
    m_pending.push_back(completion);
    std::exception_ptr error;
    try {
        co_await std::move(work);
    } catch (...) {
        error = std::current_exception();
    }
    // Finished without the error: a closing connection only needs to know that the work ended, and
    // the caller gets the exception below. This may resume runClose() on the spot, so only the
    // local error is used afterwards.
    completion->finish();
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<> LiveKitVoiceConnection::connect(domain::SavedRoom room, domain::Account account, AudioSettings settings,
                                              ListeningLevels levels)
{
    // Set before open() is called, because its body starts running at once and its first
    // checkActive() compares the signed-in uid with m_accountId.
    m_accountId = account.uid;
    m_settings = settings;
    m_levels = levels;
    return tracked(open(std::move(room), std::move(account)));
}

// The join itself. The order matters: the room must exist before the media and the call that use
// it, the call before the member watch that feeds it, and the listener must be in place before
// connecting so that early events are not lost.
QCoro::Task<> LiveKitVoiceConnection::open(domain::SavedRoom room, domain::Account account)
{
    // Checked before any token is fetched: the request carries the user's id token, so a plain
    // http address, or one with a user name or a query in it, ends the join here.
    const QUrl& endpoint = m_setup.tokenEndpoint;
    if (!endpoint.isValid() || endpoint.scheme() != QLatin1String("https") || !endpoint.userInfo().isEmpty()
        || endpoint.hasQuery() || endpoint.host().isEmpty())
        fail(kInsecureEndpoint);

    checkActive();
    if (!m_setup.idToken)
        fail(kNoIdToken);
    // A renewal of the sign-in may be slow; closing ends this wait at once.
    QPointer<LiveKitVoiceConnection> self(this);
    QCoro::Task<QString> fetching = m_setup.idToken();
    QString idToken;
    try {
        idToken = co_await data::tokenUnlessAborted(std::move(fetching), m_abort);
    } catch (const core::AbortedError&) {
        if (!self)
            fail(kCancelled);
        checkActive();  // closed: the cancellation sentence
        throw;
    }
    // Tests self before touching a member: the object may have been destroyed during the wait, and
    // checkActive() would then read freed memory.
    if (!self)
        fail(kCancelled);
    checkActive();
    if (idToken.isEmpty())
        fail(kNoIdToken);

    const std::pair<QString, QString> joinToken = co_await requestToken(room.roomId, idToken);
    if (!self)
        fail(kCancelled);
    checkActive();
    const QString serverUrl = joinToken.first;
    const QString participantToken = joinToken.second;

    // The room client owns its library and its key provider; both are created with the room.
    auto crypto = PeerCrypto::create(room.roomId);
    checkActive();
    m_room = m_setup.roomFactory();
    m_media = m_setup.mediaFactory ? m_setup.mediaFactory(*m_room) : std::make_unique<MemoryVoiceMedia>();

    buildCall(std::move(crypto));
    startMemberWatch(room.roomId);

    checkActive();
    listenToRoom();

    rtc::RoomOptions options;
    // With this off, the room does not subscribe to other people's tracks by itself. The volume
    // code therefore skips tracks that are not subscribed and leaves them to newcomerGain().
    options.autoSubscribe = false;
    options.adaptiveStream = false;
    options.dynacast = false;
    options.frameEncryption = true;
    options.keyProvider = rtc::KeyProviderOptions{0, -1, 16};
    co_await m_room->connect(serverUrl, participantToken, options);
    if (!self)
        fail(kCancelled);
    checkActive();

    // Needs the connected room. Until it succeeds m_opened stays false, so the call is not shown
    // as connected merely because the room is.
    co_await m_call->start();
    if (!self)
        fail(kCancelled);
    checkActive();

    // From here on onRoomEvent() keeps the phase in step with the room, and updateName() and
    // notifyActivity() take effect.
    m_opened = true;
    m_phase = CallPhase::connected;

    startAccessWatch(room, account);
    notify();
}

// Plain functions: the callbacks are built outside any coroutine body.
void LiveKitVoiceConnection::buildCall(std::unique_ptr<PeerCrypto> crypto)
{
    QPointer<LiveKitVoiceConnection> self(this);
    // The call is built before the sound wire, which keeps a reference to it. Both use the room's
    // one key provider.
    m_call = std::make_unique<EncryptedCall>(
        std::move(crypto), m_room->keyProvider(),
        [self] {
            if (self && !self->m_closed)
                self->notify();
        },
        [self](QString sentence) {
            if (!self || self->m_closed)
                return;
            // The sentence is stored before the call ends, so it is already there when
            // endForLostAccess() notifies.
            self->m_failureMessage = sentence;
            self->endForLostAccess();
        },
        *m_room, *m_setup.clock);
    m_wire = std::make_unique<SoundWire>(
        *m_room, *m_call, m_room->keyProvider(),
        [self](domain::SoundClip clip) {
            if (self && self->onSound)
                self->onSound(std::move(clip));
        },
        *m_setup.clock);

}

void LiveKitVoiceConnection::listenToRoom()
{
    m_events = m_room->events().listen([this](const rtc::RoomEvent& event) { onRoomEvent(event); });
}

void LiveKitVoiceConnection::startAccessWatch(const domain::SavedRoom& room, const domain::Account& account)
{
    if (!m_setup.watchAccess)
        return;
    QPointer<LiveKitVoiceConnection> self(this);
    auto access = m_setup.watchAccess(room, account);
    m_access = access.listen(
        [self](const bool& allowed) {
            // Only a clear "allowed" keeps the call going. A failure of the watch ends it as well,
            // because access can then no longer be confirmed.
            if (self && !allowed)
                self->endForLostAccess();
        },
        [self](std::exception_ptr) {
            if (self)
                self->endForLostAccess();
        });
}

void LiveKitVoiceConnection::startMemberWatch(const QString& roomId)
{
    if (!m_setup.watchMembers)
        return;
    // Nobody is sealed to until the member list is known; a failed watch keeps the last list (the
    // access watch ends the call when this user loses the room).
    m_call->awaitMembers();
    QPointer<LiveKitVoiceConnection> self(this);
    m_members = m_setup.watchMembers(roomId).listen(
        [self](const QList<domain::RoomMember>& members) {
            if (!self || self->m_closed || !self->m_call)
                return;
            // Participants are matched to members by user id; a member listed twice counts once.
            QSet<QString> identities;
            for (const auto& member : members)
                identities.insert(member.userId);
            self->m_call->setMembers(std::move(identities));
        },
        [](std::exception_ptr) {});
}

QCoro::Task<std::pair<QString, QString>> LiveKitVoiceConnection::requestToken(QString roomId, QString idToken)
{
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["roomId"] = roomId.toStdString();
    body["protocol"] = kProtocol;

    core::HttpRequest request;
    request.method = "POST";
    request.url = m_setup.tokenEndpoint;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = QByteArray::fromStdString(body.dump());
    request.timeout = kTokenTimeout;
    // Keeps the bearer token and the room id from being sent on to another address.
    request.followRedirects = false;
    // The same signal as for the id token wait, so closing also ends a running request.
    request.abort = m_abort;

    // The token the join already fetched and checked; a refused one is renewed once and the
    // request sent once more, with the checks after every wait.
    const domain::IdTokenSource fetched = fixedToken(idToken);
    QPointer<LiveKitVoiceConnection> self(this);
    // Run between the steps of the request. It throws instead of returning false, so a closed
    // connection or a changed account stops the exchange with the cancellation sentence.
    data::StillCurrent stillCurrent = [self] {
        if (!self)
            fail(kCancelled);
        self->checkActive();
    };
    core::HttpResponse response;
    try {
        response = co_await data::sendWithBearer(*m_setup.http, std::move(request), fetched, m_setup.freshIdToken,
                                                 kNoIdToken, std::move(stillCurrent));
    } catch (const core::AbortedError&) {
        if (!self)
            fail(kCancelled);
        checkActive();  // closed: the cancellation sentence
        throw;
    }
    // Only 200 counts as an answer; another success status such as 204 is treated as a refusal
    // too.
    if (response.status != 200)
        fail(statusSentence(response.status));

    VoiceTokenAnswer answer = readVoiceTokenAnswer(response);
    co_return std::pair<QString, QString>(std::move(answer.serverUrl), std::move(answer.participantToken));
}

void LiveKitVoiceConnection::onRoomEvent(const rtc::RoomEvent& event)
{
    if (m_closed || !m_room || !m_call)
        return;
    if (const auto* data = std::get_if<rtc::event::DataReceived>(&event)) {
        const auto& packet = data->packet;
        if (packet.topic == kKeysTopic) {
            m_call->receive(packet);
        } else if (packet.topic == kSoundTopic) {
            m_wire->receive(packet);
        } else if (packet.topic == kActivityTopic) {
            const auto local = m_room->localParticipant();
            // A ping counts only when it has a sender other than this user and is exactly one byte
            // long, the form notifyActivity() sends. Two valid pings raise the revision by 2; an
            // empty or longer payload leaves it as it is.
            const bool fromRemote = packet.sender && !(local && local->identity == packet.sender->identity);
            if (fromRemote && packet.payload.size() == 1)
                ++m_activityRevision;
        }
    } else if (std::holds_alternative<rtc::event::ParticipantConnected>(event)
               || std::holds_alternative<rtc::event::ParticipantDisconnected>(event)
               || std::holds_alternative<rtc::event::Reconnected>(event)
               || std::holds_alternative<rtc::event::TrackPublished>(event)) {
        const bool reconnected = std::holds_alternative<rtc::event::Reconnected>(event);
        auto* call = m_call.get();
        // Queued on the call rather than run here, because this handler cannot wait.
        call->enqueue([call, reconnected] { return syncThenGreet(call, reconnected); });
    } else if (const auto* subscribed = std::get_if<rtc::event::TrackSubscribed>(&event)) {
        const auto remote = m_room->remoteParticipant(subscribed->identity);
        if (remote) {
            // Only audio tracks have a volume to set, so the new track is looked up among them
            // first.
            for (const auto& track : remote->audioTracks())
                if (track.sid == subscribed->trackSid)
                    core::detach(newcomerGain(subscribed->identity, subscribed->trackSid));
        }
    }
    // Before the join is complete the room's state is not shown; open() sets the first connected
    // phase itself.
    if (m_opened && !m_closed) {
        m_phase = phaseOf(m_room->connectionState());
        notify();
    }
}

double LiveKitVoiceConnection::gainFor(const QString& identity) const
{
    return listeningGain(m_settings.outputVolume(), listeningLevelOf(m_levels, identity));
}

QCoro::Task<> LiveKitVoiceConnection::newcomerGain(QString identity, QString trackSid)
{
    QPointer<LiveKitVoiceConnection> self(this);
    try {
        double gain = gainFor(identity);
        co_await m_media->setTrackVolume(identity, trackSid, gain);
        while (self && !m_closed) {
            const double again = gainFor(identity);
            if (again == gain)
                break;
            gain = again;
            co_await m_media->setTrackVolume(identity, trackSid, gain);
        }
    } catch (...) {
        if (self && !m_closed) {
            m_audioWarning = kNewcomerVolume;
            notify();
        }
    }
}

void LiveKitVoiceConnection::endForLostAccess()
{
    if (m_closed)
        return;
    m_phase = CallPhase::idle;
    notify();
    // Tested again because a listener of notify() may have closed the call already. The close is
    // detached, as this runs inside callbacks that cannot wait.
    if (!m_closed)
        core::detach(ignoreFailure(close()));
}

// Lists this user first, then the others; empty until the room exists.
QList<domain::VoicePerson> LiveKitVoiceConnection::people() const
{
    QList<domain::VoicePerson> people;
    if (!m_room)
        return people;
    if (const auto local = m_room->localParticipant()) {
        domain::VoicePerson person;
        person.identity = local->identity;
        person.name = local->name.isEmpty() ? kRoomMemberName : local->name;
        person.muted = muted();
        person.speaking = m_media && m_media->isSpeaking(local->identity);
        person.isLocal = true;
        people << person;
    }
    for (const auto& remote : m_room->remoteParticipants()) {
        domain::VoicePerson person;
        person.identity = remote.identity;
        person.name = remote.name.isEmpty() ? kRoomMemberName : remote.name;
        // Muted until an audio track proves otherwise: someone with no audio track, or only muted
        // ones, shows as muted.
        person.muted = true;
        for (const auto& track : remote.audioTracks())
            if (!track.muted)
                person.muted = false;
        person.speaking = m_media && m_media->isSpeaking(remote.identity);
        people << person;
    }
    return people;
}

// Reads as muted whenever the microphone cannot be live: before the join, without a local
// participant, and after closing has released the media.
bool LiveKitVoiceConnection::muted() const
{
    return !(m_room && m_room->localParticipant() && m_media && m_media->microphoneEnabled());
}

bool LiveKitVoiceConnection::encrypted() const { return m_call && !m_closed && m_call->ready(); }

QMap<QString, QString> LiveKitVoiceConnection::safetyCodes() const
{
    return m_call ? m_call->safetyCodes() : QMap<QString, QString>();
}

QSet<QString> LiveKitVoiceConnection::unconfirmedPeers() const
{
    return m_call ? m_call->unconfirmedPeers() : QSet<QString>();
}

QCoro::Task<> LiveKitVoiceConnection::setMuted(bool muted) { return tracked(doSetMuted(muted)); }

QCoro::Task<> LiveKitVoiceConnection::doSetMuted(bool muted)
{
    checkActive();
    // Only unmuting has to wait for the keys; muting is allowed without them.
    if (!muted && !(m_call && m_call->ready()))
        fail(kKeysNotReady);
    if (!m_room || !m_room->localParticipant())
        fail(kNotConnected);
    try {
        const CaptureOptions options = captureOptionsFor(m_settings);
        co_await m_media->setMicrophoneEnabled(!muted, options);
        // The call began to close while the microphone was switching, so it is turned off again.
        // The media still exists here, because runClose() waits for this tracked operation before
        // releasing it.
        if (m_closed) {
            co_await m_media->setMicrophoneEnabled(false, options);
            co_return;
        }
        checkActive();
        notify();
    } catch (...) {
        fail(kMicrophoneFailed);
    }
}

QCoro::Task<> LiveKitVoiceConnection::setParticipantVolume(QString identity, double level)
{
    return tracked(doSetParticipantVolume(std::move(identity), level));
}

// Does nothing when the person is not in the room. Their level stays in m_levels, and
// newcomerGain() picks it up when a track of theirs is subscribed.
QCoro::Task<> LiveKitVoiceConnection::applyGain(QString identity)
{
    const auto remote = m_room ? m_room->remoteParticipant(identity) : std::nullopt;
    if (!remote)
        co_return;
    for (const auto& track : remote->audioTracks()) {
        if (!track.subscribed)
            continue;
        checkActive();
        co_await m_media->setTrackVolume(identity, track.sid, gainFor(identity));
        checkActive();
    }
}

QCoro::Task<> LiveKitVoiceConnection::doSetParticipantVolume(QString identity, double level)
{
    checkActive();
    // Keeps "no level chosen" apart from a chosen one, so that a rollback removes the entry
    // instead of storing a made-up level.
    const std::optional<double> previous =
        m_levels.contains(identity) ? std::optional<double>(m_levels.value(identity)) : std::nullopt;
    // Stored before applying, because applyGain() gets its value from m_levels through gainFor().
    m_levels.insert(identity, safeParticipantVolume(level));
    std::exception_ptr error;
    try {
        co_await applyGain(identity);
        checkActive();
    } catch (...) {
        // Kept for later, as C++ does not allow co_await inside a catch block and the rollback
        // below has to wait.
        error = std::current_exception();
    }
    if (!error)
        co_return;
    if (previous)
        m_levels.insert(identity, *previous);
    else
        m_levels.remove(identity);
    // Some tracks may already have the new volume. With two tracks where the second fails, the
    // first is set back to the old gain here. A failure on one track does not keep the others from
    // being restored.
    if (!m_closed && m_room) {
        if (const auto remote = m_room->remoteParticipant(identity)) {
            for (const auto& track : remote->audioTracks()) {
                if (!track.subscribed)
                    continue;
                try {
                    co_await m_media->setTrackVolume(identity, track.sid, gainFor(identity));
                } catch (...) {
                }
            }
        }
    }
    std::rethrow_exception(error);
}

QCoro::Task<> LiveKitVoiceConnection::updateAudio(AudioSettings settings)
{
    return tracked(doUpdateAudio(settings));
}

// Brings the microphone and the subscribed tracks to the new settings. Track volumes come from
// m_settings, not from next, so the caller must store the settings before calling this.
QCoro::Task<> LiveKitVoiceConnection::applySettings(AudioSettings next, AudioSettings previous)
{
    checkActive();
    if (const auto local = m_room ? m_room->localParticipant() : std::nullopt) {
        for (const auto& track : local->tracks) {
            if (track.kind != rtc::TrackKind::Audio || !processingChanged(next, previous))
                continue;
            const CaptureOptions options = captureOptionsFor(next);
            // A microphone that is off only has its options stored; one that is on gets the new
            // processing while it runs.
            if (!m_media->microphoneEnabled())
                m_media->setCaptureOptions(options);
            else
                co_await m_media->applyProcessing(options);
            checkActive();
        }
    }
    if (!m_room)
        co_return;
    for (const auto& remote : m_room->remoteParticipants()) {
        for (const auto& track : remote.audioTracks()) {
            if (!track.subscribed)
                continue;
            checkActive();
            co_await m_media->setTrackVolume(remote.identity, track.sid, gainFor(remote.identity));
            checkActive();
        }
    }
}

QCoro::Task<> LiveKitVoiceConnection::doUpdateAudio(AudioSettings settings)
{
    checkActive();
    const AudioSettings previous = m_settings;
    // The warning about a new caller's volume is out of date now: every subscribed track gets its
    // volume again below.
    m_audioWarning.reset();
    m_settings = settings;
    bool failed = false;
    try {
        co_await applySettings(settings, previous);
        checkActive();
    } catch (...) {
        failed = true;
    }
    if (!failed)
        co_return;
    // Restored before the second applySettings(), which would otherwise send the rejected volumes
    // again. The arguments are swapped there, so the processing switches are compared the other
    // way round.
    m_settings = previous;
    if (!m_closed) {
        bool restored = true;
        try {
            co_await applySettings(previous, settings);
        } catch (...) {
            restored = false;
        }
        // If the old settings cannot be put back either, the state of the audio is unknown, and
        // the call ends rather than going on with it.
        if (!restored && !m_closed) {
            m_phase = CallPhase::idle;
            notify();
            core::detach(ignoreFailure(close()));
        }
    }
    fail(kAudioNotApplied);
}

void LiveKitVoiceConnection::updateName(QString name)
{
    if (!m_opened || m_closed || !m_room)
        return;
    // A name that cannot be sent is dropped without a message; the call goes on with the old one.
    core::detach(ignoreFailure(m_room->setLocalName(std::move(name))));
}

QCoro::Task<> LiveKitVoiceConnection::notifyActivity()
{
    if (!m_opened || m_closed || !m_room)
        co_return;
    // One byte, because the receiving side ignores activity packets of any other size.
    const QByteArray ping(1, '\x01');
    co_await tracked(m_room->publishData(ping, kActivityTopic));
}

QCoro::Task<> LiveKitVoiceConnection::sendSound(domain::SoundClip clip)
{
    checkActive();
    if (!m_wire)
        fail(kSoundNotReady);
    // Tracked so that closing waits for the transfer (the wire stops it at its next chunk).
    co_await tracked(m_wire->send(std::move(clip)));
}

// Can be called repeatedly: the first call starts the shutdown, and each caller waits for the same
// completion and sees the same disconnect error, if there was one.
QCoro::Task<> LiveKitVoiceConnection::close()
{
    if (!m_closing) {
        // Created before runClose() starts, since that may run to its end at once and finishes
        // this completion.
        m_closing = std::make_shared<SharedCompletion>();
        core::detach(runClose());
    }
    return SharedCompletion::wait(m_closing);
}

// Not tracked itself, because it would then wait for its own end.
QCoro::Task<> LiveKitVoiceConnection::runClose()
{
    // Set before the abort, so that a join resumed by it finds the connection closed and reports
    // the cancellation sentence instead of a bare AbortedError.
    m_closed = true;
    m_abort->abort();
    if (m_wire)
        m_wire->dispose();
    if (m_call)
        m_call->dispose();
    m_access.cancel();
    m_members.cancel();
    m_events.cancel();

    std::exception_ptr disconnectError;
    if (m_room) {
        try {
            co_await m_room->disconnect();
        } catch (...) {
            // Held back until the end: a failed disconnect must not skip waiting for the
            // operations or releasing the media.
            disconnectError = std::current_exception();
        }
    }
    // A copy, because tracked() may add or erase entries in m_pending while this loop waits.
    const auto pending = m_pending;
    for (const auto& operation : pending)
        co_await SharedCompletion::settle(operation);
    // The media lets go of the microphone and the speakers before the call counts as closed, so
    // a next call never finds them taken. The room and its key provider are released with this
    // object: the controller drops it from the event loop, never from inside one of its callbacks.
    m_media.reset();
    // Comes last, because a resumed waiter may drop this connection; no member is used after it.
    m_closing->finish(disconnectError);
}

}  // namespace tolvane::voice
