// Gallery states of the shell: the not-configured start, the waiting state while a stored session
// is restored, and the account error page.

#include "gallery_registry.h"

#include "core/core_stream.h"
#include "domain/domain_failure.h"
#include "ui/shell/shell_app.h"
#include "ui/shell/shell_auth_gate.h"

namespace tolvane::gallery {

namespace {

constexpr QSize kDesktop{1280, 720};

// An account service whose stream has failed: the gate shows its error page.
class FailedAuth final : public domain::AuthGateway {
public:
    domain::MaybeAccount currentAccount() const override { return std::nullopt; }
    core::Stream<domain::MaybeAccount> watchAccount() override
    {
        return core::Stream<domain::MaybeAccount>::failure(
            std::make_exception_ptr(domain::AppFailure(QStringLiteral("Your account changed."))));
    }
    QCoro::Task<> registerWithEmail(QString, QString, QString) override { co_return; }
    QCoro::Task<> signInWithEmail(QString, QString) override { co_return; }
    QCoro::Task<> signInWithGoogle() override { co_return; }
    QCoro::Task<> sendPasswordReset(QString) override { co_return; }
    QCoro::Task<> sendEmailVerification() override { co_return; }
    QCoro::Task<> refreshAccount() override { co_return; }
    QCoro::Task<> updateDisplayName(QString) override { co_return; }
    QCoro::Task<> signOut() override { co_return; }
};

const GalleryRegistrar kShell{{
    {QStringLiteral("shell/not-configured"), kDesktop,
     [](const GalleryContext&) -> QWidget* { return new ui::VoiceRoomsApp(ui::AppServices{}, ui::kNotConfiguredMessage); }},
    {QStringLiteral("shell/still-setting-up"), kDesktop,
     [](const GalleryContext&) -> QWidget* { return new ui::VoiceRoomsApp(ui::AppServices{}); }},
    {QStringLiteral("shell/starting"), kDesktop,
     [](const GalleryContext&) -> QWidget* { return new ui::StartingScreen; }},
    {QStringLiteral("shell/account-error"), kDesktop,
     [](const GalleryContext&) -> QWidget* {
         static FailedAuth auth;
         return new ui::AuthGate(ui::AppServices{&auth});
     }},
}};

}  // namespace

}  // namespace tolvane::gallery
