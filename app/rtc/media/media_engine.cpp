#include "rtc/media/media_engine.h"

#include "rtc/media/media_playback.h"

#include <QAudioSink>
#include <QAudioSource>
#include <QMetaMethod>
#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace tolvane::rtc::media {

namespace {

// How often the speakers are topped up: half the buffer, so a tick may be 20 ms late before the
// device runs dry. Each tick is a wake-up here and a write that wakes PulseAudio's thread; topping
// up every 10 ms instead cost about 3 ms of CPU per second on a listening client and kept the
// buffer fuller, 5-10 ms more delay (bench_call).
constexpr int kFeedIntervalMs = 20;

// 48 kHz mono Int16 when the device takes it, else 48 kHz in the device's own channel count and
// sample type (converted at the edge). The engine does not resample.
QAudioFormat chooseFormat(const QAudioDevice& device)
{
    QAudioFormat format = engineFormat();
    if (device.isFormatSupported(format))
        return format;
    const QAudioFormat preferred = device.preferredFormat();
    format.setChannelCount(preferred.channelCount());
    if (device.isFormatSupported(format))
        return format;
    format.setSampleFormat(preferred.sampleFormat());
    if (device.isFormatSupported(format))
        return format;
    throw MediaError(QStringLiteral("the audio device \"%1\" does not offer 48 kHz audio").arg(device.description()));
}

QString describeError(QAudio::Error error)
{
    switch (error) {
    case QAudio::OpenError:
        return QStringLiteral("could not be opened");
    case QAudio::IOError:
        return QStringLiteral("stopped with an I/O error");
    case QAudio::UnderrunError:
        return QStringLiteral("ran out of data");
    case QAudio::FatalError:
        return QStringLiteral("failed");
    default:
        return QStringLiteral("stopped");
    }
}

}  // namespace

// Owns the Qt Multimedia streams; lives on the audio thread and is used only there.
class AudioWorker : public QObject {
public:
    explicit AudioWorker(Mixer& mixer) : m_capture(this), m_playback(mixer, this), m_feeder(this)
    {
        m_capture.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        m_playback.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        m_feeder.setTimerType(Qt::PreciseTimer);
        m_feeder.setInterval(kFeedIntervalMs);
        QObject::connect(&m_feeder, &QTimer::timeout, this, [this] { feedPlayback(); });
    }

    ~AudioWorker() override
    {
        stopCapture();
        stopPlayback();
    }

    void setStoppedHandler(std::function<void(QString)> handler) { m_onStopped = std::move(handler); }

    void startCapture(const QAudioDevice& device)
    {
        closeCapture();
        const QAudioFormat format = chooseFormat(device);
        m_capture.setDeviceFormat(format);
        auto source = std::make_unique<QAudioSource>(device, format);
        source->setBufferSize(format.bytesForDuration(kCaptureBufferMs * 1000));
        source->start(&m_capture);
        if (source->error() != QAudio::NoError || source->state() == QAudio::StoppedState)
            throw MediaError(QStringLiteral("the microphone \"%1\" %2")
                                 .arg(device.description(), describeError(source->error())));
        QObject::connect(source.get(), &QAudioSource::stateChanged, this, [this, device](QAudio::State state) {
            if (state == QAudio::StoppedState && m_source && m_source->error() != QAudio::NoError) {
                const QString detail =
                    QStringLiteral("the microphone \"%1\" %2").arg(device.description(), describeError(m_source->error()));
                stopCapture();
                if (m_onStopped)
                    m_onStopped(detail);
            }
        });
        m_source = std::move(source);
        capturing.store(true);
        if (capturePaused.load())
            m_source->suspend();
    }

    void stopCapture()
    {
        closeCapture();
        capturePaused.store(false);
    }

    // Suspending keeps the device open (resuming is immediate, no device to find again) while
    // the stream is held still at the sound server: no data, no timer, no wake-ups.
    void setCapturePaused(bool paused)
    {
        capturePaused.store(paused);
        if (!m_source)
            return;
        if (paused)
            m_source->suspend();
        else
            m_source->resume();
    }

    void startPlayback(const QAudioDevice& device)
    {
        stopPlayback();
        const QAudioFormat format = chooseFormat(device);
        m_playback.setDeviceFormat(format);
        auto sink = std::make_unique<QAudioSink>(device, format);
        sink->setBufferSize(format.bytesForDuration(kPlaybackBufferMs * 1000));
        // Pushed, not pulled: some backends take one period per timer tick when pulling, so late
        // ticks on a busy machine leave the device short and the inputs' queues grow. Here every
        // tick fills whatever room the device has.
        QIODevice* output = sink->start();
        if (sink->error() != QAudio::NoError || sink->state() == QAudio::StoppedState)
            throw MediaError(QStringLiteral("the speakers \"%1\" %2")
                                 .arg(device.description(), describeError(sink->error())));
        QObject::connect(sink.get(), &QAudioSink::stateChanged, this, [this, device](QAudio::State state) {
            // An underrun is not fatal: the mixer never runs dry, the sink simply waits.
            if (state == QAudio::StoppedState && m_sink && m_sink->error() != QAudio::NoError
                && m_sink->error() != QAudio::UnderrunError) {
                const QString detail =
                    QStringLiteral("the speakers \"%1\" %2").arg(device.description(), describeError(m_sink->error()));
                stopPlayback();
                if (m_onStopped)
                    m_onStopped(detail);
            }
        });
        m_sink = std::move(sink);
        m_sinkDevice = device;
        m_output = output;
        // This stream became ready after the server answered everything asked before it.
        m_stoppedSinks.clear();
        m_frameBytes = static_cast<qint64>(kFrameSamples) * std::max(1, format.bytesPerFrame());
        m_chunk.assign(static_cast<std::size_t>(m_frameBytes) * kMaxFramesPerFeed, 0);
        feedPlayback();
        m_feeder.start();
        playing.store(true);
    }

    // Writes every whole 10 ms frame the device has room for, in one write.
    void feedPlayback()
    {
        if (!m_sink || !m_output)
            return;
        const qint64 frames = std::min<qint64>(m_sink->bytesFree() / m_frameBytes, kMaxFramesPerFeed);
        if (frames <= 0)
            return;
        const qint64 made = m_playback.read(m_chunk.data(), frames * m_frameBytes);
        if (made > 0)
            m_output->write(m_chunk.data(), made);
    }

    void stopPlayback()
    {
        m_feeder.stop();
        m_output = nullptr;
        if (auto sink = std::move(m_sink)) {
            sink->disconnect(this);
            sink->stop();
            m_stoppedDevice = m_sinkDevice;
            m_stoppedSinks.push_back(std::move(sink));
        }
        playing.store(false);
    }

    // Destroys the stopped sinks once the server has answered for them (see m_stoppedSinks): a
    // stream opened now is ready only after the server confirmed the earlier streams' end.
    void releaseStoppedSinks()
    {
        if (m_stoppedSinks.empty())
            return;
        const auto outputs = QMediaDevices::audioOutputs();
        if (outputs.contains(m_stoppedDevice)) {
            try {
                QAudioSink probe(m_stoppedDevice, chooseFormat(m_stoppedDevice));
                probe.start();  // opening waits until the server has created the stream
                probe.stop();
            } catch (const MediaError&) {
            }
        }
        // Without the device its streams were ended by the server, and their requests with them.
        m_stoppedSinks.clear();
    }

    CaptureDevice& capture() { return m_capture; }

    std::atomic<bool> capturing{false};
    std::atomic<bool> capturePaused{false};
    std::atomic<bool> playing{false};

private:
    // Closes the microphone and keeps the pause for the next one (a device switch).
    void closeCapture()
    {
        if (auto source = std::move(m_source)) {
            source->disconnect(this);
            source->stop();
        }
        capturing.store(false);
    }

    CaptureDevice m_capture;
    PlaybackDevice m_playback;
    QTimer m_feeder;
    // The most frames one tick writes: the whole buffer after a stall, and one more.
    static constexpr qint64 kMaxFramesPerFeed = kPlaybackBufferMs / 10 + 1;
    qint64 m_frameBytes = 1;
    std::vector<char> m_chunk;  // kMaxFramesPerFeed frames in the device's format
    std::unique_ptr<QAudioSource> m_source;
    std::unique_ptr<QAudioSink> m_sink;
    QAudioDevice m_sinkDevice;
    QIODevice* m_output = nullptr;  // owned by m_sink
    // Qt 6.4's PulseAudio sink asks the server to drain its stream whenever the stream runs dry
    // in push mode, and gives the server its own address for the answer; stopping the sink does
    // not withdraw the request. A sink destroyed while that answer is on its way is used after
    // free on PulseAudio's thread (seen as a crash at the end of calls on busy 2-core machines).
    // Stopped sinks therefore live on until the server has answered for them: the server answers
    // in order, so once a later stream is ready the earlier ones are gone on both sides and
    // their requests were dropped with them.
    std::vector<std::unique_ptr<QAudioSink>> m_stoppedSinks;
    QAudioDevice m_stoppedDevice;
    std::function<void(QString)> m_onStopped;
};

namespace {

constexpr int kDeviceListPollMs = 1000;

}  // namespace

MediaEngine::MediaEngine(QObject* parent) : QObject(parent), m_worker(std::make_unique<AudioWorker>(m_mixer))
{
    m_thread.setObjectName(QStringLiteral("tolvane-audio"));
    m_worker->moveToThread(&m_thread);
    QPointer<MediaEngine> self(this);
    m_worker->setStoppedHandler([self](QString detail) {
        QMetaObject::invokeMethod(
            self, [self, detail] {
                if (self)
                    emit self->audioStopped(detail);
            },
            Qt::QueuedConnection);
    });
    // The streams belong to the audio thread and are closed there as it ends. Not through a
    // queued call: while the application object is being destroyed (an engine it owns goes
    // then) Qt delivers no events to any thread, and the streams would be closed from this one.
    connect(
        &m_thread, &QThread::finished, m_worker.get(),
        [worker = m_worker.get()] {
            worker->stopCapture();
            worker->stopPlayback();
            worker->releaseStoppedSinks();
        },
        Qt::DirectConnection);
    m_thread.start(QThread::TimeCriticalPriority);
    connect(&m_mediaDevices, &QMediaDevices::audioInputsChanged, this, &MediaEngine::devicesChanged);
    connect(&m_mediaDevices, &QMediaDevices::audioOutputsChanged, this, &MediaEngine::devicesChanged);
    m_devicePoll = new QTimer(this);
    m_devicePoll->setInterval(kDeviceListPollMs);
    connect(m_devicePoll, &QTimer::timeout, this, &MediaEngine::pollDeviceLists);
}

// Qt 6.4's PulseAudio backend keeps its device lists current but does not signal a device that
// appears or disappears: while anyone listens for changes, the lists are compared now and then.
void MediaEngine::connectNotify(const QMetaMethod& signal)
{
    if (signal != QMetaMethod::fromSignal(&MediaEngine::devicesChanged) || m_devicePoll->isActive())
        return;
    m_lastDevices = {inputDevices(), outputDevices()};
    m_devicePoll->start();
}

void MediaEngine::pollDeviceLists()
{
    if (!isSignalConnected(QMetaMethod::fromSignal(&MediaEngine::devicesChanged))) {
        m_devicePoll->stop();  // the last listener went away
        return;
    }
    std::pair now(inputDevices(), outputDevices());
    if (now == m_lastDevices)
        return;
    m_lastDevices = std::move(now);
    emit devicesChanged();
}

MediaEngine::~MediaEngine()
{
    // The audio thread closes the streams as it finishes (see the constructor).
    m_thread.quit();
    m_thread.wait();
    m_worker.reset();
}

namespace {

struct Outcome {
    QPromise<void> promise;
    std::exception_ptr error;
};

// Queues `work` on the worker's thread. Kept out of coroutines on purpose: the lambda's captures
// then live in an ordinary frame.
std::shared_ptr<Outcome> post(AudioWorker* worker, std::function<void(AudioWorker&)> work)
{
    auto outcome = std::make_shared<Outcome>();
    outcome->promise.start();
    QMetaObject::invokeMethod(
        worker,
        [outcome, worker, work = std::move(work)] {
            try {
                work(*worker);
            } catch (...) {
                outcome->error = std::current_exception();
            }
            outcome->promise.finish();
        },
        Qt::QueuedConnection);
    return outcome;
}

}  // namespace

QCoro::Task<> MediaEngine::onAudioThread(std::function<void(AudioWorker&)> work)
{
    const std::shared_ptr<Outcome> outcome = post(m_worker.get(), std::move(work));
    QFuture<void> done = outcome->promise.future();
    co_await done;
    // Only the shared outcome is touched after the wait: the engine may be gone.
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if (done.isCanceled())
        throw MediaError(QStringLiteral("the audio engine stopped"));
}

std::optional<QAudioDevice> MediaEngine::inputDevice() const
{
    return m_selectedInput ? m_selectedInput : defaultAudioDevice(AudioDirection::Input);
}

std::optional<QAudioDevice> MediaEngine::outputDevice() const
{
    return m_selectedOutput ? m_selectedOutput : defaultAudioDevice(AudioDirection::Output);
}

QString MediaEngine::currentInputId() const
{
    const auto device = inputDevice();
    return device ? audioDeviceId(*device) : QString();
}

QString MediaEngine::currentOutputId() const
{
    const auto device = outputDevice();
    return device ? audioDeviceId(*device) : QString();
}

QCoro::Task<> MediaEngine::selectInput(QString id)
{
    const auto found = findAudioDevice(AudioDirection::Input, id);
    if (!found)
        throw MediaError(QStringLiteral("no microphone with the id \"%1\"").arg(id));
    const QAudioDevice target = *found;
    const std::optional<QAudioDevice> previous = inputDevice();
    // The work is built as a named object: lambdas made inside a co_await expression are
    // mis-compiled by some compilers.
    std::function<void(AudioWorker&)> work = [target, previous](AudioWorker& worker) {
        if (!worker.capturing.load())
            return;
        try {
            worker.startCapture(target);
        } catch (...) {
            // Keep the call going on the device that worked.
            if (previous) {
                try {
                    worker.startCapture(*previous);
                } catch (...) {
                }
            }
            throw;
        }
    };
    QPointer<MediaEngine> self(this);
    co_await onAudioThread(std::move(work));
    if (self)
        self->m_selectedInput = target;
}

QCoro::Task<> MediaEngine::selectOutput(QString id)
{
    const auto found = findAudioDevice(AudioDirection::Output, id);
    if (!found)
        throw MediaError(QStringLiteral("no speakers with the id \"%1\"").arg(id));
    const QAudioDevice target = *found;
    const std::optional<QAudioDevice> previous = outputDevice();
    // The work is built as a named object: lambdas made inside a co_await expression are
    // mis-compiled by some compilers.
    std::function<void(AudioWorker&)> work = [target, previous](AudioWorker& worker) {
        if (!worker.playing.load())
            return;
        try {
            worker.startPlayback(target);
        } catch (...) {
            // Keep the call going on the device that worked.
            if (previous) {
                try {
                    worker.startPlayback(*previous);
                } catch (...) {
                }
            }
            throw;
        }
    };
    QPointer<MediaEngine> self(this);
    co_await onAudioThread(std::move(work));
    if (self)
        self->m_selectedOutput = target;
}

QCoro::Task<> MediaEngine::startCapture()
{
    const auto found = inputDevice();
    if (!found)
        throw MediaError(QStringLiteral("there is no microphone"));
    const QAudioDevice target = *found;
    std::function<void(AudioWorker&)> work = [target](AudioWorker& worker) {
        if (!worker.capturing.load())
            worker.startCapture(target);
    };
    co_await onAudioThread(std::move(work));
}

QCoro::Task<> MediaEngine::stopCapture()
{
    std::function<void(AudioWorker&)> work = [](AudioWorker& worker) { worker.stopCapture(); };
    co_await onAudioThread(std::move(work));
}

QCoro::Task<> MediaEngine::startPlayback()
{
    const auto found = outputDevice();
    if (!found)
        throw MediaError(QStringLiteral("there are no speakers"));
    const QAudioDevice target = *found;
    std::function<void(AudioWorker&)> work = [target](AudioWorker& worker) {
        if (!worker.playing.load())
            worker.startPlayback(target);
    };
    co_await onAudioThread(std::move(work));
}

QCoro::Task<> MediaEngine::stopPlayback()
{
    std::function<void(AudioWorker&)> work = [](AudioWorker& worker) { worker.stopPlayback(); };
    co_await onAudioThread(std::move(work));
}

QCoro::Task<> MediaEngine::setCapturePaused(bool paused)
{
    std::function<void(AudioWorker&)> work = [paused](AudioWorker& worker) { worker.setCapturePaused(paused); };
    co_await onAudioThread(std::move(work));
}

bool MediaEngine::isCapturing() const
{
    return m_worker->capturing.load();
}

bool MediaEngine::isCapturePaused() const
{
    return m_worker->capturePaused.load();
}

bool MediaEngine::isPlaying() const
{
    return m_worker->playing.load();
}

void MediaEngine::setCaptureSink(CaptureSink* sink)
{
    m_worker->capture().setSink(sink);
}

void MediaEngine::setCaptureMonitor(CaptureSink* monitor)
{
    m_worker->capture().setMonitor(monitor);
}

quint64 MediaEngine::capturedFrames() const
{
    return m_worker->capture().frameCount();
}

}  // namespace tolvane::rtc::media
