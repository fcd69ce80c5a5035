// The key agreement run by real participants on the in-memory room.

#include "call_fixture.h"

#include <QtTest>

using namespace tolvane;
using namespace tolvane::test;
using namespace std::chrono_literals;

namespace {

QStringList names(int count)
{
    QStringList result;
    for (int i = 0; i < count; ++i)
        result << QStringLiteral("user%1").arg(i);
    return result;
}

QByteArray keyMessage(const QString& type, const QString& sid, const QByteArray& publicKey,
                      const QString& room = kRoomId)
{
    crypto::Json message = crypto::Json::object();
    message["v"] = 1;
    message["room"] = room.toStdString();
    message["type"] = type.toStdString();
    message["sid"] = sid.toStdString();
    message["public"] = publicKey.toBase64().toStdString();
    return crypto::dumpJson(message);
}

// Packets a participant published on the keys topic since `from`.
QList<rtc::PublishedPacket> keyPacketsOf(const rtc::MemoryRoomServer& server, const QString& identity, int from = 0)
{
    QList<rtc::PublishedPacket> result;
    const auto& all = server.published();
    for (int i = from; i < all.size(); ++i)
        if (all[i].fromIdentity == identity && all[i].topic == voice::kKeysTopic)
            result << all[i];
    return result;
}

void verifyAllLinked(CallFixture& f, const QStringList& identities)
{
    for (int i = 0; i < identities.size(); ++i)
        for (int j = i + 1; j < identities.size(); ++j)
            QVERIFY2(f.linked(identities[i], identities[j]), qPrintable(identities[i] + " / " + identities[j]));
}

}  // namespace

class EncryptedCallTest : public QObject {
    Q_OBJECT

private slots:
    void sizes_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("2 participants") << 2;
        QTest::newRow("3 participants") << 3;
        QTest::newRow("8 participants") << 8;
    }

    // Everyone connects, then everyone starts at the same moment: one exchange of hellos gives
    // every pair each other's key, with no rotation; safety codes agree on both sides.
    void simultaneousJoins_data() { sizes_data(); }
    void simultaneousJoins()
    {
        QFETCH(int, count);
        CallFixture f;
        const QStringList people = names(count);
        for (const auto& person : people)
            f.connect(person);
        f.settle();
        for (const auto& person : people)
            f.start(f[person]);
        f.settle();
        verifyAllLinked(f, people);
        for (const auto& person : people) {
            QCOMPARE(f[person].call->generation(), qint64(0));
            QVERIFY(f[person].failures.isEmpty());
            QCOMPARE(f[person].call->peerIdentities().size(), count - 1);
            QCOMPARE(f[person].call->pendingTasks(), 0);
        }
        const auto codes0 = f[people[0]].call->safetyCodes();
        const auto codes1 = f[people[1]].call->safetyCodes();
        QCOMPARE(codes0.value(people[1]), codes1.value(people[0]));
        QCOMPARE(codes0.value(people[1]).size(), 39);
        // Nothing more to say once everyone holds every key: ticks only sync.
        const int sent = f.server.published().size();
        f.advance(10s);
        QCOMPARE(f.server.published().size(), sent);
    }

    // Joining one after another, each joiner receives the current keys without rotation.
    void staggeredJoins_data() { sizes_data(); }
    void staggeredJoins()
    {
        QFETCH(int, count);
        CallFixture f;
        const QStringList people = names(count);
        for (const auto& person : people) {
            f.join(person);
            f.settle();
        }
        verifyAllLinked(f, people);
        for (const auto& person : people)
            QCOMPARE(f[person].call->generation(), qint64(0));
    }

    // A leave rotates every remaining key once; the leaver receives nothing new.
    void leaveRotates_data() { sizes_data(); }
    void leaveRotates()
    {
        QFETCH(int, count);
        CallFixture f;
        const QStringList people = names(count);
        for (const auto& person : people)
            f.join(person);
        f.settle();
        const QString leaver = people.last();
        const auto oldKeys = [&] {
            QHash<QString, QByteArray> keys;
            for (const auto& person : people)
                keys.insert(person, f[person].ownKey());
            return keys;
        }();
        const int before = f.server.published().size();
        const int receivedBefore = f.server.deliveredTo(leaver).size();
        f.leave(leaver);
        f.settle();
        const QStringList remaining = people.mid(0, count - 1);
        verifyAllLinked(f, remaining);
        for (const auto& person : remaining) {
            QCOMPARE(f[person].call->generation(), qint64(1));
            QVERIFY(f[person].ownKey() != oldKeys.value(person));
            QVERIFY(!f[person].call->peerIdentities().contains(leaver));
            // The leaver still holds only the old key.
            QCOMPARE(f[leaver].keyFor(person), std::optional<QByteArray>(oldKeys.value(person)));
        }
        for (int i = before; i < f.server.published().size(); ++i)
            QVERIFY(!f.server.published()[i].destinations.contains(leaver));
        QCOMPARE(f.server.deliveredTo(leaver).size(), receivedBefore);
        QVERIFY(f[leaver].call->localKeyWiped());
    }

    // A participant lost without leaving is noticed by the others' participant events just the same.
    void lostParticipantRotates()
    {
        CallFixture f;
        for (const auto& person : names(3))
            f.join(person);
        f.settle();
        f.server.dropParticipant(QStringLiteral("user2"));
        f.settle();
        QCOMPARE(f[QStringLiteral("user0")].call->generation(), qint64(1));
        QVERIFY(f.linked(QStringLiteral("user0"), QStringLiteral("user1")));
    }

    // A rejoin is a new presence: the old entry goes, the new public key is accepted without
    // "Device key changed", everyone rotates, and the safety code changes.
    void rejoinIsNewAndRotates()
    {
        CallFixture f;
        const QString a = QStringLiteral("user0"), b = QStringLiteral("user1");
        f.join(a);
        f.join(b);
        f.settle();
        const QString codeBefore = f[a].call->safetyCodes().value(b);
        const QString oldSid = f[b].sid();
        f[b].call->dispose();  // the old connection closes; its room is dropped by the rejoin
        f.join(b);
        f.settle();
        QVERIFY(f[b].sid() != oldSid);
        QVERIFY(f[a].failures.isEmpty());
        QVERIFY(f.linked(a, b));
        QCOMPARE(f[a].call->generation(), qint64(1));
        QCOMPARE(f[b].call->generation(), qint64(0));
        const QString codeAfter = f[a].call->safetyCodes().value(b);
        QVERIFY(codeAfter != codeBefore);
        QCOMPARE(codeAfter, f[b].call->safetyCodes().value(a));
    }

    // A key message with a generation already accepted, or an older one, changes nothing.
    void equalOrOlderGenerationsIgnored()
    {
        CallFixture f;
        const QString a = QStringLiteral("user0"), b = QStringLiteral("user1"), c = QStringLiteral("user2");
        f.join(a);
        f.join(b);
        f.join(c);
        f.settle();
        // b's first key message to a (generation 0).
        const auto first = keyPacketsOf(f.server, b);
        const auto keyToA = std::find_if(first.begin(), first.end(), [&](const rtc::PublishedPacket& p) {
            return p.destinations == QStringList{a} && p.payload.contains("\"type\":\"key\"");
        });
        QVERIFY(keyToA != first.end());
        const QByteArray generation0 = keyToA->payload;
        const rtc::DataPacket replay0{rtc::DataSender{b, f[b].sid()}, generation0, voice::kKeysTopic};

        // Equal generation: accepted before, ignored now (no second subscription, same key).
        const auto heldBefore = f[a].keyFor(b);
        f.server.injectPacket(a, replay0);
        f.settle();
        QCOMPARE(f[a].keyFor(b), heldBefore);
        QVERIFY(f[a].failures.isEmpty());

        // c leaves: b rotates to generation 1; b's old key message must not bring back the old key.
        f.leave(c);
        f.settle();
        QCOMPARE(f[b].call->generation(), qint64(1));
        QCOMPARE(f[a].keyFor(b), std::optional<QByteArray>(f[b].ownKey()));
        f.server.injectPacket(a, replay0);
        f.settle();
        QCOMPARE(f[a].keyFor(b), std::optional<QByteArray>(f[b].ownKey()));
        QVERIFY(f[a].failures.isEmpty());
    }

    void shortPublicKeyIgnored()
    {
        CallFixture f;
        const QString a = QStringLiteral("user0"), b = QStringLiteral("user1");
        f.join(a);
        f.connect(b);  // b never runs the protocol itself
        f.server.flush();
        const int sentBefore = keyPacketsOf(f.server, a).size();
        f.server.injectPacket(a, {rtc::DataSender{b, f[b].sid()},
                                  keyMessage(QStringLiteral("hello"), f[b].sid(), QByteArray(31, 7)),
                                  voice::kKeysTopic});
        f.settle();
        QVERIFY(f[a].failures.isEmpty());
        QVERIFY(f[a].call->peerIdentities().isEmpty());
        QCOMPARE(keyPacketsOf(f.server, a).size(), sentBefore);
    }

    // A peer's key message that is malformed, cannot be opened or brings a second public key for
    // the same session is dropped and logged once; the call and every key stay as they were. A
    // second key leaves the first in place and marks the person as unconfirmed.
    void hostileKeyMessagesAreDropped_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("unconfirmed");
        QTest::newRow("second public key") << "second public key" << true;
        QTest::newRow("public not base64") << "public not base64" << false;
        QTest::newRow("public not text") << "public not text" << false;
        QTest::newRow("forged box") << "forged box" << false;
        QTest::newRow("box too short") << "box too short" << false;
        QTest::newRow("box not text") << "box not text" << false;
        QTest::newRow("box sealed to another key") << "box sealed to another key" << false;
        QTest::newRow("all-zero public key") << "all-zero public key" << false;
    }
    void hostileKeyMessagesAreDropped()
    {
        QFETCH(QString, kind);
        QFETCH(bool, unconfirmed);
        CallFixture f;
        const QString a = QStringLiteral("user0"), b = QStringLiteral("user1"), c = QStringLiteral("user2");
        f.join(a);
        f.join(b);
        f.connect(c);  // present, never runs the protocol: its packets are forged by the test
        f.settle();
        QVERIFY(f.linked(a, b));
        const auto keyOfB = f[a].keyFor(b);
        const QString codeOfB = f[a].call->safetyCodes().value(b);

        const auto impostor = voice::PeerCrypto::create(kRoomId);
        QString from = b;
        QByteArray payload;
        const auto keyMessageTo = [&](const QByteArray& publicKey, const crypto::Json& box) {
            crypto::Json message = crypto::Json::object();
            message["v"] = 1;
            message["room"] = kRoomId.toStdString();
            message["type"] = "key";
            message["sid"] = f[b].sid().toStdString();
            message["to"] = f[a].sid().toStdString();
            message["public"] = publicKey.toBase64().toStdString();
            message["box"] = box;
            return crypto::dumpJson(message);
        };
        const QByteArray publicOfB = f[b].call->crypto().publicKey();
        if (kind == "second public key") {
            payload = keyMessage(QStringLiteral("hello"), f[b].sid(), impostor->publicKey());
        } else if (kind == "public not base64") {
            payload = keyMessage(QStringLiteral("hello"), f[b].sid(), publicOfB);
            payload.replace(payload.indexOf("\"public\":\"") + 10, 1, "*");
        } else if (kind == "public not text") {
            payload = keyMessage(QStringLiteral("hello"), f[b].sid(), publicOfB);
            payload.replace("\"public\":\"" + publicOfB.toBase64() + "\"", "\"public\":5");
        } else if (kind == "forged box") {
            payload = keyMessageTo(publicOfB, QByteArray(80, 'x').toBase64().toStdString());
        } else if (kind == "box too short") {
            payload = keyMessageTo(publicOfB, QByteArray(28, 'x').toBase64().toStdString());
        } else if (kind == "box not text") {
            payload = keyMessageTo(publicOfB, crypto::Json::array());
        } else if (kind == "box sealed to another key") {
            // Sealed by someone else's key pair under b's name: the tag cannot match.
            const QString box = impostor->seal(5, voice::PeerCrypto::randomKey().view(), f[a].sid(),
                                               f[a].call->crypto().publicKey(), f[b].sid());
            payload = keyMessageTo(publicOfB, box.toStdString());
        } else if (kind == "all-zero public key") {
            from = c;
            payload = keyMessage(QStringLiteral("hello"), f[c].sid(), QByteArray(32, '\0'));
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^dropped a ")));
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^dropped a ")));
        for (int i = 0; i < 3; ++i)
            f.server.injectPacket(a, {rtc::DataSender{from, f[from].sid()}, payload, voice::kKeysTopic});
        f.settle();

        QVERIFY(f[a].failures.isEmpty());
        QVERIFY(f[a].call->ready());
        QVERIFY(f.linked(a, b));
        QCOMPARE(f[a].keyFor(b), keyOfB);
        QCOMPARE(f[a].call->safetyCodes().value(b), codeOfB);
        QCOMPARE(f[a].call->unconfirmedPeers().contains(b), unconfirmed);
        // The call goes on: a rotation still reaches b.
        f.leave(c);
        f.settle();
        QVERIFY(f[a].failures.isEmpty());
        QCOMPARE(f[b].keyFor(a), std::optional<QByteArray>(f[a].ownKey()));
    }

    // Keys are sealed only to current members of the room: nobody before the list is known, and a
    // member who is removed is dropped like one who left (a rotation), though still connected.
    void sealsOnlyToCurrentMembers()
    {
        CallFixture f;
        const QStringList people = names(3);
        const QString a = people[0], b = people[1], c = people[2];
        for (const auto& person : people) {
            f.connect(person).call->awaitMembers();
            f.start(f[person]);
        }
        f.settle();
        for (const auto& person : people)
            QCOMPARE(f[person].call->peerIdentities().size(), 0);

        const QSet<QString> everyone(people.begin(), people.end());
        for (const auto& person : people)
            f[person].call->setMembers(everyone);
        f.settle();
        verifyAllLinked(f, people);

        const int before = f.server.published().size();
        for (const auto& person : {a, b})
            f[person].call->setMembers({a, b});
        f.settle();
        for (const auto& person : {a, b}) {
            QCOMPARE(f[person].call->generation(), qint64(1));
            QCOMPARE(f[person].call->peerIdentities().size(), 1);
            QVERIFY(!f.server.isSubscribed(person, c));
            QVERIFY(f[c].keyFor(person) != f[person].ownKey());
        }
        QVERIFY(f.linked(a, b));
        for (int i = before; i < f.server.published().size(); ++i)
            if (f.server.published()[i].fromIdentity != c)
                QVERIFY(!f.server.published()[i].destinations.contains(c));

        // c keeps greeting: no key goes to c, and c is not waited for.
        const int afterRemoval = f.server.published().size();
        f.server.injectPacket(a, {rtc::DataSender{c, f[c].sid()},
                                  keyMessage(QStringLiteral("hello"), f[c].sid(), f[c].call->crypto().publicKey()),
                                  voice::kKeysTopic});
        f.advance(40s);
        QCOMPARE(keyPacketsOf(f.server, a, afterRemoval).size(), 0);
        QVERIFY(f[a].failures.isEmpty());
        QVERIFY(f[b].failures.isEmpty());
    }

    // Packets that fail a test before queueing are dropped silently: no failure, no reply.
    void badPacketsDroppedSilently_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"server", "stale sid", "oversized", "not json", "bom", "wrong v", "v as text",
                                 "wrong room", "wrong sid", "unknown type", "array", "invalid utf-8"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void badPacketsDroppedSilently()
    {
        QFETCH(QString, kind);
        CallFixture f;
        const QString a = QStringLiteral("user0"), b = QStringLiteral("user1");
        f.join(a);
        f.connect(b);
        f.settle();
        const auto peer = voice::PeerCrypto::create(kRoomId);
        const QString sid = f[b].sid();
        QByteArray payload = keyMessage(QStringLiteral("hello"), sid, peer->publicKey());
        std::optional<rtc::DataSender> sender = rtc::DataSender{b, sid};
        if (kind == "server")
            sender.reset();
        else if (kind == "stale sid")
            sender->sid = QStringLiteral("PA_old");
        else if (kind == "oversized")
            payload = payload.chopped(1) + ",\"pad\":\"" + QByteArray(2048, 'x') + "\"}";
        else if (kind == "not json")
            payload = "hello";
        else if (kind == "bom")
            payload = "\xEF\xBB\xBF" + payload;
        else if (kind == "wrong v")
            payload.replace("\"v\":1", "\"v\":2");
        else if (kind == "v as text")
            payload.replace("\"v\":1", "\"v\":\"1\"");
        else if (kind == "wrong room")
            payload = keyMessage(QStringLiteral("hello"), sid, peer->publicKey(), QStringLiteral("OtherRoom"));
        else if (kind == "wrong sid")
            payload = keyMessage(QStringLiteral("hello"), QStringLiteral("PA_x"), peer->publicKey());
        else if (kind == "unknown type")
            payload = keyMessage(QStringLiteral("bye"), sid, peer->publicKey());
        else if (kind == "array")
            payload = "[" + payload + "]";
        else if (kind == "invalid utf-8")
            payload.replace("\"hello\"", "\"hel\xC3\x28o\"");
        const int sentBefore = keyPacketsOf(f.server, a).size();
        if (kind == "server")
            f.server.sendFromServer(payload, voice::kKeysTopic);
        else
            f.server.injectPacket(a, {sender, payload, voice::kKeysTopic});
        f.settle();
        QVERIFY(f[a].failures.isEmpty());
        QVERIFY(f[a].call->peerIdentities().isEmpty());
        QCOMPARE(keyPacketsOf(f.server, a).size(), sentBefore);

        // The same hello, well-formed and from the current presence, is answered.
        f.server.injectPacket(a, {rtc::DataSender{b, sid}, keyMessage(QStringLiteral("hello"), sid, peer->publicKey()),
                                  voice::kKeysTopic});
        f.settle();
        QCOMPARE(f[a].call->peerIdentities(), QStringList{b});
    }

    // A track without frame encryption (or without published information) is never subscribed:
    // the call ends instead.
    void unencryptedAudioEndsCall_data()
    {
        QTest::addColumn<std::optional<rtc::EncryptionType>>("encryption");
        QTest::newRow("no encryption") << std::optional<rtc::EncryptionType>(rtc::EncryptionType::None);
        QTest::newRow("custom") << std::optional<rtc::EncryptionType>(rtc::EncryptionType::Custom);
        QTest::newRow("no information") << std::optional<rtc::EncryptionType>();
    }
    void unencryptedAudioEndsCall()
    {
        QFETCH(std::optional<rtc::EncryptionType>, encryption);
        CallFixture f;
        const QString a = QStringLiteral("user0"), b = QStringLiteral("user1");
        f.join(a);
        auto& pb = f.connect(b, encryption);
        f.start(pb);
        f.settle();
        QCOMPARE(f[a].failures, QStringList{voice::kKeyAgreementFailed});
        QVERIFY(!f.server.isSubscribed(a, b));
    }

    // No key from a present participant: hellos every 3 s, and the call ends once more than 24 s
    // have passed since the missing key was first noticed.
    void missingKeyEndsCallAfter24Seconds()
    {
        CallFixture f;
        const QString a = QStringLiteral("user0"), b = QStringLiteral("user1");
        f.join(a);
        f.connect(b);  // present, but never answers
        f.settle();
        const auto addressedHellos = [&] {
            const auto sent = keyPacketsOf(f.server, a);
            return std::count_if(sent.begin(), sent.end(),
                                 [&](const rtc::PublishedPacket& p) { return p.destinations == QStringList{b}; });
        };
        f.advance(2'900ms, 100ms);
        for (int tick = 1; tick <= 9; ++tick) {  // ticks at 3, 6, ..., 27 s each greet b again
            const auto before = addressedHellos();
            f.advance(3s, 100ms);
            QVERIFY(addressedHellos() > before);
        }
        // First noticed at the 3 s tick: 24 s later (27 s) is not yet "more than 24 s".
        QCOMPARE(f.clock.elapsed(), core::Millis(29'900));
        QVERIFY(f[a].failures.isEmpty());
        f.advance(100ms, 100ms);
        QCOMPARE(f[a].failures, QStringList{voice::kNoKeyFromParticipant});
    }

    // A key that arrives late, but in time, stops the count.
    void lateKeyInTimeKeepsCall()
    {
        CallFixture f;
        const QString a = QStringLiteral("user0"), b = QStringLiteral("user1");
        f.join(a);
        f.connect(b);
        f.settle();
        f.server.hold([&](const rtc::PendingDelivery& d) { return d.targetIdentity == b; });
        f.advance(20s);
        f.server.releaseHeld();
        f.start(f[b]);
        f.settle();
        f.advance(30s);
        QVERIFY(f[a].failures.isEmpty());
        QVERIFY(f.linked(a, b));
    }

    void nothingAfterDispose()
    {
        CallFixture f;
        const QString a = QStringLiteral("user0"), b = QStringLiteral("user1");
        f.join(a);
        f.connect(b);
        f.settle();
        f[a].call->dispose();
        QVERIFY(f[a].call->localKeyWiped());
        QVERIFY(!f[a].call->ready());
        const int published = f.server.published().size();
        f.start(f[b]);
        f.settle();
        f.advance(40s);
        QCOMPARE(keyPacketsOf(f.server, a, published).size(), 0);
        QVERIFY(f[a].failures.isEmpty());
        QVERIFY(f[a].call->safetyCodes().isEmpty());
    }

    // The queue runs one task at a time, holds at most 64, and turns a failure into the sentence.
    void queueIsSerialAndBounded()
    {
        CallFixture f;
        auto& a = f.join(QStringLiteral("user0"));
        int started = 0, finished = 0, overlap = 0;
        auto slow = [&]() -> QCoro::Task<> {
            ++started;
            if (started - finished > 1)
                ++overlap;
            co_await f.clock.sleep(10ms);
            ++finished;
        };
        for (int i = 0; i < 80; ++i)
            a.call->enqueue(slow);
        QCOMPARE(a.call->pendingTasks(), 64);
        f.advance(2s, 10ms);
        QCOMPARE(finished, 64);
        QCOMPARE(overlap, 0);
        a.call->enqueue([]() -> QCoro::Task<> { throw core::Error(QStringLiteral("inner")); co_return; });
        QCOMPARE(a.failures, QStringList{voice::kKeyAgreementFailed});
    }
};

QTEST_GUILESS_MAIN(EncryptedCallTest)
#include "test_encrypted_call.moc"
