/*
 * Offers three requests for an unverified account, all started through run(), which lets one
 * proceed at a time and locks all three buttons meanwhile. Each request brings the text to show if
 * it succeeds; a failure shows its sentence in the error notice instead. Unlike the sign-in screen
 * there is no cancelling, so the hooks need no check for an outdated request.
 */
#include "ui/signin/signin_verify_screen.h"

#include "domain/domain_gateways.h"
#include "ui/kit/heading.h"
#include "ui/kit/icon_view.h"
#include "ui/kit/notice.h"
#include "ui/signin/signin_action.h"
#include "ui/signin/signin_busy_button.h"
#include "ui/signin/signin_icons.h"
#include "ui/theme.h"

#include <QPushButton>

namespace tolvane::ui {

namespace {

const QString kTitle = QStringLiteral("Check your inbox");
const QString kCheck = QStringLiteral("I\u2019ve verified my email");
const QString kChecking = QStringLiteral("Checking your account");
const QString kResend = QStringLiteral("Resend email");
const QString kSignOut = QStringLiteral("Sign out");
const QString kNotYet = QStringLiteral("Your email is not verified yet. Open the link in your inbox, then check again.");
const QString kSent = QStringLiteral("Verification email sent. Check your spam folder too.");

constexpr int kMailIconSide = 56;

// Inserts the address as stored in the account, so the user can see which inbox to open.
QString subtitleFor(const domain::Account &account)
{
    return QStringLiteral("Verify ") + account.email +
           QStringLiteral(" using the link in your inbox, then come back here. Need a new link? Tap Resend email.");
}

} // namespace

VerifyScreen::VerifyScreen(domain::AuthGateway &auth, domain::Account account, QWidget *parent)
    : Page(parent), m_auth(auth), m_account(std::move(account))
{
    // Has to read m_account: the parameter was moved from in the initialiser list. The heading
    // below uses the member for the same reason.
    setObjectName(QStringLiteral("verify-") + m_account.uid);

    auto *mail = new IconView(makeSignInIcon(SignInIcon::UnreadMail, theme::color(theme::kAccent)), kMailIconSide,
                              QColor());
    mail->setObjectName(QStringLiteral("verify-mail-icon"));
    addWidget(mail, 0, Qt::AlignLeft);
    addWidget(new Heading(kTitle, subtitleFor(m_account)));

    // Both notices start hidden and empty, and take up their place above the buttons only when
    // setErrorText() or setInfoText() gets a text.
    m_errorNotice = new Notice(QString(), true);
    m_errorNotice->setObjectName(QStringLiteral("error-notice"));
    m_errorNotice->hide();
    addWidget(m_errorNotice);
    m_infoNotice = new Notice(QString(), false);
    m_infoNotice->setObjectName(QStringLiteral("info-notice"));
    m_infoNotice->hide();
    addWidget(m_infoNotice);

    m_check = new BusyButton(kCheck, kChecking);
    m_check->setObjectName(QStringLiteral("verify-check"));
    theme::setButtonKind(m_check, theme::ButtonKind::Filled);
    connect(m_check, &QPushButton::clicked, this, &VerifyScreen::checkAgain);
    addWidget(m_check);

    m_resend = new QPushButton(kResend);
    m_resend->setObjectName(QStringLiteral("verify-resend"));
    theme::setButtonKind(m_resend, theme::ButtonKind::Outlined);
    connect(m_resend, &QPushButton::clicked, this, &VerifyScreen::resendEmail);
    addWidget(m_resend);

    m_signOut = new QPushButton(kSignOut);
    m_signOut->setObjectName(QStringLiteral("verify-sign-out"));
    theme::setButtonKind(m_signOut, theme::ButtonKind::Text);
    connect(m_signOut, &QPushButton::clicked, this, &VerifyScreen::signOut);
    addWidget(m_signOut, 0, Qt::AlignHCenter);
}

// refreshAccount() yields no value to inspect, so a completed refresh always sets kNotYet. The
// text is meant for a user who still sees this screen afterwards.
void VerifyScreen::checkAgain()
{
    domain::AuthGateway *auth = &m_auth;
    run([auth] { return auth->refreshAccount(); }, kNotYet);
}

void VerifyScreen::resendEmail()
{
    domain::AuthGateway *auth = &m_auth;
    run([auth] { return auth->sendEmailVerification(); }, kSent);
}

// Passes an empty success text, which keeps the info notice hidden.
void VerifyScreen::signOut()
{
    domain::AuthGateway *auth = &m_auth;
    run([auth] { return auth->signOut(); }, QString());
}

// Ignores the call while another request runs, which also covers direct calls to the public slots.
// infoOnSuccess is copied into the hook because the action finishes after this method has
// returned.
void VerifyScreen::run(std::function<QCoro::Task<>()> action, QString infoOnSuccess)
{
    if (m_busy)
        return;
    runScreenAction(this, std::move(action),
                    ScreenActionHooks{
                        .begin =
                            [this] {
                                // Old texts are cleared at the start, so a result on display
                                // belongs to the latest request. For example, pressing resend
                                // after a check removes kNotYet before kSent can appear.
                                setBusy(true);
                                setErrorText(QString());
                                setInfoText(QString());
                            },
                        .succeeded = [this, infoOnSuccess] { setInfoText(infoOnSuccess); },
                        .failed = [this](const QString &sentence) { setErrorText(sentence); },
                        .finished = [this] { setBusy(false); },
                    });
}

// Only m_check shows a busy look, even when resending or signing out is what runs.
void VerifyScreen::setBusy(bool busy)
{
    m_busy = busy;
    m_check->setBusy(busy);
    // The cast gives the list one element type. Enabling comes after m_check->setBusy(), so this
    // loop settles the enabled state of all three buttons.
    for (QPushButton *button : {static_cast<QPushButton *>(m_check), m_resend, m_signOut})
        button->setEnabled(!busy);
}

void VerifyScreen::setErrorText(const QString &text)
{
    m_errorText = text;
    m_errorNotice->setMessage(text);
    m_errorNotice->setVisible(!text.isEmpty());
}

// An empty text hides the notice, so the same call both shows and clears; infoText() reports the
// stored copy.
void VerifyScreen::setInfoText(const QString &text)
{
    m_infoText = text;
    m_infoNotice->setMessage(text);
    m_infoNotice->setVisible(!text.isEmpty());
}

} // namespace tolvane::ui
