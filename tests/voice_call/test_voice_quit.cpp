// Quitting the app during a call: the services (voice controllers, media engines) belong to the
// application object as at start-up, so they go while it is destroyed, when Qt delivers no more
// events. It must not crash (the LiveKit library is disposed before them), and nothing may be
// stopped from a thread that does not own it (checked by test_teardown.h).

#include "test_teardown.h"
#include "voice_call_party.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace tolvane;
using voice::CallPhase;

namespace {

constexpr int kWaitMs = 30'000;

// What start-up builds, in its order, owned by the application object.
class Runtime final : public QObject {
public:
    using QObject::QObject;
    std::optional<test::StackPeople> people;
    QTemporaryDir dir;
    std::unique_ptr<rtc::media::MediaEngine> aliceEngine;
    std::unique_ptr<rtc::media::MediaEngine> bobEngine;
    std::unique_ptr<test::CallParty> alice;  // the controllers go before the engines they use
    std::unique_ptr<test::CallParty> bob;
};

bool inCall(const test::CallParty& party)
{
    return party.voice->phase() == CallPhase::connected && party.voice->encrypted()
           && party.voice->people().size() == 2;
}

}  // namespace

class TestVoiceQuit : public QObject {
    Q_OBJECT

private slots:
    void quitDuringACall()
    {
        auto env = test::useStack();
        if (!env)
            QSKIP("needs the local service stack (TOLVANE_STACK_ENV)");
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("needs the PulseAudio fixture (PULSE_SERVER)");
        auto* runtime = new Runtime(QCoreApplication::instance());
        QVERIFY(runtime->dir.isValid());
        runtime->people.emplace(*env);
        runtime->aliceEngine = std::make_unique<rtc::media::MediaEngine>();
        runtime->bobEngine = std::make_unique<rtc::media::MediaEngine>();
        QTRY_VERIFY_WITH_TIMEOUT(!runtime->aliceEngine->inputDevices().isEmpty()
                                     && !runtime->bobEngine->outputDevices().isEmpty(),
                                 kWaitMs);
        const QDir folder(runtime->dir.path());
        const voice::AudioSettings plain(1.0, 1.0, false, false, false, voice::AudioRoute::automatic);
        runtime->alice = test::makeCallParty(*runtime->people, *env, folder, *runtime->aliceEngine,
                                             QStringLiteral("Alice"), plain);
        runtime->bob = test::makeCallParty(*runtime->people, *env, folder, *runtime->bobEngine,
                                           QStringLiteral("Bob"), plain);
        auto& alice = *runtime->alice;
        auto& bob = *runtime->bob;

        const auto room = test::wait(alice.person.rooms->createRoom(QStringLiteral("Last call")));
        const auto bobsRoom = test::wait(bob.person.rooms->joinRoom(room.inviteCode));
        test::wait(alice.voice->join(room));
        test::wait(bob.voice->join(bobsRoom));
        QTRY_VERIFY_WITH_TIMEOUT(inCall(alice) && inCall(bob), kWaitMs);
        test::wait(alice.voice->toggleMicrophone());  // Alice's microphone and Bob's speakers run
        QVERIFY(!alice.voice->muted());
        QVERIFY(runtime->aliceEngine->isCapturing() && runtime->bobEngine->isPlaying());
        // The call is left running: the application ends it as it goes.
    }
};

int main(int argc, char** argv)
{
    return test::execWatchingTeardown<QApplication, TestVoiceQuit>(argc, argv);
}

#include "test_voice_quit.moc"
