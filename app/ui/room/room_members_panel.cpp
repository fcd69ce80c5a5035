/*
 * Shows who has access to a room by turning a live member list into a column of profile rows. A
 * subscription delivers the list, which is sorted, stored, and then drives a four-state display
 * (loading, error, empty, list) followed by a row rebuild. List deliveries, call changes and a
 * raised limit all end in the same rebuild, which reads the stored list, state, limit and call, so
 * these must be updated before it runs. Retrying replaces the subscription, and a generation
 * number keeps callbacks from the earlier one out.
 */
#include "ui/room/room_members_panel.h"

#include "ui/kit/busy.h"
#include "ui/profile/profile_builder.h"
#include "ui/room/room_call.h"
#include "ui/room/room_icons.h"
#include "ui/room/room_member_row.h"
#include "ui/theme.h"

#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvane::ui {

namespace {
constexpr qreal kCardRadius = 24;
constexpr int kPadding = 18;
constexpr int kHeaderIconSize = 20;

// The label starts without a parent; adding it to a layout later gives it one, and with that an
// owner.
QLabel *text(const QString &value, const theme::TextStyle &style, QRgb color, const QString &name)
{
    auto *label = new QLabel(value);
    label->setObjectName(name);
    label->setWordWrap(true);
    theme::styleLabel(label, style, color);
    return label;
}
} // namespace

RoomMembersPanel::RoomMembersPanel(domain::SavedRoom room, domain::Account account, domain::RoomsGateway *rooms,
                                   QWidget *parent)
    : QFrame(parent), m_room(std::move(room)), m_account(std::move(account)), m_rooms(rooms)
{
    setObjectName(QStringLiteral("room-members"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    auto *icon = new QLabel;
    icon->setPixmap(makeRoomIcon(RoomIcon::People, theme::color(theme::kText)).pixmap(kHeaderIconSize, kHeaderIconSize));
    header->addWidget(icon);
    header->addWidget(text(QStringLiteral("Room members"), theme::kCardTitle, theme::kText, QStringLiteral("members-title")));
    // Hidden until a first list arrives, so no number is shown before one is known. setState fills
    // it in.
    m_count = text({}, theme::kCardTitle, theme::kAccent, QStringLiteral("members-count"));
    m_count->hide();
    header->addWidget(m_count);
    header->addStretch();
    column->addLayout(header);
    column->addWidget(text(QStringLiteral("Everyone with access, even when they’re not in voice."), theme::kSubtitle,
                           theme::kMutedText, QStringLiteral("members-subtitle")));

    m_loading = new QWidget;
    auto *loadingRow = new QHBoxLayout(m_loading);
    loadingRow->addStretch();
    loadingRow->addWidget(new Busy(QStringLiteral("Loading members")));
    loadingRow->addStretch();
    column->addWidget(m_loading);

    m_error = new QWidget;
    m_error->setObjectName(QStringLiteral("members-error"));
    auto *errorColumn = new QVBoxLayout(m_error);
    errorColumn->setContentsMargins(0, 0, 0, 0);
    errorColumn->addWidget(text(QStringLiteral("Members could not be loaded. The room may no longer be available."),
                                theme::kBody, theme::kMutedText, QStringLiteral("members-error-text")));
    auto *retryButton = new QPushButton(QStringLiteral("Retry member list"));
    retryButton->setObjectName(QStringLiteral("members-retry"));
    theme::setButtonKind(retryButton, theme::ButtonKind::Outlined);
    connect(retryButton, &QPushButton::clicked, this, &RoomMembersPanel::retry);
    errorColumn->addWidget(retryButton, 0, Qt::AlignLeft);
    column->addWidget(m_error);

    m_empty = text(QStringLiteral("No saved members."), theme::kBody, theme::kMutedText, QStringLiteral("members-empty"));
    column->addWidget(m_empty);

    m_rows = new QWidget;
    m_rows->setObjectName(QStringLiteral("members-rows"));
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(4);
    column->addWidget(m_rows);

    // Empty until setRemovedMembersButton puts something in it, and it sits between the rows and
    // the "Show more" button.
    m_removedSlot = new QVBoxLayout;
    m_removedSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_removedSlot);

    m_more = new QPushButton;
    m_more->setObjectName(QStringLiteral("members-more"));
    theme::setButtonKind(m_more, theme::ButtonKind::Text);
    connect(m_more, &QPushButton::clicked, this, &RoomMembersPanel::showMore);
    column->addWidget(m_more, 0, Qt::AlignLeft);

    // setState touches the loading, error, empty, rows and count widgets, so it can run only once
    // they exist. Subscribing comes last, so that a list delivered during the listen call finds
    // the panel complete. m_state already starts as Loading, so this call sets visibility without
    // emitting stateChanged.
    setState(State::Loading);
    subscribe();
}

RoomMembersPanel::~RoomMembersPanel() = default;

void RoomMembersPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme::color(theme::kOutline), 1));
    p.setBrush(theme::color(theme::kSurface));
    // The half-pixel inset centres the 1-pixel outline inside the widget. At 200 by 100 the path
    // runs from 0.5 to 199.5 across, so the stroke covers 0 to 200 and is not clipped at the
    // edges.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
}

void RoomMembersPanel::setCall(RoomCall *call)
{
    if (call == m_call)
        return;
    // Drops the link to the previous call, so that its changes no longer rebuild these rows. On
    // the first call the connection is still empty and disconnecting it does nothing.
    disconnect(m_callConnection);
    m_call = call;
    if (call)
        m_callConnection = connect(call, &RoomCall::changed, this, &RoomMembersPanel::rebuildRows);
    rebuildRows();
}

void RoomMembersPanel::setRemovalControl(RemovalControlFactory factory)
{
    m_removal = std::move(factory);
    rebuildRows();
}

// Takes ownership of the button in both cases: the owner of the room gets it in the layout, for
// anyone else it is deleted here. The previous button is deleted first, so pass a new one each
// time, or null to clear the slot.
void RoomMembersPanel::setRemovedMembersButton(QWidget *button)
{
    while (QLayoutItem *item = m_removedSlot->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (button && m_room.ownerId == m_account.uid)
        m_removedSlot->addWidget(button, 0, Qt::AlignLeft);
    else
        delete button;
}

QList<domain::RoomMember> RoomMembersPanel::displayOrder(QList<domain::RoomMember> members, const QString &ownerId)
{
    // A stable sort leaves members with equal join times in the order they were delivered, so they
    // don't swap places between updates. With owner C joined at 3, A at 1 and B at 2, the result
    // is C, A, B.
    std::stable_sort(members.begin(), members.end(), [&ownerId](const domain::RoomMember &a, const domain::RoomMember &b) {
        const bool aOwner = a.userId == ownerId;
        const bool bOwner = b.userId == ownerId;
        if (aOwner != bOwner)
            return aOwner;
        return a.joinedAt < b.joinedAt;
    });
    return members;
}

void RoomMembersPanel::retry()
{
    setState(State::Loading);
    subscribe();
}

void RoomMembersPanel::subscribe()
{
    m_subscription.cancel();
    // Each subscription captures its own number. After a retry raises the counter from 1 to 2, a
    // late list or error carrying 1 fails the comparison and is dropped. The counter is raised
    // before listening, so a callback made during listen already matches.
    const quint64 generation = ++m_generation;
    QPointer<RoomMembersPanel> self(this);
    try {
        m_subscription = m_rooms->watchMembers(m_room.roomId)
                             .listen(
                                 [self, generation](const QList<domain::RoomMember> &members) {
                                     if (!self || self->m_generation != generation)
                                         return;
                                     // The order matters: setState reads the size of m_ordered for
                                     // the count, and rebuildRows draws rows only if the state is
                                     // already List.
                                     self->m_ordered = displayOrder(members, self->m_room.ownerId);
                                     self->setState(members.isEmpty() ? State::Empty : State::List);
                                     self->rebuildRows();
                                 },
                                 [self, generation](std::exception_ptr) {
                                     if (self && self->m_generation == generation)
                                         self->setState(State::Error);
                                 });
    } catch (...) {
        // A failure to start the watch ends in the same Error state as one reported by the stream,
        // so the retry button covers both.
        setState(State::Error);
    }
}

void RoomMembersPanel::showMore()
{
    m_limit += kLimitStep;
    rebuildRows();
}

void RoomMembersPanel::setState(State state)
{
    // Visibility and count are applied before the unchanged-state check, because a second List
    // delivery keeps the state but may bring a different number of members. Loading and Error
    // leave the last count as it was.
    m_loading->setVisible(state == State::Loading);
    m_error->setVisible(state == State::Error);
    m_empty->setVisible(state == State::Empty);
    m_rows->setVisible(state == State::List);
    if (state == State::List || state == State::Empty) {
        m_count->setText(QString::number(m_ordered.size()));
        m_count->show();
    }
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

MemberRowState RoomMembersPanel::rowState(const QString &userId) const
{
    MemberRowState state;
    state.isRoomOwner = userId == m_room.ownerId;
    state.isSelf = userId == m_account.uid;
    state.viewerIsOwner = m_room.ownerId == m_account.uid;
    // False also when the call object has been destroyed, since m_call is then null. The person
    // stays unset unless this holds, and also when the member is not among the participants.
    state.inThisCall = m_call && m_call->roomId() == m_room.roomId && m_call->isConnected();
    if (state.inThisCall) {
        for (const domain::VoicePerson &person : m_call->people()) {
            if (person.identity == userId) {
                state.person = person;
                break;
            }
        }
    }
    return state;
}

void RoomMembersPanel::rebuildRows()
{
    // Builders are kept per user so a list or call change never restarts the profile watches; the
    // rows inside them follow the call in place, so their controls (a removal question left open,
    // a removal under way) survive the call's frequent changes.
    QList<domain::RoomMember> visible = m_state == State::List ? shown() : QList<domain::RoomMember>{};
    // Taking an item out of the layout does not destroy its widget, so the builders stay alive
    // here until they are placed again or found to be gone.
    QHash<QString, ProfileBuilder *> kept;
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        if (auto *builder = qobject_cast<ProfileBuilder *>(item->widget()))
            kept.insert(builder->userId(), builder);
        delete item;
    }
    QPointer<RoomMembersPanel> self(this);
    for (const domain::RoomMember &member : visible) {
        ProfileBuilder *builder = kept.take(member.userId);
        if (!builder) {
            const QString fallback = member.userId == m_account.uid ? m_account.displayName : QString();
            const QString userId = member.userId;
            // The builder may run this long after it is created, so it captures only the user id
            // and a guarded pointer, and reads the room, call and row state at the moment a row is
            // made.
            builder = new ProfileBuilder(userId, fallback, [self, userId](const domain::UserProfile &profile) -> QWidget * {
                if (!self)
                    return nullptr;
                return new RoomMemberRow(profile, self->m_room.roomId, self->rowState(userId), self->m_call.data(),
                                         self->m_removal);
            });
            builder->setObjectName(QStringLiteral("member-builder-") + userId);
        } else if (auto *row = qobject_cast<RoomMemberRow *>(builder->content()); row && row->call() == m_call) {
            // A row receives its call only when constructed, so an in-place update is enough while
            // the call is the same. With another call, or content that is not a member row, the
            // builder makes its content again.
            row->setState(rowState(member.userId));
        } else {
            builder->rebuild();
        }
        m_rowsLayout->addWidget(builder);
    }
    // What remains belongs to members no longer shown. They are hidden at once but destroyed from
    // the event loop, so a row whose own control led to this rebuild is not deleted inside its
    // handler.
    for (ProfileBuilder *gone : std::as_const(kept)) {
        gone->hide();
        gone->setParent(nullptr);
        gone->deleteLater();
    }
    // With 30 members and the first limit of 6, 24 are hidden; one click raises the limit to 18
    // and leaves 12, a second raises it to 30 and the button disappears. A negative result hides
    // it too.
    const int hidden = m_state == State::List ? int(m_ordered.size()) - m_limit : 0;
    m_more->setVisible(hidden > 0);
    if (hidden > 0)
        m_more->setText(QStringLiteral("Show more members (%1)").arg(hidden));
    emit rowsRebuilt();
}

} // namespace tolvane::ui
