// livekit-server killed under a running call between two people on the local stack, driven only
// through their voice controllers: when it comes back soon the call goes to reconnecting and comes
// back with media keys that still work (Alice's tone on Bob's speaker, a sealed sound clip), or
// ends with the controller's sentence; when it stays down the call ends with that sentence, a new
// join fails with a sentence instead of hanging, the room stays saved, and once the server is back
// the room can be joined again. The room client gives up after ten attempts with growing,
// randomised pauses (13 to 37 s after the loss in the runs seen here), so one person may come back
// while the other's call ends; the timings seen are logged.

#include "../media/pulse_io.h"
#include "voice_call_party.h"

#include "soundboard/soundboard_basic_sounds.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using namespace tolvane;
using test::CallParty;
using test::kToneHeard;
using test::leaveFully;
using test::phaseName;
using test::wait;
using voice::CallPhase;

namespace {

constexpr int kWaitMs = 30'000;
// Longer than the room client can take to give up on a server that is gone.
constexpr int kGiveUpMs = 90'000;
const QString kEnded = QStringLiteral("The call ended. Your room is still saved.");

// Every phase a controller went through, with the time since the timeline started.
class Timeline {
public:
    explicit Timeline(voice::VoiceController& voice) : m_voice(voice)
    {
        m_clock.start();
        m_last = voice.phase();
        m_connection = QObject::connect(&voice, &voice::VoiceController::changed, [this] {
            if (m_voice.phase() != m_last) {
                m_last = m_voice.phase();
                m_steps << Step{m_clock.elapsed(), m_last};
            }
        });
    }
    ~Timeline() { QObject::disconnect(m_connection); }
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    [[nodiscard]] bool saw(CallPhase phase) const { return firstAt(phase) >= 0; }
    // When `phase` was first reached, -1 if never.
    [[nodiscard]] qint64 firstAt(CallPhase phase) const
    {
        for (const auto& step : m_steps)
            if (step.phase == phase)
                return step.at;
        return -1;
    }
    [[nodiscard]] QString text() const
    {
        QStringList parts;
        for (const auto& step : m_steps)
            parts << QStringLiteral("%1 at %2 ms").arg(phaseName(step.phase)).arg(step.at);
        return parts.isEmpty() ? QStringLiteral("(no change)") : parts.join(QStringLiteral(", "));
    }

private:
    struct Step {
        qint64 at;
        CallPhase phase;
    };
    voice::VoiceController& m_voice;
    QElapsedTimer m_clock;
    CallPhase m_last;
    QList<Step> m_steps;
    QMetaObject::Connection m_connection;
};

QString describe(const CallParty& party)
{
    const auto& voice = *party.voice;
    return QStringLiteral("phase %1, encrypted %2, %3 people, callMessage \"%4\"")
        .arg(phaseName(voice.phase()), voice.encrypted() ? QStringLiteral("yes") : QStringLiteral("no"))
        .arg(voice.people().size())
        .arg(voice.callMessage().value_or(QString()));
}

bool seesBoth(const CallParty& party, const CallParty& other)
{
    const auto people = party.voice->people();
    return party.voice->phase() == CallPhase::connected && party.voice->encrypted() && people.size() == 2
           && people.first().isLocal && people.last().identity == other.id();
}

}  // namespace

class TestVoiceRestart : public QObject {
    Q_OBJECT

    std::optional<test::StackEnv> m_env;
    std::optional<test::StackPeople> m_people;
    QTemporaryDir m_dir;
    test::CallPair m_call;  // Alice speaks with processing off, Bob listens
    domain::SavedRoom m_room;
    domain::SavedRoom m_bobsRoom;

    [[nodiscard]] QJsonObject control(const QString& operation, const QJsonObject& body = {})
    {
        return wait(test::stackControl(*m_env, operation, body), std::chrono::seconds(120));
    }

    // Both in the room's call, encrypted, seeing each other.
    void joinBoth()
    {
        auto& alice = *m_call.alice;
        auto& bob = *m_call.bob;
        wait(alice.voice->join(m_room));
        wait(bob.voice->join(m_bobsRoom));
        QTRY_VERIFY2_WITH_TIMEOUT(seesBoth(alice, bob) && seesBoth(bob, alice),
                                  qPrintable(QStringLiteral("Alice: %1\nBob: %2").arg(describe(alice), describe(bob))),
                                  kWaitMs);
    }

    // The room is still in `party`'s saved library.
    [[nodiscard]] bool stillSaved(CallParty& party)
    {
        std::optional<QList<domain::SavedRoom>> rooms;
        auto subscription = party.person.rooms->watchRooms(party.id()).listen(
            [&](const QList<domain::SavedRoom>& list) { rooms = list; });
        if (!QTest::qWaitFor([&] { return rooms.has_value(); }, kWaitMs))
            return false;
        for (const auto& room : *rooms)
            if (room.roomId == m_room.roomId)
                return true;
        return false;
    }

private slots:
    void initTestCase()
    {
        m_env = test::useStack();
        if (const char* missing = test::missingStackOrPulse(m_env))
            QSKIP(missing);
        QVERIFY(m_dir.isValid());
        m_people.emplace(*m_env);
        QVERIFY2(m_call.start(*m_people, *m_env, QDir(m_dir.path())), "Qt did not list the PulseAudio fixture's devices");
        m_room = wait(m_call.alice->person.rooms->createRoom(QStringLiteral("Restart night")));
        m_bobsRoom = wait(m_call.bob->person.rooms->joinRoom(m_room.inviteCode));
    }

    void cleanup()
    {
        // Whatever a case did, the next one (and every later suite) finds livekit-server up.
        if (m_env)
            (void)control(QStringLiteral("/livekit/start"));
        for (auto* party : {m_call.alice.get(), m_call.bob.get()})
            if (party && party->voice->connection())
                leaveFully(*party);
    }

    void serverBackSoon_data()
    {
        QTest::addColumn<int>("downMs");
        QTest::newRow("at once") << 0;
        QTest::newRow("after 2 s") << 2000;
        QTest::newRow("after 8 s") << 8000;
    }
    void serverBackSoon()
    {
        QFETCH(int, downMs);
        auto& alice = *m_call.alice;
        auto& bob = *m_call.bob;
        joinBoth();
        if (QTest::currentTestFailed())
            return;
        test::TonePlayer tone(QStringLiteral("mic"));
        QVERIFY(tone.started());
        test::Recorder speaker(QStringLiteral("speaker.monitor"));
        QVERIFY(speaker.started());
        wait(alice.voice->toggleMicrophone());
        QTRY_VERIFY2_WITH_TIMEOUT(speaker.toneLevel() > kToneHeard, "Bob does not hear Alice before the restart",
                                  kWaitMs);
        const QByteArray keyBefore = alice.ownKey();

        Timeline aliceSaw(*alice.voice);
        Timeline bobSaw(*bob.voice);
        (void)control(QStringLiteral("/livekit/stop"), {{"restartAfterMs", downMs}});
        // Both see the loss; then each either comes back or, once the room client gives up (its
        // attempts are spaced at random, so a long outage may end one call and not the other),
        // ends the call with the sentence.
        const auto back = [](const CallParty& party) {
            return party.voice->phase() == CallPhase::connected && party.voice->encrypted();
        };
        const auto ended = [](const CallParty& party) { return party.voice->phase() == CallPhase::idle; };
        QTRY_VERIFY2_WITH_TIMEOUT(aliceSaw.saw(CallPhase::reconnecting) && bobSaw.saw(CallPhase::reconnecting)
                                      && (back(alice) || ended(alice)) && (back(bob) || ended(bob)),
                                  qPrintable(QStringLiteral("Alice: %1 (%2)\nBob: %3 (%4)")
                                                 .arg(aliceSaw.text(), describe(alice), bobSaw.text(), describe(bob))),
                                  kGiveUpMs);
        qInfo().noquote() << "server back after" << downMs << "ms; Alice:" << aliceSaw.text() << "| Bob:" << bobSaw.text();
        for (const auto* party : {&alice, &bob}) {
            if (ended(*party))
                QVERIFY2(party->voice->callMessage() == kEnded && party->voice->people().isEmpty(),
                         qPrintable(describe(*party)));
        }
        if (ended(alice) && ended(bob))
            return;
        if (ended(alice) || ended(bob)) {
            // The one who came back is alone in the call, and still in it.
            const auto& stayed = ended(alice) ? bob : alice;
            QTRY_VERIFY2_WITH_TIMEOUT(back(stayed) && stayed.voice->people().size() == 1, qPrintable(describe(stayed)),
                                      kWaitMs);
            return;
        }
        QTRY_VERIFY2_WITH_TIMEOUT(seesBoth(alice, bob) && seesBoth(bob, alice),
                                  qPrintable(QStringLiteral("Alice: %1\nBob: %2").arg(describe(alice), describe(bob))),
                                  kWaitMs);

        // Back in the call: no sentence, Alice's microphone still open, her tone on Bob's
        // speaker again, and a clip sealed with her media key opens at Bob's.
        QVERIFY2(!alice.voice->callMessage() && !bob.voice->callMessage() && !alice.voice->muted(),
                 qPrintable(describe(alice) + " / " + describe(bob)));
        QTRY_VERIFY2_WITH_TIMEOUT(!alice.ownKey().isEmpty() && bob.keyFor(alice.id()) == alice.ownKey(),
                                  "Bob does not hold Alice's current media key after the reconnection", kWaitMs);
        speaker.mark();
        QTRY_VERIFY2_WITH_TIMEOUT(speaker.windowsSinceMark() >= 5 && speaker.toneLevel() > kToneHeard,
                                  qPrintable(QStringLiteral("Bob no longer hears Alice: tone %1, her key %2")
                                                 .arg(speaker.toneLevel())
                                                 .arg(alice.ownKey() == keyBefore ? QStringLiteral("unchanged")
                                                                                  : QStringLiteral("rotated"))),
                                  kWaitMs);
        QList<domain::SoundClip> bobHeard;
        auto bobSounds = bob.voice->soundEvents().listen([&](const domain::SoundClip& clip) { bobHeard << clip; });
        const auto chime = soundboard::basicSound(0);
        wait(alice.voice->sendSound(chime));
        QTRY_COMPARE_WITH_TIMEOUT(bobHeard.size(), 1, kWaitMs);
        QVERIFY(bobHeard.first() == chime);
    }

    void serverStaysDown()
    {
        auto& alice = *m_call.alice;
        auto& bob = *m_call.bob;
        joinBoth();
        if (QTest::currentTestFailed())
            return;
        Timeline aliceSaw(*alice.voice);
        Timeline bobSaw(*bob.voice);
        (void)control(QStringLiteral("/livekit/stop"));

        // The room client tries for a while, then gives up: the call ends with the sentence.
        QTRY_VERIFY2_WITH_TIMEOUT(alice.voice->phase() == CallPhase::idle && bob.voice->phase() == CallPhase::idle,
                                  qPrintable(QStringLiteral("Alice: %1 (%2)\nBob: %3 (%4)")
                                                 .arg(aliceSaw.text(), describe(alice), bobSaw.text(), describe(bob))),
                                  kGiveUpMs);
        qInfo().noquote() << "server stays down; Alice:" << aliceSaw.text() << "| Bob:" << bobSaw.text();
        for (const auto* party : {&alice, &bob}) {
            QVERIFY2(party->voice->callMessage() == kEnded && party->voice->people().isEmpty()
                         && !party->voice->connection(),
                     qPrintable(describe(*party)));
        }
        QVERIFY2(aliceSaw.saw(CallPhase::reconnecting) && bobSaw.saw(CallPhase::reconnecting),
                 "the loss should show as reconnecting first");

        // Usable meanwhile: the room is still saved, and a join fails with a sentence, not a hang.
        QVERIFY(stillSaved(alice));
        QVERIFY(stillSaved(bob));
        QElapsedTimer joinClock;
        joinClock.start();
        wait(alice.voice->join(m_room), std::chrono::milliseconds(kWaitMs));
        qInfo().noquote() << "a join while the server is down ends after" << joinClock.elapsed() << "ms";
        QCOMPARE(alice.voice->phase(), CallPhase::idle);
        QCOMPARE(alice.voice->callMessage().value_or(QString()),
                 QStringLiteral("Could not join voice. Check your connection and try again."));

        // The server is back: the same saved room can be joined again.
        (void)control(QStringLiteral("/livekit/start"));
        joinBoth();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!alice.voice->callMessage() && !bob.voice->callMessage());
    }
};

QTEST_MAIN(TestVoiceRestart)
#include "test_voice_restart.moc"
