// A real call between people on the local stack, driven only through each person's voice
// controller: joining reaches an encrypted call whose safety codes agree, the microphone starts
// muted, Alice's tone reaches Bob's speaker only while she is unmuted (also across a key rotation
// when Carol comes and goes), activity notices and sound clips cross the call, and leaving ends
// cleanly. Alice's media engine only captures, Bob's only plays; Carol has an engine of her own.

#include "../media/pulse_io.h"
#include "voice_call_party.h"

#include "soundboard/soundboard_basic_sounds.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using namespace tolvane;
using test::CallParty;
using test::kToneHeard;
using test::kToneSilent;
using test::leaveFully;
using test::phaseName;
using test::wait;
using voice::CallPhase;

namespace {

constexpr int kWaitMs = 30'000;

// What a controller shows, for failure messages.
QString describe(const CallParty& party)
{
    const auto& voice = *party.voice;
    QStringList people;
    for (const auto& person : voice.people())
        people << QStringLiteral("%1%2%3%4")
                      .arg(person.identity.left(6), person.isLocal ? QStringLiteral("(local)") : QString(),
                           person.muted ? QStringLiteral(" muted") : QStringLiteral(" open"),
                           person.speaking ? QStringLiteral(" speaking") : QString());
    return QStringLiteral("phase %1, encrypted %2, muted %3, people [%4], callMessage \"%5\", audioMessage \"%6\"")
        .arg(phaseName(voice.phase()), voice.encrypted() ? QStringLiteral("yes") : QStringLiteral("no"),
             voice.muted() ? QStringLiteral("yes") : QStringLiteral("no"), people.join(QStringLiteral(", ")),
             voice.callMessage().value_or(QString()), voice.audioMessage().value_or(QString()));
}

std::optional<domain::VoicePerson> personIn(const CallParty& viewer, const QString& identity)
{
    for (const auto& person : viewer.voice->people())
        if (person.identity == identity)
            return person;
    return std::nullopt;
}

// How `viewer` sees `identity`: listed and muted / listed and unmuted / listed and speaking.
bool seesMuted(const CallParty& viewer, const QString& identity)
{
    const auto person = personIn(viewer, identity);
    return person && person->muted;
}
bool seesOpen(const CallParty& viewer, const QString& identity)
{
    const auto person = personIn(viewer, identity);
    return person && !person->muted;
}
bool seesSpeaking(const CallParty& viewer, const QString& identity)
{
    const auto person = personIn(viewer, identity);
    return person && person->speaking;
}

bool inCall(const CallParty& party)
{
    return party.voice->phase() == CallPhase::connected && party.voice->encrypted();
}

// Everyone in `parties` connected, encrypted, and seeing exactly the others.
bool allSeeEachOther(const QList<const CallParty*>& parties)
{
    for (const auto* party : parties) {
        const auto people = party->voice->people();
        if (!inCall(*party) || people.size() != parties.size() || !people.first().isLocal
            || people.first().identity != party->id())
            return false;
        for (const auto* other : parties)
            if (!personIn(*party, other->id()))
                return false;
    }
    return true;
}

QString level(double value) { return QString::number(value, 'f', 0); }

}  // namespace

class TestVoiceCall : public QObject {
    Q_OBJECT

    std::optional<test::StackEnv> m_env;
    std::optional<test::StackPeople> m_people;
    QTemporaryDir m_dir;
    test::CallPair m_call;  // Alice speaks with processing off, Bob listens
    std::unique_ptr<rtc::media::MediaEngine> m_carolEngine;  // outlives her calls, as the pair's do
    std::unique_ptr<CallParty> m_carol;

private slots:
    void initTestCase()
    {
        m_env = test::useStack();
        if (const char* missing = test::missingStackOrPulse(m_env))
            QSKIP(missing);
        QVERIFY(m_dir.isValid());
        m_people.emplace(*m_env);
        const QDir folder(m_dir.path());
        QVERIFY2(m_call.start(*m_people, *m_env, folder), "Qt did not list the PulseAudio fixture's devices");
        m_carolEngine = std::make_unique<rtc::media::MediaEngine>();
        m_carol = test::makeCallParty(*m_people, *m_env, folder, *m_carolEngine, QStringLiteral("Carol"), {});
    }

    void cleanupTestCase()
    {
        for (auto* party : {m_call.alice.get(), m_call.bob.get(), m_carol.get()})
            if (party && party->voice->connection())
                leaveFully(*party);
    }

    void callThroughTheControllers()
    {
        auto& alice = *m_call.alice;
        auto& bob = *m_call.bob;
        auto& carol = *m_carol;
        const auto room = wait(alice.person.rooms->createRoom(QStringLiteral("Voice night")));
        const auto bobsRoom = wait(bob.person.rooms->joinRoom(room.inviteCode));
        const auto carolsRoom = wait(carol.person.rooms->joinRoom(room.inviteCode));
        QCOMPARE(bobsRoom.roomId, room.roomId);

        // --- Both join: connected, encrypted, each sees the other (local first), codes agree.
        wait(alice.voice->join(room));
        wait(bob.voice->join(bobsRoom));
        QTRY_VERIFY2_WITH_TIMEOUT(allSeeEachOther({&alice, &bob}),
                                  qPrintable(QStringLiteral("expected both connected and encrypted, seeing each other;"
                                                            "\n  Alice: %1\n  Bob: %2")
                                                 .arg(describe(alice), describe(bob))),
                                  kWaitMs);
        // Each side has a code for the other once their keys are exchanged.
        QTRY_VERIFY2_WITH_TIMEOUT(alice.voice->safetyCodes().contains(bob.id())
                                      && bob.voice->safetyCodes().contains(alice.id()),
                                  qPrintable(QStringLiteral("expected safety codes on both sides; Alice has %1, Bob has %2")
                                                 .arg(alice.voice->safetyCodes().size())
                                                 .arg(bob.voice->safetyCodes().size())),
                                  kWaitMs);
        const QString aliceCode = alice.voice->safetyCodes().value(bob.id());
        const QString bobCode = bob.voice->safetyCodes().value(alice.id());
        QVERIFY2(!aliceCode.isEmpty() && aliceCode == bobCode,
                 qPrintable(QStringLiteral("safety codes differ: Alice sees \"%1\", Bob sees \"%2\"").arg(aliceCode, bobCode)));
        QVERIFY2(alice.voice->muted() && bob.voice->muted(), qPrintable(describe(alice) + " / " + describe(bob)));
        QVERIFY2(seesMuted(bob, alice.id()), qPrintable(describe(bob)));

        // --- Muted: the tone played into Alice's microphone is not heard on Bob's speaker.
        test::TonePlayer tone(QStringLiteral("mic"));
        QVERIFY(tone.started());
        test::Recorder speaker(QStringLiteral("speaker.monitor"));
        QVERIFY(speaker.started());
        QTRY_VERIFY_WITH_TIMEOUT(speaker.windowsSinceMark() >= 10, kWaitMs);  // a second of Bob's output
        QVERIFY2(speaker.loudestSinceMark() < kToneSilent,
                 qPrintable("tone heard while Alice is muted: " + level(speaker.loudestSinceMark())));

        // --- Alice unmutes: Bob hears the tone and sees her unmuted and speaking.
        wait(alice.voice->toggleMicrophone());
        QVERIFY2(!alice.voice->muted() && !alice.voice->callMessage(), qPrintable(describe(alice)));
        QTRY_VERIFY2_WITH_TIMEOUT(speaker.toneLevel() > kToneHeard,
                                  qPrintable(QStringLiteral("expected the tone on Bob's speaker above %1, got %2 "
                                                            "(Bob's engine playing: %3)")
                                                 .arg(level(kToneHeard), level(speaker.toneLevel()))
                                                 .arg(m_call.bobEngine->isPlaying())),
                                  kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(seesOpen(bob, alice.id()),
                                  qPrintable("Bob should see Alice unmuted: " + describe(bob)), kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(seesSpeaking(bob, alice.id()),
                                  qPrintable("Bob should see Alice speaking while the tone plays: " + describe(bob)),
                                  kWaitMs);

        // --- Carol comes and goes: Alice's media key rotates, Bob receives the new one and keeps
        // hearing her.
        wait(carol.voice->join(carolsRoom));
        QTRY_VERIFY2_WITH_TIMEOUT(allSeeEachOther({&alice, &bob, &carol}),
                                  qPrintable(QStringLiteral("expected three in the call;\n  Alice: %1\n  Bob: %2\n  "
                                                            "Carol: %3")
                                                 .arg(describe(alice), describe(bob), describe(carol))),
                                  kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!alice.ownKey().isEmpty() && carol.keyFor(alice.id()) == alice.ownKey(), kWaitMs);
        const QByteArray keyWithCarol = alice.ownKey();
        leaveFully(carol);
        QCOMPARE(carol.voice->phase(), CallPhase::idle);
        QVERIFY2(!carol.voice->callMessage(), qPrintable(describe(carol)));
        QTRY_VERIFY2_WITH_TIMEOUT(allSeeEachOther({&alice, &bob}),
                                  qPrintable(QStringLiteral("Carol should be gone;\n  Alice: %1\n  Bob: %2")
                                                 .arg(describe(alice), describe(bob))),
                                  kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(alice.ownKey() != keyWithCarol && bob.keyFor(alice.id()) == alice.ownKey(),
                                  "expected Alice's media key to rotate after Carol left and Bob to hold the new one",
                                  kWaitMs);
        speaker.mark();
        QTRY_VERIFY2_WITH_TIMEOUT(speaker.windowsSinceMark() >= 5 && speaker.toneLevel() > kToneHeard,
                                  qPrintable(QStringLiteral("Bob stopped hearing Alice after the rotation: tone %1, Bob holds %2 key")
                                                 .arg(level(speaker.toneLevel()),
                                                      bob.keyFor(alice.id()) == alice.ownKey()    ? QStringLiteral("her current")
                                                      : bob.keyFor(alice.id()) == keyWithCarol ? QStringLiteral("her previous")
                                                                                                : QStringLiteral("an unknown"))),
                                  kWaitMs);

        // --- An activity notice from Alice raises Bob's revision by one, not her own.
        const int aliceRevision = alice.voice->activityRevision();
        const int bobRevision = bob.voice->activityRevision();
        wait(alice.voice->notifyActivity());
        QTRY_VERIFY2_WITH_TIMEOUT(bob.voice->activityRevision() > bobRevision,
                                  "Bob's activity revision did not move", kWaitMs);

        // --- A built-in sound from Alice arrives at Bob byte for byte (and not back at Alice).
        QList<domain::SoundClip> bobHeard;
        QList<domain::SoundClip> aliceHeard;
        auto bobSounds = bob.voice->soundEvents().listen([&](const domain::SoundClip& clip) { bobHeard << clip; });
        auto aliceSounds =
            alice.voice->soundEvents().listen([&](const domain::SoundClip& clip) { aliceHeard << clip; });
        const auto chime = soundboard::basicSound(0);
        wait(alice.voice->sendSound(chime));
        QTRY_COMPARE_WITH_TIMEOUT(bobHeard.size(), 1, kWaitMs);
        QVERIFY2(bobHeard.first() == chime,
                 qPrintable(QStringLiteral("Bob got \"%1\".%2 with %3 bytes, expected \"%4\".%5 with %6 bytes (or "
                                           "the same size with other bytes)")
                                .arg(bobHeard.first().name, bobHeard.first().ext)
                                .arg(bobHeard.first().data.size())
                                .arg(chime.name, chime.ext)
                                .arg(chime.data.size())));
        QVERIFY(aliceHeard.isEmpty());
        // The clip came after the notice on the same ordered channel: by now a second count would show.
        QCOMPARE(bob.voice->activityRevision(), bobRevision + 1);
        QCOMPARE(alice.voice->activityRevision(), aliceRevision);

        // --- Alice mutes again: the tone stops on Bob's side.
        wait(alice.voice->toggleMicrophone());
        QVERIFY2(alice.voice->muted() && !alice.voice->callMessage(), qPrintable(describe(alice)));
        QTRY_VERIFY2_WITH_TIMEOUT(speaker.toneLevel() >= 0 && speaker.toneLevel() < kToneSilent,
                                  qPrintable("the tone is still heard after Alice muted: " + level(speaker.toneLevel())),
                                  kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(seesMuted(bob, alice.id()),
                                  qPrintable("Bob should see Alice muted: " + describe(bob)), kWaitMs);

        // --- Both leave: idle, nobody listed, no message.
        leaveFully(alice);
        leaveFully(bob);
        for (const auto* party : {&alice, &bob}) {
            QCOMPARE(party->voice->phase(), CallPhase::idle);
            QVERIFY2(!party->voice->callMessage() && party->voice->people().isEmpty(), qPrintable(describe(*party)));
        }
    }
};

QTEST_MAIN(TestVoiceCall)
#include "test_voice_call.moc"
