// Sound chunk handler: the input, split at newlines, is a series of chunk messages from one
// present peer, with virtual time moving between them, or clips the peer seals and sends whole.
// Chunks that complete a transfer are opened with the key this side holds for the sender. Every line is also read by the full JSON
// parser: the one-pass reader of flat objects, and the one that hands out views, must agree with it
// (up to the limit on members, which both readers keep).

#include "core/core_errors.h"
#include "rtc/rtc_memory_room.h"
#include "voice/voice_sound_cipher.h"
#include "voice/voice_sound_wire.h"

#include "fuzz_application.h"

#include <cstdint>
#include <cstdlib>

using namespace tolvane;

namespace {

// Members of the text as the full parser meets them, duplicates and nested ones included.
int membersOf(const QByteArray& line)
{
    int members = 0;
    const crypto::Json::parser_callback_t count = [&members](int, crypto::Json::parse_event_t event, crypto::Json&) {
        members += event == crypto::Json::parse_event_t::key;
        return true;
    };
    (void)crypto::Json::parse(line.begin(), line.end(), count, false);
    return members;
}

void agreesWithTheFullParser(const QByteArray& line)
{
    const auto quick = crypto::parseJsonObject(line);
    const auto full = crypto::Json::parse(line.begin(), line.end(), nullptr, false);
    const bool object = !line.startsWith("\xEF\xBB\xBF") && !full.is_discarded() && full.is_object()
                        && membersOf(line) <= crypto::kMaxJsonMembers;
    if (quick.has_value() != object || crypto::JsonObjectView::read(line).has_value() != object)
        std::abort();
    if (!quick)
        return;
    if (quick->dump() != full.dump() || crypto::dumpJson(full) != QByteArray::fromStdString(full.dump()))
        std::abort();
    for (auto it = quick->begin(), other = full.begin(); it != quick->end(); ++it, ++other) {
        if (it.key() != other.key() || it->type() != other->type())
            std::abort();
    }
    // The reader that hands out views sees the same text members.
    const auto view = crypto::JsonObjectView::read(line);
    if (!view)
        std::abort();
    for (const auto& [key, value] : full.items()) {
        const auto text = view->text(key);
        if (text.has_value() != value.is_string() || (text && *text != value.get_ref<const std::string&>()))
            std::abort();
    }
}

}  // namespace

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
    int sealedTransfers = 0;
    int rawLines = 0;
    for (const QByteArray& line : input.split('\n')) {
        // A line starting with '~' moves time by its second byte in seconds instead.
        if (line.startsWith('~') && line.size() >= 2) {
            clock.advance(core::Millis(1000 * static_cast<unsigned char>(line[1])));
            continue;
        }
        // A line starting with '+' is the plaintext of a clip the sender seals with its key and
        // sends whole, once the spacing between transfers allows: it is opened in the buffer it
        // was put together in, and read from views of that buffer.
        if (line.startsWith('+') && line.size() <= voice::kMaxSealedBytes - 28) {
            const QByteArray id = QByteArray::number(++sealedTransfers, 16).rightJustified(32, '0');
            const QString associated = QStringLiteral("room/") + b->sid() + QLatin1Char('/') + QString::fromLatin1(id);
            const QByteArray sealed = voice::SoundCipher::sealWithNonce(line.sliced(1), QByteArray(32, 7), associated,
                                                                        QByteArray(12, 1));
            // Past the spacing, and past the lifetime of whatever transfer is unfinished.
            clock.advance(voice::kTransferLifetime + core::Millis(1000));
            const int before = clips;
            for (qsizetype i = 0; i < voice::chunkCount(sealed.size()); ++i)
                wire.receive({sender, voice::chunkMessage(id, sealed, i), voice::kSoundTopic});
            // Before any raw chunk (which might have used the same transfer id), a clip is
            // delivered exactly when it reads as one.
            bool readable = true;
            try {
                (void)domain::SoundClip::fromJson(line.sliced(1));
            } catch (const core::FormatError&) {
                readable = false;
            }
            if (rawLines == 0 && clips - before != int(readable))
                std::abort();
            continue;
        }
        ++rawLines;
        agreesWithTheFullParser(line);
        wire.receive({sender, line, voice::kSoundTopic});
    }
    wire.dispose();
    return 0;
}
