/*
 * Connects a call's room to the local audio engine in both directions. Captured frames arrive on
 * the audio thread, are copied, optionally run through the library's audio processing and pushed
 * to the published source; each subscribed remote audio track gets a mixer input that its stream
 * writes into. What the mixer plays is also tapped and fed to the same processing module as the
 * echo reference. Room signals and control calls change the setup, while the audio thread sees it
 * only through atomics and a gate that lets a replaced module be destroyed safely.
 */
#include "rtc/livekit/livekit_media.h"

#include "rtc/livekit/livekit_ffi_client.h"
#include "rtc/livekit/livekit_room.h"

#include "core/core_task.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace tolvane::rtc::livekit {

namespace {

QString microphoneTrackName()
{
    return QStringLiteral("microphone");
}

// Starts or stops one side of the engine without waiting: a failure is logged and the call goes
// on without that direction (the engine reports a lost device itself).
QCoro::Task<> runLogged(QCoro::Task<> step, const char* what)
{
    try {
        co_await std::move(step);
    } catch (const core::Error& error) {
        qWarning("tolvane.rtc.livekit: could not %s: %s", what, qPrintable(error.detail()));
    }
}

bool isDigitalSilence(media::AudioFrameView frame)
{
    // ORs the samples instead of adding them, because a sum can cancel out: 5 and -5 add up to 0,
    // but 5 | -5 is -1, so the frame counts as sound. An empty frame counts as silence.
    int any = 0;
    for (const std::int16_t sample : frame)
        any |= sample;
    return any == 0;
}

float sanitizedGain(float gain)
{
    // The finite check has to come first, since std::clamp hands NaN back unchanged. NaN and
    // infinities become 1.0 (unchanged volume), -0.5 becomes 0 and anything above kMaxGain becomes
    // kMaxGain.
    return std::isfinite(gain) ? std::clamp(gain, 0.0f, media::Mixer::kMaxGain) : 1.0f;
}

}  // namespace

LiveKitAudioProcessing::LiveKitAudioProcessing(FfiClient& ffi, AudioProcessingOptions options)
    : m_ffi(ffi), m_options(options)
{
    lkproto::FfiRequest request;
    auto* apm = request.mutable_new_apm();
    apm->set_echo_canceller_enabled(options.echoCancellation);
    apm->set_gain_controller_enabled(options.autoGain);
    apm->set_high_pass_filter_enabled(false);
    apm->set_noise_suppression_enabled(options.noiseSuppression);
    const auto response = m_ffi.request(request);
    // Owned from here on: if a later step of the constructor throws, the already built member is
    // destroyed with its handle.
    m_apm = OwnedHandle(response.new_apm().apm().handle().id());
    if (!m_apm)
        throw FfiError(QStringLiteral("the library gave no audio processing module"));
    if (options.echoCancellation) {
        // Where to start looking for the echo: the engine's playback and capture buffers.
        lkproto::FfiRequest delay;
        delay.mutable_apm_set_stream_delay()->set_apm_handle(m_apm.id());
        delay.mutable_apm_set_stream_delay()->set_delay_ms(media::kCaptureBufferMs + media::kPlaybackBufferMs);
        const auto answer = m_ffi.request(delay);
        if (answer.apm_set_stream_delay().has_error())
            throw FfiError(QString::fromStdString(answer.apm_set_stream_delay().error()));
    }
}

bool LiveKitAudioProcessing::processCapture(std::span<std::int16_t, media::kFrameSamples> frame) noexcept
{
    return process(frame, false);
}

bool LiveKitAudioProcessing::processReverse(std::span<std::int16_t, media::kFrameSamples> frame) noexcept
{
    return process(frame, true);
}

// Shared by both directions. It uses the calling thread's own request path, so it takes no lock
// and the request needs no heap allocation once warm. False means that the library refused the
// request, is unusable or reported an error in its answer.
bool LiveKitAudioProcessing::process(std::span<std::int16_t, media::kFrameSamples> frame, bool reverse) noexcept
{
    auto& path = FfiClient::realtime();
    auto& request = path.begin();
    const auto fill = [&](auto* message) {
        message->set_apm_handle(m_apm.id());
        // The message carries only the address, not the samples, so the frame must stay alive and
        // in place until send() returns.
        message->set_data_ptr(reinterpret_cast<std::uintptr_t>(frame.data()));
        message->set_size(static_cast<std::uint32_t>(frame.size_bytes()));  // bytes, not samples
        message->set_sample_rate(static_cast<std::uint32_t>(media::kSampleRate));
        message->set_num_channels(1);
    };
    if (reverse)
        fill(request.mutable_apm_process_reverse_stream());
    else
        fill(request.mutable_apm_process_stream());
    // The answer lives in this thread's scratch memory and is valid only until the next begin(),
    // so it is read right away and never kept.
    const auto* response = path.send();
    if (!response)
        return false;
    return reverse ? !response->apm_process_reverse_stream().has_error()
                   : !response->apm_process_stream().has_error();
}

LiveKitMedia::LiveKitMedia(LiveKitRoom& room, media::MediaEngine& engine, QObject* parent)
    : QObject(parent), m_room(room), m_engine(engine)
{
    connect(&room, &LiveKitRoom::trackSubscribed, this, &LiveKitMedia::onTrackSubscribed);
    connect(&room, &LiveKitRoom::trackUnsubscribed, this, &LiveKitMedia::dropTrack);
    connect(&room, &LiveKitRoom::trackUnpublished, this, &LiveKitMedia::dropTrack);
    connect(&room, &LiveKitRoom::participantDisconnected, this, &LiveKitMedia::dropParticipant);
    connect(&room, &LiveKitRoom::disconnected, this, [this] { dropAll(); });
    // Frames may arrive from here on; the capture side drops them while no active source is set.
    m_engine.setCaptureSink(this);
    m_engine.mixer().setPlaybackTap(this);
    core::detach(runLogged(m_engine.startPlayback(), "start the speakers"));
    // Tracks subscribed before the glue existed play too.
    for (const auto& remote : room.remoteParticipants())
        for (const auto& publication : remote.publications)
            if (publication.subscribed)
                onTrackSubscribed(remote.identity, publication.sid);
}

LiveKitMedia::~LiveKitMedia()
{
    // Both return only once the audio thread has left the sink and the tap.
    m_engine.setCaptureSink(nullptr);
    m_engine.mixer().setPlaybackTap(nullptr);
    dropAll();
    // Cleared only after the sink and the tap are detached, so no callback can still be holding
    // what these point to.
    m_activeSource.store(nullptr);
    m_activeProcessing.store(nullptr);
    // The microphone and the speakers are used only during a call.
    if (m_source)
        core::detach(runLogged(m_engine.stopCapture(), "stop the microphone"));
    core::detach(runLogged(m_engine.stopPlayback(), "stop the speakers"));
}

QCoro::Task<QString> LiveKitMedia::publishMicrophone(AudioProcessingOptions processing)
{
    // The source is set before the first wait, so a second call is refused even while the first is
    // still publishing.
    if (m_source)
        throw FfiError(QStringLiteral("the microphone is published already"));
    m_source = std::make_unique<LiveKitAudioSource>(m_room.ffi(), media::kSampleRate, 1);
    // The object can be destroyed during either wait below. No member may be touched after a
    // co_await until this pointer has been checked.
    QPointer<LiveKitMedia> self(this);
    const QString name = microphoneTrackName();
    const QString sid = co_await m_source->publish(m_room, name);
    if (!self)
        throw FfiCancelled(QStringLiteral("the call's media went away while publishing"));
    m_microphoneSid = sid;
    // Calls start muted: nothing is sent before the first unmute.
    m_source->setMuted(true);
    m_muted.store(true);
    setProcessing(processing);
    // Handed to the audio thread last, once the mute flag and the processing are in place;
    // otherwise the first frames could go out unmuted or unprocessed.
    m_activeSource.store(m_source.get());
    co_await m_engine.startCapture();
    if (!self)
        throw FfiCancelled(QStringLiteral("the call's media went away while starting the microphone"));
    // Applies the current flag rather than a fixed "muted", so an unmute made while the microphone
    // was starting is kept.
    self->holdCapture();
    co_return QString(sid);
}

// Works only once there is a source. The flag stops frames in onCaptureFrame at once, while the
// engine's own pause follows without being waited for.
void LiveKitMedia::setMuted(bool muted)
{
    if (!m_source)
        throw FfiError(QStringLiteral("the microphone is not published"));
    m_source->setMuted(muted);
    m_muted.store(muted);
    holdCapture();
}

void LiveKitMedia::holdCapture()
{
    // A muted microphone is held still, not closed: unmuting is immediate.
    core::detach(runLogged(m_engine.setCapturePaused(m_muted.load()), "hold or resume the microphone"));
}

// Swaps the module while audio may be running. The new one is built completely first, so if its
// constructor throws, the previous one stays in use. With no option enabled the pointer becomes
// null and frames pass unprocessed.
void LiveKitMedia::setProcessing(AudioProcessingOptions processing)
{
    std::unique_ptr<LiveKitAudioProcessing> next;
    if (processing.any())
        next = std::make_unique<LiveKitAudioProcessing>(m_room.ffi(), processing);
    // The order matters: publish the new pointer, wait until the audio thread has left the gate,
    // and only then let the assignment below destroy the old module.
    m_activeProcessing.store(next.get());
    m_gate.waitIdle();  // the audio thread no longer uses the previous module
    m_processing = std::move(next);
    m_processingOptions = processing;
}

void LiveKitMedia::onCaptureFrame(media::AudioFrameView frame)
{
    // Entered before the pointers are loaded. Loading first would let setProcessing() see an idle
    // gate and destroy a module this thread is about to use.
    m_gate.enter();
    LiveKitAudioSource* source = m_activeSource.load();
    if (source && !m_muted.load(std::memory_order_relaxed)) {
        // The view is read-only and processing works in place, hence the copy into a member
        // buffer, which also avoids an allocation per frame.
        std::copy(frame.begin(), frame.end(), m_captureFrame.begin());
        if (auto* processing = m_activeProcessing.load())
            processing->processCapture(m_captureFrame);
        // Only frames the source accepted are counted. The result of the processing is not
        // checked, so a failure there does not hold the frame back.
        if (source->pushFrame(m_captureFrame))
            m_sentFrames.fetch_add(1, std::memory_order_relaxed);
    }
    m_gate.leave();
}

void LiveKitMedia::onPlaybackFrame(media::AudioFrameView frame)
{
    // Echo cancellation learns from what is played only for what is captured: nothing while
    // muted (capture is not processed then), and a frame of digital silence (nobody else
    // talking, or nobody else there) carries no echo to learn from.
    if (m_muted.load(std::memory_order_relaxed) || isDigitalSilence(frame))
        return;
    m_gate.enter();
    auto* processing = m_activeProcessing.load();
    if (processing && processing->options().echoCancellation) {
        // Processing gets its own copy, so nothing it does to the samples can change what the
        // speakers play.
        std::copy(frame.begin(), frame.end(), m_reverseFrame.begin());
        processing->processReverse(m_reverseFrame);
    }
    m_gate.leave();
}

void LiveKitMedia::setTrackVolume(const QString& identity, const QString& trackSid, float gain)
{
    const auto remote = m_room.remoteParticipant(identity);
    const bool listed = remote && std::any_of(remote->publications.begin(), remote->publications.end(),
                                              [&](const PublicationInfo& publication) {
                                                  return publication.sid == trackSid && publication.kind == MediaKind::Audio;
                                              });
    if (!listed)
        throw FfiError(QStringLiteral("no audio track %1 of %2").arg(trackSid, identity));
    const TrackKey key{identity, trackSid};
    const float safe = sanitizedGain(gain);
    // Remembered even when the track has no stream at the moment; onTrackSubscribed() applies it
    // when one starts.
    m_gains.insert(key, safe);
    if (const auto it = m_remote.find(key); it != m_remote.end())
        it->second->input.setGain(safe);
}

float LiveKitMedia::trackVolume(const QString& identity, const QString& trackSid) const
{
    return m_gains.value(TrackKey{identity, trackSid}, 1.0f);
}

// Ignores tracks that are no longer listed, are not audio or have no handle. The entry stays local
// until both its input and its stream exist, so an early return discards whatever was built.
void LiveKitMedia::onTrackSubscribed(const QString& identity, const QString& sid)
{
    const auto remote = m_room.remoteParticipant(identity);
    if (!remote)
        return;
    const auto publication = std::find_if(remote->publications.begin(), remote->publications.end(),
                                          [&](const PublicationInfo& p) { return p.sid == sid; });
    if (publication == remote->publications.end() || publication->kind != MediaKind::Audio)
        return;
    const auto trackHandle = m_room.remoteTrackHandle(identity, sid);
    if (trackHandle == 0)
        return;
    const TrackKey key{identity, sid};
    // A repeated subscription starts over. The old entry goes first, which frees its input before
    // another is requested, and emplace() below would not replace an existing key.
    m_remote.erase(key);
    auto entry = std::make_unique<Remote>();
    try {
        entry->input = m_engine.mixer().addInput();
    } catch (const media::MixerFullError&) {
        qWarning("tolvane.rtc.livekit: no mixer input left for a remote audio track");
        return;
    }
    // Set before the stream exists, so even the first samples play at the chosen volume.
    entry->input.setGain(m_gains.value(key, 1.0f));
    media::MixerInput* input = &entry->input;  // stable: the entry lives on the heap
    try {
        // The callback runs on the library's thread and writes straight into the mixer input,
        // bypassing the UI thread. One channel is requested, and a frame with any other count is
        // skipped rather than misread as mono.
        entry->stream = std::make_unique<LiveKitAudioStream>(
            m_room.ffi(), trackHandle, media::kSampleRate, 1,
            [input](std::span<const std::int16_t> samples, int, int channels, int) {
                if (channels == 1)
                    input->write(samples);
            });
    } catch (const FfiError& error) {
        qWarning("tolvane.rtc.livekit: could not receive a remote audio track: %s", qPrintable(error.detail()));
        return;
    }
    m_remote.emplace(key, std::move(entry));
}

// Serves both unsubscribing and unpublishing; when both arrive for one track, the second finds
// nothing to erase. The chosen gain is kept, so a track that is subscribed again keeps its volume.
void LiveKitMedia::dropTrack(const QString& identity, const QString& sid)
{
    m_remote.erase(TrackKey{identity, sid});  // the stream stops before its input goes
}

// Unlike dropTrack(), this also forgets the participant's gains: someone who rejoins starts at
// 1.0.
void LiveKitMedia::dropParticipant(const QString& identity)
{
    for (auto it = m_remote.begin(); it != m_remote.end();)
        it = it->first.first == identity ? m_remote.erase(it) : std::next(it);
    for (auto it = m_gains.begin(); it != m_gains.end();)
        it = it.key().first == identity ? m_gains.erase(it) : std::next(it);
}

void LiveKitMedia::dropAll()
{
    m_remote.clear();
}

}  // namespace tolvane::rtc::livekit
