/*
 * Runs one voice call at a time as a state machine. A join creates the connection and waits for it
 * to open, later changes of the connection or the signed-in account arrive through callbacks, and
 * endings go through leave, which closes the connection and returns the phase to idle. The
 * coroutines keep a raw connection pointer as the mark of their call. After a wait they first
 * check that the controller still exists, then compare that pointer with the current connection
 * before using a result, so a late answer cannot alter a newer call.
 */
#include "voice/voice_controller.h"

#include "core/core_task.h"
#include "domain/domain_failure.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace tolvane::voice {

namespace {

// Gives join and leave, which are plain functions and not coroutines, an already finished task for
// their early exits.
QCoro::Task<> done() { co_return; }

// Makes a loaded level usable: NaN or infinity becomes 1.0, -0.3 becomes 0.0, and a value above
// kMaxListeningLevel becomes that maximum.
double storedLevel(double value)
{
    return std::isfinite(value) ? std::clamp(value, 0.0, kMaxListeningLevel) : 1.0;
}

}  // namespace

// The audio settings are read from m_setup because the parameter has already been moved from. This
// relies on m_setup being declared before m_audioSettings in the class.
VoiceController::VoiceController(VoiceControllerSetup setup, QObject* parent)
    : core::Notifier(parent), m_setup(std::move(setup)), m_audioSettings(m_setup.audioSettings)
{
    if (m_setup.auth) {
        // An error of the account stream ends the call just as a sign-out does.
        m_accountSubscription = m_setup.auth->watchAccount().listen(
            [this](const domain::MaybeAccount& account) { onAccount(account); },
            [this](std::exception_ptr) { core::detach(leave()); });
    }
}

VoiceController::~VoiceController()
{
    // Both sources are cut before the members are destroyed, so neither can call back into a
    // half-destroyed controller. Coroutines still waiting notice the end through their QPointer.
    m_accountSubscription.cancel();
    QObject::disconnect(m_connectionLink);
}

bool VoiceController::accountIs(const QString& userId, bool mustBeVerified) const
{
    const auto account = m_setup.auth ? m_setup.auth->currentAccount() : domain::MaybeAccount();
    return account && account->uid == userId && (!mustBeVerified || account->emailVerified);
}

// --- join and leave

QCoro::Task<> VoiceController::join(domain::SavedRoom room)
{
    // The phase leaves idle further down without any wait in between, so a second join made while
    // the first one runs is turned away here.
    if (m_phase != CallPhase::idle || m_savingAudio)
        return done();
    // Nothing resets this flag, so after an unclean close this controller accepts no further call.
    // Returning before the reset below keeps the current message on screen.
    if (m_needsRestart) {
        notify();
        return done();
    }
    m_callMessage.reset();
    const auto account = m_setup.auth ? m_setup.auth->currentAccount() : domain::MaybeAccount();
    if (!m_setup.voiceEnabled) {
        m_callMessage = kVoiceDisabled;
        notify();
        return done();
    }
    if (!account || !account->emailVerified) {
        m_callMessage = kNeedVerifiedAccount;
        notify();
        return done();
    }
    if (!m_setup.connectionFactory) {
        m_callMessage = kJoinFailed;
        notify();
        return done();
    }

    m_room = room;
    // Ties the call to this account: onAccount compares every account change with it and ends the
    // call on a mismatch.
    m_callAccountId = account->uid;
    m_phase = CallPhase::connecting;
    m_connection = m_setup.connectionFactory();
    attach(m_connection.get());
    notify();
    return runJoin(std::move(room), *account, m_connection.get());
}

// Clips pass only in the connected phase, so those arriving while connecting, reconnecting or
// leaving are dropped. The callback holds a QPointer because it is stored in the connection, not
// in the controller.
void VoiceController::attach(VoiceConnection* connection)
{
    m_connectionLink = QObject::connect(connection, &VoiceConnection::changed, this, [this] { onConnection(); });
    QPointer<VoiceController> self(this);
    connection->onSound = [self, connection](const domain::SoundClip& clip) {
        if (self && self->isCurrent(connection) && self->m_phase == CallPhase::connected)
            self->m_soundEvents.publish(clip);
    };
}

void VoiceController::adoptLevels(const QString& userId, const ListeningLevels& loaded)
{
    ListeningLevels levels;
    for (auto it = loaded.constBegin(); it != loaded.constEnd(); ++it)
        levels.insert(it.key(), storedLevel(it.value()));
    m_listeningLevels = levels;
    m_listeningLevelsOwner = userId;
}

// Loads listening levels if needed, opens the connection, then takes over its phase. A thrown
// failure and an account that no longer qualifies both fall through to leave at the bottom; only
// the thrown failure adds a message.
QCoro::Task<> VoiceController::runJoin(domain::SavedRoom room, domain::Account account, VoiceConnection* connection)
{
    QPointer<VoiceController> self(this);
    const QString userId = account.uid;
    std::exception_ptr failure;
    try {
        // Levels stay in memory between calls, so they load only when the owner differs. A missing
        // loader counts as a failed load. A failed load is adopted as an empty map, which makes
        // everyone play at 1.0.
        if (m_listeningLevelsOwner != userId) {
            ListeningLevels loaded;
            bool loadFailed = !m_setup.loadListeningLevels;
            if (!loadFailed) {
                try {
                    loaded = co_await m_setup.loadListeningLevels(userId);
                } catch (...) {
                    loadFailed = true;
                    loaded.clear();
                }
            }
            if (!self || !isCurrent(connection) || m_phase == CallPhase::leaving || !accountIs(userId, false))
                co_return;  // whoever changed the state also ends the call
            if (loadFailed)
                m_volumeMessage = kLevelsNotLoaded;
            adoptLevels(userId, loaded);
        }

        const ListeningLevels levels = m_listeningLevels;
        // updateAudio refuses work while connecting, so the settings handed over here are still
        // the ones in force when the join completes.
        const AudioSettings settings = m_audioSettings;
        co_await connection->connect(room, account, settings, levels);
        if (!self || !isCurrent(connection) || m_phase == CallPhase::leaving)
            co_return;
        if (accountIs(userId, true)) {
            if (connection->phase() == CallPhase::idle) {
                // The call ended while it opened (access lost, keys failed).
                m_callMessage = kCallEnded;
                core::detach(leave());
                co_return;
            }
            // onConnection leaves the phase alone during a join, so the step out of connecting
            // happens here.
            m_phase = connection->phase();
            notify();
            co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isCurrent(connection) || m_phase == CallPhase::leaving)
        co_return;  // the user left meanwhile: the failure is dropped
    // Leaving comes first and the message second, so the reason for the failed join replaces any
    // text the closing has set.
    co_await leave();
    if (!self || !failure)
        co_return;
    m_callMessage = domain::userMessage(failure, kJoinFailed);
    notify();
}

QCoro::Task<> VoiceController::leave()
{
    if (m_leaving)
        return SharedCompletion::wait(m_leaving);
    if (!m_connection)
        return done();
    // Disconnected before closing starts, so changes reported during the close no longer reach
    // onConnection.
    QObject::disconnect(m_connectionLink);
    m_phase = CallPhase::leaving;
    notify();
    // The local pointer is needed because finishLeaving starts running at once. If the close
    // completes without waiting, m_leaving is already empty again when this function returns.
    auto leaving = std::make_shared<SharedCompletion>();
    m_leaving = leaving;
    core::detach(finishLeaving(m_connection.get(), leaving));
    return SharedCompletion::wait(leaving);
}

// A failed close is recorded in m_needsRestart and not passed on: the completion finishes without
// an error on every path, so those waiting for leave resume normally.
QCoro::Task<> VoiceController::finishLeaving(VoiceConnection* connection, std::shared_ptr<SharedCompletion> leaving)
{
    QPointer<VoiceController> self(this);
    bool clean = true;
    try {
        co_await connection->close();
    } catch (...) {
        clean = false;
    }
    // Callers may still be waiting although the controller is gone, so they are released without
    // touching a member.
    if (!self) {
        leaving->finish();
        co_return;
    }
    if (!clean) {
        m_needsRestart = true;
        m_callMessage = kUncleanClose;
    }
    if (isCurrent(connection)) {
        connection->onSound = nullptr;
        // Released from the event loop: this may run inside one of the connection's own callbacks.
        m_connection.release()->deleteLater();
    }
    // The state is fully idle before listeners are notified and waiters resume, so code running
    // from either sees no call and no leave in progress.
    m_room.reset();
    m_callAccountId.reset();
    m_phase = CallPhase::idle;
    if (m_leaving == leaving)
        m_leaving.reset();
    notify();
    leaving->finish();
}

// --- reactions

void VoiceController::onConnection()
{
    if (!m_connection || m_phase == CallPhase::leaving)
        return;
    auto* connection = m_connection.get();
    // A failure takes precedence over a warning. When the connection reports neither, the earlier
    // message stays.
    if (const auto failure = connection->failureMessage())
        m_audioMessage = *failure;
    else if (const auto warning = connection->audioWarning())
        m_audioMessage = *warning;
    if (m_phase == CallPhase::connecting) {
        notify();  // people and keys change while the join runs
        return;
    }
    if (connection->phase() == CallPhase::idle) {
        // Set before leave, whose first notification then already carries the text.
        m_callMessage = kCallEnded;
        core::detach(leave());
        return;
    }
    m_phase = connection->phase();
    notify();
}

// Handles three separate effects of an account change: a new display name goes to the call, levels
// of another or unverified user are forgotten, and a call that belongs to someone else ends.
void VoiceController::onAccount(const domain::MaybeAccount& account)
{
    if (account && m_callAccountId && account->uid == *m_callAccountId && account->emailVerified && m_connection)
        m_connection->updateName(account->displayName);
    if (!account || account->uid != m_listeningLevelsOwner || !account->emailVerified) {
        // With no owner the comparison above is true for any account, so this branch also runs
        // when nothing was loaded. The flag avoids a notification in that case.
        const bool had = m_listeningLevelsOwner || m_volumeMessage;
        m_listeningLevels.clear();
        m_listeningLevelsOwner.reset();
        m_volumeMessage.reset();
        if (had)
            notify();
    }
    if (m_callAccountId && (!account || account->uid != *m_callAccountId || !account->emailVerified))
        core::detach(leave());
}

// --- microphone, levels, preferences

QCoro::Task<> VoiceController::toggleMicrophone()
{
    if (!m_connection || m_phase != CallPhase::connected || m_changingMicrophone || m_savingAudio)
        co_return;
    QPointer<VoiceController> self(this);
    auto* connection = m_connection.get();
    m_changingMicrophone = true;
    m_callMessage.reset();
    notify();
    const bool wantMuted = !connection->muted();
    std::exception_ptr error;
    try {
        co_await connection->setMuted(wantMuted);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    // An error from a call that has ended is dropped, but the busy flag below is cleared
    // regardless; otherwise the microphone would stay locked in the next call.
    if (error && isCurrent(connection) && m_phase != CallPhase::leaving)
        m_callMessage = domain::userMessage(error, kMicrophoneChangeFailed);
    m_changingMicrophone = false;
    notify();
}

// Applies the level to the running call first and stores it only if that worked. One change runs
// at a time, for another person who is present in the call.
QCoro::Task<> VoiceController::setParticipantVolume(QString identity, double level)
{
    const auto account = m_setup.auth ? m_setup.auth->currentAccount() : domain::MaybeAccount();
    if (!m_connection || !account || m_phase != CallPhase::connected || m_volumeChangeFor || m_savingAudio)
        co_return;
    if (identity == account->uid)
        co_return;
    const auto people = m_connection->people();
    const bool present = std::any_of(people.begin(), people.end(), [&](const domain::VoicePerson& person) {
        return person.identity == identity && !person.isLocal;
    });
    if (!present)
        co_return;

    QPointer<VoiceController> self(this);
    auto* connection = m_connection.get();
    const QString userId = account->uid;
    const double safe = safeParticipantVolume(level);
    m_volumeChangeFor = identity;
    m_volumeMessage.reset();
    notify();

    bool applied = true;
    try {
        co_await connection->setParticipantVolume(identity, safe);
    } catch (...) {
        applied = false;
    }
    if (!self)
        co_return;
    if (!applied) {
        if (isCurrent(connection) && m_phase == CallPhase::connected)
            m_volumeMessage = kVolumeNotApplied;
    } else if (isCurrent(connection) && m_phase == CallPhase::connected && accountIs(userId, false)) {
        // Kept in memory before saving, so a failed save loses the level only for later sessions.
        // The whole map is saved, not just this entry.
        m_listeningLevels.insert(identity, safe);
        const ListeningLevels levels = m_listeningLevels;
        bool saved = static_cast<bool>(m_setup.saveListeningLevels);
        if (saved) {
            try {
                co_await m_setup.saveListeningLevels(userId, levels);
            } catch (...) {
                saved = false;
            }
        }
        if (!self)
            co_return;
        if (!saved && isCurrent(connection) && accountIs(userId, false))
            m_volumeMessage = kVolumeNotSaved;
    }
    m_volumeChangeFor.reset();
    notify();
}

// Works when idle, where it only stores, and when connected, where the connection must accept the
// settings first. If it refuses them, or the call ends meanwhile, the old preferences remain in
// force.
QCoro::Task<> VoiceController::updateAudio(AudioSettings settings)
{
    if (m_savingAudio || m_changingMicrophone || m_volumeChangeFor
        || (m_phase != CallPhase::idle && m_phase != CallPhase::connected))
        co_return;
    QPointer<VoiceController> self(this);
    m_savingAudio = true;
    m_audioMessage.reset();
    notify();

    auto* connection = m_connection.get();
    bool store = true;
    if (connection) {
        std::exception_ptr error;
        try {
            co_await connection->updateAudio(settings);
        } catch (...) {
            error = std::current_exception();
        }
        if (!self)
            co_return;
        if (error) {
            store = false;
            if (isCurrent(connection) && m_phase != CallPhase::leaving)
                m_audioMessage = domain::userMessage(error, kAudioChangeFailed);
        } else if (!isCurrent(connection) || m_phase == CallPhase::leaving) {
            store = false;
        }
    }
    if (store) {
        // In force from here even if saving fails. The busy flag stays set until the save ends,
        // which also holds back a join.
        m_audioSettings = settings;
        bool saved = static_cast<bool>(m_setup.saveAudioSettings);
        if (saved) {
            try {
                co_await m_setup.saveAudioSettings(settings);
            } catch (...) {
                saved = false;
            }
        }
        if (!self)
            co_return;
        if (!saved)
            m_audioMessage = kAudioNotSaved;
    }
    m_savingAudio = false;
    notify();
}

// --- sounds and activity

QCoro::Task<> VoiceController::sendSound(domain::SoundClip clip)
{
    // As this is a coroutine, the exception reaches the caller when the task is awaited, not at
    // the call itself.
    if (m_phase != CallPhase::connected || !m_connection)
        throw domain::AppFailure(kJoinVoiceFirst);
    co_await m_connection->sendSound(std::move(clip));
}

QCoro::Task<> VoiceController::notifyActivity()
{
    if (!m_connection)
        co_return;
    co_await m_connection->notifyActivity();
}

// --- derived values

QList<domain::VoicePerson> VoiceController::people() const
{
    // The connection exists until finishLeaving releases it, so this and the getters below still
    // report its values while leaving.
    return m_connection ? m_connection->people() : QList<domain::VoicePerson>();
}

bool VoiceController::muted() const { return m_connection ? m_connection->muted() : true; }

bool VoiceController::encrypted() const { return m_connection && m_connection->encrypted(); }

QMap<QString, QString> VoiceController::safetyCodes() const
{
    return m_connection ? m_connection->safetyCodes() : QMap<QString, QString>();
}

QSet<QString> VoiceController::unconfirmedPeers() const
{
    return m_connection ? m_connection->unconfirmedPeers() : QSet<QString>();
}

int VoiceController::activityRevision() const { return m_connection ? m_connection->activityRevision() : 0; }

double VoiceController::participantVolume(const QString& identity) const
{
    // Read from the controller's own map, so a level remains available between calls.
    return m_listeningLevels.value(identity, 1.0);
}

}  // namespace tolvane::voice
