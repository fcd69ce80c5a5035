/*
 * Shows the user's friends and requests and carries out what they click, optionally for adding
 * friends to one room. Controls hand a name and JSON fields to action(), which calls the client,
 * records the outcome and ends in load(); load() fetches the lists, and the timer, the refresh
 * button and a return to the foreground start it too. Both change members and then call refresh(),
 * which brings the widgets in line with them and rebuilds the rows when their inputs differ.
 * m_busy keeps actions from overlapping, and m_generation lets a load notice that an action has
 * started since.
 */
#include "ui/friends/friends_page.h"

#include "activities/activities_room_activities.h"
#include "core/core_task.h"
#include "domain/domain_failure.h"
#include "ui/chess/chess_icons.h"
#include "ui/icons.h"
#include "ui/kit/announce.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/heading.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/page_top_bar.h"
#include "ui/profile/profile_avatar.h"
#include "ui/profile/profile_builder.h"
#include "ui/theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

using Json = nlohmann::ordered_json;

// These names go to the client as they are. action() also compares against lookup, addToRoom and
// request for their special results; the others show their effect only through the reload that
// follows.
const QString kList = QStringLiteral("list");
const QString kClaim = QStringLiteral("claim");
const QString kLookup = QStringLiteral("lookup");
const QString kRequest = QStringLiteral("request");
const QString kAccept = QStringLiteral("accept");
const QString kDecline = QStringLiteral("decline");
const QString kCancel = QStringLiteral("cancel");
const QString kRemove = QStringLiteral("remove");
const QString kAddToRoom = QStringLiteral("addToRoom");

constexpr int kRowAvatar = 42;
constexpr int kFoundAvatar = 44;
constexpr int kAvatarGap = 12;
constexpr int kUsernameMaxLength = 20;
constexpr int kSearchMaxLength = 21;
// Dynamic property on a row button whose action is already done ("Added", "Requested"). refresh()
// reads it so that the button stays disabled when the page stops being busy.
const char *const kDoneProperty = "friendsDone";

QLabel *text(const QString &content, const QString &name, const theme::TextStyle &style, QRgb color)
{
    auto *label = new QLabel(content);
    label->setObjectName(name);
    // Names and messages from outside pass through here; as plain text, a "<b>" in a name is shown
    // literally instead of being taken as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    theme::styleLabel(label, style, color);
    return label;
}

// A text field whose text follows a fixed prefix, drawn in the field's own font in muted text.
class PrefixedField final : public QLineEdit {
public:
    // The prefix is a child label and not part of the field's text, so text() returns only what
    // was typed. It lets mouse events through, so a click on it still reaches the field.
    explicit PrefixedField(const QString &prefix) : m_prefix(new QLabel(prefix, this))
    {
        m_prefix->setObjectName(QStringLiteral("friends-username-prefix"));
        m_prefix->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_prefix->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                    .arg(theme::color(theme::kMutedText).name()));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLineEdit::resizeEvent(event);
        // The font is copied first because adjustSize() measures with it, and both the position
        // and the margin below use the measured size. With a field 40 high and a prefix 12 by 18,
        // the prefix sits at y = 11 and the text margin is 13, which leaves one pixel between
        // prefix and text.
        m_prefix->setFont(font());
        m_prefix->adjustSize();
        // The style sheet's left padding puts the text after it; the prefix sits in that place.
        const int left = 14;
        m_prefix->move(left, (height() - m_prefix->height()) / 2);
        setTextMargins(m_prefix->width() + 1, 0, 0, 0);
    }

private:
    QLabel *m_prefix;
};

void setUpField(QLineEdit *edit, const QString &name, const QString &hint, int maxLength)
{
    edit->setObjectName(name);
    edit->setPlaceholderText(hint);
    edit->setAccessibleName(hint);
    edit->setMaxLength(maxLength);
    // Usernames are typed exactly: no completion, no automatic capitals.
    edit->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhPreferLowercase);
}

Json withUser(const QString &userId)
{
    Json fields = Json::object();
    fields["userId"] = userId.toStdString();
    return fields;
}

// Avatar and name of one person, with an optional line and an optional widget under the name.
// `below` is taken into each new content, so it outlives the content a profile change replaces.
QWidget *identity(const domain::UserProfile &profile, int side, const QString &under, QWidget *below = nullptr)
{
    auto *box = new QWidget;
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kAvatarGap);
    row->addWidget(new ProfileAvatar(profile, side), 0, below ? Qt::AlignTop : Qt::AlignVCenter);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    if (below)
        names->setContentsMargins(0, ProfileAvatar::marginFor(side), 0, 0);  // level with the circle's top
    else
        names->addStretch(1);
    names->addWidget(text(profile.name, QStringLiteral("friends-person-name"), theme::kBodyStrong, theme::kText));
    if (!under.isEmpty())
        names->addWidget(text(under, QStringLiteral("friends-person-username"), theme::kSubtitle, theme::kMutedText));
    if (below) {
        names->addSpacing(6);
        names->addWidget(below);
    }
    names->addStretch(1);
    row->addLayout(names, 1);
    return box;
}

} // namespace

// The widgets are built before the first refresh(), which uses them without null checks. The clock
// is held beyond the constructor, since each timer tick schedules the next. A null `activities`
// still gives a page, but load() and action() then return at once.
FriendsPage::FriendsPage(activities::RoomActivities *activities, std::optional<domain::SavedRoom> room,
                         core::Clock &clock, QWidget *parent)
    : Page(parent), m_activities(activities), m_room(std::move(room)), m_clock(clock)
{
    setObjectName(QStringLiteral("friends-page"));
    columnWidget()->setMaximumWidth(kFriendsContentWidth);
    setTopBar(buildTopBar());

    auto *heading = new Heading(QStringLiteral("Your people"),
                                QStringLiteral("Search a username and send a request. Accepted friends can add each "
                                               "other to rooms they own. You choose when to join voice."));
    heading->setObjectName(QStringLiteral("friends-heading"));
    addWidget(heading);

    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("friends-progress"));
    // An equal minimum and maximum make Qt show a moving busy indicator instead of a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->setAccessibleName(QStringLiteral("Loading friends"));
    addWidget(m_progress);

    m_errorLabel = text(QString(), QStringLiteral("friends-error"), theme::kBody, theme::kError);
    m_errorLabel->setAccessibleDescription(QStringLiteral("error"));
    addWidget(m_errorLabel);
    m_noticeLabel = text(QString(), QStringLiteral("friends-notice"), theme::kBody, theme::kAccent);
    addWidget(m_noticeLabel);

    m_claim = buildClaim();
    addWidget(m_claim);
    m_own = buildOwn();
    addWidget(m_own);

    m_people = new QWidget;
    m_people->setObjectName(QStringLiteral("friends-people"));
    m_peopleColumn = new QVBoxLayout(m_people);
    m_peopleColumn->setContentsMargins(0, 0, 0, 0);
    m_peopleColumn->setSpacing(theme::kColumnSpacing);
    addWidget(m_people);

    m_more = text(kFriendsListCutLine, QStringLiteral("friends-more"), theme::kSubtitle, theme::kMutedText);
    addWidget(m_more);

    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &FriendsPage::didChangeAppLifecycleState);
    armRefresh();
    refresh();
    core::detach(load());
}

FriendsPage::~FriendsPage() = default;

QWidget *FriendsPage::buildTopBar()
{
    const QString title = m_room ? QStringLiteral("Add friends to ") + m_room->name : QStringLiteral("Friends");
    setAccessibleName(title);
    const PageTopBar top = makePageTopBar(QStringLiteral("friends"), title);
    top.title->setTextFormat(Qt::PlainText);
    top.title->setWordWrap(true);
    connect(top.back, &QToolButton::clicked, this, [this] {
        // Pops only while this page is on top, so a click that arrives when another page covers
        // it, or after it has left the stack, does not remove a different page.
        if (auto *stack = PageStack::of(this); stack && stack->isTop(this))
            stack->pop();
    });
    m_refresh = makeBarButton(QStringLiteral("friends-refresh"),
                              makeChessIcon(ChessIcon::Refresh, theme::color(theme::kText)), QStringLiteral("Refresh"));
    connect(m_refresh, &QToolButton::clicked, this, [this] { core::detach(load()); });
    top.row->addWidget(m_refresh);
    return top.bar;
}

// Section for a user without a username; refresh() shows it once the lists have arrived and hold
// none. After a successful claim, the reload brings the name and the section gives way to the one
// from buildOwn().
QWidget *FriendsPage::buildClaim()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("friends-claim-section"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(sectionHeading(QStringLiteral("Choose your username"), QStringLiteral("friends-claim-heading")));
    column->addWidget(text(QStringLiteral("A unique, permanent name for friends to find you. Your display name and "
                                          "photo stay separate."),
                           QStringLiteral("friends-claim-line"), theme::kBody, theme::kMutedText));
    m_usernameField = new PrefixedField(QStringLiteral("@"));
    setUpField(m_usernameField, QStringLiteral("friends-username"), QStringLiteral("your_username"), kUsernameMaxLength);
    // Replaces the accessible name that setUpField() took from the hint, so it has to come after
    // that call; a screen reader would otherwise read out "your_username" as the field's label.
    m_usernameField->setAccessibleName(QStringLiteral("Username"));
    column->addWidget(m_usernameField);
    m_claimButton = new QPushButton(QStringLiteral("Save username"));
    m_claimButton->setObjectName(QStringLiteral("friends-claim"));
    m_claimButton->setCursor(Qt::PointingHandCursor);
    theme::setButtonKind(m_claimButton, theme::ButtonKind::Filled);
    const auto claim = [this] {
        // Return in the field also ends up here and is not stopped by the disabled button, so the
        // busy state is tested again.
        if (m_busy)
            return;
        Json fields = Json::object();
        fields["username"] = m_usernameField->text().toStdString();
        core::detach(action(kClaim, std::move(fields)));
    };
    connect(m_claimButton, &QPushButton::clicked, this, claim);
    connect(m_usernameField, &QLineEdit::returnPressed, this, claim);
    column->addWidget(m_claimButton, 0, Qt::AlignLeft);
    return box;
}

// Section for a user with a username: the name itself, selectable for copying, and the search. A
// lookup's result is not placed here but heads the people column, through m_found and
// rebuildPeople().
QWidget *FriendsPage::buildOwn()
{
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("friends-own-section"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_ownUsername = text(QString(), QStringLiteral("friends-own-username"), theme::kDialogTitle, theme::kText);
    m_ownUsername->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(m_ownUsername);

    auto *search = new QHBoxLayout;
    search->setSpacing(10);
    m_searchField = new QLineEdit;
    setUpField(m_searchField, QStringLiteral("friends-search"), QStringLiteral("Search exact username"), kSearchMaxLength);
    m_searchField->addAction(makeIcon(Icon::Search, theme::color(theme::kMutedText)), QLineEdit::LeadingPosition);
    search->addWidget(m_searchField, 1);
    m_findButton = new QPushButton(QStringLiteral("Find person"));
    m_findButton->setObjectName(QStringLiteral("friends-find"));
    m_findButton->setCursor(Qt::PointingHandCursor);
    theme::setButtonKind(m_findButton, theme::ButtonKind::Filled);
    const auto lookup = [this] {
        if (m_busy)
            return;
        Json fields = Json::object();
        fields["username"] = m_searchField->text().toStdString();
        core::detach(action(kLookup, std::move(fields)));
    };
    connect(m_findButton, &QPushButton::clicked, this, lookup);
    connect(m_searchField, &QLineEdit::returnPressed, this, lookup);
    search->addWidget(m_findButton);
    column->addLayout(search);
    return box;
}

QLabel *FriendsPage::sectionHeading(const QString &content, const QString &name)
{
    return text(content, name, theme::kCardTitle, theme::kText);
}

// Empty without a client or an account. It cannot then match a found person by accident, since
// readFoundUser() refuses empty ids.
QString FriendsPage::self() const
{
    return m_activities ? m_activities->accountId().value_or(QString()) : QString();
}

// --- refresh timer and application state

void FriendsPage::armRefresh()
{
    // This also runs inside the callback of the timer that is firing. Its handle is moved aside
    // rather than overwritten, so that it is not destroyed under its own running callback; the
    // next arming replaces it.
    m_timerFired = std::move(m_timer);
    m_timer = m_clock.schedule(kFriendsRefreshInterval, [this] {
        // Armed again whether or not the page is in the foreground, so the ticks go on while it is
        // hidden and only the load is skipped.
        armRefresh();
        if (m_foreground)
            core::detach(load());
    });
}

void FriendsPage::didChangeAppLifecycleState(Qt::ApplicationState state)
{
    const bool was = m_foreground;
    // Behind another window still counts as in front; only hidden or suspended pauses.
    m_foreground = state == Qt::ApplicationActive || state == Qt::ApplicationInactive;
    // Loads only on the change from paused to in front: hidden to active fetches at once instead
    // of waiting for the next tick, while inactive to active does nothing.
    if (m_foreground && !was)
        core::detach(load());
}

// --- loads and actions

QCoro::Task<> FriendsPage::load()
{
    // A call during another load or an action is dropped, not queued. Nothing is lost by it:
    // action() loads when it ends, and a load overtaken by an action starts another one below.
    if (m_loading || m_busy || !m_activities)
        co_return;
    QPointer<FriendsPage> self(this);
    QPointer<activities::RoomActivities> client = m_activities;
    m_loading = true;
    // Remembers which state the answer belongs to. If this load starts at generation 3 and an
    // accept raises it to 4, the answer may predate the accept, so its lists are discarded below
    // instead of bringing the old request back.
    const quint64 generation = m_generation;
    std::optional<FriendsLists> lists;
    std::exception_ptr failure;
    try {
        const Json answer = co_await client->friends(kList);
        lists = readFriendsLists(answer);
    } catch (...) {
        failure = std::current_exception();
    }
    // The page may have been destroyed during the wait. Members may be touched only after this
    // test, which is why the result and the exception are kept in locals until here.
    if (!self)
        co_return;
    // Clearing the error here would wipe the message of a failed action straight away, because
    // action() ends with a load.
    if (lists && m_generation == generation)
        m_lists = std::move(lists);  // a successful load leaves the error as it is
    if (failure)
        m_error = domain::userMessage(failure, kFriendsLoadFailed);
    m_loading = false;
    refresh();
    // Covers an action that began and ended during this load: its own closing load() was turned
    // away by m_loading, so the fresh lists are fetched here. If the action is still running, its
    // closing load does that instead.
    if (m_generation != generation && !m_busy)
        core::detach(load());
}

// Runs one named request and then reloads, whether it succeeded or failed. A call while another
// action runs is ignored, but a load under way does not hold it back; raising m_generation makes
// that load's answer stale.
QCoro::Task<> FriendsPage::action(QString name, Json fields)
{
    if (m_busy || !m_activities)
        co_return;
    QPointer<FriendsPage> self(this);
    QPointer<activities::RoomActivities> client = m_activities;
    ++m_generation;
    m_busy = true;
    m_error.reset();
    m_notice.reset();
    // Empties both message labels before the request. Should the same sentence come back, it then
    // differs from the label's text and is read out again.
    refresh();
    // Read before `fields` is moved into the request; only addToRoom uses it afterwards. Requests
    // without a user, such as claim and lookup, leave it empty.
    const QString userId = fields.is_object() && fields.contains("userId") && fields["userId"].is_string()
                               ? QString::fromStdString(fields["userId"].get<std::string>())
                               : QString();
    std::optional<Json> answer;
    std::optional<FoundUser> found;
    std::exception_ptr failure;
    try {
        answer = co_await client->friends(name, std::move(fields));
        if (name == kLookup)
            found = readFoundUser(*answer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_error = domain::userMessage(failure, kFriendsActionFailed);
    } else if (name == kLookup) {
        // Replaces the previous result even when nobody was found, so an old person does not stay
        // beside the notice. A failed lookup does not get here and leaves the earlier result
        // standing.
        m_found = found;
        if (!found)
            m_notice = kNobodyHasUsername;
    } else if (name == kAddToRoom) {
        // Remembered by this page, as the lists say nothing about room membership. The id is part
        // of what refresh() compares, so the row is rebuilt with a disabled "Added" button.
        m_added.insert(userId);
        m_notice = QStringLiteral("Added to ") + (m_room ? m_room->name : QString())
            + QStringLiteral(". They can join voice whenever they want.");
    } else if (name == kRequest) {
        m_notice = kFriendRequestSent;
    }
    // Has to be cleared before the closing load(), which returns at once while m_busy is set.
    m_busy = false;
    refresh();
    co_await load();
}

// Asks before removing; nothing is sent unless the answer is yes. The dialog may be answered much
// later, so the id is captured by value and action() tests m_busy once more.
void FriendsPage::askRemove(const QString &userId, const QString &name)
{
    if (m_busy)
        return;
    ConfirmOptions options;
    options.title = QStringLiteral("Remove ") + name + QStringLiteral(" as a friend?");
    options.text = QStringLiteral("You will no longer be able to add each other directly to rooms. Existing room "
                                  "memberships stay until someone leaves or the owner removes them.");
    options.cancelLabel = QStringLiteral("Cancel");
    options.confirmLabel = QStringLiteral("Remove friend");
    options.destructive = true;
    confirm(this, options, this, [this, userId](bool yes) {
        if (yes)
            core::detach(action(kRemove, withUser(userId)));
    });
}

// --- what is shown

void FriendsPage::refresh()
{
    m_refresh->setEnabled(!m_busy);
    // Shown during actions and until the first lists arrive; a periodic reload with lists already
    // present does not make it flicker.
    m_progress->setVisible(m_busy || !m_lists);
    for (const auto &[label, message] : {std::pair{m_errorLabel, m_error}, std::pair{m_noticeLabel, m_notice}}) {
        const QString shownText = message.value_or(QString());
        // A new sentence is read out, as a notice box would be.
        if (shownText != label->text() && !shownText.isEmpty() && isVisible())
            announce(this, shownText);
        label->setText(shownText);
        label->setVisible(message.has_value());
    }

    // Until the first lists arrive, neither the claim section nor the own section is visible, so
    // nobody is asked to choose a username they may already have.
    const bool claimed = m_lists && m_lists->username;
    m_claim->setVisible(m_lists && !claimed);
    m_own->setVisible(claimed);
    m_ownUsername->setText(claimed ? QStringLiteral("@") + *m_lists->username : QString());
    m_claimButton->setEnabled(!m_busy);
    m_findButton->setEnabled(!m_busy);

    // Everything the rows are built from. A periodic load that brings equal lists leaves the
    // existing rows alone, along with the keyboard focus in them; a new input to rebuildPeople()
    // has to be added here, or its change will not show.
    const Built next{m_lists, m_found, m_added, self()};
    if (m_built != next) {
        m_built = next;
        rebuildPeople();
    }
    m_people->setVisible(m_lists.has_value());
    m_more->setVisible(m_lists && m_lists->more);
    // Runs on each refresh, since m_busy changes without a rebuild and new rows need their state
    // too. Remove buttons never set the property, which then reads as false.
    for (QPushButton *button : std::as_const(m_rowButtons))
        button->setEnabled(!m_busy && !button->property(kDoneProperty).toBool());
}

void FriendsPage::clearPeople()
{
    // Emptied first so that refresh() no longer reaches buttons that are about to be deleted.
    m_rowButtons.clear();
    while (QLayoutItem *item = m_peopleColumn->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // The clicked button may sit in here: out of sight now, deleted once its event is over.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // takeAt() hands the layout item over to the caller, and deleting the item does not delete
        // its widget, so the two are disposed of separately.
        delete item;
    }
}

// Builds the column from nothing, in the order found person, incoming requests, friends, sent
// requests. Empty request lists leave out their headings, while the friends heading stays with a
// count of 0 and a line below it.
void FriendsPage::rebuildPeople()
{
    clearPeople();
    if (!m_lists)
        return;
    // Shown at once rather than on the layout's queued show, so that the rows can be used as soon
    // as they are there.
    const auto addPeople = [this](QWidget *widget) {
        m_peopleColumn->addWidget(widget);
        widget->show();
    };
    const FriendsLists &lists = *m_lists;

    // The found person needs an own username as well, just like the search field that leads to it.
    if (lists.username && m_found)
        addPeople(foundRow(*m_found));

    if (!lists.incoming.isEmpty()) {
        addPeople(sectionHeading(QStringLiteral("Friend requests"), QStringLiteral("friends-incoming-heading")));
        addPeople(text(QStringLiteral("Accepting lets this person add you to rooms they own."),
                                       QStringLiteral("friends-incoming-line"), theme::kBody, theme::kMutedText));
        for (const QString &id : lists.incoming)
            addPeople(personRow(id, QStringLiteral("friends-incoming-row"),
                                                {actionButton(QStringLiteral("Accept"), QStringLiteral("friends-accept"),
                                                              kAccept, id, true),
                                                 actionButton(QStringLiteral("Decline"), QStringLiteral("friends-decline"),
                                                              kDecline, id, false)}));
    }

    addPeople(sectionHeading(QStringLiteral("Friends (%1)").arg(lists.friends.size()),
                                             QStringLiteral("friends-friends-heading")));
    if (lists.friends.isEmpty())
        addPeople(text(kNoFriendsYet, QStringLiteral("friends-empty"), theme::kBody, theme::kMutedText));
    for (const QString &id : lists.friends) {
        QPushButton *button = nullptr;
        if (m_room) {
            const bool added = m_added.contains(id);
            button = actionButton(added ? QStringLiteral("Added") : QStringLiteral("Add to room"),
                                  QStringLiteral("friends-add-to-room"), kAddToRoom, id, true, added);
        } else {
            // Not made by actionButton(), whose click would send the request without the question
            // in askRemove(). It therefore has to join m_rowButtons itself to be disabled during
            // actions.
            button = new QPushButton(QStringLiteral("Remove friend"));
            button->setObjectName(QStringLiteral("friends-remove"));
            button->setCursor(Qt::PointingHandCursor);
            theme::setButtonKind(button, theme::ButtonKind::Outlined);
            m_rowButtons << button;
        }
        QWidget *row = personRow(id, QStringLiteral("friends-row"), {button});
        if (!m_room) {
            // The cast relies on personRow() returning the ProfileBuilder itself; wrapping it in
            // another widget there would break this line. The name is read at the click, so the
            // question uses the profile as it is then.
            QPointer<ProfileBuilder> person(static_cast<ProfileBuilder *>(row));
            connect(button, &QPushButton::clicked, this, [this, id, person] {
                askRemove(id, person ? person->profile().name : QString());
            });
        }
        addPeople(row);
    }

    if (!lists.outgoing.isEmpty()) {
        addPeople(sectionHeading(QStringLiteral("Sent requests"), QStringLiteral("friends-outgoing-heading")));
        for (const QString &id : lists.outgoing)
            addPeople(personRow(id, QStringLiteral("friends-outgoing-row"),
                                                {actionButton(QStringLiteral("Cancel request"),
                                                              QStringLiteral("friends-cancel"), kCancel, id, false)}));
    }
}

// Makes a button that sends `actionName` for one user and registers it for refresh().
// `doneAlready` disables it for as long as the row exists, whatever the busy state.
QPushButton *FriendsPage::actionButton(const QString &label, const QString &name, const QString &actionName,
                                       const QString &userId, bool filled, bool doneAlready)
{
    auto *button = new QPushButton(label);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty(kDoneProperty, doneAlready);
    theme::setButtonKind(button, filled ? theme::ButtonKind::Filled : theme::ButtonKind::Outlined);
    connect(button, &QPushButton::clicked, this, [this, actionName, userId] {
        Json fields = Json::object();
        // Only addToRoom carries a room id. action() later reads userId back out of these fields
        // to mark the person as added.
        if (actionName == kAddToRoom && m_room)
            fields["roomId"] = m_room->roomId.toStdString();
        fields["userId"] = userId.toStdString();
        core::detach(action(actionName, std::move(fields)));
    });
    m_rowButtons << button;
    return button;
}

// Takes over the given buttons: the layout makes them children of `actions`, which moves on into
// the content identity() builds. Deleting the row therefore deletes them too.
QWidget *FriendsPage::personRow(const QString &userId, const QString &rowName, QList<QPushButton *> buttons)
{
    auto *actions = new QWidget;
    actions->setObjectName(QStringLiteral("friends-row-actions"));
    auto *buttonRow = new QHBoxLayout(actions);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    for (QPushButton *button : buttons)
        buttonRow->addWidget(button);
    buttonRow->addStretch(1);
    // Guarded because the callback can run more than once over the row's life. Were the buttons'
    // widget gone, identity() would get null and draw the person without it.
    QPointer<QWidget> kept(actions);
    auto *row = new ProfileBuilder(userId, QString(), [kept](const domain::UserProfile &profile) {
        return identity(profile, kRowAvatar, QString(), kept);
    });
    row->setObjectName(rowName);
    row->setProperty("userId", userId);
    return row;
}

// Needs m_lists to be set, which rebuildPeople() checks before calling. The status beside the
// person is decided in order: the user themselves, then a friend, then a button to ask.
QWidget *FriendsPage::foundRow(const FoundUser &found)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("friends-result"));
    row->setProperty("userId", found.id);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kAvatarGap);
    const QString under = QStringLiteral("@") + found.username;
    auto *person = new ProfileBuilder(found.id, QString(), [under](const domain::UserProfile &profile) {
        return identity(profile, kFoundAvatar, under);
    });
    person->setObjectName(QStringLiteral("friends-person"));
    layout->addWidget(person, 1);

    const FriendsLists &lists = *m_lists;
    if (found.id == self()) {
        layout->addWidget(text(QStringLiteral("You"), QStringLiteral("friends-result-status"), theme::kBodyStrong,
                               theme::kMutedText), 0, Qt::AlignVCenter);
    } else if (lists.friends.contains(found.id)) {
        layout->addWidget(text(QStringLiteral("Friends"), QStringLiteral("friends-result-status"), theme::kBodyStrong,
                               theme::kAccent), 0, Qt::AlignVCenter);
    } else {
        // Comes from the lists and not from the click: after a request is sent, the reload adds
        // the id to `outgoing`, and the rebuilt row shows a disabled "Requested".
        const bool requested = lists.outgoing.contains(found.id);
        QPushButton *ask = actionButton(requested ? QStringLiteral("Requested") : QStringLiteral("Add friend"),
                                        QStringLiteral("friends-request"), kRequest, found.id, true, requested);
        layout->addWidget(ask, 0, Qt::AlignVCenter);
    }
    return row;
}

} // namespace tolvane::ui
