// Figures of a real two-person call on the local stack (TOLVANE_STACK_ENV) and the audio fixture
// (PULSE_SERVER), one client per process, each built the way start-up builds it: a verified
// account signed in, document store, rooms, the media engine and the VoiceController over the
// real LiveKitVoiceConnection (backend token, encrypted LiveKit room, media glue).
//
//   speaker (this process, Alice): creates a room, joins voice, unmutes. Her "voice" is written
//     into the fixture's "mic" sink by pacat, so it reaches her engine as microphone input.
//   listener (a child process, Bob, `--listener <invite code>`): joins the room and voice, stays
//     muted, plays to "speaker"; commands arrive on stdin, answers leave on stdout.
//
// 1. mouth-to-ear: a 20 ms burst every 500 ms, measured twice, all on CLOCK_MONOTONIC (median, p95):
//    - in the app: departure = when Alice's engine hands the frame holding the burst's onset to the
//      call (capture monitor), arrival = when Bob's mixer produces the frame holding it (playback
//      monitor);
//    - at the devices: departure = when the sound server's microphone device ("mic", whose monitor
//      the "microphone" source is) renders the onset, arrival = when Bob's speaker device renders
//      it; both read from recordings of the devices' monitors dated by the server's latency
//      report (device_probe.h), so the capture and playback streams' buffers count. The two
//      device-side legs (microphone -> hand-off, mixer -> speaker) are printed as well.
// 2. CPU time per second of call for each client while Alice speaks (a speech-like warble).
// 3. VmRSS of each client: services built and signed in (idle), and in the call.
// 4. Alice's CPU time per second with her microphone muted again while the signal goes on.
//
// Usage: bench_call [--latency-seconds N] [--cpu-seconds N] [--raw] [--series] [--threads]
//   --raw turns Alice's echo cancellation, noise suppression and gain control off;
//   --series also prints every latency in the order measured;
//   --threads also prints each client's CPU per second by thread name.

#include "call_probe.h"
#include "device_probe.h"

#include "core/core_clock.h"
#include "core/core_http.h"
#include "platform/platform_preference_store.h"
#include "rtc/media/media_engine.h"
#include "voice/voice_audio_settings.h"
#include "voice/voice_controller.h"
#include "voice/voice_livekit_setup.h"
#include "voice/voice_participant_volume.h"

#include "stack_env.h"
#include "stack_people.h"
#include "test_wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>

using namespace tolvane;
using bench::nowNs;

namespace {

constexpr auto kJoinLimit = std::chrono::seconds(60);

void spinFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds; throws after `limit`.
void spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, const char* what)
{
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            throw std::runtime_error(std::string("timed out waiting for ") + what);
        spinFor(std::chrono::milliseconds(20));
    }
}

double kiBToMiB(long kib)
{
    return kib / 1024.0;
}

// One client as start-up builds it (see buildVoice in app_main.cpp), on the stack's endpoints.
struct CallClient {
    test::StackPerson person;
    std::unique_ptr<rtc::media::MediaEngine> engine;
    std::unique_ptr<platform::QSettingsPreferenceStore> preferences;
    std::unique_ptr<voice::ParticipantVolumeStore> levels;
    std::unique_ptr<voice::AudioSettingsStore> audio;
    std::unique_ptr<voice::VoiceController> controller;

    void build(const test::StackEnv& env, const QString& preferenceFile, voice::AudioSettings settings)
    {
        engine = std::make_unique<rtc::media::MediaEngine>();
        preferences = std::make_unique<platform::QSettingsPreferenceStore>(preferenceFile);
        levels = std::make_unique<voice::ParticipantVolumeStore>(*preferences);
        audio = std::make_unique<voice::AudioSettingsStore>(*preferences);

        voice::LiveKitVoiceSetup setup;
        setup.auth = person.auth.get();
        setup.idToken = person.auth->idTokenSource();
        setup.watchAccess = [rooms = person.rooms.get()](domain::SavedRoom room, domain::Account account) {
            return rooms->watchAccess(std::move(room), std::move(account));
        };
        setup.tokenEndpoint = env.settings.voiceTokenUrl();
        setup.extraCaFile = env.caFile;
        setup.engine = engine.get();
        setup.http = &core::NetworkHttpTransport::shared();
        setup.clock = &core::Clock::system();
        setup.audioSettings = settings;
        setup.audioStore = audio.get();
        setup.volumeStore = levels.get();
        controller = voice::makeLiveKitVoiceController(setup);
        spinUntil([this] { return !engine->inputDevices().isEmpty() && !engine->outputDevices().isEmpty(); },
                  std::chrono::seconds(30), "the audio devices");
    }

    void joinVoice(const domain::SavedRoom& room)
    {
        test::wait(controller->join(room), kJoinLimit);
        spinUntil([this] { return controller->phase() == voice::CallPhase::connected || controller->callMessage(); },
                  kJoinLimit, "the call to connect");
        if (controller->phase() != voice::CallPhase::connected)
            throw std::runtime_error("joining voice failed: " + controller->callMessage().value_or(QString()).toStdString());
    }

    void leaveVoice() { test::wait(controller->leave(), kJoinLimit); }
};

// ---------------------------------------------------------------------------------------------
// Listener (Bob)

int runListener(const test::StackEnv& env, const QString& inviteCode)
{
    QTemporaryDir dir;
    test::StackPeople people(env);
    CallClient bob;
    people.signIn(bob.person, QStringLiteral("bench-bob"), QStringLiteral("Bob"));
    const domain::SavedRoom room = test::wait(bob.person.rooms->joinRoom(inviteCode));
    bob.build(env, dir.filePath(QStringLiteral("bob.ini")), voice::AudioSettings());
    bench::OnsetLog arrivals(1'500, 25);
    bob.engine->mixer().setPlaybackMonitor(&arrivals);

    const auto say = [](const QString& line) {
        std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
        std::fflush(stdout);
    };
    double cpuStart = 0;
    std::int64_t wallStart = 0;
    std::map<QString, double> threadsStart;
    QByteArray pending;
    bool quitting = false;
    const auto handle = [&](const QByteArray& command) {
        if (command == "join") {
            bob.joinVoice(room);
            // Nothing in the call path starts playback yet; the listener must hear what is mixed.
            test::wait(bob.engine->startPlayback());
            arrivals.arm(true);
            say(QStringLiteral("joined"));
        } else if (command == "onsets") {
            QStringList line{QStringLiteral("onsets")};
            for (const auto t : arrivals.onsets())
                line << QString::number(t);
            say(line.join(QLatin1Char(' ')));
        } else if (command == "cpu-begin") {
            arrivals.takeLevel();
            cpuStart = bench::cpuMs();
            threadsStart = bench::threadCpuMs();
            wallStart = nowNs();
            say(QStringLiteral("cpu-begun"));
        } else if (command == "cpu-end") {
            const double cpu = bench::cpuMs() - cpuStart;
            const double wall = (nowNs() - wallStart) / 1e6;
            const auto [level, frames] = arrivals.takeLevel();
            say(QStringLiteral("cpu %1 %2 %3 %4").arg(cpu).arg(wall).arg(level).arg(frames));
            say(QStringLiteral("threads ") + bench::threadCpuLine(threadsStart, bench::threadCpuMs(), wall / 1000.0));
        } else if (command == "short") {
            say(QStringLiteral("short %1").arg(bob.engine->mixer().shortFrames()));
        } else if (command == "rss") {
            say(QStringLiteral("rss %1").arg(bench::statusKiB("VmRSS")));
        } else if (command == "quit") {
            bob.leaveVoice();
            bob.engine->mixer().setPlaybackMonitor(nullptr);
            quitting = true;
        }
    };
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            quitting = true;  // the speaker went away
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            try {
                handle(command);
            } catch (const std::exception& e) {
                say(QStringLiteral("error %1").arg(QString::fromUtf8(e.what())));
            }
        }
    });
    say(QStringLiteral("ready %1").arg(bench::statusKiB("VmRSS")));
    while (!quitting)
        spinFor(std::chrono::milliseconds(50));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Speaker (Alice)

// The listener process and its line protocol.
class Listener {
public:
    Listener(const QString& inviteCode)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--listener"), inviteCode});
        if (!m_process.waitForStarted())
            throw std::runtime_error("the listener process did not start");
    }
    ~Listener()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quit\n");
            if (!m_process.waitForFinished(20'000)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
    }
    // The next line starting with `prefix` (earlier lines are dropped).
    QString expect(const QString& prefix, std::chrono::milliseconds limit = kJoinLimit)
    {
        QDeadlineTimer deadline(limit);
        for (;;) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith(QStringLiteral("error ")))
                    throw std::runtime_error("listener: " + line.toStdString());
                if (line.startsWith(prefix))
                    return line;
            }
            if (m_process.state() == QProcess::NotRunning)
                throw std::runtime_error("the listener process ended");
            if (deadline.hasExpired())
                throw std::runtime_error("timed out waiting for the listener's " + prefix.toStdString());
            spinFor(std::chrono::milliseconds(10));
        }
    }
    QString ask(const char* command, const QString& answer)
    {
        m_process.write(QByteArray(command) + '\n');
        return expect(answer);
    }

private:
    QProcess m_process;
};

// pacat into the fixture's "mic" sink, fed ~200 ms ahead of real time from a timer.
class MicrophoneFeed {
public:
    explicit MicrophoneFeed(bench::TestSignal& signal) : m_signal(signal)
    {
        m_process.start(QStringLiteral("pacat"),
                        {QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("--device=mic"),
                         QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                         QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
        if (!m_process.waitForStarted())
            throw std::runtime_error("pacat did not start");
        m_start = nowNs();
        QObject::connect(&m_timer, &QTimer::timeout, [this] { feed(); });
        m_timer.start(20);
        feed();
    }
    ~MicrophoneFeed()
    {
        m_timer.stop();
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    void feed()
    {
        const std::int64_t due = (nowNs() - m_start) * 48 / 1'000'000 + 9'600;
        if (due <= m_written)
            return;
        const auto samples = m_signal.next(static_cast<std::size_t>(due - m_written));
        m_process.write(reinterpret_cast<const char*>(samples.data()), static_cast<qint64>(samples.size() * 2));
        m_written = due;
    }

    bench::TestSignal& m_signal;
    QProcess m_process;
    QTimer m_timer;
    std::int64_t m_start = 0;
    std::int64_t m_written = 0;
};

// Pairs each departure with the first arrival after it and before the next departure (bursts are
// 500 ms apart, so an arrival can only belong to one). Returns latencies in ms and the unmatched.
std::pair<std::vector<double>, int> pairUp(const std::vector<std::int64_t>& departures,
                                           const std::vector<std::int64_t>& arrivals, std::int64_t from,
                                           std::int64_t until)
{
    std::vector<double> latencies;
    int lost = 0;
    for (std::size_t i = 0; i < departures.size(); ++i) {
        const std::int64_t d = departures[i];
        if (d < from || d > until)
            continue;
        const std::int64_t next = i + 1 < departures.size() ? departures[i + 1] : until + 1'000'000'000LL;
        const auto it = std::lower_bound(arrivals.begin(), arrivals.end(), d);
        if (it != arrivals.end() && *it < next)
            latencies.push_back((*it - d) / 1e6);
        else
            ++lost;
    }
    return {latencies, lost};
}

// This process' CPU time (ms) and wall time (ms) over `seconds` of running the event loop, and
// its threads' share (threadCpuLine).
std::tuple<double, double, QString> cpuOver(int seconds)
{
    const double cpuStart = bench::cpuMs();
    const auto threadsStart = bench::threadCpuMs();
    const std::int64_t wallStart = nowNs();
    spinFor(std::chrono::seconds(seconds));
    const double cpu = bench::cpuMs() - cpuStart;
    const double wall = (nowNs() - wallStart) / 1e6;
    return {cpu, wall, bench::threadCpuLine(threadsStart, bench::threadCpuMs(), wall / 1000.0)};
}

int runSpeaker(const test::StackEnv& env, int latencySeconds, int cpuSeconds, bool raw, bool series, bool threads)
{
    QTemporaryDir dir;
    test::StackPeople people(env);
    CallClient alice;
    people.signIn(alice.person, QStringLiteral("bench-alice"), QStringLiteral("Alice"));
    const domain::SavedRoom room = test::wait(alice.person.rooms->createRoom(QStringLiteral("Bench")));
    voice::AudioSettings settings;
    if (raw)
        settings = voice::AudioSettings(1.0, 1.0, false, false, false, voice::AudioRoute::automatic);
    alice.build(env, dir.filePath(QStringLiteral("alice.ini")), settings);
    bench::OnsetLog departures(4'000, 25);
    alice.engine->setCaptureMonitor(&departures);

    spinFor(std::chrono::seconds(2));
    const long idleKiB = bench::statusKiB("VmRSS");

    Listener bob(room.inviteCode);
    const long bobIdleKiB = bob.expect(QStringLiteral("ready")).section(QLatin1Char(' '), 1, 1).toLong();

    // The fixture's device monitors; the bursts are 16000 at the microphone and well above 1500 at
    // the speakers, and 250 ms of hold skips a burst's codec tail.
    // They run in this process (with their own PulseAudio thread) and go before CPU is measured.
    auto microphoneDevice = std::make_unique<bench::DeviceOnsetLog>("mic.monitor", 1'500, 12'000);
    auto speakerDevice = std::make_unique<bench::DeviceOnsetLog>("speaker.monitor", 1'500, 12'000);

    bench::TestSignal signal;
    MicrophoneFeed feed(signal);
    alice.joinVoice(room);
    // As for Bob: a whole client also plays what it hears (and feeds echo cancellation with it).
    test::wait(alice.engine->startPlayback());
    test::wait(alice.controller->toggleMicrophone(), kJoinLimit);
    if (alice.controller->muted())
        throw std::runtime_error("could not unmute: " + alice.controller->audioMessage().value_or(QString()).toStdString());
    bob.ask("join", QStringLiteral("joined"));

    // Wait until bursts cross the call (both joined, Bob holds Alice's key and is subscribed).
    signal.setMode(bench::TestSignal::Mode::impulses);
    departures.arm(true);
    const auto arrivalsOf = [&bob] {
        std::vector<std::int64_t> times;
        const QStringList fields = bob.ask("onsets", QStringLiteral("onsets")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (qsizetype i = 1; i < fields.size(); ++i)
            times.push_back(fields[i].toLongLong());
        return times;
    };
    spinUntil([&] { return !arrivalsOf().empty(); }, kJoinLimit, "the first burst to reach Bob");
    spinFor(std::chrono::seconds(2));
    microphoneDevice->arm(true);
    speakerDevice->arm(true);

    const auto shortFrames = [&bob] {
        return bob.ask("short", QStringLiteral("short")).section(QLatin1Char(' '), 1, 1).toULongLong();
    };
    std::printf("measuring mouth-to-ear for %d s...\n", latencySeconds);
    std::fflush(stdout);
    const std::uint64_t shortBefore = shortFrames();
    const std::int64_t from = nowNs();
    spinFor(std::chrono::seconds(latencySeconds));
    const std::int64_t until = nowNs() - 1'000'000'000LL;  // the last second's bursts may be in flight
    spinFor(std::chrono::seconds(1));
    departures.arm(false);
    const std::uint64_t shortInLatency = shortFrames() - shortBefore;
    const std::int64_t speakerDelay = bench::sinkConfiguredLatencyNs("speaker");
    microphoneDevice->arm(false);
    speakerDevice->arm(false);
    if (microphoneDevice->failed() || speakerDevice->failed())
        throw std::runtime_error("recording the fixture's devices failed");
    const std::vector<std::int64_t> microphoneOnsets = microphoneDevice->onsets();
    std::vector<std::int64_t> speakerOnsets = speakerDevice->onsets();
    for (auto& t : speakerOnsets)
        t += speakerDelay;
    microphoneDevice.reset();
    speakerDevice.reset();
    const std::vector<std::int64_t> bobMixed = arrivalsOf();
    const auto [latencies, lost] = pairUp(departures.onsets(), bobMixed, from, until);
    const auto latency = bench::spreadOf(latencies);
    // The device recordings date a burst earlier than the app's monitors do, so their window opens
    // half a period earlier.
    const std::int64_t earlier = 250'000'000LL;
    const auto [deviceLatencies, deviceLost] =
        pairUp(microphoneOnsets, speakerOnsets, from - earlier, until - earlier);
    const auto deviceLatency = bench::spreadOf(deviceLatencies);
    const auto captureLeg = bench::spreadOf(pairUp(microphoneOnsets, departures.onsets(), from - earlier, until - earlier).first);
    const auto playbackLeg = bench::spreadOf(pairUp(bobMixed, speakerOnsets, from, until).first);

    signal.setMode(bench::TestSignal::Mode::speech);
    spinFor(std::chrono::seconds(3));
    std::printf("measuring CPU for %d s with Alice speaking...\n", cpuSeconds);
    std::fflush(stdout);
    const std::uint64_t shortBeforeCpu = shortFrames();
    bob.ask("cpu-begin", QStringLiteral("cpu-begun"));
    departures.takeLevel();
    const auto [aliceCpu, aliceWall, aliceThreads] = cpuOver(cpuSeconds);
    const QStringList bobCpu = bob.ask("cpu-end", QStringLiteral("cpu ")).split(QLatin1Char(' '));
    const QString bobThreads = bob.expect(QStringLiteral("threads")).section(QLatin1Char(' '), 1);
    const std::uint64_t shortInCpu = shortFrames() - shortBeforeCpu;
    const auto [sentLevel, sentFrames] = departures.takeLevel();
    const long callKiB = bench::statusKiB("VmRSS");
    const long bobCallKiB = bob.ask("rss", QStringLiteral("rss")).section(QLatin1Char(' '), 1, 1).toLong();

    // 4. Alice mutes and goes on talking: what a muted microphone costs her.
    test::wait(alice.controller->toggleMicrophone(), kJoinLimit);
    if (!alice.controller->muted())
        throw std::runtime_error("could not mute again");
    spinFor(std::chrono::seconds(2));
    const auto [mutedCpu, mutedWall, mutedThreads] = cpuOver(std::max(1, cpuSeconds / 2));

    alice.leaveVoice();
    alice.engine->setCaptureMonitor(nullptr);

    std::printf("\nmouth-to-ear (Alice's capture hand-off -> Bob's mixer output, %s processing), %zu bursts:\n",
                raw ? "no" : "default", latency.count);
    std::printf("  median %.1f ms   p95 %.1f ms   min %.1f   max %.1f   lost %d\n", latency.median, latency.p95,
                latency.min, latency.max, lost);
    if (series) {
        std::printf("  in order (ms):");
        for (const double l : latencies)
            std::printf(" %.0f", l);
        std::printf("\n");
    }
    std::printf("mouth-to-ear including the device buffers (Alice's microphone device -> Bob's speaker device), %zu bursts:\n",
                deviceLatency.count);
    std::printf("  median %.1f ms   p95 %.1f ms   min %.1f   max %.1f   lost %d\n", deviceLatency.median,
                deviceLatency.p95, deviceLatency.min, deviceLatency.max, deviceLost);
    std::printf("  (the speaker device renders %.1f ms ahead of playing, added to its times)\n", speakerDelay / 1e6);
    std::printf("  of which: microphone device -> Alice's hand-off median %.1f ms (p95 %.1f); Bob's mixer -> speaker device median %.1f ms (p95 %.1f)\n",
                captureLeg.median, captureLeg.p95, playbackLeg.median, playbackLeg.p95);
    if (series) {
        std::printf("  in order (ms):");
        for (const double l : deviceLatencies)
            std::printf(" %.0f", l);
        std::printf("\n");
    }
    std::printf("CPU per second of call (user+system, whole process):\n");
    std::printf("  Alice (speaking)  %.1f ms/s  (%.0f ms over %.1f s; mean |x| captured %.0f over %.0f frames)\n",
                aliceCpu / aliceWall * 1000.0, aliceCpu, aliceWall / 1000.0, sentLevel, double(sentFrames));
    std::printf("  Bob (listening)   %.1f ms/s  (%.0f ms over %.1f s; mean |x| mixed %.0f over %s frames)\n",
                bobCpu.value(1).toDouble() / bobCpu.value(2).toDouble() * 1000.0, bobCpu.value(1).toDouble(),
                bobCpu.value(2).toDouble() / 1000.0, bobCpu.value(3).toDouble(), qPrintable(bobCpu.value(4)));
    // Below 100 % the playback device pulls less than it plays in real time: the mixer's input
    // queues grow until they are cut back, which shows up as latency steps and lost bursts.
    if (threads) {
        std::printf("  by thread, Alice (ms/s): %s\n", qPrintable(aliceThreads));
        std::printf("  by thread, Bob (ms/s):   %s\n", qPrintable(bobThreads));
    }
    std::printf("  Alice (muted, still talking)  %.1f ms/s  (%.0f ms over %.1f s)\n", mutedCpu / mutedWall * 1000.0,
                mutedCpu, mutedWall / 1000.0);
    if (threads)
        std::printf("  by thread, Alice muted (ms/s): %s\n", qPrintable(mutedThreads));
    std::printf("  frames per second: Alice captured %.1f, Bob's mixer produced %.1f (real time: 100)\n",
                sentFrames / (aliceWall / 1000.0), bobCpu.value(4).toDouble() / (bobCpu.value(2).toDouble() / 1000.0));
    // A mixer input short of a frame plays a 10 ms gap: what a smaller standing queue risks.
    std::printf("  Bob's mixer short of Alice's voice: %llu frames while measuring latency, %llu while measuring CPU\n",
                static_cast<unsigned long long>(shortInLatency), static_cast<unsigned long long>(shortInCpu));
    std::printf("resident memory (VmRSS):\n");
    std::printf("  Alice  idle %.1f MiB   in call %.1f MiB   (peak %.1f MiB)\n", kiBToMiB(idleKiB),
                kiBToMiB(callKiB), kiBToMiB(bench::statusKiB("VmHWM")));
    std::printf("  Bob    idle %.1f MiB   in call %.1f MiB\n", kiBToMiB(bobIdleKiB), kiBToMiB(bobCallKiB));
    return latency.count > 0 && deviceLatency.count > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        const auto env = test::useStack();
        if (!env || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            std::fprintf(stderr, "needs TOLVANE_STACK_ENV and PULSE_SERVER; run bench/run_call_bench.sh\n");
            return 2;
        }
        if (const qsizetype at = args.indexOf(QStringLiteral("--listener")); at > 0 && at + 1 < args.size())
            return runListener(*env, args[at + 1]);
        const auto option = [&args](const char* name, int fallback) {
            const qsizetype at = args.indexOf(QString::fromLatin1(name));
            return at > 0 && at + 1 < args.size() ? args[at + 1].toInt() : fallback;
        };
        return runSpeaker(*env, option("--latency-seconds", 60), option("--cpu-seconds", 30),
                          args.contains(QStringLiteral("--raw")), args.contains(QStringLiteral("--series")),
                          args.contains(QStringLiteral("--threads")));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_call: %s\n", e.what());
        return 1;
    }
}
