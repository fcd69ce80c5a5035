// Our own cost per 10 ms audio frame at the edge of the LiveKit library, without the library:
// handing a decoded remote frame event to its sink, taking the answer event of a pushed microphone
// frame, and building + encoding the realtime requests of the audio thread (the send finds no
// library and stops right after encoding).

#include "rtc/livekit/livekit_ffi_client.h"
#include "rtc/media/media_audio_format.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

namespace tolvane::rtc::livekit {
// Declared by hand so that the benchmark can pass encoded events in directly, in place of the
// library. The parameter types must match the definition, or the program does not link.
void deliverFfiEvent(const std::uint8_t* data, std::size_t size);
}

namespace lk = tolvane::rtc::livekit;
namespace media = tolvane::rtc::media;
using Clock = std::chrono::steady_clock;

namespace {

// The operation is a template parameter, so the compiler can inline it and no std::function call
// is added to figures that are counted in nanoseconds.
template <typename Operation>
void measure(const char* name, int iterations, Operation&& operation)
{
    for (int i = 0; i < 1000; ++i)
        operation();  // warm-up
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i)
        operation();
    const double nanos = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / iterations;
    // A second holds 100 frames of 10 ms, so 250 ns per frame is 25,000 ns, or 0.025 ms, per
    // second of audio.
    std::printf("%-56s %8.0f ns/frame  (%.3f ms per second of audio)\n", name, nanos, nanos * 100.0 / 1e6);
}

// Returns a string that owns the bytes. The callers keep it in a local because the raw pointers
// taken later point into it.
std::string encoded(const lk::lkproto::FfiEvent& event)
{
    std::string bytes;
    event.SerializeToString(&bytes);
    return bytes;
}

}  // namespace

int main()
{
    constexpr int kIterations = 500'000;
    // The event and the sink registration both use this handle, which ties the delivered event to
    // the sink.
    constexpr std::uint64_t kStream = 41;
    std::array<std::int16_t, media::kFrameSamples> samples{};
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(i * 37);

    lk::lkproto::FfiEvent frameEvent;
    auto* audio = frameEvent.mutable_audio_stream_event();
    audio->set_stream_handle(kStream);
    auto* frame = audio->mutable_frame_received()->mutable_frame();
    frame->mutable_handle()->set_id(123456);
    auto* info = frame->mutable_info();
    // The event carries the address of the samples as an integer, not the audio itself. The
    // encoded size therefore does not grow with the frame, and the array has to outlive every
    // delivery.
    info->set_data_ptr(reinterpret_cast<std::uintptr_t>(samples.data()));
    info->set_num_channels(1);
    info->set_sample_rate(media::kSampleRate);
    info->set_samples_per_channel(media::kFrameSamples);
    const std::string frameBytes = encoded(frameEvent);

    // This answer carries just an id, and nothing in this benchmark registers a wait for that id.
    lk::lkproto::FfiEvent captureEvent;
    captureEvent.mutable_capture_audio_frame()->set_async_id(987654321);
    const std::string captureBytes = encoded(captureEvent);

    std::int64_t sum = 0;
    // The sink adds up the samples announced by each event. The warm-up counts as well: 1,000 +
    // 500,000 deliveries, each adding kFrameSamples. It holds a reference to the local sum, so it
    // is removed again before main ends.
    lk::FfiClient::setAudioStreamSink(kStream, [&sum](const lk::lkproto::AudioStreamEvent& event) {
        const auto& received = event.frame_received().frame().info();
        sum += static_cast<std::int64_t>(received.samples_per_channel());
    });
    const auto* frameData = reinterpret_cast<const std::uint8_t*>(frameBytes.data());
    const auto* captureData = reinterpret_cast<const std::uint8_t*>(captureBytes.data());
    measure("remote frame event -> its sink", kIterations,
            [&] { lk::deliverFfiEvent(frameData, frameBytes.size()); });
    measure("answer event of a pushed microphone frame", kIterations,
            [&] { lk::deliverFfiEvent(captureData, captureBytes.size()); });
    lk::FfiClient::removeAudioStreamSink(kStream);

    measure("build + encode a microphone frame request", kIterations, [&] {
        // The realtime path is fetched anew for every frame, so the cost of that lookup is part of
        // the figure.
        auto& path = lk::FfiClient::realtime();
        auto* capture = path.begin().mutable_capture_audio_frame();
        capture->set_source_handle(77);
        auto* buffer = capture->mutable_buffer();
        // As with the remote frame, only the address goes into the request, so the time covers no
        // copying of audio into the message.
        buffer->set_data_ptr(reinterpret_cast<std::uintptr_t>(samples.data()));
        buffer->set_num_channels(1);
        buffer->set_sample_rate(media::kSampleRate);
        buffer->set_samples_per_channel(media::kFrameSamples);
        (void)path.send();
    });
    // Printing the sum shows that the sink was reached and keeps its work in use. The cast matches
    // the format whatever type std::int64_t stands for.
    std::printf("(%lld samples seen)\n", static_cast<long long>(sum));
    return 0;
}
