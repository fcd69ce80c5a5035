#pragma once

// Registers the "tolvane" URL scheme for the current user so that invite links open the program.
// Windows: three runs of reg.exe under HKCU\Software\Classes\tolvane (arguments passed as a list,
// never through a shell). Linux: an x-scheme-handler desktop entry in the user's applications folder.

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tolvane::data {

// Runs a program with an argument list and yields its exit code (-1 when it could not start).
using ProcessRunner = std::function<QCoro::Task<int>(QString program, QStringList arguments)>;

[[nodiscard]] ProcessRunner systemProcessRunner();

class SchemeRegistration {
public:
    virtual ~SchemeRegistration() = default;
    // Never throws; a failure leaves an earlier registration in place.
    virtual QCoro::Task<> registerScheme() = 0;
};

// The reg.exe argument lists for `executable`, in the order they run.
[[nodiscard]] QList<QStringList> windowsRegistrationCommands(const QString& executable);

class WindowsSchemeRegistration final : public SchemeRegistration {
public:
    WindowsSchemeRegistration(QString executable, ProcessRunner runner);
    QCoro::Task<> registerScheme() override;

private:
    QString m_executable;
    ProcessRunner m_runner;
};

class DesktopEntryRegistration final : public SchemeRegistration {
public:
    // `applicationsDir` is normally ~/.local/share/applications.
    DesktopEntryRegistration(QString executable, QString applicationsDir, ProcessRunner runner);
    QCoro::Task<> registerScheme() override;

    [[nodiscard]] static QString entryFileName() { return QStringLiteral("tolvane-invite.desktop"); }

private:
    QString m_executable;
    QString m_applicationsDir;
    ProcessRunner m_runner;
};

// The registration for this platform and the running executable.
[[nodiscard]] std::unique_ptr<SchemeRegistration> platformSchemeRegistration();

}  // namespace tolvane::data
