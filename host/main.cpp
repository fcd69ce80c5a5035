#include "app_main.h"
#include "host_window.h"
#include "platform/link_channel.h"
#include "platform/platform_profile.h"
#include "settings.h"
#include "tolvane_version.h"

#include <QApplication>
#include <QPointer>
#include <QStringList>

#ifdef Q_OS_WIN
#include "win32_com.h"
#include "win32_command_line.h"
#include "win32_console.h"
#endif

namespace {

constexpr int kExitWindowFailed = 1;

QStringList launchArguments(int argc, char* argv[])
{
    QStringList arguments;
#ifdef Q_OS_WIN
    // argv went through the ANSI code page; the wide command line keeps every character.
    for (const std::string& argument : tolvane::host::win32::commandLineArguments())
        arguments.append(QString::fromUtf8(argument.data(), qsizetype(argument.size())));
#else
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
#endif
    return arguments;
}

// Runs the window and its event loop; `windowCreated` tells whether it got that far.
int runWindow(const QStringList& arguments, bool& windowCreated)
{
    using tolvane::host::HostWindow;

    tolvane::platform::LinkChannel links(arguments);
    // Listen before the application starts so a launch during start-up is handed over too. If
    // this fails, later launches simply open a window of their own.
    links.listen();

    HostWindow window;
    if (!window.prepare())
        return kExitWindowFailed;
    windowCreated = true;
    QObject::connect(&window, &HostWindow::closed, qApp, &QCoreApplication::quit);

    tolvane::AppLaunch launch;
    launch.arguments = arguments;
    launch.links = &links;
    launch.rootPlaced = [guard = QPointer<HostWindow>(&window)] {
        if (guard)
            guard->revealWhenReady();
    };
    tolvane::startApplication(window.content(), std::move(launch));
    return QApplication::exec();
}

}  // namespace

int main(int argc, char* argv[])
{
    const QStringList arguments = launchArguments(argc, argv);

    // Development builds (those that trust the local stack's CA) may run under a second profile.
    const QString profile = tolvane::platform::developmentProfile(!tolvane::Settings::build().extraCaFile.isEmpty());
    tolvane::platform::setCurrentProfile(profile);

    // Before anything visible or heavy: a launch that carries an invite link goes to the running
    // instance of this session when there is one.
    if (tolvane::platform::LinkChannel::handOff(arguments))
        return 0;

#ifdef Q_OS_WIN
    tolvane::host::win32::attachConsole();
    tolvane::host::win32::enterComApartment();
#endif

    // Exact fractional scales (1.25, 1.5): the window's logical geometry maps to whole pixels.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    int exitCode = 0;
    bool windowCreated = false;
    {
        QApplication application(argc, argv);
        QApplication::setApplicationName(tolvane::platform::applicationNameFor(profile));
        QApplication::setApplicationVersion(QStringLiteral(TOLVANE_VERSION_TEXT));
        QApplication::setQuitOnLastWindowClosed(false);
        exitCode = runWindow(arguments, windowCreated);
    }

#ifdef Q_OS_WIN
    // Without a window there was no message loop, and the apartment is left to process exit.
    if (windowCreated)
        tolvane::host::win32::leaveComApartment();
#endif
    return exitCode;
}
