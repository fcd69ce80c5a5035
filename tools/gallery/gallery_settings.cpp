// Gallery states of the settings page and the open-source licences page.

#include "gallery_hold.h"
#include "gallery_registry.h"

#include "domain/domain_gateways.h"
#include "ui/kit/page_stack.h"
#include "ui/settings/settings_licenses.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/shell_scopes.h"

#include <QVBoxLayout>

#include <stdexcept>

namespace tolvane::gallery {

namespace {

using namespace tolvane::ui;

constexpr QSize kSize{720, 1180};

// An account service that holds one account; a password reset never finishes (the busy state).
class GalleryAuth final : public domain::AuthGateway {
public:
    explicit GalleryAuth(bool verified)
        : m_account(domain::Account{QStringLiteral("gallery-settings-user"), QStringLiteral("ana.lima@example.org"),
                                    QStringLiteral("Ana Lima"), verified})
    {
    }
    domain::MaybeAccount currentAccount() const override { return m_account; }
    core::Stream<domain::MaybeAccount> watchAccount() override { return m_events.stream(); }
    QCoro::Task<> registerWithEmail(QString, QString, QString) override { co_return; }
    QCoro::Task<> signInWithEmail(QString, QString) override { co_return; }
    QCoro::Task<> signInWithGoogle() override { co_return; }
    QCoro::Task<> sendPasswordReset(QString) override
    {
        // The hold is a local of the coroutine, so it lives in the suspended frame for as long as
        // the wait on it lasts.
        const GalleryHold hold;
        co_await hold;
    }
    QCoro::Task<> sendEmailVerification() override { co_return; }
    QCoro::Task<> refreshAccount() override { co_return; }
    QCoro::Task<> updateDisplayName(QString) override { co_return; }
    QCoro::Task<> signOut() override { co_return; }

private:
    domain::MaybeAccount m_account;
    // Nothing in this class publishes here, so the account stays the one given to the constructor.
    core::Broadcaster<domain::MaybeAccount> m_events;
};

// The stored profile of the gallery user.
class GalleryProfiles final : public domain::ProfilesGateway {
public:
    QCoro::Task<> ensureProfile(domain::Account) override { co_return; }
    core::Stream<std::optional<domain::UserProfile>> watchProfile(QString userId) override
    {
        // The requested id is copied into the answer, so the profile matches whichever user is
        // asked for.
        return core::Stream<std::optional<domain::UserProfile>>::single(
            domain::UserProfile{userId, QStringLiteral("Ana Lima"), QStringLiteral("aurora"), std::nullopt});
    }
    QCoro::Task<> saveProfile(QString, QString, std::optional<QByteArray>) override { co_return; }
};

QCoro::Task<platform::AppVersion> noVersion()
{
    throw std::runtime_error("no version information");
    // Never reached, but a co_return in the body makes this a coroutine. The exception is then
    // kept in the task and appears when the task is awaited, not at the call.
    co_return platform::AppVersion{};
}

// The defaults give the ordinary page. The entries fill this by position, so Variant{true, true}
// means a verified account whose version lookup fails; keep the field order.
struct Variant {
    bool verified = true;
    bool versionFails = false;
};

// A window with the scopes and a page stack; the gallery's doubles live as long as the window.
QWidget *window(QWidget *(*page)(QWidget *window, const Variant &), Variant variant = {})
{
    auto *window = new QWidget;
    // Static, so one instance serves every window built here and no window deletes it.
    static GalleryProfiles profiles;
    ScopeServices scopes;
    scopes.profiles = &profiles;
    // The scopes are attached before the page is built and pushed, so they are in place when the
    // page enters the window.
    new ScopeHost(window, scopes);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *stack = new PageStack(window);
    layout->addWidget(stack);
    stack->push(page(window, variant));
    return window;
}

QWidget *settingsPage(QWidget *window, const Variant &variant)
{
    auto *auth = new GalleryAuth(variant.verified);
    // A QWidget deletes its children before its QObject base emits destroyed, so the widgets in
    // the window are gone by the time the account service is deleted.
    QObject::connect(window, &QObject::destroyed, [auth] { delete auth; });
    SettingsPageInputs inputs;
    inputs.auth = auth;
    if (variant.versionFails)
        inputs.version = &noVersion;
    return new SettingsPage(inputs);
}

QWidget *licensesPage(QWidget *, const Variant &)
{
    return new LicensesPage;
}

// Leaves the page waiting, because the reset in GalleryAuth stays suspended. The window must come
// from settingsPage, as the result of findChild is used directly.
void busy(QWidget *window)
{
    window->findChild<SettingsPage *>()->sendPasswordReset();
}

void permissionsSnack(QWidget *window)
{
    // Nothing to open on this system: the snack says so.
    window->findChild<SettingsPage *>()->openPermissions();
}

void licenceText(QWidget *window)
{
    auto *page = window->findChild<LicensesPage *>();
    // Either OpenSSL name will do and the first match wins; the return keeps the fallback below
    // from opening a second entry.
    for (const LicenseEntry &entry : page->entries())
        if (entry.name == QStringLiteral("openssl") || entry.name == QStringLiteral("openssl-3"))
            return page->openEntry(entry);
    // Without an OpenSSL entry the first licence is shown, and an empty list opens nothing.
    if (!page->entries().isEmpty())
        page->openEntry(page->entries().first());
}

} // namespace

// Static objects are constructed before main, when no QApplication exists yet. The widgets are
// therefore created inside the lambdas, which run only when called.
static const GalleryRegistrar kSettings{{
    {"settings/verified", kSize, [](const GalleryContext &) { return window(settingsPage); }},
    {"settings/unverified", kSize,
     [](const GalleryContext &) { return window(settingsPage, Variant{false, false}); }},
    {"settings/busy", kSize, [](const GalleryContext &) { return window(settingsPage); }, busy},
    {"settings/version-unavailable", kSize,
     [](const GalleryContext &) { return window(settingsPage, Variant{true, true}); }},
    {"settings/permissions-snack", kSize, [](const GalleryContext &) { return window(settingsPage); },
     permissionsSnack},
    {"settings/licenses", {720, 1000}, [](const GalleryContext &) { return window(licensesPage); }},
    {"settings/license-text", {720, 1000}, [](const GalleryContext &) { return window(licensesPage); }, licenceText},
}};

} // namespace tolvane::gallery
