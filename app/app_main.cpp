#include "app_main.h"

#include "app_call_channel.h"
#include "core/core_diagnostics.h"
#include "core/core_errors.h"
#include "core/core_task.h"
#include "data/data_invite_links.h"
#include "data/data_scheme_registration.h"
#include "settings.h"
#include "ui/shell/shell_app.h"
#include "ui/theme.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace tolvane {

Q_LOGGING_CATEGORY(lcStartup, "tolvane.startup")

namespace {

// Owns every service for the life of the process; nothing is torn down before exit.
class AppRuntime final : public QObject {
public:
    using QObject::QObject;

    std::unique_ptr<data::InviteInbox> invites;
    std::unique_ptr<CallChannel> callChannel;
};

struct Built {
    ui::AppServices services;
    QString message;
};

// Steps 4 onwards: any failure here starts the root screen without services.
QCoro::Task<ui::AppServices> buildServices(AppRuntime* runtime, Settings settings)
{
    if (!trustExtraCa(settings.extraCaFile))
        throw core::FormatError(QStringLiteral("cannot read the extra CA file %1").arg(settings.extraCaFile));

    ui::AppServices services;
    services.invites = runtime->invites.get();

    runtime->callChannel = std::make_unique<CallChannel>();
    CallChannel::setInstance(runtime->callChannel.get());
    co_return services;
}

QCoro::Task<> runStartup(QPointer<QWidget> container, AppLaunch launch, Settings settings)
{
    auto* runtime = new AppRuntime(QCoreApplication::instance());

    // Invite intake first; its failures never stop start-up.
    runtime->invites = std::make_unique<data::InviteInbox>(settings.inviteSiteUrl);
    try {
        auto registration = launch.registerUrlScheme ? data::platformSchemeRegistration() : nullptr;
        co_await runtime->invites->start(launch.links, registration.get());
    } catch (...) {
        qCWarning(lcStartup) << "invite intake:" << core::describe(std::current_exception());
    }

    Built built;
    try {
        built.services = co_await buildServices(runtime, settings);
    } catch (...) {
        qCCritical(lcStartup).noquote() << "Start-up failed:" << core::describe(std::current_exception()) << '\n'
                                        << core::stackTrace();
        built = Built{{}, ui::kNotConfiguredMessage};
    }

    if (!container)
        co_return;
    auto* layout = container->layout() ? container->layout() : new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ui::VoiceRoomsApp(built.services, built.message, container));
    if (launch.rootPlaced)
        launch.rootPlaced();
}

}  // namespace

void startApplication(QWidget* container, AppLaunch launch, const Settings& settings)
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        ui::theme::applyTheme(*app);
    core::detach(runStartup(container, std::move(launch), settings));
}

void startApplication(QWidget* container, AppLaunch launch)
{
    startApplication(container, std::move(launch), Settings::build());
}

}  // namespace tolvane
