// Quitting while the microphone and the speakers are open: the application owns the media engine
// (as at start-up), so the engine goes while the application object is destroyed, when Qt no
// longer delivers events. Its streams must still be closed on the audio thread that owns them:
// Qt warns "Timers cannot be stopped from another thread" otherwise. The check runs after the
// application is gone, so this suite has its own main().

#include "rtc/media/media_engine.h"

#include "test_teardown.h"
#include "test_wait.h"

#include <QCoreApplication>
#include <QtTest>

using namespace tolvane::rtc::media;

class TestMediaQuit : public QObject {
    Q_OBJECT

private slots:
    void quitWithBothDirectionsOpen()
    {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            QSKIP("needs the PulseAudio fixture (PULSE_SERVER)");
        // Owned like the app's services: by an object the application deletes as it goes.
        auto* runtime = new QObject(QCoreApplication::instance());
        auto* engine = new MediaEngine(runtime);
        QTRY_VERIFY_WITH_TIMEOUT(!engine->inputDevices().isEmpty() && !engine->outputDevices().isEmpty(), 10'000);
        tolvane::test::wait(engine->startCapture());
        tolvane::test::wait(engine->startPlayback());
        QVERIFY(engine->isCapturing() && engine->isPlaying());
    }
};

int main(int argc, char** argv)
{
    return tolvane::test::execWatchingTeardown<QCoreApplication, TestMediaQuit>(argc, argv);
}

#include "test_media_quit.moc"
