/*
 * Builds one page that serves both signing in and creating an account, and sends each request to
 * the account service through run(). m_createMode decides the texts, the visible fields and the
 * validation rules, while m_busy locks the controls during a request. run() gives each request a
 * number from m_action, and cancelling moves that number on, so hooks of an abandoned request find
 * themselves outdated. Results come back as page-level error or info notices; complaints about
 * input appear under the fields.
 */
#include "ui/signin/signin_screen.h"

#include "domain/domain_gateways.h"
#include "domain/domain_validation.h"
#include "ui/kit/heading.h"
#include "ui/kit/notice.h"
#include "ui/room_empty_art.h"
#include "ui/signin/signin_action.h"
#include "ui/signin/signin_busy_button.h"
#include "ui/signin/signin_field.h"
#include "ui/signin/signin_icons.h"
#include "ui/theme.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

const QString kSignInTitle = QStringLiteral("Your people. Your rooms.");
const QString kSignInSubtitle = QStringLiteral("Sign in to return to the rooms you create and join.");
const QString kCreateTitle = QStringLiteral("Make yourself at home");
const QString kCreateSubtitle = QStringLiteral("Create an account to keep your rooms close.");
const QString kGoogle = QStringLiteral("Continue with Google");
const QString kGoogleContinues =
    QStringLiteral("Sign-in continues in your browser. Finish there, then come back here.");
const QString kCancel = QStringLiteral("Cancel");
const QString kOrLine = QStringLiteral("or use your email");
const QString kNameLabel = QStringLiteral("Your name");
const QString kEmailLabel = QStringLiteral("Email");
const QString kPasswordLabel = QStringLiteral("Password");
const QString kPasswordHelper = QStringLiteral("Use at least 8 characters.");
const QString kShowPassword = QStringLiteral("Show password");
const QString kHidePassword = QStringLiteral("Hide password");
const QString kForgot = QStringLiteral("Forgot password?");
const QString kSignIn = QStringLiteral("Sign in");
const QString kCreateAccount = QStringLiteral("Create account");
const QString kConnecting = QStringLiteral("Connecting your account");
const QString kToCreate = QStringLiteral("New here? Create an account");
const QString kToSignIn = QStringLiteral("Already have an account? Sign in");
const QString kEnterPassword = QStringLiteral("Enter your password.");
const QString kPasswordTooShort = QStringLiteral("Use at least 8 characters for your password.");
const QString kEmailFirst = QStringLiteral("Enter your email address first to reset your password.");
const QString kResetSent =
    QStringLiteral("If an account uses this email, you\u2019ll receive a password reset link. Check your spam folder too.");

// Counted in code points, and applied only when creating an account. The number is also written
// out in kPasswordHelper and kPasswordTooShort, so the three must change together.
constexpr int kMinPasswordLength = 8;
constexpr int kFormSpacing = 12;

// The first `limit` code points of `text` (a surrogate pair is never split).
QString firstCodePoints(const QString &text, int limit)
{
    // For "a", an emoji stored as a surrogate pair, then "b", with a limit of 2, units goes 0, 1,
    // 3 and left(3) keeps the letter and the whole emoji. A lone surrogate counts as one point and
    // advances by one unit.
    int units = 0;
    for (int points = 0; points < limit && units < text.size(); ++points)
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate()) ? 2 : 1;
    return text.left(units);
}

} // namespace

SignInScreen::SignInScreen(domain::AuthGateway *auth, const QString &message, QWidget *parent)
    : Page(parent), m_auth(auth)
{
    setObjectName(QStringLiteral("sign-in-screen"));

    addWidget(new RoomEmptyArt);
    m_heading = new Heading(kSignInTitle, kSignInSubtitle);
    addWidget(m_heading);

    // Set once here. The clears in run() and switchMode() touch only the other two notices, so
    // this message stays up.
    m_messageNotice = new Notice(message, false);
    m_messageNotice->setObjectName(QStringLiteral("sign-in-message"));
    m_messageNotice->setVisible(!message.isEmpty());
    addWidget(m_messageNotice);
    m_errorNotice = new Notice(QString(), true);
    m_errorNotice->setObjectName(QStringLiteral("error-notice"));
    m_errorNotice->hide();
    addWidget(m_errorNotice);
    m_infoNotice = new Notice(QString(), false);
    m_infoNotice->setObjectName(QStringLiteral("info-notice"));
    m_infoNotice->hide();
    addWidget(m_infoNotice);

    m_google = new QPushButton(kGoogle);
    m_google->setObjectName(QStringLiteral("google-sign-in"));
    theme::setButtonKind(m_google, theme::ButtonKind::Outlined);
    m_google->setIcon(makeSignInIcon(SignInIcon::Account, theme::color(theme::kAccent)));
    m_google->setIconSize(QSize(20, 20));
    connect(m_google, &QPushButton::clicked, this, &SignInScreen::continueWithGoogle);
    addWidget(m_google);
    m_googleCancel = new QPushButton(kCancel);
    m_googleCancel->setObjectName(QStringLiteral("google-cancel"));
    theme::setButtonKind(m_googleCancel, theme::ButtonKind::Text);
    // Shown only while a browser sign-in runs; cancelGoogle() relies on this visibility to tell
    // that request from the others.
    m_googleCancel->hide();
    connect(m_googleCancel, &QPushButton::clicked, this, &SignInScreen::cancelGoogle);
    addWidget(m_googleCancel, 0, Qt::AlignHCenter);

    m_orLine = new QLabel(kOrLine);
    m_orLine->setObjectName(QStringLiteral("or-line"));
    m_orLine->setAlignment(Qt::AlignCenter);
    theme::styleLabel(m_orLine, theme::kSubtitle, theme::kMutedText);
    addWidget(m_orLine);

    buildForm();

    m_modeSwitch = new QPushButton(kToCreate);
    m_modeSwitch->setObjectName(QStringLiteral("auth-mode"));
    theme::setButtonKind(m_modeSwitch, theme::ButtonKind::Text);
    connect(m_modeSwitch, &QPushButton::clicked, this, &SignInScreen::switchMode);
    addWidget(m_modeSwitch, 0, Qt::AlignHCenter);

    // Both calls dereference widgets created above, including those from buildForm(), so they have
    // to come last. With no account service, updateEnabled() is what leaves the controls disabled.
    applyMode();
    updateEnabled();
}

void SignInScreen::buildForm()
{
    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("sign-in-form"));
    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kFormSpacing);

    m_name = new SignInField(kNameLabel, QStringLiteral("name-field"));
    m_name->setAutofillHint(QStringLiteral("name"));
    // The length limit counts what the validator counts: code points, not UTF-16 units.
    connect(m_name->edit(), &QLineEdit::textEdited, this, [this](const QString &text) {
        // textEdited fires for the user's edits but not for setText(), so the correction below
        // does not call this handler again.
        if (domain::codePointCount(text) <= domain::kDisplayNameMaxCodePoints)
            return;
        QLineEdit *edit = m_name->edit();
        // Read before setText(), which moves the cursor to the end. Typing in the middle of a full
        // name therefore drops the last character and leaves the cursor after the typed one; the
        // clamp covers a cursor beyond the shortened text.
        const int cursor = edit->cursorPosition();
        const QString limited = firstCodePoints(text, domain::kDisplayNameMaxCodePoints);
        edit->setText(limited);
        edit->setCursorPosition(qMin(cursor, int(limited.size())));
    });

    m_email = new SignInField(kEmailLabel, QStringLiteral("email-field"));
    m_email->setAutofillHint(QStringLiteral("email"));
    // These only advise input methods; the address itself is checked by validateForm() and
    // forgotPassword().
    m_email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);

    m_password = new SignInField(kPasswordLabel, QStringLiteral("password-field"));
    QLineEdit *password = m_password->edit();
    password->setEchoMode(QLineEdit::Password);
    password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase |
                                  Qt::ImhNoPredictiveText);
    // Has no icon or text yet: the constructor's applyMode() supplies them through
    // applyPasswordVisibility().
    m_visibility = new QAction(this);
    m_visibility->setObjectName(QStringLiteral("password-visibility"));
    password->addAction(m_visibility, QLineEdit::TrailingPosition);
    connect(m_visibility, &QAction::triggered, this, &SignInScreen::togglePasswordVisibility);

    // Enter in the password field submits; in the fields above it moves on.
    connect(m_name->edit(), &QLineEdit::returnPressed, m_email->edit(), qOverload<>(&QWidget::setFocus));
    connect(m_email->edit(), &QLineEdit::returnPressed, password, qOverload<>(&QWidget::setFocus));
    // Bypasses the submit button, so submit() does its own check for a running request.
    connect(password, &QLineEdit::returnPressed, this, &SignInScreen::submit);

    m_forgot = new QPushButton(kForgot);
    m_forgot->setObjectName(QStringLiteral("forgot-password"));
    theme::setButtonKind(m_forgot, theme::ButtonKind::Text);
    connect(m_forgot, &QPushButton::clicked, this, &SignInScreen::forgotPassword);

    m_submit = new BusyButton(kSignIn, kConnecting);
    m_submit->setObjectName(QStringLiteral("email-submit"));
    theme::setButtonKind(m_submit, theme::ButtonKind::Filled);
    connect(m_submit, &QPushButton::clicked, this, &SignInScreen::submit);

    layout->addWidget(m_name);
    layout->addWidget(m_email);
    layout->addWidget(m_password);
    layout->addWidget(m_forgot, 0, Qt::AlignRight);
    layout->addSpacing(4);
    layout->addWidget(m_submit);
    addWidget(form);

    // Tab goes down the form in reading order, whatever the mode.
    setTabOrder(m_google, m_name->edit());
    // Each call places its second widget right after its first, so the pairs have to be chained in
    // this order. Hidden widgets are skipped by Tab, which lets one chain serve both modes.
    setTabOrder(m_name->edit(), m_email->edit());
    setTabOrder(m_email->edit(), password);
    setTabOrder(password, m_forgot);
    setTabOrder(m_forgot, m_submit);
}

// The common guard of the slots. They are public and can be called without a button press, so
// disabled controls alone would not keep a null m_auth or a second request out.
bool SignInScreen::isInteractive() const
{
    return m_auth != nullptr && !m_busy;
}

// Derives everything that depends on the mode from m_createMode, so it can be repeated freely and
// also sets up the first display. The name field is hidden, not cleared: its text is back when the
// user returns to creating an account.
void SignInScreen::applyMode()
{
    m_heading->setTexts(m_createMode ? kCreateTitle : kSignInTitle, m_createMode ? kCreateSubtitle : kSignInSubtitle);
    m_name->setVisible(m_createMode);
    m_password->setHelperText(m_createMode ? kPasswordHelper : QString());
    m_password->setAutofillHint(m_createMode ? QStringLiteral("newPassword") : QStringLiteral("password"));
    m_forgot->setVisible(!m_createMode);
    m_submit->setIdleText(m_createMode ? kCreateAccount : kSignIn);
    m_modeSwitch->setText(m_createMode ? kToSignIn : kToCreate);
    // m_passwordHidden is not reset, so a password made readable in one mode stays readable in the
    // other.
    applyPasswordVisibility();
}

void SignInScreen::togglePasswordVisibility()
{
    if (!isInteractive())
        return;
    m_passwordHidden = !m_passwordHidden;
    applyPasswordVisibility();
}

void SignInScreen::applyPasswordVisibility()
{
    m_password->edit()->setEchoMode(m_passwordHidden ? QLineEdit::Password : QLineEdit::Normal);
    const QColor tint = theme::color(theme::kMutedText);
    // The icon and tooltip name what a press will do, not the present state: a hidden password
    // gets the open eye and "Show password".
    m_visibility->setIcon(makeSignInIcon(m_passwordHidden ? SignInIcon::Visible : SignInIcon::Hidden, tint,
                                         theme::color(theme::kOutline)));
    m_visibility->setToolTip(m_passwordHidden ? kShowPassword : kHidePassword);
    m_visibility->setText(m_visibility->toolTip());
}

void SignInScreen::updateEnabled()
{
    const bool enabled = isInteractive();
    // The casts give the braced list a single element type. m_googleCancel is left out on purpose
    // of this loop, because it has to work while everything here is disabled.
    for (QWidget *control : {static_cast<QWidget *>(m_google), static_cast<QWidget *>(m_name->edit()),
                             static_cast<QWidget *>(m_email->edit()), static_cast<QWidget *>(m_password->edit()),
                             static_cast<QWidget *>(m_forgot), static_cast<QWidget *>(m_submit),
                             static_cast<QWidget *>(m_modeSwitch)})
        control->setEnabled(enabled);
    m_visibility->setEnabled(enabled);
}

void SignInScreen::setBusy(bool busy)
{
    // Has to be stored before updateEnabled(), which reads it through isInteractive().
    m_busy = busy;
    if (!busy)
        m_googleCancel->hide();
    // Runs for every kind of request, so the submit button turns busy during a browser sign-in or
    // a password reset too. updateEnabled() follows and has the last word on whether the button is
    // enabled.
    m_submit->setBusy(busy);
    updateEnabled();
}

void SignInScreen::setErrorText(const QString &text)
{
    m_errorText = text;
    m_errorNotice->setMessage(text);
    m_errorNotice->setVisible(!text.isEmpty());
}

// An empty text hides the notice, which is how callers clear it; the copy in m_infoText is what
// infoText() reports.
void SignInScreen::setInfoText(const QString &text)
{
    m_infoText = text;
    m_infoNotice->setMessage(text);
    m_infoNotice->setVisible(!text.isEmpty());
}

void SignInScreen::clearFieldMessages()
{
    // Includes the name field even when it is hidden, so no old message reappears with it.
    for (SignInField *field : {m_name, m_email, m_password})
        field->setErrorText(QString());
}

// An empty ValidationMessage means no complaint. The name is checked only in create mode, where
// its field is visible. A five-character password gets kPasswordTooShort when creating an account
// but passes when signing in, where the service decides.
bool SignInScreen::validateForm()
{
    // Every field shows its own message; the form is valid only when none has one.
    const domain::ValidationMessage name =
        m_createMode ? domain::validateDisplayName(m_name->text()) : domain::ValidationMessage();
    const domain::ValidationMessage email = domain::validateEmail(m_email->text());
    domain::ValidationMessage password;
    // Not trimmed, here or in submit(): spaces are part of a password, so one made of spaces alone
    // is not empty.
    const QString typed = m_password->text();
    if (typed.isEmpty())
        password = kEnterPassword;
    else if (m_createMode && domain::codePointCount(typed) < kMinPasswordLength)
        password = kPasswordTooShort;
    // Written whether or not there is a complaint, so a message from an earlier attempt disappears
    // once its field is right.
    m_name->setErrorText(name.value_or(QString()));
    m_email->setErrorText(email.value_or(QString()));
    m_password->setErrorText(password.value_or(QString()));
    return !name && !email && !password;
}

// The single path for requests. It returns silently when the screen is not interactive, so callers
// need no null check before building an action. Success and failure set texts, while lowering the
// busy state is left to the finished hook, which serves both outcomes.
void SignInScreen::run(std::function<QCoro::Task<>()> action, std::function<void()> onSuccess,
                       std::function<void()> onBegin)
{
    if (!isInteractive())
        return;
    // If a browser sign-in takes number 1, cancelling makes m_action 2 and the next submit takes
    // 3. Late hooks of the first then compare 1 with 3 and cannot unlock the screen under the new
    // request.
    const quint64 current = ++m_action;
    // Hooks of an action the user cancelled do nothing: the screen has moved on.
    const auto live = [this, current] { return current == m_action; };
    runScreenAction(this, std::move(action),
                    ScreenActionHooks{
                        .begin =
                            [this, onBegin] {
                                // Done before setBusy(), since Qt may pass the focus on when a
                                // focused widget is disabled. Focus outside this screen is left
                                // alone.
                                if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
                                    focused->clearFocus();
                                setBusy(true);
                                setErrorText(QString());
                                setInfoText(QString());
                                // Comes after the clears and after setBusy(true), so a text or
                                // button that onBegin shows stays up.
                                if (onBegin)
                                    onBegin();
                            },
                        .succeeded =
                            [live, onSuccess = std::move(onSuccess)] {
                                if (live() && onSuccess)
                                    onSuccess();
                            },
                        .failed =
                            [this, live](const QString &sentence) {
                                if (!live())
                                    return;
                                // Removes a progress text such as kGoogleContinues, which no
                                // longer holds after a failure.
                                setInfoText(QString());
                                setErrorText(sentence);
                            },
                        .finished =
                            [this, live] {
                                if (live())
                                    setBusy(false);
                            },
                    });
}

void SignInScreen::submit()
{
    // The busy check comes first, so pressing Enter during a request does not change the field
    // messages.
    if (!isInteractive() || !validateForm())
        return;
    domain::AuthGateway *auth = m_auth;
    // Everything is copied before the request starts. The lambdas hold these values and the
    // service pointer, not the screen, so later edits to the fields do not reach the request.
    const QString email = domain::trimUnicode(m_email->text());
    const QString password = m_password->text();
    if (m_createMode) {
        const QString name = domain::trimUnicode(m_name->text());
        run([auth, name, email, password] { return auth->registerWithEmail(name, email, password); });
    } else {
        run([auth, email, password] { return auth->signInWithEmail(email, password); });
    }
}

void SignInScreen::continueWithGoogle()
{
    // May be null here; run() then returns before the lambda that dereferences it is used.
    domain::AuthGateway *auth = m_auth;
    run([auth] { return auth->signInWithGoogle(); }, {}, [this] {
        setInfoText(kGoogleContinues);
        m_googleCancel->show();
        m_googleCancel->setEnabled(true);
    });
}

void SignInScreen::cancelGoogle()
{
    // Requests with e-mail also set m_busy but never show the cancel button, so they cannot be
    // cancelled here. isHidden() reflects the button's own state, whereas isVisible() would also
    // be false while the window is not shown.
    if (!m_busy || m_googleCancel->isHidden())
        return;
    // Moved on before the service is told, so a failure reported during that call already counts
    // as outdated and shows no error.
    ++m_action;
    m_auth->cancelGoogleSignIn();
    setInfoText(QString());
    // Needed here because the cancelled request's finished hook no longer does it.
    setBusy(false);
}

void SignInScreen::forgotPassword()
{
    if (!isInteractive())
        return;
    // A value is a complaint about the address. It is replaced by kEmailFirst in the page notice,
    // and the other fields are not checked.
    if (domain::validateEmail(m_email->text())) {
        setErrorText(kEmailFirst);
        setInfoText(QString());
        return;
    }
    domain::AuthGateway *auth = m_auth;
    const QString email = domain::trimUnicode(m_email->text());
    // kResetSent is worded to hold whether or not the address has an account.
    run([auth, email] { return auth->sendPasswordReset(email); }, [this] { setInfoText(kResetSent); });
}

void SignInScreen::switchMode()
{
    if (!isInteractive())
        return;
    // Flipped before applyMode(), which reads it. The field messages go because the modes apply
    // different rules: a password too short for a new account is no error when signing in.
    m_createMode = !m_createMode;
    setErrorText(QString());
    setInfoText(QString());
    clearFieldMessages();
    applyMode();
}

} // namespace tolvane::ui
