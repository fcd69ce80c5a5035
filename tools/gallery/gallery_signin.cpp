// Gallery states of the sign-in, verification and sign-out screens.

#include "gallery_hold.h"
#include "gallery_registry.h"

#include "domain/domain_failure.h"
#include "domain/domain_gateways.h"
#include "ui/kit/heading.h"
#include "ui/kit/page.h"
#include "ui/signin/signin_screen.h"
#include "ui/signin/signin_sign_out_button.h"
#include "ui/signin/signin_verify_screen.h"

#include <QLineEdit>

#include <map>
#include <memory>

namespace tolvane::gallery {

namespace {

using namespace tolvane::ui;

// Builds the gallery pictures of the sign-in, verification and sign-out widgets. One account
// service with three modes decides how requests end, so a state is a choice of pending, succeeding
// or failing service plus an action that fills fields and presses on. The services are
// function-local statics shared between states, and the screens receive them by pointer or
// reference. The actions receive the widget the builder returned: a screen is cast back to its
// type, while fields and sign-out buttons are looked up by object name.
constexpr QSize kSize{960, 900};

// An account service for pictures only: every request stays pending (to show busy states),
// succeeds at once, or fails with the sentence it was given.
class GalleryAuth final : public domain::AuthGateway {
public:
    // Chosen at construction and not changed afterwards, so a service gives every request the same
    // kind of answer.
    enum class Mode { Pending, Succeed, Fail };
    explicit GalleryAuth(Mode mode, QString failure = {}) : m_mode(mode), m_failure(std::move(failure)) {}

    [[nodiscard]] domain::MaybeAccount currentAccount() const override { return std::nullopt; }
    [[nodiscard]] core::Stream<domain::MaybeAccount> watchAccount() override { return m_accounts.stream(); }
    QCoro::Task<> registerWithEmail(QString, QString, QString) override { return answer(); }
    QCoro::Task<> signInWithEmail(QString, QString) override { return answer(); }
    QCoro::Task<> signInWithGoogle() override { return answer(); }
    QCoro::Task<> sendPasswordReset(QString) override { return answer(); }
    QCoro::Task<> sendEmailVerification() override { return answer(); }
    QCoro::Task<> refreshAccount() override { return answer(); }
    QCoro::Task<> updateDisplayName(QString) override { return answer(); }
    QCoro::Task<> signOut() override { return answer(); }

private:
    // All requests end here. The co_await in the body makes this a coroutine even in Fail mode, so
    // the exception travels in the returned task and reaches the caller on awaiting. Succeed skips
    // both branches and finishes at once.
    QCoro::Task<> answer()
    {
        if (m_mode == Mode::Fail)
            throw domain::AppFailure(m_failure);
        if (m_mode == Mode::Pending) {
            // Kept in the coroutine frame, so it exists for as long as the request is suspended.
            const GalleryHold hold;
            co_await hold;
        }
    }

    Mode m_mode;
    // Read only in Fail mode; the other services leave it empty.
    QString m_failure;
    // Nothing is published here, so a request that succeeds does not announce an account.
    core::Broadcaster<domain::MaybeAccount> m_accounts;
};

// The services live as long as the gallery process: screens only borrow them.
GalleryAuth &pendingAuth()
{
    // Created on the first call and then shared. The service keeps no record of requests, so
    // several screens can wait on it without affecting each other.
    static GalleryAuth auth(GalleryAuth::Mode::Pending);
    return auth;
}

GalleryAuth &succeedingAuth()
{
    static GalleryAuth auth(GalleryAuth::Mode::Succeed);
    return auth;
}

// Keeps one service per distinct sentence, so states with different errors do not overwrite each
// other's text. Asking again with the same sentence returns the same object.
GalleryAuth &failingAuth(const QString &sentence)
{
    static std::map<QString, std::unique_ptr<GalleryAuth>> services;
    // Indexing adds a null pointer for a new sentence, and the check below then creates the
    // service. GalleryAuth has no default constructor, so the map could not hold it directly this
    // way.
    auto &slot = services[sentence];
    if (!slot)
        slot = std::make_unique<GalleryAuth>(GalleryAuth::Mode::Fail, sentence);
    return *slot;
}

// The last field is the verified flag; it is false because the verification screen is about an
// account still waiting for it.
const domain::Account kUnverified{QStringLiteral("uid-ada"), QStringLiteral("ada@example.test"),
                                  QStringLiteral("Ada"), false};

// The cast is unchecked, so use it only in entries whose builder returns the SignInScreen itself
// and not a window around it.
SignInScreen *signIn(QWidget *window)
{
    return static_cast<SignInScreen *>(window);
}

// Finds the field by object name, so the name must match one the screen has set. With setText, Qt
// emits textChanged but not textEdited.
void fill(QWidget *window, const QString &identifier, const QString &text)
{
    window->findChild<QLineEdit *>(identifier)->setText(text);
}

// Puts three buttons on one page. The first has no object name and is left alone as the idle one;
// the other two are named so that the entry's action can press each of them.
QWidget *signOutStates(const GalleryContext &)
{
    auto *page = new Page;
    page->addWidget(new Heading(QStringLiteral("Sign-out button"), QStringLiteral("Idle, busy, and after a failure")));
    page->addWidget(new SignOutButton(&pendingAuth()));
    auto *busy = new SignOutButton(&pendingAuth());
    busy->setObjectName(QStringLiteral("busy-sign-out"));
    page->addWidget(busy);
    auto *failed = new SignOutButton(&failingAuth(QStringLiteral("Your session expired. Sign in again.")));
    failed->setObjectName(QStringLiteral("failed-sign-out"));
    page->addWidget(failed);
    return page;
}

} // namespace

// The lambdas delay the widgets, and the services behind them, until a state is built; this table
// itself is constructed before main.
static const GalleryRegistrar kSignIn{{
    {"signin/sign-in", kSize, [](const GalleryContext &) { return new SignInScreen(&pendingAuth()); }},
    {"signin/sign-in-invalid", kSize, [](const GalleryContext &) { return new SignInScreen(&pendingAuth()); },
     [](QWidget *w) {
         // The address has no dot after the @ and the password stays empty, so the form is
         // submitted with incomplete input.
         fill(w, QStringLiteral("email-field"), QStringLiteral("ada@example"));
         signIn(w)->submit();
     }},
    {"signin/sign-in-busy", kSize, [](const GalleryContext &) { return new SignInScreen(&pendingAuth()); },
     [](QWidget *w) {
         // Both fields are filled in so that submitting gets as far as the service, whose answer
         // stays pending.
         fill(w, QStringLiteral("email-field"), QStringLiteral("ada@example.test"));
         fill(w, QStringLiteral("password-field"), QStringLiteral("correct horse"));
         signIn(w)->submit();
     }},
    {"signin/google-in-browser", kSize, [](const GalleryContext &) { return new SignInScreen(&pendingAuth()); },
     [](QWidget *w) { signIn(w)->continueWithGoogle(); }},
    {"signin/sign-in-error", kSize,
     [](const GalleryContext &) {
         // This sentence becomes the AppFailure thrown by answer() once the action below submits
         // the form.
         return new SignInScreen(&failingAuth(QStringLiteral("The email or password is incorrect.")));
     },
     [](QWidget *w) {
         fill(w, QStringLiteral("email-field"), QStringLiteral("ada@example.test"));
         fill(w, QStringLiteral("password-field"), QStringLiteral("not it"));
         signIn(w)->submit();
     }},
    {"signin/forgot-password-first", kSize, [](const GalleryContext &) { return new SignInScreen(&pendingAuth()); },
     [](QWidget *w) { signIn(w)->forgotPassword(); }},
    {"signin/reset-sent", kSize, [](const GalleryContext &) { return new SignInScreen(&succeedingAuth()); },
     [](QWidget *w) {
         // The previous state asks for a reset with no address; this one enters it first and uses
         // the service that succeeds at once.
         fill(w, QStringLiteral("email-field"), QStringLiteral("ada@example.test"));
         signIn(w)->forgotPassword();
     }},
    {"signin/password-shown", kSize, [](const GalleryContext &) { return new SignInScreen(&pendingAuth()); },
     [](QWidget *w) {
         // The password has to be entered first, or revealing it would show an empty field.
         fill(w, QStringLiteral("email-field"), QStringLiteral("ada@example.test"));
         fill(w, QStringLiteral("password-field"), QStringLiteral("correct horse"));
         signIn(w)->togglePasswordVisibility();
     }},
    {"signin/create-account", kSize, [](const GalleryContext &) { return new SignInScreen(&pendingAuth()); },
     [](QWidget *w) { signIn(w)->switchMode(); }},
    {"signin/create-account-invalid", kSize, [](const GalleryContext &) { return new SignInScreen(&pendingAuth()); },
     [](QWidget *w) {
         // The mode is switched before the fields are filled, so the text goes into the form that
         // is then submitted.
         signIn(w)->switchMode();
         fill(w, QStringLiteral("email-field"), QStringLiteral("ada@example.test"));
         // Only five characters long, and the name field is left empty as well.
         fill(w, QStringLiteral("password-field"), QStringLiteral("short"));
         signIn(w)->submit();
     }},
    {"signin/create-account-busy", kSize, [](const GalleryContext &) { return new SignInScreen(&pendingAuth()); },
     [](QWidget *w) {
         signIn(w)->switchMode();
         // All three fields are filled in here, unlike in the invalid state above, so the request
         // can reach the pending service.
         fill(w, QStringLiteral("name-field"), QStringLiteral("Ada Lovelace"));
         fill(w, QStringLiteral("email-field"), QStringLiteral("ada@example.test"));
         fill(w, QStringLiteral("password-field"), QStringLiteral("correct horse"));
         signIn(w)->submit();
     }},
    {"signin/not-configured", kSize,
     [](const GalleryContext &) {
         // No service is passed, only the sentence to show instead.
         return new SignInScreen(nullptr, QStringLiteral("Account setup is not ready in this build yet. Your rooms "
                                                         "will appear here once it is connected."));
     }},
    {"signin/verify", kSize, [](const GalleryContext &) { return new VerifyScreen(pendingAuth(), kUnverified); }},
    {"signin/verify-busy", kSize, [](const GalleryContext &) { return new VerifyScreen(pendingAuth(), kUnverified); },
     [](QWidget *w) { static_cast<VerifyScreen *>(w)->checkAgain(); }},
    {"signin/verify-info", kSize,
     [](const GalleryContext &) { return new VerifyScreen(succeedingAuth(), kUnverified); },
     [](QWidget *w) { static_cast<VerifyScreen *>(w)->checkAgain(); }},
    {"signin/verify-error", kSize,
     [](const GalleryContext &) {
         // The service is passed by reference, so unlike the sign-in screen this one cannot be
         // built without one.
         return new VerifyScreen(failingAuth(QStringLiteral("Too many attempts. Please wait and retry.")), kUnverified);
     },
     [](QWidget *w) { static_cast<VerifyScreen *>(w)->resendEmail(); }},
    {"signin/sign-out-button", kSize, signOutStates,
     [](QWidget *w) {
         // The two buttons use different services: the first stays busy on a pending request while
         // the second receives its failure.
         w->findChild<SignOutButton *>(QStringLiteral("busy-sign-out"))->signOut();
         w->findChild<SignOutButton *>(QStringLiteral("failed-sign-out"))->signOut();
     }},
}};

} // namespace tolvane::gallery
