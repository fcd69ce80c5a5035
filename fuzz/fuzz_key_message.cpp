// Key-message handler: one data packet from a present peer reaches a started key agreement.
// First byte picks the shape: 0 the raw packet, 1 a hello whose "public" is the input, 2 a key
// message addressed to us whose "box" is the input, 3 the raw packet after a valid exchange.

#include "rtc/rtc_memory_room.h"
#include "voice/voice_encrypted_call.h"

#include "fuzz_application.h"

#include <cstdint>

using namespace tolvane;

namespace {

const QString kRoom = QStringLiteral("Rm7Qk2ZpXa9LbC3dEf4G");

QByteArray message(const crypto::Json& members)
{
    crypto::Json object{{"v", 1}, {"room", kRoom.toStdString()}};
    for (auto& [key, value] : members.items())
        object[key] = value;
    return crypto::dumpJson(object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ensureApplication();
    if (size < 1 || size > 4096)
        return 0;
    const int mode = data[0] % 4;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    // Inputs placed inside a JSON text member must be valid UTF-8 to be sent at all.
    if ((mode == 1 || mode == 2) && QString::fromUtf8(input).toUtf8() != input)
        return 0;

    core::ManualClock clock;
    rtc::MemoryRoomServer server;
    auto a = server.createClient(QStringLiteral("a"));
    auto b = server.createClient(QStringLiteral("b"));
    (void)a->connect({}, {}, {});
    (void)b->connect({}, {}, {});
    b->publishAudioTrack();
    server.flush();
    int failures = 0;
    voice::EncryptedCall call(voice::PeerCrypto::create(kRoom), a->keyProvider(), [] {},
                              [&](const QString&) { ++failures; }, *a, clock);
    auto events = a->events().listen([&](const rtc::RoomEvent& event) {
        if (const auto* packet = std::get_if<rtc::event::DataReceived>(&event))
            call.receive(packet->packet);
    });
    (void)call.start();
    server.flush();

    const auto peer = voice::PeerCrypto::create(kRoom);
    const std::string publicText = peer->publicText().toStdString();
    const std::string sid = b->sid().toStdString();
    QByteArray payload;
    switch (mode) {
    case 0:
        payload = input;
        break;
    case 1:
        payload = message({{"type", "hello"}, {"sid", sid}, {"public", input.toStdString()}});
        break;
    case 2:
        payload = message({{"type", "key"}, {"sid", sid}, {"to", a->sid().toStdString()}, {"public", publicText},
                           {"box", input.toStdString()}});
        break;
    default: {
        // After a complete, valid exchange with b, the raw input arrives.
        const QString box = peer->seal(0, QByteArray(32, 7), a->sid(), call.crypto().publicKey(), b->sid());
        const QByteArray valid = message({{"type", "key"}, {"sid", sid}, {"to", a->sid().toStdString()},
                                          {"public", publicText}, {"box", box.toStdString()}});
        server.injectPacket(QStringLiteral("a"), {rtc::DataSender{QStringLiteral("b"), b->sid()}, valid, voice::kKeysTopic});
        server.flush();
        payload = input;
        break;
    }
    }
    server.injectPacket(QStringLiteral("a"), {rtc::DataSender{QStringLiteral("b"), b->sid()}, payload, voice::kKeysTopic});
    server.flush();
    clock.advance(core::Millis(3000));
    server.flush();
    call.dispose();
    return 0;
}
