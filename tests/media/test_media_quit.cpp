// Quitting while the microphone and the speakers are open: the application owns the media engine
// (as at start-up), so the engine goes while the application object is destroyed, when Qt no
// longer delivers events. Its streams must still be closed on the audio thread that owns them:
// Qt warns "Timers cannot be stopped from another thread" otherwise. The check runs after the
// application is gone, so this suite has its own main().

#include "rtc/media/media_engine.h"

#include "test_wait.h"

#include <QCoreApplication>
#include <QtTest>

#include <atomic>
#include <cstdio>

using namespace tolvane::rtc::media;

namespace {

std::atomic<int> g_threadWarnings{0};
QtMessageHandler g_previousHandler = nullptr;

void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("from another thread")) || message.contains(QLatin1String("different thread")))
        g_threadWarnings.fetch_add(1);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

}  // namespace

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
    int failures = 0;
    {
        QCoreApplication app(argc, argv);
        TestMediaQuit test;
        failures = QTest::qExec(&test, argc, argv);
        g_previousHandler = qInstallMessageHandler(watchMessages);  // QtTest restores its own on return
    }  // the engine goes here, with the application
    if (g_threadWarnings.load() > 0) {
        std::fprintf(stderr, "FAIL!  : the media engine touched the audio thread's objects from another thread "
                             "while the application was destroyed (%d warnings)\n",
                     g_threadWarnings.load());
        return 1;
    }
    return failures;
}

#include "test_media_quit.moc"
