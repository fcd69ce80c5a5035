// Sound chunk handler: the input, split at newlines, is a series of chunk messages from one
// present peer, with virtual time moving between them. Chunks that complete a transfer are
// opened with the key this side holds for the sender.

#include "rtc/rtc_memory_room.h"
#include "voice/voice_sound_wire.h"

#include "fuzz_application.h"

#include <cstdint>

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ensureApplication();
    if (size > 200'000)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    core::ManualClock clock;
    rtc::MemoryRoomServer server;
    auto a = server.createClient(QStringLiteral("a"));
    auto b = server.createClient(QStringLiteral("b"));
    (void)a->connect({}, {}, {});
    (void)b->connect({}, {}, {});
    server.flush();
    a->keyProvider().setKey(QStringLiteral("b"), QByteArray(32, 7));
    voice::EncryptedCall call(voice::PeerCrypto::create(QStringLiteral("room")), a->keyProvider(), [] {},
                              [](const QString&) {}, *a, clock);
    int clips = 0;
    voice::SoundWire wire(*a, call, a->keyProvider(), [&](domain::SoundClip) { ++clips; }, clock);

    const rtc::DataSender sender{QStringLiteral("b"), b->sid()};
    for (const QByteArray& line : input.split('\n')) {
        // A line starting with '~' moves time by its second byte in seconds instead.
        if (line.startsWith('~') && line.size() >= 2) {
            clock.advance(core::Millis(1000 * static_cast<unsigned char>(line[1])));
            continue;
        }
        wire.receive({sender, line, voice::kSoundTopic});
    }
    wire.dispose();
    return 0;
}
