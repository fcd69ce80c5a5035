/*
 * Builds the settings content from the current account and rebuilds it whole when a relevant
 * account field changes. Permissions, password reset and sign-out are wrapped as work for one
 * coroutine, action(), which refuses a second piece of work while m_busy is set and turns
 * exceptions into a message. The version is loaded separately and kept in m_versionState, so a
 * rebuild can show it again without another lookup. Coroutines that touch the page after waiting
 * hold a QPointer to it and stop if it has gone.
 */
#include "ui/settings/settings_page.h"

#include "core/core_task.h"
#include "domain/domain_failure.h"
#include "platform/platform_link_opener.h"
#include "ui/audio_settings/audio_settings_page.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/dialog_card.h"
#include "ui/kit/icon_view.h"
#include "ui/kit/modal_overlay.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/page_top_bar.h"
#include "ui/kit/section_caption.h"
#include "ui/kit/setting_tile.h"
#include "ui/kit/snack.h"
#include "ui/profile/profile_avatar.h"
#include "ui/profile/profile_builder.h"
#include "ui/profile_editor/profile_editor.h"
#include "ui/settings/settings_icons.h"
#include "ui/settings/settings_licenses.h"
#include "ui/shell/shell_scopes.h"
#include "ui/theme.h"
#include "voice/voice_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

constexpr qreal kAvatarSide = 58;
constexpr int kCardPadding = 20;
constexpr int kStatusIconSize = 18;

const QString kYourProfile = QStringLiteral("Your profile");
const QString kSavedRoomsTitle = QStringLiteral("Always a place to return");
const QString kSavedRoomsText = QStringLiteral(
    "Rooms you create or join stay in your account. Signing out or leaving a voice call keeps them saved. "
    "Everyone with access appears in the member list.\n\n"
    "To remove a joined room, choose Leave room. Owners can choose Delete room to remove it for everyone.");
const QString kSignOut = QStringLiteral("Sign out");
const QString kPleaseWait = QStringLiteral("Please wait…");
const QString kNote = QStringLiteral("Your rooms stay saved when you sign out.");

// The rounded surface the profile card sits on.
class SurfaceCard final : public QWidget {
public:
    explicit SurfaceCard(QWidget *parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The one-pixel outline is centred on the path, so the path is inset by half a pixel: a
        // side from 0 to 100 becomes 0.5 to 99.5 and the stroke covers whole pixels inside the
        // widget instead of being cut at its edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), theme::kListTileRadius,
                            theme::kListTileRadius);
        painter.fillPath(path, theme::color(theme::kSurface));
        painter.setPen(QPen(theme::color(theme::kOutline), 1));
        painter.drawPath(path);
    }
};

QLabel *label(const QString &text, const QString &id, const theme::TextStyle &style, QRgb color)
{
    auto *label = new QLabel(text);
    label->setObjectName(id);
    label->setWordWrap(true);
    theme::styleLabel(label, style, color);
    return label;
}

SectionCaption *section(const QString &text, const QString &id)
{
    auto *caption = new SectionCaption(text);
    caption->setObjectName(id);
    return caption;
}

// Failures are thrown as AppFailure so that action() can show their text. Being a coroutine, it
// delivers the exception when its task is awaited, not when it is called.
QCoro::Task<> openAddress(platform::LinkOpener *links, std::optional<QUrl> url)
{
    if (!url)
        throw domain::AppFailure(kNoPermissionsPage);
    // A missing opener and an opener that reports failure lead to the same message.
    if (!links || !links->open(*url))
        throw domain::AppFailure(kPermissionsUnavailable);
    // Nothing is awaited here; this statement is what makes the function a coroutine.
    co_return;
}

// Takes the controller as a QPointer, so a controller destroyed before this starts is treated like
// having no call to leave.
QCoro::Task<> leaveThenSignOut(QPointer<voice::VoiceController> voice, domain::AuthGateway *auth)
{
    // The session never ends under a running call.
    if (voice)
        co_await voice->leave();
    // Reached after leave() has completed. If leaving throws, the sign-out is not attempted and
    // the exception goes on to action().
    co_await auth->signOut();
}

// The address is taken by value, so it lives in the coroutine and does not depend on the account
// the page holds.
QCoro::Task<> resetMail(domain::AuthGateway *auth, QString email)
{
    co_await auth->sendPasswordReset(std::move(email));
}

// Compares the account fields the page uses. Two absent accounts are equal; an absent and a
// present one differ, which is how signing in or out leads to a rebuild.
bool same(const domain::MaybeAccount &a, const domain::MaybeAccount &b)
{
    if (!a || !b)
        return !a && !b;
    return a->uid == b->uid && a->email == b->email && a->displayName == b->displayName
        && a->emailVerified == b->emailVerified;
}

} // namespace

// Chosen at compile time. Without a value, openAddress() reports kNoPermissionsPage and does not
// call the link opener.
std::optional<QUrl> microphonePrivacySettings()
{
#ifdef Q_OS_WIN
    return QUrl(QStringLiteral("ms-settings:privacy-microphone"));
#else
    return std::nullopt;
#endif
}

SettingsPage::SettingsPage(SettingsPageInputs inputs, QWidget *parent)
    : Page(parent), m_inputs(std::move(inputs)), m_voice(m_inputs.voice)
{
    setObjectName(QStringLiteral("settings-page"));
    setAccessibleName(kSettingsTitle);
    const PageTopBar top = makePageTopBar(QStringLiteral("settings"), kSettingsTitle);
    connect(top.back, &QToolButton::clicked, this, &SettingsPage::closePage);
    setTopBar(top.bar);

    // The fallback is stored in the inputs rather than used once, because openLicenses() hands the
    // same lookup to the licences page.
    if (!m_inputs.version)
        m_inputs.version = platform::buildVersionLookup();
    if (m_inputs.auth) {
        // The account is read before listening, so a first event that repeats it is dropped by
        // onAccount() and does not cause a second build.
        m_account = m_inputs.auth->currentAccount();
        m_accountStream = m_inputs.auth->watchAccount().listen(
            [this](const domain::MaybeAccount &account) { onAccount(account); },
            [](const std::exception_ptr &) {});  // the shell shows account errors
    }
    rebuild();
    // The lookup starts after the first build. A quick answer finds the version tile in place; a
    // slow one meanwhile leaves the tile showing the loading text.
    core::detach(loadVersion());
}

SettingsPage::~SettingsPage() = default;

// Ignoring an unchanged account keeps the existing widgets, and with them such things as keyboard
// focus and selected text.
void SettingsPage::onAccount(const domain::MaybeAccount &account)
{
    if (same(account, m_account))
        return;
    m_account = account;
    rebuild();
}

// Replaces the content instead of updating it in place. What must survive, such as the busy flag
// and the version state, lives in the page and is applied again to the new widgets.
void SettingsPage::rebuild()
{
    if (m_content) {
        // An account change can arrive while one of the content's buttons is still emitting its
        // click (signing out): take the old content out now, delete it later.
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
        m_content = nullptr;
    }
    // These pointers refer to widgets inside the old content. They are cleared even when nothing
    // new is built, since updateControls(), loadVersion() and editProfileSheet() test them for
    // null.
    m_card = nullptr;
    m_edit = nullptr;
    m_reset = nullptr;
    m_versionTile = nullptr;
    m_signOut = nullptr;
    if (!m_account)
        return;  // signed out: the page is empty until the shell replaces it
    const domain::Account account = *m_account;

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("settings-content"));
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // 1. The profile card: avatar and name follow the live profile.
    auto *card = new SurfaceCard;
    card->setObjectName(QStringLiteral("settings-profile-card"));
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    cardColumn->setSpacing(12);
    // The callback makes a complete row from the profile it is given and captures nothing of the
    // page, so it cannot reach a page or account that has since changed.
    m_card = new ProfileBuilder(account.uid, account.displayName, [](const domain::UserProfile &profile) {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(14);
        auto *avatar = new ProfileAvatar(profile, kAvatarSide, false);
        avatar->setObjectName(QStringLiteral("settings-avatar"));
        layout->addWidget(avatar, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        // A name of blanks alone counts as missing: "   " trims to nothing and shows "Your
        // profile". A name with other characters is shown as it is, untrimmed.
        const QString name = profile.name.trimmed().isEmpty() ? kYourProfile : profile.name;
        auto *nameLabel = label(name, QStringLiteral("settings-profile-name"), theme::TextStyle{20, 700}, theme::kText);
        texts->addWidget(nameLabel);
        texts->addWidget(label(QStringLiteral("YOUR PROFILE"), QStringLiteral("settings-profile-caption"),
                               theme::kCaption, theme::kAccent));
        layout->addLayout(texts, 1);
        return row;
    });
    m_card->setObjectName(QStringLiteral("settings-profile"));
    cardColumn->addWidget(m_card);

    auto *email = label(account.email, QStringLiteral("settings-email"), theme::kBody, theme::kText);
    email->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    email->setCursor(Qt::IBeamCursor);
    cardColumn->addWidget(email);

    auto *status = new QWidget;
    status->setObjectName(QStringLiteral("settings-email-status"));
    auto *statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(8);
    // This one flag picks the icon, the colour and the text, so the three cannot disagree.
    const bool verified = account.emailVerified;
    const QRgb statusColor = verified ? theme::kAccent : theme::kMutedText;
    auto *statusIcon = new IconView(makeSettingsIcon(verified ? SettingsIcon::Verified : SettingsIcon::Info,
                                                     theme::color(statusColor)),
                                    kStatusIconSize, theme::color(statusColor));
    statusIcon->setObjectName(QStringLiteral("settings-email-status-icon"));
    // A QIcon does not tell which drawing it was made from; the property makes the choice readable
    // from outside.
    statusIcon->setProperty("settingsIcon", verified ? QStringLiteral("verified") : QStringLiteral("info"));
    statusRow->addWidget(statusIcon);
    statusRow->addWidget(label(verified ? QStringLiteral("Email verified") : QStringLiteral("Email not verified"),
                               QStringLiteral("settings-email-status-text"), theme::kSubtitle, statusColor),
                         1);
    cardColumn->addWidget(status);

    m_edit = new QPushButton(makeSettingsIcon(SettingsIcon::Edit, theme::color(theme::kAccent)),
                             QStringLiteral("Edit profile"));
    m_edit->setObjectName(QStringLiteral("settings-edit-profile"));
    theme::setButtonKind(m_edit, theme::ButtonKind::Outlined);
    m_edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_edit, &QPushButton::clicked, this, &SettingsPage::editProfile);
    cardColumn->addWidget(m_edit);
    column->addWidget(card);

    // 2-4. Make it yours.
    column->addSpacing(8);
    column->addWidget(section(QStringLiteral("MAKE IT YOURS"), QStringLiteral("settings-section-yours")));
    // Without a voice controller the function stays empty and the tile is given no action. The
    // choice is made at build time, so openAudio() checks again for a controller destroyed since.
    std::function<void()> audio;
    if (m_voice)
        audio = [this] { openAudio(); };
    column->addWidget(tile(int(SettingsIcon::Tune), QStringLiteral("settings-audio"),
                           QStringLiteral("Audio preferences"), QStringLiteral("Microphone, volume & headphones"),
                           audio));
    column->addWidget(tile(int(SettingsIcon::Permissions), QStringLiteral("settings-permissions"),
                           QStringLiteral("App permissions"), QStringLiteral("Microphone, Bluetooth & notifications"),
                           [this] { openPermissions(); }));

    // 5-7. Account.
    column->addSpacing(8);
    column->addWidget(section(QStringLiteral("ACCOUNT"), QStringLiteral("settings-section-account")));
    // Kept in a member because updateControls() takes its action away while work is running.
    m_reset = tile(int(SettingsIcon::LockReset), QStringLiteral("settings-password-reset"),
                   QStringLiteral("Send password reset email"), QStringLiteral("Manage your email sign-in password"),
                   [this] { sendPasswordReset(); });
    column->addWidget(m_reset);
    column->addWidget(tile(int(SettingsIcon::Bookmark), QStringLiteral("settings-saved-rooms"),
                           QStringLiteral("About saved rooms"), QStringLiteral("Your rooms belong to your account"),
                           [this] { aboutSavedRooms(); }));

    // 8-10. About.
    column->addSpacing(8);
    column->addWidget(section(QStringLiteral("ABOUT"), QStringLiteral("settings-section-about")));
    // The tile has no action. Its subtitle comes from the present state, so a rebuild after the
    // lookup shows the result at once, and one before it shows the loading text.
    m_versionTile = tile(int(SettingsIcon::Info), QStringLiteral("settings-version"), QStringLiteral("App version"),
                         versionText(), {});
    column->addWidget(m_versionTile);
    column->addWidget(tile(int(SettingsIcon::Document), QStringLiteral("settings-licenses"),
                           QStringLiteral("Open-source licenses"), QStringLiteral("The libraries behind the app"),
                           [this] { openLicenses(); }));

    // 11-12. Sign out and the note.
    column->addSpacing(12);
    m_signOut = new QPushButton(makeSettingsIcon(SettingsIcon::SignOut, theme::color(theme::kAccent)), kSignOut);
    m_signOut->setObjectName(QStringLiteral("settings-sign-out"));
    theme::setButtonKind(m_signOut, theme::ButtonKind::Outlined);
    m_signOut->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_signOut, &QPushButton::clicked, this, &SettingsPage::signOut);
    column->addWidget(m_signOut);
    auto *note = label(kNote, QStringLiteral("settings-note"), theme::kSubtitle, theme::kMutedText);
    note->setAlignment(Qt::AlignHCenter);
    column->addWidget(note);

    addWidget(m_content);
    // The new controls start out enabled. If the account changes during a running action, this
    // call puts them back into the busy state, with the sign-out button reading "Please wait…".
    updateControls();
}

// The icon travels as an int and is cast back here, so it must be the value of a SettingsIcon
// enumerator. An empty action is passed on as it is.
SettingTile *SettingsPage::tile(int icon, const QString &id, const QString &title, const QString &subtitle,
                                std::function<void()> action)
{
    auto *tile = new SettingTile(makeSettingsIcon(SettingsIcon(icon), theme::color(theme::kAccent)), title, subtitle,
                                 std::move(action));
    tile->setObjectName(id);
    return tile;
}

// A loaded version "2.1.0" with build "45" reads "2.1.0 • Build 45". The other two states return
// fixed texts and do not read m_version.
QString SettingsPage::versionText() const
{
    switch (m_versionState) {
    case VersionState::Pending:
        return kVersionLoading;
    case VersionState::Failed:
        return kVersionUnavailable;
    case VersionState::Ready:
        break;
    }
    return m_version.version + QStringLiteral(" • Build ") + m_version.build;
}

QCoro::Task<> SettingsPage::loadVersion()
{
    QPointer<SettingsPage> self(this);
    // A local copy keeps the callable alive while its task is awaited, even if the page and its
    // inputs are destroyed meanwhile.
    const platform::VersionLookup lookup = m_inputs.version;
    std::optional<platform::AppVersion> found;
    try {
        found = co_await lookup();
    } catch (...) {
        found.reset();
    }
    if (!self)
        co_return;
    // The result is stored before the tile is looked at. With no tile, as when signed out, the
    // state is still kept and the next rebuild shows it.
    if (found) {
        m_version = *found;
        m_versionState = VersionState::Ready;
    } else {
        m_versionState = VersionState::Failed;
    }
    if (m_versionTile)
        m_versionTile->setSubtitle(versionText());
}

// These checks are what lets editProfileSheet() read *m_account. Opening the sheet does not go
// through action(), so it does not set the busy flag itself.
void SettingsPage::editProfile()
{
    if (m_busy || !m_account || !m_inputs.auth)
        return;
    core::detach(editProfileSheet());
}

// Everything the sheet needs is gathered from the page before the first wait; afterwards the
// account may have changed or the page may have gone.
QCoro::Task<> SettingsPage::editProfileSheet()
{
    QPointer<SettingsPage> self(this);
    EditProfileInputs inputs;
    inputs.auth = m_inputs.auth;
    inputs.account = *m_account;
    // Any phase other than idle counts as being in a call, so one that is still connecting does
    // too.
    inputs.inCall = m_voice && m_voice->phase() != voice::CallPhase::idle;
    // Editing starts from the profile the card holds now. Without a card, a placeholder is made
    // from the account's id and name.
    inputs.profile = m_card ? m_card->profile() : ProfileBuilder::placeholder(m_account->uid, m_account->displayName);
    inputs.profiles = ProfileScope::of(this);
    BottomSheet *sheet = openEditProfile(this, inputs);
    const PendingResult<QVariant> closed = sheet->result();
    co_await closed;
    // The card shows the saved profile through the live profile stream; nothing to do here.
    if (!self)
        co_return;
}

void SettingsPage::openAudio()
{
    if (!m_voice)
        return;
    if (PageStack *stack = PageStack::of(this))
        stack->push(new AudioSettingsPage(m_voice, m_inputs.audioDevices));
}

// The work captures copies of the opener and the address rather than the page, so it can finish
// after the page has gone.
void SettingsPage::openPermissions()
{
    platform::LinkOpener *links = m_inputs.links;
    const std::optional<QUrl> url = m_inputs.permissionsUrl;
    Work work = [links, url] { return openAddress(links, url); };
    // An empty success text means no message when the settings page opens; a failure is still
    // shown.
    core::detach(action(std::move(work), {}));
}

void SettingsPage::sendPasswordReset()
{
    if (!m_account || !m_inputs.auth)
        return;
    domain::AuthGateway *auth = m_inputs.auth;
    // Copied now, so an account change during the request cannot alter where the mail goes.
    const QString email = m_account->email;
    Work work = [auth, email] { return resetMail(auth, email); };
    core::detach(action(std::move(work), kResetSent));
}

void SettingsPage::aboutSavedRooms()
{
    auto *card = new DialogCard(kSavedRoomsTitle, kSavedRoomsText);
    card->setObjectName(QStringLiteral("saved-rooms-dialog"));
    QPushButton *gotIt = card->addButton(QStringLiteral("Got it"), theme::ButtonKind::Filled,
                                         QStringLiteral("saved-rooms-got-it"));
    ModalOverlay *overlay = openDialog(this, card);
    // The overlay is the connection's context as well as the captured pointer, so the connection
    // ends with the overlay and the handler cannot run on a destroyed one.
    connect(gotIt, &QPushButton::clicked, overlay, [overlay] { overlay->finish(true); });
    gotIt->setFocus(Qt::PopupFocusReason);
}

void SettingsPage::openLicenses()
{
    if (PageStack *stack = PageStack::of(this))
        stack->push(new LicensesPage(m_inputs.version));
}

// The work holds the gateway and a guarded controller, not the page, because an account change
// caused by signing out may remove the page before the work returns.
void SettingsPage::signOut()
{
    if (!m_inputs.auth)
        return;
    domain::AuthGateway *auth = m_inputs.auth;
    QPointer<voice::VoiceController> voice = m_voice;
    Work work = [voice, auth] { return leaveThenSignOut(voice, auth); };
    core::detach(action(std::move(work), {}));
}

// Runs one piece of work at a time. A second request made while busy ends here without a message,
// which also covers tiles that updateControls() leaves active, such as permissions. The work is a
// by-value parameter, so the closure stays alive in this coroutine until its task is done.
QCoro::Task<> SettingsPage::action(Work work, QString success)
{
    if (m_busy)
        co_return;
    QPointer<SettingsPage> self(this);
    setBusy(true);
    // Starts as the success text and is replaced if the work throws, so one check below serves
    // both results. Empty means nothing to say.
    QString outcome = success;
    try {
        co_await work();
    } catch (...) {
        outcome = domain::userMessage(std::current_exception(), kActionFallback);
    }
    if (!self)
        co_return;  // messages are not shown once the page has gone
    if (!outcome.isEmpty())
        message(outcome);
    // Reached after success and failure alike, since the exception was caught above; otherwise a
    // failed action would leave the controls disabled.
    setBusy(false);
}

// Repeated calls with the same value emit nothing. The controls are updated before the signal, so
// a listener finds them matching the new state.
void SettingsPage::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    updateControls();
    emit busyChanged(busy);
}

void SettingsPage::message(const QString &text)
{
    showSnack(this, text);
}

// Derives the controls' state from m_busy alone, so it can be called at any time. The null checks
// cover the signed-out page, which has no controls.
void SettingsPage::updateControls()
{
    if (m_edit)
        m_edit->setEnabled(!m_busy);
    // The tile is made inactive by giving it an empty action, and the original action is restored
    // afterwards.
    if (m_reset)
        m_reset->setAction(m_busy ? std::function<void()>() : [this] { sendPasswordReset(); });
    if (m_signOut) {
        m_signOut->setEnabled(!m_busy);
        m_signOut->setText(m_busy ? kPleaseWait : kSignOut);
    }
}

// Pops only while this page is on top, so a repeated back click cannot close the page beneath it.
void SettingsPage::closePage()
{
    if (PageStack *stack = PageStack::of(this); stack && stack->isTop(this))
        stack->pop();
}

} // namespace tolvane::ui
