/*
 * Makes the desktop open tolvane links with this executable, through registry commands on Windows
 * and a desktop entry elsewhere. platformSchemeRegistration picks the implementation at compile
 * time and hands it the running program's path and a process runner. Both implementations launch
 * outside programs only through that runner, which reduces each run to one exit code. A failing
 * step ends the coroutine early without telling the caller.
 */
#include "data/data_scheme_registration.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <qcoro/qcoroprocess.h>

namespace tolvane::data {

namespace {
// Applied to starting and to finishing separately, so one run may take about twice this long.
constexpr auto kProcessLimit = std::chrono::seconds(15);
const QString kClassesKey = QStringLiteral("HKCU\\Software\\Classes\\tolvane");
// Exec quoting as desktop entries require: the path in double quotes with \ " ` $ escaped.
// Kept out of the coroutine: GCC 12 miscompiles string literals inside coroutine bodies.
QString desktopEntryText(const QString& executable)
{
    QString quoted = executable;
    // The backslash must come first: handled later, it would double the backslashes already put
    // before the other characters.
    for (const QChar special : QStringLiteral("\\\"`$"))
        quoted.replace(special, QString(u'\\') + special);
    // Only %1 is filled by arg; %u stays in the text for the launcher to replace with the link.
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=Tolvane\nNoDisplay=true\n"
                          "Exec=\"%1\" %u\nMimeType=x-scheme-handler/tolvane;\n")
        .arg(quoted);
}

}  // namespace

ProcessRunner systemProcessRunner()
{
    return [](QString program, QStringList arguments) -> QCoro::Task<int> {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        process.setProcessChannelMode(QProcess::MergedChannels);
        const bool started = co_await qCoro(process).start(QIODevice::ReadWrite, kProcessLimit);
        if (!started)
            co_return -1;
        const bool finished = co_await qCoro(process).waitForFinished(kProcessLimit);
        if (!finished) {
            process.kill();
            process.waitForFinished(1000);
            co_return -1;
        }
        // A crashed program has no usable exit code, so it yields the same -1 as a failed start or
        // a timeout.
        co_return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    };
}

QList<QStringList> windowsRegistrationCommands(const QString& executable)
{
    // Both markers are replaced in one pass, so the %1 inserted second survives for Windows to
    // fill with the link. C:/T/t.exe becomes "C:\T\t.exe" "%1".
    const QString command = QStringLiteral("\"%1\" \"%2\"").arg(QDir::toNativeSeparators(executable), QStringLiteral("%1"));
    // Without /f, reg.exe would ask before overwriting a value, and nobody is there to answer.
    return {
        {QStringLiteral("add"), kClassesKey, QStringLiteral("/ve"), QStringLiteral("/d"), QStringLiteral("URL:Tolvane invite"), QStringLiteral("/f")},
        {QStringLiteral("add"), kClassesKey, QStringLiteral("/v"), QStringLiteral("URL Protocol"), QStringLiteral("/d"), QString(), QStringLiteral("/f")},
        {QStringLiteral("add"), kClassesKey + QStringLiteral("\\shell\\open\\command"), QStringLiteral("/ve"), QStringLiteral("/d"), command, QStringLiteral("/f")},
    };
}

WindowsSchemeRegistration::WindowsSchemeRegistration(QString executable, ProcessRunner runner)
    : m_executable(std::move(executable)), m_runner(std::move(runner))
{
}

QCoro::Task<> WindowsSchemeRegistration::registerScheme()
{
    for (const auto& arguments : windowsRegistrationCommands(m_executable)) {
        if (co_await m_runner(QStringLiteral("reg.exe"), arguments) != 0)
            co_return;
    }
}

DesktopEntryRegistration::DesktopEntryRegistration(QString executable, QString applicationsDir, ProcessRunner runner)
    : m_executable(std::move(executable)), m_applicationsDir(std::move(applicationsDir)), m_runner(std::move(runner))
{
}

QCoro::Task<> DesktopEntryRegistration::registerScheme()
{
    if (!QDir().mkpath(m_applicationsDir))
        co_return;
    const QString entry = desktopEntryText(m_executable);
    // QSaveFile replaces the target only on commit, so a failed write keeps the earlier entry.
    QSaveFile file(QDir(m_applicationsDir).filePath(entryFileName()));
    if (!file.open(QIODevice::WriteOnly) || file.write(entry.toUtf8()) < 0 || !file.commit())
        co_return;
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        co_return;
    const QStringList arguments{QStringLiteral("default"), entryFileName(), QStringLiteral("x-scheme-handler/tolvane")};
    co_await m_runner(QStringLiteral("xdg-mime"), arguments);
}

std::unique_ptr<SchemeRegistration> platformSchemeRegistration()
{
    const QString executable = QCoreApplication::applicationFilePath();
#ifdef Q_OS_WIN
    return std::make_unique<WindowsSchemeRegistration>(executable, systemProcessRunner());
#else
    const QString applications =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
    return std::make_unique<DesktopEntryRegistration>(executable, applications, systemProcessRunner());
#endif
}

}  // namespace tolvane::data
