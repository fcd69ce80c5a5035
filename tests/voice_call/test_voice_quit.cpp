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
    test::CallPair call;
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
        if (const char* missing = test::missingStackOrPulse(env))
            QSKIP(missing);
        auto* runtime = new Runtime(QCoreApplication::instance());
        QVERIFY(runtime->dir.isValid());
        runtime->people.emplace(*env);
        const QDir folder(runtime->dir.path());
        QVERIFY2(runtime->call.start(*runtime->people, *env, folder, test::plainAudio(), test::plainAudio()),
                 "Qt did not list the PulseAudio fixture's devices");
        auto& alice = *runtime->call.alice;
        auto& bob = *runtime->call.bob;

        const auto room = test::wait(alice.person.rooms->createRoom(QStringLiteral("Last call")));
        const auto bobsRoom = test::wait(bob.person.rooms->joinRoom(room.inviteCode));
        test::wait(alice.voice->join(room));
        test::wait(bob.voice->join(bobsRoom));
        QTRY_VERIFY_WITH_TIMEOUT(inCall(alice) && inCall(bob), kWaitMs);
        test::wait(alice.voice->toggleMicrophone());  // Alice's microphone and Bob's speakers run
        QVERIFY(!alice.voice->muted());
        QVERIFY(runtime->call.aliceEngine->isCapturing() && runtime->call.bobEngine->isPlaying());
        // The call is left running: the application ends it as it goes.
    }
};

int main(int argc, char** argv)
{
    return test::execWatchingTeardown<QApplication, TestVoiceQuit>(argc, argv);
}

#include "test_voice_quit.moc"
