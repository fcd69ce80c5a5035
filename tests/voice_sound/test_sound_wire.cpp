// Encrypted sound transfer between real participants of an in-memory call, plus the clip record,
// the built-in sounds and the cipher's known answers.

#include "call_fixture.h"
#include "soundboard/soundboard_basic_sounds.h"
#include "voice/voice_sound_cipher.h"
#include "voice/voice_sound_wire.h"

#include <QFile>
#include <QtTest>

using namespace tolvane;
using namespace tolvane::domain;
using namespace tolvane::voice;
using soundboard::basicSound;
using soundboard::kBasicSoundCount;
using namespace tolvane::test;
using namespace std::chrono_literals;

namespace {

// Carries sound clips between participants of an in-memory call and checks each layer they pass:
// the clip record, the JSON and base64 helpers, the cipher, the chunk assembly and the complete
// wire. A clip becomes JSON, is sealed with the sender's media key and a text naming room, session
// and transfer, and is cut into chunks of at most 8,000 bytes; the receiver joins the chunks,
// opens the result and hands over the clip. `SoundCall` gives participants a `SoundWire` and
// collects deliveries in `received`. Spacing and expiry run on a virtual clock that the cases
// advance. Cases that reorder, alter or delay traffic first capture the chunks of a real send,
// then inject them one at a time.
nlohmann::json readJson(const QString& path)
{
    // Joined without a separator, so `path` has to begin with a slash.
    QFile file(qEnvironmentVariable("TOLVANE_TEST_DATA") + path);
    // A missing data file stops the whole run through `qFatal` instead of failing one case.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("%s not found", qPrintable(path));
    return nlohmann::json::parse(file.readAll().toStdString());
}

QByteArray hex(const nlohmann::json& value)
{
    return QByteArray::fromHex(QByteArray::fromStdString(value.get<std::string>()));
}

QString text(const nlohmann::json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

SoundClip largestClip()
{
    QByteArray data(kMaxClipBytes, Qt::Uninitialized);
    // The low byte of `i * 131` repeats every 256 bytes; mixing in `i >> 8` makes the blocks
    // differ, so exchanged or misplaced chunks would change the clip.
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 131) ^ (i >> 8));
    return SoundClip{QStringLiteral("Largest"), QStringLiteral("wav"), data};
}

// Small enough for one chunk: 500 bytes become 668 base64 characters, and the other members and
// the sealing add little. Cases that inject a whole transfer with one packet depend on this.
SoundClip smallClip(const QString& name = QStringLiteral("Small"))
{
    return SoundClip{name, QStringLiteral("mp3"), QByteArray(500, 'm')};
}

// Turns the outcome into text that `QCOMPARE` can check: the detail of a `core::Error`, or one of
// two bracketed markers for another exception and for none.
QString failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const core::Error& error) {
        return error.detail();
    } catch (...) {
        return QStringLiteral("<other exception>");
    }
    return QStringLiteral("<no failure>");
}

// A call whose participants also run a sound wire each.
class SoundCall : public CallFixture {
public:
    CallParty& joinWithWire(const QString& identity, bool startKeys = true)
    {
        auto& party = connect(identity);
        // Without this the participant is in the room but has no key agreement, which is how cases
        // get a sender or receiver without keys.
        if (startKeys)
            start(party);
        // The callback copies `identity`, because it runs long after this call has returned.
        auto wire = std::make_unique<SoundWire>(*party.room, *party.call, party.room->keyProvider(),
                                                [this, identity](SoundClip clip) { received[identity] << clip; },
                                                clock);
        SoundWire* raw = wire.get();
        // Holds a plain pointer to the wire owned by `wires`, and passes on only packets with the
        // sound topic.
        party.onOtherData = [raw](const rtc::DataPacket& packet) {
            if (packet.topic == kSoundTopic)
                raw->receive(packet);
        };
        // When an identity joins again, this assignment destroys the wire of its earlier session.
        wires[identity] = std::move(wire);
        return party;
    }

    // Throws `std::out_of_range` for a participant added with plain `connect`, which has no wire.
    SoundWire& wire(const QString& identity) { return *wires.at(identity); }

    // Starts a send; `drive` advances virtual time until it is over.
    struct Sending {
        bool done = false;
        QString failure;
        QCoro::Task<> task;
    };
    // Allocated on the heap because the running coroutine keeps a pointer to the `Sending`; the
    // object must stay in place until `done` is set.
    std::unique_ptr<Sending> startSend(const QString& identity, SoundClip clip)
    {
        auto sending = std::make_unique<Sending>();
        // A QCoro task starts at once, so a send that is refused immediately is already done when
        // this line returns, with no virtual time spent.
        sending->task = run(wire(identity).send(std::move(clip)), sending.get());
        return sending;
    }
    // Returns an empty text on success, unlike `failureOf`, which returns a marker.
    QString send(const QString& identity, SoundClip clip)
    {
        auto sending = startSend(identity, std::move(clip));
        // Small steps let the send's own pauses expire one after another; the loop ends only
        // through `done`, which `run` sets on failure too.
        while (!sending->done)
            advance(25ms, 25ms);
        // Lets the last packets reach their receivers, so callers can check `received` straight
        // away.
        settle();
        return sending->failure;
    }

    // Chunk messages a participant published, in order, from index `from` of the log.
    QList<QByteArray> chunksOf(const QString& identity, int from = 0) const
    {
        // Reads the server's log of published packets, which also holds those whose delivery was
        // dropped. `captureChunks` depends on that.
        QList<QByteArray> chunks;
        const auto& all = server.published();
        for (int i = from; i < all.size(); ++i)
            if (all[i].fromIdentity == identity && all[i].topic == kSoundTopic)
                chunks << all[i].payload;
        return chunks;
    }

    // Delivers to `to` alone, under whatever identity and session the case names, and settles so
    // that the effect is visible on return.
    void inject(const QString& to, const QString& fromIdentity, const QString& fromSid, const QByteArray& payload)
    {
        server.injectPacket(to, {rtc::DataSender{fromIdentity, fromSid}, payload, kSoundTopic});
        settle();
    }

    // As members of the derived class, the wires are destroyed before the fixture's rooms and
    // calls that they refer to.
    std::map<QString, std::unique_ptr<SoundWire>> wires;
    // Clips by receiving identity; `value()` gives an empty list for someone who received nothing.
    QHash<QString, QList<SoundClip>> received;

private:
    // The task is taken by value so that it lives in this coroutine's own frame across the
    // suspension. All exceptions end here as text, because the loops that wait for the send look
    // only at `done`.
    static QCoro::Task<> run(QCoro::Task<> task, Sending* sending)
    {
        try {
            co_await std::move(task);
        } catch (const core::Error& error) {
            sending->failure = error.detail();
        } catch (...) {
            sending->failure = QStringLiteral("<other exception>");
        }
        // Set last, so whoever sees `done` also sees the final `failure`.
        sending->done = true;
    }
};

// Chunks of one clip from `a`, produced by a real send with deliveries to the others dropped.
QList<QByteArray> captureChunks(SoundCall& call, const QString& a, const SoundClip& clip)
{
    // Remembered before the send, so chunks from earlier sends in the same log are left out.
    const int from = call.server.published().size();
    // Drops sound packets only; key exchange traffic still gets through. `packet()` can be null
    // for other kinds of delivery, hence the test before use.
    call.server.setDropFilter([](const rtc::PendingDelivery& d) {
        const auto* packet = d.packet();
        return packet && packet->topic == kSoundTopic;
    });
    // A real send, so it counts towards the sender's spacing: a second capture from the same
    // participant needs 8 seconds in between.
    const QString failure = call.send(a, clip);
    call.server.setDropFilter({});
    if (failure != QStringLiteral("<no failure>") && !failure.isEmpty())
        qFatal("send failed: %s", qPrintable(failure));
    return call.chunksOf(a, from);
}

// Changes or adds one member and writes the object out again, so the chunk stays well-formed JSON.
// The input must be a valid object, since the parse result is used unchecked.
QByteArray withMember(const QByteArray& chunk, const char* key, const crypto::Json& value)
{
    auto object = *crypto::parseJsonObject(chunk);
    object[key] = value;
    return crypto::dumpJson(object);
}

}  // namespace

class SoundWireTest : public QObject {
    Q_OBJECT

private slots:
    void clipValidity_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("valid");
        QTest::newRow("wav") << "Chime" << "wav" << 1 << true;
        QTest::newRow("largest mp3") << "Horn" << "mp3" << kMaxClipBytes << true;
        QTest::newRow("one byte over") << "Horn" << "mp3" << kMaxClipBytes + 1 << false;
        QTest::newRow("empty data") << "Horn" << "mp3" << 0 << false;
        QTest::newRow("blank name") << " \t " << "wav" << 10 << false;
        // The limit counts UTF-16 units, as `QString` does: 40 pass and 41 fail.
        QTest::newRow("40 units") << QString(40, QLatin1Char('n')) << "wav" << 10 << true;
        QTest::newRow("41 units") << QString(41, QLatin1Char('n')) << "wav" << 10 << false;
        QTest::newRow("upper-case ext") << "Horn" << "WAV" << 10 << false;
        QTest::newRow("ogg") << "Horn" << "ogg" << 10 << false;
    }
    void clipValidity()
    {
        QFETCH(QString, name);
        QFETCH(QString, ext);
        QFETCH(int, size);
        QFETCH(bool, valid);
        const SoundClip clip{name, ext, QByteArray(size, 'x')};
        QCOMPARE(clip.valid(), valid);
        // The round trip has to agree with `valid()`. The inner `QCOMPARE` leaves only the lambda,
        // so a clip that came back different is recorded as a failure while `parsed` still says
        // there was none.
        const QString parsed = failureOf([&] { QCOMPARE(SoundClip::fromJson(clip.toJson()), clip); });
        QCOMPARE(parsed, valid ? QStringLiteral("<no failure>") : QStringLiteral("Invalid sound"));
    }

    void clipJsonForm()
    {
        const SoundClip clip{QStringLiteral("Chime \u2713"), QStringLiteral("wav"), QByteArray("abcd")};
        // The form is fixed to the byte: members in the order name, ext, data, the check mark as
        // raw UTF-8 instead of an escape, and padded base64.
        QCOMPARE(clip.toJson(), QByteArray("{\"name\":\"Chime \xE2\x9C\x93\",\"ext\":\"wav\",\"data\":\"YWJjZA==\"}"));
        // In turn: base64 without its padding, a number as data, no data at all, an array, and an
        // object that is not closed.
        for (const QByteArray& bad : {QByteArray("{\"name\":\"a\",\"ext\":\"wav\",\"data\":\"YWJjZA\"}"),
                                     QByteArray("{\"name\":\"a\",\"ext\":\"wav\",\"data\":7}"),
                                     QByteArray("{\"name\":\"a\",\"ext\":\"wav\"}"), QByteArray("[]"),
                                     QByteArray("{\"name\":\"a\",\"ext\":\"wav\",\"data\":\"YWJjZA==\"")})
            QCOMPARE(failureOf([&] { (void)SoundClip::fromJson(bad); }), QStringLiteral("Invalid sound"));
    }

    // The one-pass reader and writer of the call's messages agree with the full JSON parser and
    // writer on every input: what both accept, the members and their kinds, and the text.
    void jsonMatchesTheFullParser_data()
    {
        QTest::addColumn<QByteArray>("text");
        const auto row = [](const char* name, QByteArray text) { QTest::newRow(name) << text; };
        row("chunk", "{\"id\":\"0123456789abcdef0123456789abcdef\",\"n\":44,\"i\":0,\"b\":\"QUJD+/==\"}");
        row("spaces between tokens", " {\t\"a\" : 1 ,\r\n\"b\":\"x y\" } \n");
        row("empty object", "{}");
        row("empty object with spaces", " { } ");
        row("literals", "{\"t\":true,\"f\":false,\"z\":null}");
        row("escaped quote", "{\"a\":\"x\\\"y\"}");
        row("escaped unicode", "{\"a\":\"\\u00e9\\ud83d\\ude00\"}");
        row("escaped key", "{\"a\\n\":1}");
        row("raw unicode", "{\"name\":\"Glocke \xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x94\x94\",\"ext\":\"wav\"}");
        row("raw DEL", "{\"a\":\"\x7F\"}");
        row("raw tab in a string", "{\"a\":\"x\ty\"}");
        // C0 AF spells a slash in two bytes where one is enough; UTF-8 forbids such longer forms,
        // and the next row does the same with three.
        row("overlong slash", "{\"a\":\"\xC0\xAF\"}");
        row("overlong three bytes", "{\"a\":\"\xE0\x80\xAF\"}");
        // ED A0 80 would decode to U+D800, half of a surrogate pair, which UTF-8 may not carry.
        row("surrogate", "{\"a\":\"\xED\xA0\x80\"}");
        row("above U+10FFFF", "{\"a\":\"\xF4\x90\x80\x80\"}");
        row("cut sequence", "{\"a\":\"\xE2\x82\"}");
        row("lone continuation", "{\"a\":\"\x80\"}");
        row("minus zero", "{\"a\":-0}");
        row("leading zero", "{\"a\":01}");
        row("fraction", "{\"a\":1.5}");
        row("exponent", "{\"a\":1e3}");
        row("lone minus", "{\"a\":-}");
        // Any number of 18 digits fits in 64 bits. With 19 digits that is no longer certain, so
        // the following rows sit on the signed and unsigned limits and just past them.
        row("18 digits", "{\"a\":999999999999999999,\"b\":-999999999999999999}");
        row("19 digits", "{\"a\":9223372036854775807,\"b\":-9223372036854775808}");
        row("beyond 64 bits", "{\"a\":18446744073709551616}");
        row("largest unsigned", "{\"a\":18446744073709551615}");
        row("truncated literal", "{\"a\":tru}");
        // The last value wins in the full parser, so the quick one has to give 2 as well.
        row("duplicate key", "{\"a\":1,\"a\":2}");
        row("nested object", "{\"a\":{\"b\":[1,2.5,\"c\"]}}");
        row("array member", "{\"a\":[]}");
        row("trailing comma", "{\"a\":1,}");
        row("missing colon", "{\"a\" 1}");
        row("unquoted key", "{a:1}");
        row("trailing text", "{\"a\":1}x");
        row("two objects", "{}{}");
        row("unclosed", "{\"a\":\"b\"");
        row("unclosed string", "{\"a\":\"b}");
        row("array", "[1]");
        row("string", "\"x\"");
        row("empty", "");
        row("byte-order mark", "\xEF\xBB\xBF{}");
        // The explicit length is needed because a plain C string would end at the inner nul.
        row("nul inside", QByteArray("{\"a\":\"x\0y\"}", 12));
    }
    void jsonMatchesTheFullParser()
    {
        QFETCH(QByteArray, text);
        const auto quick = crypto::parseJsonObject(text);
        const auto full = crypto::Json::parse(text.begin(), text.end(), nullptr, false);
        // The full parser skips a byte-order mark and accepts arrays and bare strings;
        // `parseJsonObject` refuses all of these, so they count as refusals here.
        const bool fullObject = !text.startsWith("\xEF\xBB\xBF") && !full.is_discarded() && full.is_object();
        QCOMPARE(quick.has_value(), fullObject);
        if (!quick)
            return;
        QCOMPARE(quick->dump(), full.dump());
        QCOMPARE(quick->size(), full.size());
        // Stepping both iterators together is possible because the sizes were compared first. The
        // kinds are compared as well, since signed and unsigned integers print the same text.
        for (auto it = quick->begin(), other = full.begin(); it != quick->end(); ++it, ++other) {
            QCOMPARE(it.key(), other.key());
            QCOMPARE(int(it->type()), int(other->type()));
        }
        QCOMPARE(crypto::dumpJson(full), QByteArray::fromStdString(full.dump()));
    }

    // A peer's text of thousands of short members is refused by both readers, which stop at the
    // limit instead of searching their keys for every member; nested members count too.
    void jsonRefusesTooManyMembers_data()
    {
        QTest::addColumn<int>("members");
        QTest::addColumn<bool>("nested");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("at the limit") << crypto::kMaxJsonMembers << false << true;
        QTest::newRow("one more") << crypto::kMaxJsonMembers + 1 << false << false;
        // Keys of one to three hex digits make each member 6 to 8 bytes with its comma, about 11.7
        // KB for 1,500 of them, so the text is below the wire's 12,000-byte limit and only the
        // member count refuses it.
        QTest::newRow("a 12 KB message of them") << 1'500 << false << false;
        // The outer member "n" counts as one, which leaves room for one fewer inside.
        QTest::newRow("nested at the limit") << crypto::kMaxJsonMembers - 1 << true << true;
        QTest::newRow("nested one more") << crypto::kMaxJsonMembers << true << false;
    }
    void jsonRefusesTooManyMembers()
    {
        QFETCH(int, members);
        QFETCH(bool, nested);
        QFETCH(bool, accepted);
        QByteArray inner;
        // Hex indexes keep the keys distinct, so the count is of real members and not of repeats.
        for (int i = 0; i < members; ++i)
            inner += (i ? ",\"" : "\"") + QByteArray::number(i, 16) + "\":1";
        const QByteArray text = nested ? "{\"n\":{" + inner + "}}" : "{" + inner + "}";
        QCOMPARE(crypto::parseJsonObject(text).has_value(), accepted);
        QCOMPARE(crypto::JsonObjectView::read(text).has_value(), accepted);
        // Fractions are the full parser's alone.
        const QByteArray fractions = QByteArray(text).replace(":1", ":1.5");
        QCOMPARE(crypto::parseJsonObject(fractions).has_value(), accepted);
    }

    void jsonWriterMatchesTheFullWriter()
    {
        crypto::Json nested = crypto::Json::object();
        // The nul is added as a separate string because a literal would end there.
        nested["text"] = "quote \" slash \\ tab \t nul " + std::string(1, '\0') + " \x7F \xC3\xA9";
        nested["list"] = crypto::Json::array({1, -2, 2.5, true, nullptr, "x", crypto::Json::object(), crypto::Json::array()});
        // The largest unsigned 64-bit number; a writer that treated it as signed would print -1.
        nested["big"] = std::uint64_t(18446744073709551615ULL);
        nested["key \"quoted\""] = std::string(20'000, 'A');
        QCOMPARE(crypto::dumpJson(nested), QByteArray::fromStdString(nested.dump()));
        QCOMPARE(crypto::dumpJson(crypto::Json("plain")), QByteArray("\"plain\""));
        // Text that is not UTF-8 is refused by both.
        crypto::Json bad = crypto::Json::object();
        bad["a"] = std::string("\xC0\xAF");
        // Not only refused but refused with the library's own exception type, so callers can
        // handle both writers alike.
        QVERIFY_THROWS_EXCEPTION(nlohmann::json::type_error, (void)crypto::dumpJson(bad));
    }

    void base64MatchesQt()
    {
        QByteArray bytes;
        for (int i = 0; i < 9'000; ++i)
            bytes.append(char((i * 151 + (i >> 3)) & 0xFF));
        // 8,000 is a full chunk and leaves two bytes after the last group of three, so its text
        // ends in one "="; 9,000 divides evenly and has no padding.
        QList<qsizetype> sizes{8'000, 8'999, 9'000};
        for (qsizetype size = 0; size <= 80; ++size)  // every way to end around the 12- and 16-byte blocks
            sizes << size;
        for (const qsizetype size : sizes) {
            const QByteArray part = bytes.left(size);
            QCOMPARE(QByteArray::fromStdString(crypto::encodeBase64(part)), part.toBase64());
            QCOMPARE(crypto::decodeBase64(part.toBase64()), std::optional<QByteArray>(part));
            // The coders without vector instructions (other processors) give the same.
            QByteArray text(crypto::base64Size(size), Qt::Uninitialized);
            crypto::portable::encodeBase64(part, text.data());
            QCOMPARE(text, part.toBase64());
            QByteArray decoded(size, Qt::Uninitialized);
            QVERIFY(crypto::portable::decodeBase64(text, decoded.data()));
            QCOMPARE(decoded, part);
        }
    }

    // Any byte outside the alphabet, at any place of a text that spans several blocks of the
    // decoder, makes the whole text invalid; a byte of the alphabet decodes as Qt decodes it.
    void base64RefusesEveryStrayByte()
    {
        const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // The step 37 is odd, so the first 64 characters use the whole alphabet once. The length
        // 72 is a multiple of four and needs no padding.
        QByteArray original;
        for (int i = 0; i < 72; ++i)
            original.append(alphabet[(i * 37 + 11) % 64]);
        for (qsizetype at = 0; at < original.size(); ++at) {
            for (int value = 0; value < 256; ++value) {
                QByteArray text = original;
                text[at] = static_cast<char>(value);
                // One "=" in the last place is legal padding. The character before it is then "p",
                // value 41, whose two lowest bits (01) belong to no byte; the decoder has to
                // accept such leftover bits, as Qt does.
                const bool padding = at == text.size() - 1 && value == '=';
                const auto decoded = crypto::decodeBase64(text);
                QCOMPARE(decoded.has_value(), alphabet.contains(char(value)) || padding);
                if (decoded)
                    QCOMPARE(*decoded, QByteArray::fromBase64(text));
            }
        }
    }

    void basicSoundsMatchTheFormulas()
    {
        const auto expected = readJson(QStringLiteral("/basic_sounds.json"));
        for (int i = 0; i < kBasicSoundCount; ++i) {
            const SoundClip clip = basicSound(i);
            QCOMPARE(clip.name, text(expected[i]["name"]));
            QCOMPARE(clip.ext, QStringLiteral("wav"));
            QVERIFY(clip.valid());
            QCOMPARE(clip.data.size(), expected[i]["bytes"].get<int>());
            QCOMPARE(QString::fromLatin1(crypto::sha256(clip.data).toHex()), text(expected[i]["sha256"]));
        }
        // A 44-byte header and two bytes a sample: 44 + 2 x 17,640 = 35,324.
        QCOMPARE(basicSound(0).data.size(), 35'324);  // 17,640 samples
        QCOMPARE(basicSound(4).data.size(), 44 + 2 * 28'665);
        // The RIFF size field counts what follows its first 8 bytes: 35,324 - 8 = 35,316, which is
        // 0x89F4, stored low byte first as F4 89.
        QCOMPARE(basicSound(0).data.left(16), QByteArray("RIFF\xF4\x89\x00\x00WAVEfmt ", 16));
        // Two separate calls must give the same bytes, so a sound cannot depend on state left by
        // an earlier call.
        QCOMPARE(basicSound(4), basicSound(4));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, (void)basicSound(5));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, (void)basicSound(-1));
    }

    void cipherKnownAnswersAndTampering()
    {
        const auto vectors = readJson(QStringLiteral("/../voice_keys/vectors.json"));
        QCOMPARE(QByteArray(kSoundLabel), QByteArray::fromStdString(vectors["labels"]["sound"]));
        const auto& sounds = vectors.at("sound");
        QVERIFY2(sounds.is_array() && !sounds.empty(), "vectors.json has no sound cases");
        for (const auto& v : sounds) {
            // Ties the sealed clip to one room, one session and one transfer: with a single extra
            // character in this text the clip no longer opens.
            const QString associated = text(v["room"]) + "/" + text(v["sid"]) + "/" + text(v["transfer"]);
            const SoundClip clip{text(v["name"]), text(v["ext"]), hex(v["data"])};
            // Checked ahead of the sealing, so a change in the JSON form shows up here and not as
            // an unexplained cipher mismatch.
            QCOMPARE(clip.toJson(), QByteArray::fromStdString(v["plaintext"]));
            const QByteArray sealed = SoundCipher::sealWithNonce(clip.toJson(), hex(v["mediaKey"]), associated,
                                                                 hex(v["nonce"]));
            QCOMPARE(sealed.toHex(), QByteArray::fromStdString(v["sealed"]));
            QCOMPARE(SoundCipher::open(sealed, hex(v["mediaKey"]), associated), clip.toJson());
            // Changes one bit of each byte in turn. The XOR with 0x20 cannot leave a byte as it
            // was, so no position may be ignored when opening.
            for (qsizetype i = 0; i < sealed.size(); ++i) {
                QByteArray changed = sealed;
                changed[i] = static_cast<char>(changed[i] ^ 0x20);
                QVERIFY_THROWS_EXCEPTION(crypto::AuthenticationFailed,
                                         (void)SoundCipher::open(changed, hex(v["mediaKey"]), associated));
            }
            QVERIFY_THROWS_EXCEPTION(crypto::AuthenticationFailed,
                                     (void)SoundCipher::open(sealed, hex(v["mediaKey"]), associated + "x"));
        }
        // This 28-byte input gets the clip's own sentence, while the altered inputs above raise
        // `AuthenticationFailed`.
        QCOMPARE(failureOf([] { (void)SoundCipher::open(QByteArray(28, 0), QByteArray(32, 1), "a"); }),
                 QStringLiteral("Invalid sound"));
    }

    // The largest clip, sealed with a fixed nonce and cut into chunks, gives exactly the bytes that
    // an independent writer of the format gives: peers read it byte for byte. The chunks then go
    // back together in any order and open to the clip.
    void sealedClipAndChunksArePinned()
    {
        const auto v = readJson(QStringLiteral("/../voice_keys/vectors.json")).at("soundChunks");
        QByteArray data(v["dataSize"].get<int>(), Qt::Uninitialized);
        for (int i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>((i * 7 + (i >> 9)) & 0xFF);
        const SoundClip clip{text(v["name"]), text(v["ext"]), data};
        const QString associated = text(v["room"]) + "/" + text(v["sid"]) + "/" + text(v["transfer"]);
        const QByteArray sealed = SoundCipher::sealClip(clip, hex(v["mediaKey"]), associated, hex(v["nonce"]));
        QCOMPARE(crypto::sha256(sealed).toHex(), QByteArray::fromStdString(v["sealedSha256"]));
        // `sealClip` takes the clip and `sealWithNonce` its finished JSON; both routes must give
        // identical bytes.
        QCOMPARE(SoundCipher::sealWithNonce(clip.toJson(), hex(v["mediaKey"]), associated, hex(v["nonce"])), sealed);

        const auto& expected = v["chunkSha256"];
        const QByteArray id = text(v["transfer"]).toLatin1();
        QCOMPARE(chunkCount(sealed.size()), qsizetype(expected.size()));
        QList<QByteArray> chunks;
        for (qsizetype i = 0; i < chunkCount(sealed.size()); ++i) {
            chunks << chunkMessage(id, sealed, i);
            QCOMPARE(crypto::sha256(chunks.last()).toHex(), QByteArray::fromStdString(expected[i]));
        }
        QVERIFY(chunks.last().startsWith(QByteArray::fromStdString(v["lastChunk"])));

        SoundAssembly assembly{core::Millis(0)};
        std::optional<QByteArray> whole;
        // Last chunk first: the assembly may give a result only when chunk 0, the final missing
        // one, arrives. All times are 0, so expiry plays no part.
        for (qsizetype i = chunks.size() - 1; i >= 0; --i) {
            QVERIFY(!whole);
            whole = assembly.add(*crypto::parseJsonObject(chunks[i]), core::Millis(0));
        }
        QCOMPARE(whole, std::optional<QByteArray>(sealed));
        QCOMPARE(SoundClip::fromJson(SoundCipher::openInPlace(*whole, hex(v["mediaKey"]), associated)), clip);
        QCOMPARE(SoundCipher::open(sealed, hex(v["mediaKey"]), associated), clip.toJson());
        // The id must be in lower-case hex, and the index must be below the chunk count, so
        // `chunks.size()` is the first one refused.
        QCOMPARE(failureOf([&] { (void)chunkMessage(id.toUpper(), sealed, 0); }), QStringLiteral("Invalid chunk"));
        QCOMPARE(failureOf([&] { (void)chunkMessage(id, sealed, chunks.size()); }), QStringLiteral("Invalid chunk"));
    }

    void assemblyRejectsMalformedChunks_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<QString>("failure");
        const QByteArray id = "0123456789abcdef0123456789abcdef";
        // Takes each member as raw JSON text, so a row can pass a value of the wrong kind as
        // easily as a wrong number.
        const auto chunk = [&](const QByteArray& idText, const QByteArray& n, const QByteArray& i, const QByteArray& b) {
            return "{\"id\":" + idText + ",\"n\":" + n + ",\"i\":" + i + ",\"b\":" + b + "}";
        };
        const QByteArray quotedId = "\"" + id + "\"";
        const QByteArray okB = "\"" + QByteArray(10, 'z').toBase64() + "\"";
        QTest::newRow("upper-case id") << chunk("\"" + id.toUpper() + "\"", "2", "0", okB) << "Invalid sound packet";
        QTest::newRow("short id") << chunk("\"0123\"", "2", "0", okB) << "Invalid sound packet";
        QTest::newRow("n 0") << chunk(quotedId, "0", "0", okB) << "Invalid sound packet";
        // The largest count is 45, which the total-size case below uses without being refused for
        // it.
        QTest::newRow("n 46") << chunk(quotedId, "46", "0", okB) << "Invalid sound packet";
        // Equal to 2 in value, but a real number in JSON; only integers are accepted.
        QTest::newRow("n as real") << chunk(quotedId, "2.0", "0", okB) << "Invalid sound packet";
        QTest::newRow("i = n") << chunk(quotedId, "2", "2", okB) << "Invalid sound packet";
        QTest::newRow("i negative") << chunk(quotedId, "2", "-1", okB) << "Invalid sound packet";
        // A full chunk of 8,000 bytes takes 10,668 base64 characters, so this text is refused by
        // its length alone, with the packet's sentence.
        QTest::newRow("b too long") << chunk(quotedId, "2", "0", "\"" + QByteArray(10'701, 'A') + "\"")
                                    << "Invalid sound packet";
        QTest::newRow("b not text") << chunk(quotedId, "2", "0", "12") << "Invalid sound packet";
        QTest::newRow("b empty") << chunk(quotedId, "2", "0", "\"\"") << "Invalid chunk";
        QTest::newRow("b not base64") << chunk(quotedId, "2", "0", "\"****\"") << "Invalid chunk";
        // 8,001 bytes also encode to 10,668 characters, exactly as many as 8,000 do. The text
        // length cannot tell them apart, so the limit has to be checked again on the decoded
        // bytes.
        QTest::newRow("b over 8000") << chunk(quotedId, "2", "0", "\"" + QByteArray(8'001, 'z').toBase64() + "\"")
                                     << "Invalid chunk";
    }
    void assemblyRejectsMalformedChunks()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(QString, failure);
        SoundAssembly assembly{core::Millis(0)};
        QCOMPARE(failureOf([&] { (void)assembly.add(*crypto::parseJsonObject(chunk), core::Millis(0)); }), failure);
    }

    // Chunks may carry 1 to 8,000 bytes each, in any order: the clip is their concatenation.
    void assemblyJoinsChunksOfAnySize_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<bool>("reversed");
        QTest::newRow("one byte") << QList<int>{1} << false;
        QTest::newRow("short ones between full ones") << QList<int>{8'000, 1, 8'000, 7'999} << false;
        QTest::newRow("short first, in reverse") << QList<int>{3, 8'000, 5} << true;
        QTest::newRow("all short, in reverse") << QList<int>{10, 20, 30, 40} << true;
    }
    void assemblyJoinsChunksOfAnySize()
    {
        QFETCH(QList<int>, sizes);
        QFETCH(bool, reversed);
        QByteArray expected;
        QList<crypto::Json> chunks;
        for (int i = 0; i < sizes.size(); ++i) {
            QByteArray bytes(sizes[i], Qt::Uninitialized);
            for (int k = 0; k < bytes.size(); ++k)
                bytes[k] = static_cast<char>(i * 31 + k * 7);
            expected += bytes;
            // Built in memory, these numbers are signed, while parsed text gives unsigned ones;
            // the assembly has to take both as integers.
            chunks << crypto::Json{{"id", "0123456789abcdef0123456789abcdef"}, {"n", sizes.size()}, {"i", i},
                                   {"b", bytes.toBase64().toStdString()}};
        }
        // `expected` was joined in index order beforehand, so only the order of arrival changes.
        if (reversed)
            std::reverse(chunks.begin(), chunks.end());
        SoundAssembly assembly{core::Millis(0)};
        std::optional<QByteArray> whole;
        for (const auto& chunk : chunks) {
            // The result must stay empty until the last missing chunk is in.
            QVERIFY(!whole);
            whole = assembly.add(chunk, core::Millis(0));
        }
        QCOMPARE(whole, std::optional<QByteArray>(expected));
    }

    void assemblyBoundsTotalSize()
    {
        SoundAssembly assembly{core::Millis(0)};
        const std::string full = QByteArray(8'000, 'z').toBase64().toStdString();
        QString failure;
        // 45 chunks are allowed by count, but full ones would add up to 360,000 bytes, so the
        // total needs a limit of its own. It is checked as each chunk arrives: 43 of them make
        // 344,000 bytes and pass, and the next is refused without waiting for the last.
        for (int i = 0; i < 45 && failure.isEmpty(); ++i) {
            crypto::Json chunk{{"id", "0123456789abcdef0123456789abcdef"}, {"n", 45}, {"i", i}, {"b", full}};
            try {
                QVERIFY(!assembly.add(chunk, core::Millis(0)));
            } catch (const core::Error& error) {
                failure = error.detail();
                QCOMPARE(i, 43);  // 44 x 8,000 = 352,000 > 350,549
            }
        }
        QCOMPARE(failure, QStringLiteral("Sound too large"));
    }

    // The largest clip seals to about 350 KB and travels as 44 chunks of under 12,000 bytes.
    void largestClipTravels()
    {
        SoundCall call;
        for (const char* who : {"a", "b", "c"})
            call.joinWithWire(QString::fromLatin1(who));
        call.settle();
        const SoundClip clip = largestClip();
        QCOMPARE(call.send("a", clip), QString());
        const auto chunks = call.chunksOf("a");
        QCOMPARE(chunks.size(), 44);
        for (int i = 0; i < chunks.size(); ++i) {
            QVERIFY(chunks[i].size() < SoundWire::kMaxMessageBytes);
            const auto object = *crypto::parseJsonObject(chunks[i]);
            QCOMPARE(object["n"].get<int>(), 44);
            QCOMPARE(object["i"].get<int>(), i);
            // Pins "id" as the first member of the text, which the parsed object cannot show
            // because it does not keep the order.
            QVERIFY(chunks[i].startsWith("{\"id\":\""));
        }
        QCOMPARE(call.received.value("b"), QList<SoundClip>{clip});
        QCOMPARE(call.received.value("c"), QList<SoundClip>{clip});
        // A sender does not receive its own clip through the wire.
        QVERIFY(call.received.value("a").isEmpty());
        QVERIFY(!call.wire("a").isSending());
    }

    // Chunks arrive duplicated and out of order: one clip. The whole transfer again: nothing.
    void duplicatesAndReplays()
    {
        SoundCall call;
        call.joinWithWire("a");
        call.joinWithWire("b");
        call.settle();
        const SoundClip clip = basicSound(2);
        // Deliveries were dropped during the capture, so "b" has seen nothing of this transfer
        // yet.
        const auto chunks = captureChunks(call, "a", clip);
        QCOMPARE(chunks.size(), 9);
        const QString sid = call["a"].sid();
        // Both copies of chunk 0 come last: the first completes the clip, and the second must not
        // begin a new transfer.
        for (int i = chunks.size() - 1; i >= 0; --i) {
            call.inject("b", "a", sid, chunks[i]);
            call.inject("b", "a", sid, chunks[i]);
        }
        QCOMPARE(call.received.value("b"), QList<SoundClip>{clip});
        // Well past the 8-second spacing and the 15-second expiry, so only the memory of finished
        // transfers can refuse the replay.
        call.advance(20s);
        for (const auto& chunk : chunks)
            call.inject("b", "a", sid, chunk);
        QCOMPARE(call.received.value("b").size(), 1);
        QCOMPARE(call.wire("b").transfersInProgress(), 0);
    }

    // A finished transfer is remembered until 256 others have finished after it.
    void completedTransfersRemembered()
    {
        SoundCall call;
        call.joinWithWire("a");
        call.joinWithWire("b");
        call.settle();
        const QString sid = call["a"].sid();
        // Decimal digits are valid hex, so a number padded with zeros to 32 characters is a legal
        // id. "AAAA" decodes to three zero bytes.
        const auto chunk = [](int transfer, int index, int count) {
            return crypto::dumpJson(crypto::Json{{"id", QByteArray::number(transfer).rightJustified(32, '0').toStdString()},
                                               {"n", count}, {"i", index}, {"b", "AAAA"}});
        };
        for (int t = 0; t <= 256; ++t) {
            call.inject("b", "a", sid, chunk(t, 0, 1));  // completes (and fails to open, silently)
            // Keeps the sender outside the receiver's 8-second spacing, which would otherwise
            // refuse the next transfer.
            call.advance(8s, 8s);
            if (t == 255) {
                // Announces two chunks, so an accepted transfer would stay in progress and be
                // counted; with one chunk it would finish at once and the count would be 0 either
                // way. At this point 255 others have finished after transfer 0, one too few to
                // push it out.
                call.inject("b", "a", sid, chunk(0, 0, 2));
                QCOMPARE(call.wire("b").transfersInProgress(), 0);  // still remembered
            }
        }
        call.inject("b", "a", sid, chunk(0, 0, 2));
        QCOMPARE(call.wire("b").transfersInProgress(), 1);  // forgotten after 256 more
    }

    // A chunk whose "n" differs from the transfer's first chunk abandons the transfer.
    void wrongCountAbandons()
    {
        SoundCall call;
        call.joinWithWire("a");
        call.joinWithWire("b");
        call.settle();
        const auto chunks = captureChunks(call, "a", basicSound(0));
        const QString sid = call["a"].sid();
        call.inject("b", "a", sid, chunks[0]);
        QCOMPARE(call.wire("b").transfersInProgress(), 1);
        call.inject("b", "a", sid, withMember(chunks[1], "n", chunks.size() + 1));
        QCOMPARE(call.wire("b").transfersInProgress(), 0);
        // Even the complete set of true chunks, the first one included, no longer gives a clip.
        for (const auto& chunk : chunks)
            call.inject("b", "a", sid, chunk);
        QVERIFY(call.received.value("b").isEmpty());
    }

    void expiry_data()
    {
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<bool>("delivered");
        // The age is cut to whole seconds before it is compared: 15.9 s counts as 15 and is kept,
        // 16 s is over the limit.
        QTest::newRow("15.9 s is 15 whole seconds") << 15'900 << true;
        QTest::newRow("16 s is more than 15") << 16'000 << false;
    }
    void expiry()
    {
        QFETCH(int, pauseMs);
        QFETCH(bool, delivered);
        SoundCall call;
        call.joinWithWire("a");
        call.joinWithWire("b");
        call.settle();
        const auto chunks = captureChunks(call, "a", basicSound(1));
        const QString sid = call["a"].sid();
        call.inject("b", "a", sid, chunks[0]);
        call.advance(core::Millis(pauseMs), core::Millis(pauseMs));
        // Chunk 0 is not sent again, so once the first part has expired the rest cannot complete
        // the clip.
        for (int i = 1; i < chunks.size(); ++i)
            call.inject("b", "a", sid, chunks[i]);
        QCOMPARE(call.received.value("b").size(), delivered ? 1 : 0);
    }

    // Two senders at once are assembled independently; at most one delivery per 2 seconds.
    void twoSenders_data()
    {
        QTest::addColumn<int>("offsetMs");
        QTest::addColumn<int>("deliveries");
        QTest::newRow("same moment") << 0 << 1;
        QTest::newRow("1.5 s apart") << 1'500 << 1;
        QTest::newRow("2 s apart") << 2'000 << 2;
    }
    void twoSenders()
    {
        QFETCH(int, offsetMs);
        QFETCH(int, deliveries);
        SoundCall call;
        for (const char* who : {"a", "b", "c"})
            call.joinWithWire(QString::fromLatin1(who));
        call.settle();
        auto first = call.startSend("b", basicSound(0));
        call.advance(core::Millis(offsetMs), 25ms);
        auto second = call.startSend("c", basicSound(3));
        // One loop drives both sends on the shared clock; `send` would wait for just one of them.
        while (!first->done || !second->done)
            call.advance(25ms, 25ms);
        QCOMPARE(first->failure, QString());
        QCOMPARE(second->failure, QString());
        QCOMPARE(call.received.value("a").size(), deliveries);
        // Where only one clip gets through, it has to be the one that was started first.
        QCOMPARE(call.received.value("a").first(), basicSound(0));
    }

    void sendSpacing()
    {
        SoundCall call;
        call.joinWithWire("a");
        call.joinWithWire("b");
        call.settle();
        const auto begun = call.clock.elapsed();
        QCOMPARE(call.send("a", smallClip()), QString());
        // Subtracts the time the first send already took, so the next attempt comes 7.9 s after
        // that send began, not after it ended.
        call.advance(7'900ms - (call.clock.elapsed() - begun), 100ms);
        QCOMPARE(call.send("a", smallClip()), QStringLiteral("Wait a moment between sounds"));
        // Now 8 s after the first send. The refused attempt in between has not restarted the wait.
        call.advance(100ms, 100ms);
        QCOMPARE(call.send("a", smallClip()), QString());
        QCOMPARE(call.received.value("b").size(), 2);
    }

    // A receiver takes a new transfer from the same sender only 8 whole seconds after the
    // previous one began, whatever the sender's own spacing; other senders are not held back.
    void receiverSpacingPerSender_data()
    {
        QTest::addColumn<QString>("second");  // who sends the second clip
        QTest::addColumn<int>("gapMs");       // after the first clip's transfer began
        QTest::addColumn<int>("deliveries");
        QTest::newRow("same sender after 3 s") << "a" << 3'000 << 1;
        QTest::newRow("same sender after 5 s") << "a" << 5'000 << 1;
        QTest::newRow("same sender after 7.9 s") << "a" << 7'900 << 1;
        QTest::newRow("same sender after 8 s") << "a" << 8'000 << 2;
        // The gaps are all longer than the 2 seconds between deliveries, so that other limit
        // cannot decide these rows.
        QTest::newRow("another sender after 3 s") << "c" << 3'000 << 2;
    }
    void receiverSpacingPerSender()
    {
        QFETCH(QString, second);
        QFETCH(int, gapMs);
        QFETCH(int, deliveries);
        SoundCall call;
        for (const char* who : {"a", "b", "c"})
            call.joinWithWire(QString::fromLatin1(who));
        call.settle();
        const auto first = captureChunks(call, "a", smallClip(QStringLiteral("First")));
        // Lets "a" send again when it is also the second sender; without the pause the sender's
        // own spacing would stop the capture.
        call.advance(8s, 8s);
        const auto later = captureChunks(call, second, smallClip(QStringLiteral("Second")));
        // With one chunk each, a single injected packet is a whole transfer, and the gap runs
        // exactly from one start to the next.
        QCOMPARE(first.size(), 1);
        QCOMPARE(later.size(), 1);

        call.inject("b", "a", call["a"].sid(), first[0]);
        call.advance(core::Millis(gapMs), core::Millis(gapMs));
        call.inject("b", second, call[second].sid(), later[0]);
        const auto& heard = call.received.value("b");
        QCOMPARE(heard.size(), deliveries);
        QCOMPARE(heard.first().name, QStringLiteral("First"));
        if (deliveries == 2)
            QCOMPARE(heard.last().name, QStringLiteral("Second"));
    }

    void notReady()
    {
        SoundCall call;
        call.joinWithWire("a");
        call.joinWithWire("idle", false);  // its key agreement never started
        call.settle();
        QCOMPARE(call.send("idle", smallClip()), QStringLiteral("Sound is not ready"));
        QCOMPARE(call.send("a", SoundClip{QStringLiteral("x"), QStringLiteral("ogg"), "x"}),
                 QStringLiteral("Sound is not ready"));
        auto running = call.startSend("a", basicSound(0));
        // No time has passed since the first send started, so it is still running; the second is
        // refused without disturbing it.
        QCOMPARE(call.send("a", smallClip()), QStringLiteral("Sound is not ready"));  // already sending
        // The running send is not cut off silently: it ends with its own sentence and clears the
        // sending state.
        call.wire("a").dispose();
        while (!running->done)
            call.advance(25ms, 25ms);
        QCOMPARE(running->failure, QStringLiteral("Call ended"));
        QVERIFY(!call.wire("a").isSending());
        // Long enough that spacing cannot be the reason; a disposed wire stays unusable.
        call.advance(10s);
        QCOMPARE(call.send("a", smallClip()), QStringLiteral("Sound is not ready"));
    }

    void publishFailureClearsSending()
    {
        SoundCall call;
        call.joinWithWire("a");
        call.joinWithWire("b");
        call.settle();
        call["a"].room->setPublishFailure(true);
        // The room's failure text reaches the caller unchanged.
        QCOMPARE(call.send("a", smallClip()), QStringLiteral("Publishing failed"));
        QVERIFY(!call.wire("a").isSending());
        call["a"].room->setPublishFailure(false);
        // Rules out the spacing, so the next send shows only whether the failure left the wire
        // usable.
        call.advance(8s);
        QCOMPARE(call.send("a", smallClip()), QString());
    }

    // A receiver that does not hold the sender's media key drops the clip without a sound.
    void receiverWithoutKeyDrops()
    {
        SoundCall call;
        call.joinWithWire("a");
        call.joinWithWire("b");
        call.settle();
        call.joinWithWire("late", false);  // in the room, no key exchange yet
        call.settle();
        QCOMPARE(call.send("a", smallClip()), QString());
        // Shows that the clip really went out, so the empty list for "late" is not due to a failed
        // send.
        QCOMPARE(call.received.value("b").size(), 1);
        QVERIFY(call.received.value("late").isEmpty());
    }

    // Chunks altered in transit (still well-formed) make the clip fail to open: dropped.
    void tamperedChunkDropsClip()
    {
        SoundCall call;
        call.joinWithWire("a");
        call.joinWithWire("b");
        call.settle();
        auto chunks = captureChunks(call, "a", basicSound(0));
        auto object = *crypto::parseJsonObject(chunks[3]);
        auto bytes = QByteArray::fromBase64(QByteArray::fromStdString(object["b"].get<std::string>()));
        // Flips one bit and keeps the length, so the assembly still completes and only the opening
        // can notice. Chunk 3 exists because the clip's base64 alone is 47,100 characters, more
        // than five full chunks.
        bytes[100] = static_cast<char>(bytes[100] ^ 1);
        chunks[3] = withMember(chunks[3], "b", bytes.toBase64().toStdString());
        for (const auto& chunk : chunks)
            call.inject("b", "a", call["a"].sid(), chunk);
        QVERIFY(call.received.value("b").isEmpty());
    }

    // A sender who rejoins mid-transfer: the rest of the old session's chunks are ignored.
    void rejoinMidTransfer()
    {
        SoundCall call;
        call.joinWithWire("a");
        call.joinWithWire("b");
        call.settle();
        const auto chunks = captureChunks(call, "a", basicSound(4));
        const QString oldSid = call["a"].sid();
        for (int i = 0; i < 4; ++i)
            call.inject("b", "a", oldSid, chunks[i]);
        // Connects the same identity a second time, which gives it a new session id and a new
        // wire.
        call.joinWithWire("a");
        call.settle();
        QVERIFY(call["a"].sid() != oldSid);
        // These would complete the clip if "b" still accepted the old session.
        for (int i = 4; i < chunks.size(); ++i)
            call.inject("b", "a", oldSid, chunks[i]);
        QVERIFY(call.received.value("b").isEmpty());
    }

    // At most 8 transfers are assembled at a time; messages over 12,000 bytes are not read.
    void receiveBounds()
    {
        SoundCall call;
        call.joinWithWire("r");
        // Plain `connect`, with neither wire nor keys: raw packets sent in their names are all
        // this case needs.
        for (int s = 0; s < 9; ++s)
            call.connect(QStringLiteral("s%1").arg(s));
        call.settle();
        const crypto::Json first{{"id", "0123456789abcdef0123456789abcdef"}, {"n", 2}, {"i", 0}, {"b", "AAAA"}};
        // All nine use the same transfer id, so a count of 8 also shows that transfers are kept
        // apart by sender.
        for (int s = 0; s < 9; ++s) {
            const QString who = QStringLiteral("s%1").arg(s);
            call.inject("r", who, call[who].sid(), crypto::dumpJson(first));
        }
        QCOMPARE(call.wire("r").transfersInProgress(), 8);
        call.wire("r").dispose();
        QCOMPARE(call.wire("r").transfersInProgress(), 0);

        // A fresh call, because the wire above has been disposed of.
        SoundCall other;
        other.joinWithWire("r");
        other.connect("s");
        other.settle();
        crypto::Json padded = first;
        // The chunk's own members stay valid, so only the message size can be the reason for
        // refusing it.
        padded["pad"] = std::string(12'000, 'x');
        other.inject("r", "s", other["s"].sid(), crypto::dumpJson(padded));
        QCOMPARE(other.wire("r").transfersInProgress(), 0);
        // The same chunk without the padding is accepted at once, so the refused message left
        // neither a transfer nor a spacing wait behind.
        other.inject("r", "s", other["s"].sid(), crypto::dumpJson(first));
        QCOMPARE(other.wire("r").transfersInProgress(), 1);
    }
};

// Runs on a `QCoreApplication`, so no display is needed.
QTEST_GUILESS_MAIN(SoundWireTest)
#include "test_sound_wire.moc"
