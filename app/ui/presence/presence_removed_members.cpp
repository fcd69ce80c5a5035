/*
 * Lists the members removed from a room, with buttons to restore one or repeat the removal; a
 * separate button opens the list as a bottom sheet while an activities client is in scope. load()
 * and action() change the state (m_users, m_message, m_loading, m_busy) and rebuild() turns it
 * into widgets, so a state change must be followed by rebuild(). A successful action reloads the
 * list through the client instead of editing it locally. Both coroutines may outlive the sheet and
 * check a QPointer after each wait.
 */
#include "ui/presence/presence_removed_members.h"

#include "activities/activities_room_activities.h"
#include "domain/domain_failure.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/presence/presence_icons.h"
#include "ui/profile/profile_builder.h"
#include "ui/shell/shell_scopes.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

using Json = nlohmann::ordered_json;

const QString kListAction = QStringLiteral("list");
const QString kRestoreAction = QStringLiteral("restore");
const QString kRemoveAction = QStringLiteral("remove");

// The "users" of a list answer; a malformed answer is a failure like any other.
struct ListAnswer {
    QStringList users;
    bool more = false;
};

// A missing or wrongly typed "users" throws, and load() turns that into its general failure text.
// "more" is optional: absent or not a boolean, it counts as false.
ListAnswer readList(const Json &answer)
{
    ListAnswer list;
    const auto users = answer.find("users");
    if (!answer.is_object() || users == answer.end() || !users->is_array())
        throw std::runtime_error("removed members: no users list");
    for (const auto &user : *users) {
        if (!user.is_string())
            throw std::runtime_error("removed members: a user id is not a text");
        list.users << QString::fromStdString(user.get<std::string>());
    }
    const auto more = answer.find("more");
    list.more = more != answer.end() && more->is_boolean() && more->get<bool>();
    return list;
}

QLabel *label(const QString &text, const theme::TextStyle &style, QRgb color, const QString &name)
{
    auto *l = new QLabel(text);
    l->setObjectName(name);
    // Profile names pass through here too; plain text keeps any markup in them from being
    // interpreted.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    theme::styleLabel(l, style, color);
    return l;
}

} // namespace

RemovedMembersSheet::RemovedMembersSheet(QString roomId, activities::RoomActivities *activities, QWidget *parent)
    : QWidget(parent), m_roomId(std::move(roomId)), m_activities(activities)
{
    setObjectName(QStringLiteral("removed-members"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    column->addWidget(label(kRemovedMembersTitle, theme::kDialogTitle, theme::kText, QStringLiteral("removed-title")));
    column->addWidget(label(kRemovedMembersNote, theme::kBody, theme::kMutedText, QStringLiteral("removed-note")));
    m_messageLabel = label(QString(), theme::kBody, theme::kError, QStringLiteral("removed-message"));
    column->addWidget(m_messageLabel);
    m_refresh = new QPushButton(QStringLiteral("Refresh"));
    m_refresh->setObjectName(QStringLiteral("removed-refresh"));
    theme::setButtonKind(m_refresh, theme::ButtonKind::Outlined);
    connect(m_refresh, &QPushButton::clicked, this, [this] { (void)load(); });
    column->addWidget(m_refresh, 0, Qt::AlignLeft);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("removed-progress"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->setAccessibleName(QStringLiteral("Updating access"));
    column->addWidget(m_progress);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("removed-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto *listWidget = new QWidget;
    listWidget->setObjectName(QStringLiteral("removed-list"));
    m_list = new QVBoxLayout(listWidget);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(16);
    // This stretch remains the last item: rows go in before it, and it keeps them at the top.
    m_list->addStretch();
    scroll->setWidget(listWidget);
    column->addWidget(scroll, 1);
    rebuild();
}

void RemovedMembersSheet::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Sized as a share of the window on each show. This is skipped when the sheet is itself the
    // window, since it would take a share of its own height every time.
    if (QWidget *window = this->window(); window && window != this)
        setFixedHeight(qRound(window->height() * kRemovedSheetHeight));
    if (!m_started) {
        m_started = true;
        (void)load();
    }
}

// A call during a running load returns at once. Success replaces both the list and the message, so
// an older error disappears.
QCoro::Task<> RemovedMembersSheet::load()
{
    if (m_loading || !m_activities)
        co_return;
    QPointer<RemovedMembersSheet> self(this);
    m_loading = true;
    rebuild();
    const QString roomId = m_roomId;
    std::optional<ListAnswer> list;
    std::optional<QString> failure;
    try {
        const Json answer = co_await m_activities->moderate(roomId, kListAction);
        list = readList(answer);
    } catch (const domain::AppFailure &error) {
        failure = error.message();
    } catch (...) {
        failure = kRemovedLoadFailed;
    }
    if (!self)
        co_return;
    self->m_loading = false;
    if (list) {
        self->m_users = list->users;
        self->m_message = list->more ? std::optional<QString>(kRemovedListCut) : std::nullopt;
    } else {
        self->m_message = failure;  // the previous list stays
    }
    self->rebuild();
}

// Sends one moderation request for a user, with m_busy blocking a second one until the reload has
// finished too. Both arguments are taken by value because the row whose button supplied them may
// be deleted by that reload.
QCoro::Task<> RemovedMembersSheet::action(QString userId, QString action)
{
    if (m_busy || !m_activities)
        co_return;
    QPointer<RemovedMembersSheet> self(this);
    QPointer<activities::RoomActivities> client = m_activities;
    m_busy = true;
    rebuild();
    const QString roomId = m_roomId;
    const std::optional<QString> target = userId;
    std::optional<QString> failure;
    try {
        (void)co_await client->moderate(roomId, action, target);
    } catch (const domain::AppFailure &error) {
        failure = error.message();
    } catch (...) {
        failure = kAccessUpdateFailed;
    }
    if (!self)
        co_return;
    // A failure leaves the list untouched, so its rows stay for another try. After a success
    // load() sets the message itself, clearing it or saying why the reload failed.
    if (failure) {
        self->m_message = failure;
    } else {
        co_await self->load();
        if (!self)
            co_return;
    }
    self->m_busy = false;
    self->rebuild();
}

// Puts the sheet into a given state without a request; setting m_started keeps the first show from
// loading over it.
void RemovedMembersSheet::showState(std::optional<QStringList> users, std::optional<QString> message, bool busy)
{
    m_started = true;
    m_users = std::move(users);
    m_message = std::move(message);
    m_busy = busy;
    rebuild();
}

// Brings the widgets in line with the state, keeping the rows if a known list is unchanged. That
// matters when action() calls it from a row button's click: the clicked button must not be deleted
// while its signal is still being delivered.
void RemovedMembersSheet::rebuild()
{
    m_messageLabel->setText(m_message.value_or(QString()));
    // The cut-list line is a note; everything else in this place is an error.
    theme::styleLabel(m_messageLabel, theme::kBody, m_message == kRemovedListCut ? theme::kMutedText : theme::kError);
    m_messageLabel->setVisible(m_message.has_value());
    // Refresh is offered while no list is known, as after a failed first load.
    m_refresh->setVisible(!m_users.has_value());
    m_refresh->setEnabled(!m_loading);
    m_progress->setVisible(m_busy);
    if (m_users != m_listShown || !m_users)
        rebuildList();
    // The reload inside action() can create new buttons while m_busy is still set; this loop
    // disables them until the final rebuild.
    for (QPushButton *button : std::as_const(m_actions))
        button->setEnabled(!m_busy);
}

void RemovedMembersSheet::rebuildList()
{
    m_listShown = m_users;
    // Dropped before the rows are deleted, so that no dangling button pointers are left for
    // rebuild() to use.
    m_actions.clear();
    while (m_list->count() > 1) {
        QLayoutItem *item = m_list->takeAt(0);
        delete item->widget();
        delete item;
    }
    if (!m_users)
        return;
    // Counts insert positions from the top: two ids land at 0 and 1 in list order, and the stretch
    // moves to 2.
    int at = 0;
    if (m_users->isEmpty()) {
        m_list->insertWidget(at, label(kNoRemovedMembers, theme::kBody, theme::kMutedText, QStringLiteral("removed-empty")));
        return;
    }
    for (const QString &userId : std::as_const(*m_users)) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("removed-") + userId);
        auto *rowColumn = new QVBoxLayout(row);
        rowColumn->setContentsMargins(0, 0, 0, 0);
        rowColumn->setSpacing(6);
        rowColumn->addWidget(new ProfileBuilder(userId, QString(), [](const domain::UserProfile &profile) -> QWidget * {
            return label(profile.name, theme::kBodyStrong, theme::kText, QStringLiteral("removed-name"));
        }));
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        auto *restore = new QPushButton(QStringLiteral("Allow rejoining"));
        restore->setObjectName(QStringLiteral("removed-restore"));
        theme::setButtonKind(restore, theme::ButtonKind::Outlined);
        auto *retry = new QPushButton(QStringLiteral("Retry disconnect"));
        retry->setObjectName(QStringLiteral("removed-retry"));
        theme::setButtonKind(retry, theme::ButtonKind::Text);
        connect(restore, &QPushButton::clicked, this, [this, userId] { (void)action(userId, kRestoreAction); });
        connect(retry, &QPushButton::clicked, this, [this, userId] { (void)action(userId, kRemoveAction); });
        buttons->addWidget(restore);
        buttons->addWidget(retry);
        buttons->addStretch();
        rowColumn->addLayout(buttons);
        m_actions << restore << retry;
        m_list->insertWidget(at++, row);
    }
}

RemovedMembersButton::RemovedMembersButton(QString roomId, QWidget *parent) : QWidget(parent), m_roomId(std::move(roomId))
{
    setObjectName(QStringLiteral("removed-members-button"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new QPushButton(manageAccountsIcon(theme::color(theme::kAccent)), kRemovedMembersTitle);
    m_button->setObjectName(QStringLiteral("removed-members-open"));
    theme::setButtonKind(m_button, theme::ButtonKind::Text);
    m_button->setCursor(Qt::PointingHandCursor);
    // Just the inner button is hidden. A hidden outer widget would get no showEvent, and follow()
    // would not run to bring the button up.
    m_button->hide();
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, [this] { open(); });
}

// The scope lookup waits for the first show, because in the constructor the widget may not yet
// have its place among its parents.
void RemovedMembersButton::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_inserted) {
        m_inserted = true;
        follow();
    }
}

// Runs again on each change of the scope host. The old connection is dropped first, so repeated
// runs do not pile up connections.
void RemovedMembersButton::follow()
{
    disconnect(m_scope);
    if (auto *host = ScopeHost::of(this))
        m_scope = connect(host, &ScopeHost::changed, this, &RemovedMembersButton::follow);
    m_button->setVisible(ActivityScope::of(this) != nullptr);
}

// Returns null if no client is in scope at the time of the call. The sheet starts loading by
// itself when it is first shown.
RemovedMembersSheet *RemovedMembersButton::open()
{
    auto *activities = ActivityScope::of(this);
    if (!activities)
        return nullptr;
    auto *sheet = new RemovedMembersSheet(m_roomId, activities);
    SheetOptions options;
    options.objectName = QStringLiteral("removed-members-sheet");
    options.accessibleName = kRemovedMembersTitle;
    BottomSheet::open(this, sheet, options);
    return sheet;
}

} // namespace tolvane::ui
