/*
 * Manages the user's clips, sends clips into a connected call and plays sent and received ones
 * locally. Both kinds go through play, which chains each request behind the last one in
 * m_playQueue; stopping raises m_playGeneration, which makes requests from before the stop give
 * up. Adding, removing and sending share m_busy and so exclude one another. Coroutines that use
 * the board after a wait keep a QPointer to it, to notice that it was destroyed meanwhile. load
 * has to run before a clip can be saved, because it sets up the library file.
 */
#include "soundboard/soundboard_service.h"

#include "core/core_errors.h"
#include "core/core_task.h"
#include "domain/domain_failure.h"
#include "platform/platform_preference_store.h"
#include "voice/voice_connection.h"
#include "voice/voice_controller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cmath>

namespace tolvane::soundboard {

using domain::SoundClip;
using voice::SharedCompletion;

namespace {

// Gives the first play a predecessor that is already done, so it does not wait.
std::shared_ptr<SharedCompletion> finishedCompletion()
{
    auto done = std::make_shared<SharedCompletion>();
    done->finish();
    return done;
}

double clampedVolume(double volume)
{
    // The finite check comes first because std::clamp passes NaN through. So 1.7 becomes 1.0,
    // while NaN and infinity become 0.6.
    return std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : kDefaultVolume;
}

// The clip's bytes in the playback file, flushed.
void writePlaybackFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size() || !file.flush())
        throw core::Error(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
}

}  // namespace

PickedName nameOfPickedFile(const QString& path)
{
    const QString file = path.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    // "Loud.Bang.WAV" gives "wav" here and the name "Loud.Bang" below; "bang" gives "bang" for
    // both; ".mp3" leaves an empty name and so gets the custom one.
    const QString ext = (dot < 0 ? file : file.mid(dot + 1)).toLower();
    static const QRegularExpression finalExtension(QStringLiteral("\\.[^.]+$"));
    QString name = QString(file).remove(finalExtension).trimmed();
    if (name.isEmpty())
        return {kCustomSoundName, ext};
    // At most 40 code units, never half of a surrogate pair.
    qsizetype end = 0;
    // Steps over whole characters. After 39 plain units, an emoji of two units would make 41, so
    // the name ends at 39.
    while (end < name.size()) {
        const qsizetype width = name.at(end).isHighSurrogate() && end + 1 < name.size() ? 2 : 1;
        if (end + width > domain::kMaxClipNameLength)
            break;
        end += width;
    }
    return {name.left(end), ext};
}

Soundboard::Soundboard(SoundboardSetup setup, QObject* parent)
    : core::Notifier(parent), m_setup(std::move(setup)), m_playQueue(finishedCompletion())
{
    if (!m_setup.clock)
        m_setup.clock = &core::Clock::system();
    if (!m_setup.makePlayer)
        m_setup.makePlayer = [] { return std::make_unique<QtAudioPlayer>(); };
    if (!m_setup.picker)
        m_setup.picker = std::make_shared<DialogFilePicker>();
    if (m_setup.folder.isEmpty())
        m_setup.folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/soundboard");
    connect(m_setup.voice, &core::Notifier::changed, this, &Soundboard::callChanged);
    // Received clips join the same queue as sent ones. Nothing awaits this task, so play has to
    // report its own failures.
    m_events = m_setup.voice->soundEvents().listen([this](const SoundClip& clip) { core::detach(play(clip)); });
}

Soundboard::~Soundboard() = default;

bool Soundboard::inCall() const
{
    return m_setup.voice->phase() == voice::CallPhase::connected;
}

// If the preferences cannot be read or the folder cannot be made, m_file stays empty and later
// saves fail with kNoStorage.
QCoro::Task<> Soundboard::load()
{
    QPointer<Soundboard> self(this);
    try {
        if (m_setup.preferences) {
            auto& store = *m_setup.preferences;
            const auto muted = co_await store.read(kMutedKey);
            if (!self)
                co_return;
            const auto volume = co_await store.read(kVolumeKey);
            if (!self)
                co_return;
            // Neither preference is applied until both are read. Only the exact text "true" mutes.
            m_muted = muted.value_or(QString()) == QLatin1String("true");
            bool ok = false;
            const double stored = volume ? volume->toDouble(&ok) : kDefaultVolume;
            // A missing or unparsable volume gives the default; "0.25" is kept and "3" becomes
            // 1.0.
            m_volume = ok || !volume ? clampedVolume(stored) : kDefaultVolume;
        }
        if (!QDir().mkpath(m_setup.folder))
            throw core::Error(QStringLiteral("Could not create %1").arg(m_setup.folder));
        m_file.emplace(m_setup.folder);
        const auto contents = m_file->read();
        m_library = contents.clips;
        // An unreadable library leaves the list empty but the board usable; the next save moves
        // the old file aside.
        if (contents.unreadable)
            m_error = kLoadFailed;
    } catch (...) {
        m_error = kLoadFailed;
    }
    notify();
}

void Soundboard::saveLibrary()
{
    if (!m_file)
        throw domain::AppFailure(kNoStorage);
    m_file->write(m_library);
}

// Returns without an error when the board is busy or the library is full. Besides m_busy it sets
// m_adding, which makes mayPlay refuse, because addPicked needs the player to measure the new
// clip.
QCoro::Task<> Soundboard::add()
{
    if (m_busy || m_library.size() >= kMaxLibraryClips)
        co_return;
    QPointer<Soundboard> self(this);
    m_adding = m_busy = true;
    m_error.reset();
    notify();
    try {
        co_await addPicked();
    } catch (const domain::AppFailure& failure) {
        if (self)
            m_error = failure.message();
    } catch (...) {
        if (self)
            m_error = kAddFailed;
    }
    if (!self)
        co_return;
    m_busy = m_adding = false;
    notify();
}

QCoro::Task<> Soundboard::addPicked()
{
    QPointer<Soundboard> self(this);
    auto picker = m_setup.picker;
    const auto path = co_await picker->pickAudioFile();
    // Choosing nothing is not a failure, so no error is set.
    if (!self || !path)
        co_return;
    const QFileInfo info(*path);
    if (info.size() > domain::kMaxClipBytes)
        throw domain::AppFailure(kTooLarge);
    const PickedName picked = nameOfPickedFile(*path);
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        throw core::Error(QStringLiteral("Could not open %1").arg(*path));
    // The extra byte lets an oversized file be told apart from one that is not audio, even if it
    // grew after the check above.
    const QByteArray data = file.read(domain::kMaxClipBytes + 1);
    const SoundClip clip{picked.name, picked.ext, data};
    if (!clip.valid())
        throw domain::AppFailure(data.size() > domain::kMaxClipBytes ? kTooLarge : kNotAudio);

    // Stopping makes queued plays give up, and waiting for the queue lets a play that is already
    // loading finish its step. Without both, prepare would take the player and the playback file
    // from under it.
    co_await stop();
    if (!self)
        co_return;
    auto queue = m_playQueue;
    co_await SharedCompletion::settle(queue);
    if (!self)
        co_return;
    const auto duration = co_await prepare(clip);
    if (!self)
        co_return;
    // Exactly 8,000,000 microseconds passes and 8,000,001 does not. A length of zero or less is
    // refused with the same message.
    if (duration.count() <= 0 || duration > kMaxClipDuration)
        throw domain::AppFailure(kTooLong);
    if (m_library.size() >= kMaxLibraryClips)
        co_return;
    m_library.append(clip);
    try {
        saveLibrary();
    } catch (...) {
        // Takes the clip out again so that the list in memory matches the file on disk.
        m_library.removeLast();
        throw;
    }
}

QCoro::Task<> Soundboard::remove(SoundClip clip)
{
    const qsizetype index = m_library.indexOf(clip);
    if (m_busy || index < 0)
        co_return;
    m_busy = true;
    m_library.removeAt(index);
    notify();
    try {
        saveLibrary();
    } catch (...) {
        // Goes back to its old index, so a failed removal does not change the order.
        m_library.insert(index, clip);
        m_error = kRemoveFailed;
    }
    m_busy = false;
    notify();
}

// The cool-down begins only once the voice controller has accepted the clip, so a failed send can
// be repeated at once. Awaiting play keeps the board busy until local playback has started or been
// given up, not until the clip ends.
QCoro::Task<> Soundboard::send(SoundClip clip)
{
    if (m_busy || !inCall() || m_cooldown > 0)
        co_return;
    QPointer<Soundboard> self(this);
    m_busy = true;
    m_error.reset();
    notify();
    try {
        co_await m_setup.voice->sendSound(clip);
        if (!self)
            co_return;
        m_cooldown = kCooldownSeconds;
        m_cooldownTimer = m_setup.clock->schedule(std::chrono::seconds(1), [this] { tickCooldown(); });
        co_await play(clip);
    } catch (...) {
        if (self)
            m_error = kSendFailed;
    }
    if (!self)
        co_return;
    m_busy = false;
    notify();
}

// Each timer fires once and is armed again here while seconds remain: the first tick turns 8 into
// 7, and the eighth reaches 0 and drops the timer.
void Soundboard::tickCooldown()
{
    m_cooldown = std::max(0, m_cooldown - 1);
    if (m_cooldown > 0)
        m_cooldownTimer = m_setup.clock->schedule(std::chrono::seconds(1), [this] { tickCooldown(); });
    else
        m_cooldownTimer.reset();
    notify();
}

// Asked before and again after loading, since muting, adding, leaving the call or a stop can
// happen during the wait.
bool Soundboard::mayPlay(int generation) const
{
    return !m_muted && !m_adding && inCall() && generation == m_playGeneration;
}

QCoro::Task<> Soundboard::play(SoundClip clip)
{
    QPointer<Soundboard> self(this);
    // Taken when the play is requested, not when its turn comes: a clip queued at generation 3 is
    // dropped if a stop raises it to 4 meanwhile.
    const int generation = m_playGeneration;
    auto previous = m_playQueue;
    auto mine = std::make_shared<SharedCompletion>();
    // Becomes the tail before the first wait, so a request arriving during that wait lines up
    // behind this one.
    m_playQueue = mine;
    co_await SharedCompletion::settle(previous);
    if (self)
        co_await playStep(std::move(clip), generation);
    // Finishes even when the board is gone, or those waiting behind would never resume.
    mine->finish();
}

QCoro::Task<> Soundboard::playStep(SoundClip clip, int generation)
{
    QPointer<Soundboard> self(this);
    if (!mayPlay(generation))
        co_return;
    try {
        // The timer of the clip still playing would otherwise cut this one short. The queue waits
        // for a clip to start, not to end, so a new clip replaces the one being heard.
        m_stopTimer.reset();
        const auto duration = co_await prepare(clip);
        if (!self || !mayPlay(generation) || duration.count() <= 0 || duration > kMaxClipDuration)
            co_return;
        m_player->setVolume(m_volume);
        m_player->play();
        m_nowPlaying = clip.name;
        notify();
        // Rounded up so the end is not clipped: 1,500,400 microseconds become 1,501 ms.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(duration);
        m_stopTimer = m_setup.clock->schedule(wait, [this] { core::detach(stop()); });
    } catch (...) {
        // Stopped, muted or out of the call meanwhile: the failure is nobody's news.
        if (!self || !mayPlay(generation))
            co_return;
        m_error = kPlayFailed;
        notify();
    }
}

// Loads the clip without playing it and returns its duration. There is one player and one file per
// extension, so the caller must hold the turn in the queue or have drained it.
QCoro::Task<std::chrono::microseconds> Soundboard::prepare(SoundClip clip)
{
    if (!m_player)
        m_player = m_setup.makePlayer();
    // The player lets go of the previous file before it is overwritten.
    m_player->stop();
    if (m_setup.playbackFolder.isEmpty()) {
        auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tolvane-sound-XXXXXX"));
        if (!dir->isValid())
            throw core::Error(QStringLiteral("No folder to play sounds from: %1").arg(dir->errorString()));
        // Remembered in the setup, so the folder is made once. A failure throws before this, and
        // the next clip tries again.
        m_setup.playbackFolder = dir->path();
        m_playbackDir = std::move(dir);
    }
    const QString path = m_setup.playbackFolder + QStringLiteral("/tolvane-sound.") + clip.ext;
    writePlaybackFile(path, clip.data);
    co_return co_await m_player->load(path);
}

// The new generation reaches queued plays as well as one still loading. An exception from the
// player is dropped, as the board's own state is already reset.
void Soundboard::stopNow()
{
    ++m_playGeneration;
    m_stopTimer.reset();
    m_nowPlaying.reset();
    if (m_player) {
        try {
            m_player->stop();
        } catch (...) {
        }
    }
    notify();
}

QCoro::Task<> Soundboard::stop()
{
    stopNow();
    co_return;
}

// Runs on every notification of the voice controller but acts only outside a connected call.
void Soundboard::callChanged()
{
    if (!inCall() && (m_nowPlaying || m_stopTimer))
        stopNow();
    else if (!inCall())
        ++m_playGeneration;  // nothing to show, but queued plays give up
}

// Takes effect before it is stored, so a failed write sets an error but keeps the new volume for
// this run.
QCoro::Task<> Soundboard::setVolume(double volume)
{
    QPointer<Soundboard> self(this);
    m_volume = clampedVolume(volume);
    notify();
    try {
        if (m_player)
            m_player->setVolume(m_volume);
        if (m_setup.preferences)
            co_await m_setup.preferences->write(kVolumeKey, QString::number(m_volume));
    } catch (...) {
        if (!self)
            co_return;
        m_error = kVolumeFailed;
        notify();
    }
}

QCoro::Task<> Soundboard::setMuted(bool muted)
{
    QPointer<Soundboard> self(this);
    m_muted = muted;
    // Silences the current clip at once. Unmuting does not bring it back.
    if (muted)
        stopNow();
    notify();
    try {
        if (m_setup.preferences)
            co_await m_setup.preferences->write(kMutedKey, muted ? QStringLiteral("true") : QStringLiteral("false"));
    } catch (...) {
        if (!self)
            co_return;
        m_error = kMutedFailed;
        notify();
    }
}

}  // namespace tolvane::soundboard
