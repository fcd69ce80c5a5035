// Start-up of the real window and application on the local stack (TOLVANE_STACK_ENV), one fresh
// process per run (cold connections, nothing cached):
//   first paint  the first paint event of the host window, from the moment the process was started;
//   ready        signed out: the sign-in screen; signed in: the room library holding every room;
//   idle         CPU per second and resident memory over 5 s after that, with the window shown.
// Usage: bench_startup [runs] [rooms...]   (default: 3 runs of signed out, 1 and 200 rooms)

#include "app_main.h"
#include "call_probe.h"
#include "bench_seed.h"
#include "desktop/desktop_auth.h"
#include "host_window.h"
#include "platform/platform_secure_store.h"
#include "test_services.h"
#include "ui/rooms/rooms_library.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>

using namespace tolvane;

namespace {

// The monotonic clock is common to all processes on the machine, so the child can subtract the
// parent's launch stamp from its own reading. 12 s and 345,678,901 ns give 12345.
qint64 monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Notes the first paint of anything in the window.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(QWidget* window) : m_window(window) {}
    // Stays -1 until a paint is seen; the readiness check relies on that.
    qint64 firstPaint = -1;

protected:
    // Installed on the application, so it sees events for every object before they are delivered:
    // the time noted is when painting begins. The widget check must come before the cast, and
    // other top-level windows are ignored.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (firstPaint < 0 && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->window() == m_window)
            firstPaint = monotonicMs();
        // The event is only observed; returning true would swallow it and stop the painting.
        return false;
    }

private:
    QWidget* m_window;
};

// The measured process: the host's window and the application, as the executable starts them.
int runChild(qint64 launchedAt, int rooms, int argc, char** argv)
{
    const auto env = test::useStack();
    if (!env)
        return 2;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tolvane"));
    QApplication::setQuitOnLastWindowClosed(false);
    host::HostWindow window;
    if (!window.prepare())
        return 3;
    PaintWatch paints(&window);
    // Must be in place before the application starts, or the first paint could be missed.
    application.installEventFilter(&paints);

    Settings settings = env->settings;
    // The parent saved the session through a file store, so the child has to read from one too.
    settings.fileSecureStore = true;
    AppLaunch launch;
    launch.registerUrlScheme = false;
    launch.rootPlaced = [&window] { window.revealWhenReady(); };
    startApplication(window.content(), launch, settings);

    qint64 ready = -1;
    // Polling every 2 ms bounds the precision of the ready figure to about that much while the
    // event loop is responsive.
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const bool done = rooms == 0 ? window.findChild<QWidget*>(QStringLiteral("sign-in-screen")) != nullptr
                                     : [&] {
                                           auto* library = window.findChild<ui::RoomLibrary*>();
                                           // The count must match exactly, so a partly filled
                                           // library is not yet ready.
                                           return library && library->shownRooms().size() == rooms;
                                       }();
        // Readiness also waits for a paint, so the ready time is never earlier than the first
        // paint.
        if (done && paints.firstPaint >= 0) {
            ready = monotonicMs();
            poll.stop();
            QTimer::singleShot(1000, &application, &QCoreApplication::quit);  // settle
        }
    });
    poll.start();
    // Ends the loop when the expected screen never appears; ready is then still -1 and the run
    // exits with 4.
    QTimer::singleShot(60'000, &application, &QCoreApplication::quit);
    application.exec();
    if (ready < 0) {
        std::printf("incomplete\n");
        return 4;
    }
    // The counter covers the whole life of the process, so only the difference across the idle
    // window is used. 60 ms spent over 5 s prints as 12.00 ms/s.
    const double cpuBefore = bench::cpuMs();
    QTimer::singleShot(5000, &application, &QCoreApplication::quit);
    application.exec();
    const double idle = (bench::cpuMs() - cpuBefore) / 5.0;
    // The parent expects exactly these four space-separated fields on standard output; anything
    // else printed there makes the run count as failed.
    std::printf("%lld %lld %.2f %.1f\n", static_cast<long long>(paints.firstPaint - launchedAt),
                static_cast<long long>(ready - launchedAt), idle, (double(bench::statusKiB("VmRSS")) / 1024.0));
    return 0;
}

// A verified account with `rooms` saved rooms whose session is stored where the app looks.
void signIn(const test::StackEnv& env, const QString& dataHome, int rooms)
{
    test::IdentityEmulator identity(env);
    const QString password = QStringLiteral("bench-pass-1");
    const auto user = test::wait(identity.createUser(test::uniqueEmail(QStringLiteral("startup")), password));
    test::wait(identity.setEmailVerified(user.uid));
    bench::seedRooms(env, user.uid, rooms);
    QDir().mkpath(dataHome + QStringLiteral("/Tolvane"));
    // Directory and file name have to match what the child looks up under its XDG_DATA_HOME, with
    // Tolvane as its application name.
    platform::FileSecureStore secrets(dataHome + QStringLiteral("/Tolvane/credentials.json"));
    test::NoBrowser browser;
    desktop::DesktopAuth auth(env.settings, core::NetworkHttpTransport::shared(), core::Clock::system(), secrets,
                              browser);
    test::wait(auth.signInWithEmail(user.email, password));
}

}  // namespace

int main(int argc, char** argv)
{
    // Handled before the QCoreApplication below exists, because the child creates its own
    // QApplication and a process may hold only one.
    if (argc == 4 && std::string(argv[1]) == "--child")
        return runChild(std::atoll(argv[2]), std::atoi(argv[3]), argc, argv);

    QCoreApplication app(argc, argv);
    const auto env = test::useStack();
    if (!env) {
        std::printf("start-up: skipped (TOLVANE_STACK_ENV not set)\n");
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QList<int> cases;
    // Zero means signed out, and negative or non-numeric arguments also end up there. Arguments 5
    // 1 50 give five runs each with 1 and 50 rooms.
    for (int i = 2; i < argc; ++i)
        cases << std::max(0, std::atoi(argv[i]));
    if (cases.isEmpty())
        cases = {0, 1, 200};

    std::printf("%-12s %14s %12s %14s %10s\n", "case", "first paint ms", "ready ms", "idle CPU ms/s", "RSS MB");
    for (const int rooms : cases) {
        for (int run = 0; run < runs; ++run) {
            // A new home for each run keeps sessions and caches from carrying over; it is removed
            // when the iteration ends.
            QTemporaryDir home;
            const QString dataHome = home.filePath(QStringLiteral("data"));
            try {
                // Account creation and seeding finish before the launch stamp is taken, so they do
                // not count as start-up time.
                if (rooms > 0)
                    signIn(*env, dataHome, rooms);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "bench_startup: %s\n", e.what());
                return 1;
            }
            QProcess child;
            // Starts from the parent's environment because the child needs TOLVANE_STACK_ENV as
            // well.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Taken just before the start call, so creating and loading the process is part of
            // both figures.
            const qint64 launchedAt = monotonicMs();
            child.start(app.applicationFilePath(),
                        {QStringLiteral("--child"), QString::number(launchedAt), QString::number(rooms)});
            // Longer than the child's own 60 s limit plus its settling and idle phases.
            child.waitForFinished(120'000);
            const QStringList parts = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
            const QString name = rooms == 0 ? QStringLiteral("signed out") : QStringLiteral("%1 rooms").arg(rooms);
            // Empty output splits into one part, so a child that printed nothing fails here even
            // with exit code 0. The remaining runs still go ahead.
            if (child.exitCode() != 0 || parts.size() != 4) {
                std::printf("%-12s failed (exit %d)\n", qPrintable(name), child.exitCode());
                continue;
            }
            std::printf("%-12s %14s %12s %14s %10s\n", qPrintable(name), qPrintable(parts[0]), qPrintable(parts[1]),
                        qPrintable(parts[2]), qPrintable(parts[3]));
        }
    }
    return 0;
}
