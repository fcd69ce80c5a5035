#include "rtc/livekit/livekit_audio.h"

#include "rtc/livekit/livekit_ffi_client.h"
#include "rtc/livekit/livekit_room.h"

#include <QPointer>

namespace tolvane::rtc::livekit {

namespace {
constexpr std::chrono::milliseconds kCallTimeout{15'000};
}

LiveKitAudioSource::LiveKitAudioSource(FfiClient& ffi, int sampleRate, int channels, QObject* parent)
    : QObject(parent), m_ffi(ffi), m_sampleRate(sampleRate), m_channels(channels)
{
    lkproto::FfiRequest request;
    auto* source = request.mutable_new_audio_source();
    source->set_type(lkproto::AUDIO_SOURCE_NATIVE);
    // Processing happens before the source (the media engine's own module), never twice.
    source->mutable_options()->set_echo_cancellation(false);
    source->mutable_options()->set_noise_suppression(false);
    source->mutable_options()->set_auto_gain_control(false);
    source->set_sample_rate(static_cast<std::uint32_t>(sampleRate));
    source->set_num_channels(static_cast<std::uint32_t>(channels));
    // No queue in the library: each pushed 10 ms frame goes straight to the encoder on the
    // pushing call. With a queue the library runs its own 10 ms timer thread that adds delay
    // (a late tick inserts silence that then stays as latency) and keeps encoding silence
    // while nothing is pushed, i.e. while muted. Without a queue it takes 10 ms frames only.
    source->set_queue_size_ms(0);
    const auto response = m_ffi.request(request);
    m_source = OwnedHandle(response.new_audio_source().source().handle().id());
}

LiveKitAudioSource::~LiveKitAudioSource() = default;

bool LiveKitAudioSource::pushFrame(std::span<const std::int16_t> samples) noexcept
{
    if (samples.size() != static_cast<std::size_t>(m_sampleRate / 100 * m_channels))
        return false;
    auto& path = FfiClient::realtime();
    auto* capture = path.begin().mutable_capture_audio_frame();
    capture->set_source_handle(m_source.id());
    auto* buffer = capture->mutable_buffer();
    // The library copies the samples before the request returns.
    buffer->set_data_ptr(reinterpret_cast<std::uintptr_t>(samples.data()));
    buffer->set_num_channels(static_cast<std::uint32_t>(m_channels));
    buffer->set_sample_rate(static_cast<std::uint32_t>(m_sampleRate));
    buffer->set_samples_per_channel(static_cast<std::uint32_t>(samples.size() / static_cast<std::size_t>(m_channels)));
    // The answer only names the callback that confirms the frame; the client drops those.
    return path.send() != nullptr;
}

QCoro::Task<QString> LiveKitAudioSource::publish(LiveKitRoom& room, QString trackName)
{
    if (!room.localParticipantHandle())
        throw FfiError(QStringLiteral("the room is not connected"));
    if (!m_track) {
        lkproto::FfiRequest create;
        create.mutable_create_audio_track()->set_name(trackName.toStdString());
        create.mutable_create_audio_track()->set_source_handle(m_source.id());
        m_track = OwnedHandle(m_ffi.request(create).create_audio_track().track().handle().id());
    }
    lkproto::FfiRequest request;
    auto* publish = request.mutable_publish_track();
    publish->set_local_participant_handle(room.localParticipantHandle());
    publish->set_track_handle(m_track.id());
    auto* options = publish->mutable_options();
    options->set_source(lkproto::SOURCE_MICROPHONE);
    options->set_dtx(true);
    options->set_red(true);
    options->set_preconnect_buffer(false);
    QPointer<LiveKitRoom> roomGuard(&room);
    const auto event = co_await m_ffi.call(std::move(request), this, kCallTimeout);
    const auto& answer = event.publish_track();
    if (!answer.has_publication())
        throw FfiError(answer.has_error() ? QString::fromStdString(answer.error())
                                          : QStringLiteral("the room refused the track"));
    if (!roomGuard) {
        FfiClient::releaseOwnedHandles(answer);
        throw FfiCancelled(QStringLiteral("the room went away while publishing"));
    }
    room.addLocalPublication(answer.publication());
    co_return QString::fromStdString(answer.publication().info().sid());
}

void LiveKitAudioSource::setMuted(bool muted)
{
    if (!m_track)
        return;
    lkproto::FfiRequest request;
    request.mutable_local_track_mute()->set_track_handle(m_track.id());
    request.mutable_local_track_mute()->set_mute(muted);
    m_ffi.request(request);
}

LiveKitAudioStream::LiveKitAudioStream(FfiClient& ffi, std::uint64_t trackHandle, int sampleRate, int channels,
                                       Sink sink)
{
    lkproto::FfiRequest request;
    auto* stream = request.mutable_new_audio_stream();
    stream->set_track_handle(trackHandle);
    stream->set_type(lkproto::AUDIO_STREAM_NATIVE);
    stream->set_sample_rate(static_cast<std::uint32_t>(sampleRate));
    stream->set_num_channels(static_cast<std::uint32_t>(channels));
    // 10 ms frames (the default): 20 ms would halve the frame events but hold each frame 10 ms
    // longer before it reaches the mixer.
    const auto response = ffi.request(request);
    m_stream = OwnedHandle(response.new_audio_stream().stream().handle().id());
    FfiClient::setAudioStreamSink(m_stream.id(), [sink = std::move(sink)](const lkproto::AudioStreamEvent& event) {
        if (!event.has_frame_received())
            return;
        const auto& info = event.frame_received().frame().info();
        const auto count = static_cast<std::size_t>(info.samples_per_channel()) * info.num_channels();
        const auto* data = reinterpret_cast<const std::int16_t*>(static_cast<std::uintptr_t>(info.data_ptr()));
        sink(std::span<const std::int16_t>(data, count), static_cast<int>(info.samples_per_channel()),
             static_cast<int>(info.num_channels()), static_cast<int>(info.sample_rate()));
    });
}

LiveKitAudioStream::~LiveKitAudioStream()
{
    FfiClient::removeAudioStreamSink(m_stream.id());
}

}  // namespace tolvane::rtc::livekit
