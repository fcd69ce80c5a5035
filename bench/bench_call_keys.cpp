// Per-operation cost of the call-key envelope and of a largest sound clip's whole journey.
// Sealing keys are derived afresh for every operation, as in the product.

#include "domain/domain_sound_clip.h"
#include "voice/voice_sound_assembly.h"
#include "voice/voice_sound_cipher.h"
#include "voice/voice_peer_crypto.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string_view>

using namespace tolvane;
using Clock = std::chrono::steady_clock;

namespace {

// Adds seconds and nanoseconds up as microseconds: 2 s and 500,000 ns give 2,000,500. The clock
// sums the CPU time of every thread in the process, so work done on other threads counts too.
double cpuMicros()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// Wall time per operation, and the process's CPU time per operation (steadier on a busy machine).
void measure(const char* name, int iterations, const std::function<void()>& operation)
{
    // This extra run happens before either clock is read and is not in the printed count.
    operation();  // warm-up
    const auto start = Clock::now();
    const double cpuStart = cpuMicros();
    for (int i = 0; i < iterations; ++i)
        operation();
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / iterations;
    const double cpu = (cpuMicros() - cpuStart) / iterations;
    std::printf("%-44s %10.1f us/op  %10.1f us CPU/op  (%d ops)\n", name, micros, cpu, iterations);
}

}  // namespace

// Usage: bench_call_keys [clip]   (with "clip", only the sound clip's journey, e.g. under perf)
int main(int argc, char** argv)
{
    // The comparison is reached only when an argument exists. Any other first argument runs the
    // full set.
    const bool clipOnly = argc > 1 && std::string_view(argv[1]) == "clip";
    const QString room = QStringLiteral("Rm7Qk2ZpXa9LbC3dEf4G");
    // Both ends are created for the same room. Each then needs the other's public key to seal,
    // open or compute the safety code.
    const auto alice = voice::PeerCrypto::create(room);
    const auto bob = voice::PeerCrypto::create(room);
    const auto mediaKey = voice::PeerCrypto::randomKey();
    QString envelope;

    if (!clipOnly) {
        // Every run overwrites the envelope and the last one stays behind for the open
        // measurement, so this one has to come first.
        measure("envelope seal", 5000, [&] {
            envelope = alice->seal(1, mediaKey.view(), QStringLiteral("PA_b"), bob->publicKey(), QStringLiteral("PA_a"));
        });
        // Bob passes the same two names in the same order as the seal did, but Alice's public key
        // where she passed his.
        measure("envelope open", 5000, [&] {
            (void)bob->open(envelope, QStringLiteral("PA_b"), alice->publicKey(), QStringLiteral("PA_a"));
        });
        measure("envelope seal + open", 5000, [&] {
            const QString sealed =
                alice->seal(1, mediaKey.view(), QStringLiteral("PA_b"), bob->publicKey(), QStringLiteral("PA_a"));
            (void)bob->open(sealed, QStringLiteral("PA_b"), alice->publicKey(), QStringLiteral("PA_a"));
        });
        measure("safety code", 5000,
                [&] { (void)alice->safetyCode(QStringLiteral("PA_a"), QStringLiteral("PA_b"), bob->publicKey()); });
    }

    // The bytes start out undefined, so the loop below must write each one before the clip is
    // built.
    QByteArray data(domain::kMaxClipBytes, Qt::Uninitialized);
    // The product i * 7 repeats every 256 bytes, and the shifted term moves the pattern on by one
    // every 512. Byte 0 is 0, while byte 512 is 3584 + 1 = 3585, which is stored as 1.
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + (i >> 9));
    const domain::SoundClip clip{QStringLiteral("Largest"), QStringLiteral("wav"), data};
    const QString associated = room + QStringLiteral("/PA_a/0123456789abcdef0123456789abcdef");
    const QByteArray key = mediaKey.toByteArray();
    int chunks = 0;

    measure("clip 262,144 B: seal -> chunk -> reassemble -> open", 200, [&] {
        // Sealing and opening are given the same key and the same associated string.
        const QByteArray sealed = voice::SoundCipher::sealClip(clip, key, associated);
        QList<QByteArray> messages;
        // The count comes from the sealed size, not from the clip's own size.
        for (qsizetype i = 0; i < voice::chunkCount(sealed.size()); ++i)
            messages << voice::chunkMessage("0123456789abcdef0123456789abcdef", sealed, i);
        // A new assembly for each operation keeps chunks of an earlier round out. Start and
        // arrivals all use time 0, so no time passes between chunks.
        voice::SoundAssembly assembly{core::Millis(0)};
        std::optional<QByteArray> whole;
        for (const auto& message : messages)
            whole = assembly.add(*crypto::parseJsonObject(message), core::Millis(0));
        // Only the result of the last add is kept, and it must hold the whole sealed clip here
        // because it is dereferenced without a test.
        const auto received = domain::SoundClip::fromJson(voice::SoundCipher::openInPlace(*whole, key, associated));
        chunks = static_cast<int>(messages.size());
        // A clip that comes back changed ends the process, so a figure is printed only when each
        // round trip matched. The comparison itself is part of the measured time.
        if (!(received == clip))
            std::abort();
    });
    std::printf("(the clip travelled as %d chunks)\n", chunks);
    return 0;
}
