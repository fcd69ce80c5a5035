#pragma once

// Runs a test object, then destroys the application object and fails when Qt warned meanwhile
// that an object was touched from a thread that does not own it ("Timers cannot be stopped from
// another thread" and the like). For suites that leave the app's services to the application, as
// start-up does: they go while it is destroyed, when Qt no longer delivers events.

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cstdio>

namespace tolvane::test {

namespace teardown_detail {
inline std::atomic<int> threadWarnings{0};
inline QtMessageHandler previousHandler = nullptr;

inline void watch(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("another thread")) || message.contains(QLatin1String("different thread")))
        threadWarnings.fetch_add(1);
    if (previousHandler)
        previousHandler(type, context, message);
}
}  // namespace teardown_detail

template <typename App, typename Test>
int execWatchingTeardown(int argc, char** argv)
{
    int failures = 0;
    {
        App app(argc, argv);
        Test test;
        failures = QTest::qExec(&test, argc, argv);
        // QtTest puts its own handler back on return.
        teardown_detail::previousHandler = qInstallMessageHandler(teardown_detail::watch);
    }  // what the application owns goes here
    // Qt 6.4's PulseAudio engine, a static, disconnects at exit without holding its main loop's
    // lock and aborts when an answer to the streams just closed is still arriving: let them land.
    QThread::msleep(200);
    if (const int warnings = teardown_detail::threadWarnings.load(); warnings > 0) {
        std::fprintf(stderr, "FAIL!  : objects were touched from a thread that does not own them while the "
                             "application was destroyed (%d warnings above)\n", warnings);
        return 1;
    }
    return failures;
}

}  // namespace tolvane::test
