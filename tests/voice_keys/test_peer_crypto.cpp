// Known answers (from an independent implementation, see make_vectors.py), tampering and bounds
// of the key sealing and the safety codes.

#include "voice/voice_peer_crypto.h"

#include <QFile>
#include <QtTest>

#include <nlohmann/json.hpp>

using namespace tolvane;
using namespace tolvane::voice;

namespace {

// Reads and parses the whole file again on each call and hands back an independent value, so tests
// share no parsed state. The directory comes from TOLVANE_TEST_DATA; if that is unset, the path
// becomes "/vectors.json" at the root. A file that can't be opened ends the whole run through
// qFatal rather than failing one test.
nlohmann::json vectors()
{
    QFile file(qEnvironmentVariable("TOLVANE_TEST_DATA") + QStringLiteral("/vectors.json"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("vectors.json not found");
    return nlohmann::json::parse(file.readAll().toStdString());
}

// The non-empty list `name` of the vector file. A loop over a member of the temporary that
// vectors() returns would run over freed memory, so callers keep the result in a local.
nlohmann::json cases(const char* name)
{
    // The non-const operator[] inserts null for an unknown name, so a misspelt or absent list
    // fails the is_array check below instead of yielding an empty loop that would pass without
    // testing anything.
    nlohmann::json list = vectors()[name];
    if (!list.is_array() || list.empty())
        qFatal("vectors.json has no \"%s\" cases", name);
    return list;
}

// QByteArray::fromHex skips characters that aren't hex digits, so a typo in the vector file shows
// up as wrong bytes in a later comparison, not as an error here. A value that isn't a string makes
// get throw.
QByteArray hex(const nlohmann::json& value)
{
    return QByteArray::fromHex(QByteArray::fromStdString(value.get<std::string>()));
}

QString text(const nlohmann::json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

// This is Qt's lenient decoder, good enough for reading the vectors. The strict decoding that
// envelopes go through is tested separately in strictBase64.
QByteArray b64(const nlohmann::json& value)
{
    return QByteArray::fromBase64(QByteArray::fromStdString(value.get<std::string>()));
}

// Runs the action and turns its outcome into text, so one QCOMPARE checks both the exception type
// and its message. Error can't be deduced and must be named by the caller; exceptions derived from
// it match as well. The two bracketed results keep "wrong type" and "nothing thrown" apart from
// any expected message.
template <typename Error>
QString failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Error& error) {
        return error.detail();
    } catch (...) {
        return QStringLiteral("<other exception>");
    }
    return QStringLiteral("<no failure>");
}

}  // namespace

// Each private slot is one test, and a slot named with _data supplies the rows for its namesake.
// fromPrivateKey gives repeatable key pairs for the known answers, while create gives fresh ones
// where only the behaviour matters. QCOMPARE and QVERIFY return from the slot on failure, so later
// lines can rely on earlier checks.
class PeerCryptoTest : public QObject {
    Q_OBJECT

private slots:
    void labelsMatchTheVectors()
    {
        // Plain auto copies the member before the temporary document is destroyed at the end of
        // the statement; a reference would dangle.
        const auto labels = vectors()["labels"];
        QCOMPARE(QByteArray(kCallKeyLabel), QByteArray::fromStdString(labels["callKey"]));
        QCOMPARE(QByteArray(kKeyMessageLabel), QByteArray::fromStdString(labels["keyMessage"]));
        QCOMPARE(QByteArray(kSafetyLabel), QByteArray::fromStdString(labels["safety"]));
    }

    void sealAndOpenKnownAnswers()
    {
        const nlohmann::json seals = cases("seal");
        int checked = 0;
        for (const auto& v : seals) {
            // The room is given to both sides because it is bound into the sealing: a recipient
            // created for another room can't open the envelope.
            const auto sender = PeerCrypto::fromPrivateKey(text(v["room"]), hex(v["senderPrivate"]));
            const auto recipient = PeerCrypto::fromPrivateKey(text(v["room"]), hex(v["recipientPrivate"]));
            QCOMPARE(sender->publicText(), text(v["senderPublic"]));
            QCOMPARE(recipient->publicText(), text(v["recipientPublic"]));
            const qint64 generation = v["generation"].get<qint64>();
            // A fixed nonce makes the envelope reproducible, so it can be compared as exact text;
            // seal picks a new nonce each time and can't be tested this way.
            const QString envelope = sender->sealWithNonce(generation, hex(v["mediaKey"]), text(v["recipientSid"]),
                                                           recipient->publicKey(), text(v["senderSid"]),
                                                           hex(v["nonce"]));
            QCOMPARE(envelope, text(v["envelope"]));
            // The arguments of open are seen from the receiver: its own sid first, then the
            // sender's public key and sid. Swapping the two sids makes authentication fail.
            const auto opened = recipient->open(text(v["envelope"]), text(v["recipientSid"]), sender->publicKey(),
                                                text(v["senderSid"]));
            QCOMPARE(opened.generation, generation);
            QCOMPARE(opened.key.toByteArray(), hex(v["mediaKey"]));
            ++checked;
        }
        QCOMPARE(checked, int(seals.size()));
    }

    void randomSealsOpenAndDiffer()
    {
        const auto a = PeerCrypto::create(QStringLiteral("room"));
        const auto b = PeerCrypto::create(QStringLiteral("room"));
        QVERIFY(a->publicKey() != b->publicKey());
        const auto key = PeerCrypto::randomKey();
        QCOMPARE(key.size(), std::size_t(32));
        QVERIFY(key.toByteArray() != PeerCrypto::randomKey().toByteArray());
        const QString first = a->seal(3, key.view(), QStringLiteral("B"), b->publicKey(), QStringLiteral("A"));
        const QString second = a->seal(3, key.view(), QStringLiteral("B"), b->publicKey(), QStringLiteral("A"));
        QVERIFY(first != second);  // fresh nonce every time
        QCOMPARE(b->open(second, QStringLiteral("B"), a->publicKey(), QStringLiteral("A")).key.toByteArray(),
                 key.toByteArray());
    }

    // Any changed byte of an envelope, and any other binding (room, sids, keys), fails to open.
    void tamperedEnvelopesFail()
    {
        const nlohmann::json seals = cases("seal");
        const auto& v = seals.at(0);
        const QString room = text(v["room"]);
        const auto sender = PeerCrypto::fromPrivateKey(room, hex(v["senderPrivate"]));
        const auto recipient = PeerCrypto::fromPrivateKey(room, hex(v["recipientPrivate"]));
        const QString ownSid = text(v["recipientSid"]);
        const QString senderSid = text(v["senderSid"]);
        const QByteArray envelope = b64(v["envelope"]);
        // Each byte is changed twice, in its lowest and its highest bit: 0x41 becomes 0x40, then
        // 0xC1. The length stays the same and the result is encoded as valid base64 again, so the
        // format checks pass and the failure has to come from authentication.
        for (qsizetype i = 0; i < envelope.size(); ++i) {
            for (const char flip : {char(0x01), char(0x80)}) {
                QByteArray changed = envelope;
                changed[i] = static_cast<char>(changed[i] ^ flip);
                QCOMPARE(failureOf<crypto::AuthenticationFailed>([&] {
                             (void)recipient->open(QString::fromLatin1(changed.toBase64()), ownSid,
                                                   sender->publicKey(), senderSid);
                         }),
                         QStringLiteral("Authentication failed"));
            }
        }
        const QString good = text(v["envelope"]);
        // Same private key as the recipient, so the room name is the only difference.
        const auto otherRoom = PeerCrypto::fromPrivateKey(QStringLiteral("Xm9Gj1WcMr1TpH1cKj1C"),
                                                          hex(v["recipientPrivate"]));
        const auto stranger = PeerCrypto::create(room);
        // The first five attempts each change one input of an otherwise correct open: room,
        // recipient sid, sender sid, sender key, recipient key. Keep it to one change per entry,
        // since all of them report the same message and a second change would hide a binding that
        // no longer works.
        const std::vector<std::function<void()>> misbound = {
            [&] { (void)otherRoom->open(good, ownSid, sender->publicKey(), senderSid); },
            [&] { (void)recipient->open(good, QStringLiteral("PA_bob2"), sender->publicKey(), senderSid); },
            [&] { (void)recipient->open(good, ownSid, sender->publicKey(), QStringLiteral("PA_alice2")); },
            [&] { (void)recipient->open(good, ownSid, stranger->publicKey(), senderSid); },
            [&] { (void)stranger->open(good, ownSid, sender->publicKey(), senderSid); },
            // The direction is part of the key: the sender cannot open its own envelope as if received.
            [&] { (void)sender->open(good, senderSid, recipient->publicKey(), ownSid); },
        };
        for (const auto& attempt : misbound)
            QCOMPARE(failureOf<crypto::AuthenticationFailed>(attempt), QStringLiteral("Authentication failed"));
    }

    void envelopeBoundsAreCheckedFirst_data()
    {
        QTest::addColumn<QString>("envelope");
        QTest::newRow("28 bytes") << QString::fromLatin1(QByteArray(28, 'x').toBase64());
        QTest::newRow("1025 bytes") << QString::fromLatin1(QByteArray(1025, 'x').toBase64());
        QTest::newRow("empty") << QString();
        QTest::newRow("not base64") << QString(QByteArray(40, '!'));
        // 31 bytes encode to 44 characters ending in "=="; dropping one leaves 43. Qt's default
        // decoder would still return all 31 bytes here, and 30 in the next row, so both rows
        // depend on strict decoding.
        QTest::newRow("missing padding") << QString::fromLatin1(QByteArray(31, 'x').toBase64()).chopped(1);
        QTest::newRow("white space") << QString::fromLatin1(QByteArray(30, 'x').toBase64()).insert(8, QLatin1Char(' '));
    }

    void envelopeBoundsAreCheckedFirst()
    {
        QFETCH(QString, envelope);
        const auto a = PeerCrypto::create(QStringLiteral("room"));
        // A public key that could not even be agreed with: the length check comes before it.
        QCOMPARE(failureOf<core::FormatError>([&] {
                     (void)a->open(envelope, QStringLiteral("A"), QByteArray(32, 0), QStringLiteral("B"));
                 }),
                 QStringLiteral("Invalid envelope"));
    }

    void badPlaintextIsInvalidMediaKey()
    {
        // The whole document is kept as well, because reorderedMediaKey is a single object and
        // cases accepts only lists.
        const auto all = vectors();
        const nlohmann::json seals = cases("seal");
        const nlohmann::json badKeys = cases("badMediaKey");
        const auto& v = seals.at(0);
        const auto sender = PeerCrypto::fromPrivateKey(text(v["room"]), hex(v["senderPrivate"]));
        const auto recipient = PeerCrypto::fromPrivateKey(text(v["room"]), hex(v["recipientPrivate"]));
        // These envelopes are opened with the keys, room and sids of the first seal case, so they
        // must be generated from that case. They pass authentication and are refused for their
        // content, hence FormatError rather than AuthenticationFailed.
        for (const auto& bad : badKeys) {
            const QString failure = failureOf<core::FormatError>([&] {
                (void)recipient->open(text(bad["envelope"]), text(v["recipientSid"]), sender->publicKey(),
                                      text(v["senderSid"]));
            });
            QVERIFY2(failure == QStringLiteral("Invalid media key"), qPrintable(text(bad["plaintext"])));
        }
        // Member order inside the sealed object is not significant.
        const auto reordered = recipient->open(text(all["reorderedMediaKey"]["envelope"]), text(v["recipientSid"]),
                                               sender->publicKey(), text(v["senderSid"]));
        QCOMPARE(reordered.generation, qint64(3));
    }

    void invalidPublicKeys()
    {
        const auto a = PeerCrypto::create(QStringLiteral("room"));
        const auto key = PeerCrypto::randomKey();
        const auto seal = [&](const QByteArray& recipientPublic) {
            return failureOf<core::FormatError>([&] {
                (void)a->seal(0, key.view(), QStringLiteral("B"), recipientPublic, QStringLiteral("A"));
            });
        };
        // One byte below and one above the required 32; the length is checked before any agreement
        // is attempted.
        QCOMPARE(seal(QByteArray(31, 9)), QStringLiteral("Invalid public key"));
        QCOMPARE(seal(QByteArray(33, 9)), QStringLiteral("Invalid public key"));
        // All-zero (and other low-order) keys give an all-zero shared secret.
        QCOMPARE(seal(QByteArray(32, 0)), QStringLiteral("Invalid key agreement"));
        // A key that isn't all zero but still gives an all-zero secret, so comparing the input
        // with zero would not be enough; the result of the agreement has to be checked.
        QByteArray one(32, 0);
        one[0] = 1;
        QCOMPARE(seal(one), QStringLiteral("Invalid key agreement"));
        // 60 bytes pass the length check that stops the envelopes in
        // envelopeBoundsAreCheckedFirst, so the same all-zero key is now reported. The agreement
        // error also comes before authentication, which these filler bytes would fail.
        const QString envelope = QString::fromLatin1(QByteArray(60, 'x').toBase64());
        QCOMPARE(failureOf<core::FormatError>([&] {
                     (void)a->open(envelope, QStringLiteral("A"), QByteArray(32, 0), QStringLiteral("B"));
                 }),
                 QStringLiteral("Invalid key agreement"));
    }

    void strictBase64()
    {
        // Sizes 0 to 9 cover each remainder modulo 3, so no padding, "=" and "==" all occur. Size
        // 0 must give an empty array, not nullopt.
        for (int size = 0; size <= 9; ++size) {
            QByteArray bytes(size, Qt::Uninitialized);
            // The pattern mixes bytes above and below 0x80: 0xF0, 0xD5, 0xBA, 0x9F, 0x64 and so
            // on. From i = 7 the product exceeds a byte and the cast keeps the low eight bits, so
            // i = 8 gives 0x1D8, stored as 0xD8.
            for (int i = 0; i < size; ++i)
                bytes[i] = static_cast<char>(0xF0 ^ (i * 37));
            QCOMPARE(crypto::decodeBase64(bytes.toBase64()), std::optional<QByteArray>(bytes));
        }
        // Near misses of valid text: "QQ==" is the full form of the first two and "QUJD" decodes
        // to "ABC". The others cover misplaced padding, white space, and "-" and "_" from the
        // URL-safe alphabet.
        for (const char* bad : {"QQ", "QQ=", "Q===", "QQ=A", "QUJD\n", "QU JD", "QUJ-", "QUJ_", "=QUJ"})
            QVERIFY2(!crypto::decodeBase64(QByteArray(bad)), bad);
    }

    void safetyCodesKnownAnswers()
    {
        const nlohmann::json codes = cases("safety");
        int checked = 0;
        for (const auto& v : codes) {
            const auto a = PeerCrypto::fromPrivateKey(text(v["room"]), hex(v["aPrivate"]));
            const auto b = PeerCrypto::fromPrivateKey(text(v["room"]), hex(v["bPrivate"]));
            // Each side passes its own sid first and the other's key last, so the two calls have
            // mirrored arguments. The code must not depend on who computes it, or two people
            // comparing codes would see a mismatch in a good call.
            const QString fromA = a->safetyCode(text(v["aSid"]), text(v["bSid"]), b->publicKey());
            const QString fromB = b->safetyCode(text(v["bSid"]), text(v["aSid"]), a->publicKey());
            QCOMPARE(fromA, text(v["code"]));
            QCOMPARE(fromB, fromA);
            QCOMPARE(fromA.size(), 39);
            ++checked;
        }
        QCOMPARE(checked, int(codes.size()));
    }
};

// Runs the tests under a QCoreApplication, without a display. The moc include after it is needed
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(PeerCryptoTest)
#include "test_peer_crypto.moc"
