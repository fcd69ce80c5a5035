/*
 * Runs the screen of one saved room, from inviting people to leaving or deleting it. Widgets are
 * built once in the constructor; afterwards refresh derives their visibility, texts and enabled
 * state from the busy flag, the deletion state and the error text, so code that changes those must
 * call it. Leaving and deleting are detached coroutines that ask first, mark the page busy, end
 * this room's call, call the gateway, and then close the page or show the error. Losing access to
 * the room also leads to the closing step, which takes effect once.
 */
#include "ui/room/room_page.h"

#include "core/core_errors.h"
#include "core/core_task.h"
#include "data/data_invite_links.h"
#include "desktop/desktop_rooms.h"
#include "domain/domain_failure.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/busy.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/notice.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/snack.h"
#include "ui/room/room_call.h"
#include "ui/room/room_clipboard.h"
#include "ui/room/room_icons.h"
#include "ui/room/room_invite_card.h"
#include "ui/room/room_invite_sheet.h"
#include "ui/room/room_members_panel.h"
#include "ui/room_emblem.h"
#include "ui/theme.h"

#include <QAction>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {
constexpr int kBarIconSize = 22;
constexpr int kButtonIconSize = 18;
constexpr qreal kDisabledOpacity = 0.45;

// The button shows only an icon, so the tooltip text doubles as its accessible name for screen
// readers.
QToolButton *barButton(RoomIcon icon, const QString &tip, const QString &name)
{
    auto *button = new QToolButton;
    button->setObjectName(name);
    button->setIcon(makeRoomIcon(icon, theme::color(theme::kText)));
    button->setIconSize({kBarIconSize, kBarIconSize});
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Returns an empty string when the code cannot form a link. Only the format error is absorbed;
// other exceptions reach the constructor.
QString linkFor(const QString &code, const QUrl &site)
{
    try {
        return data::inviteLink(code, site);
    } catch (const core::FormatError &) {
        return {};  // a room document without a valid code: nothing to share
    }
}

// Built outside the coroutines: string literals inside coroutine bodies miscompile on GCC 12.
ConfirmOptions leaveQuestion()
{
    ConfirmOptions options;
    options.title = QStringLiteral("Remove this room?");
    options.text = QStringLiteral("This removes the room from your account. You can join again with its invite code. "
                                  "To keep it saved, just go back.");
    options.cancelLabel = QStringLiteral("Keep room");
    options.confirmLabel = QStringLiteral("Leave room");
    return options;
}

ConfirmOptions deleteQuestion(const QString &roomName)
{
    ConfirmOptions options;
    options.title = QStringLiteral("Delete room for everyone?");
    options.text = QStringLiteral("Permanently delete \"") + roomName
        + QStringLiteral("\"? This removes it from everyone’s saved rooms, stops its invite from working and ends the "
                         "active call. This cannot be undone.");
    options.cancelLabel = QStringLiteral("Keep room");
    options.confirmLabel = QStringLiteral("Delete for everyone");
    options.destructive = true;
    return options;
}
} // namespace

// m_room is declared before m_link and so is initialised first. The link has to be built from
// m_room, because the room parameter has already been moved from by then.
RoomPage::RoomPage(domain::SavedRoom room, domain::Account account, domain::RoomsGateway *rooms, QUrl inviteSite,
                   QWidget *parent)
    : Page(parent), m_room(std::move(room)), m_account(std::move(account)), m_rooms(rooms),
      m_link(linkFor(m_room.inviteCode, inviteSite)), m_clipboard(&Clipboard::system())
{
    setObjectName(QStringLiteral("room-") + m_room.roomId);
    setTopBar(buildTopBar());
    addWidget(buildHeader());

    m_errorNotice = new Notice({}, true);
    m_errorNotice->setObjectName(QStringLiteral("room-error"));
    addWidget(m_errorNotice);
    m_deletingNotice = new Notice(kDeletingNotice, false);
    m_deletingNotice->setObjectName(QStringLiteral("room-deleting"));
    addWidget(m_deletingNotice);

    // The call panel goes here once the call screens exist (setCallPanel).
    m_callPanelSlot = new QWidget;
    m_callPanelSlot->setObjectName(QStringLiteral("room-call-panel-slot"));
    auto *panelLayout = new QVBoxLayout(m_callPanelSlot);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    addWidget(m_callPanelSlot);

    m_friends = new QPushButton(QStringLiteral("Add friends to room"));
    m_friends->setObjectName(QStringLiteral("add-friends"));
    theme::setButtonKind(m_friends, theme::ButtonKind::Outlined);
    // The factory may return null, and then nothing happens. A page it does return is handed to
    // the stack; if this page is in no stack, the new one is deleted here so it doesn't leak.
    connect(m_friends, &QPushButton::clicked, this, [this] {
        if (!m_friendsPage)
            return;
        if (QWidget *page = m_friendsPage(m_room)) {
            if (PageStack *stack = PageStack::of(this))
                stack->push(page);
            else
                delete page;
        }
    });
    addWidget(m_friends);

    m_members = new RoomMembersPanel(m_room, m_account, m_rooms);
    addWidget(m_members);
    addWidget(buildInviteCard());
    addWidget(buildExit());

    // The call controls go in the bottom bar once the call screens exist (setCallControls).
    m_controlsSlot = new QWidget;
    m_controlsSlot->setObjectName(QStringLiteral("room-call-controls-slot"));
    auto *controlsLayout = new QVBoxLayout(m_controlsSlot);
    controlsLayout->setContentsMargins(0, 0, 0, 0);
    setBottomBar(m_controlsSlot);

    // Access is followed only for this type of gateway. With another one m_access stays empty, and
    // the page closes through its own actions alone.
    if (auto *desktop = dynamic_cast<desktop::DesktopRooms *>(m_rooms)) {
        QPointer<RoomPage> self(this);
        m_access = desktop->watchAccess(m_room, m_account).listen([self](const bool &allowed) {
            if (self)
                self->onAccess(allowed);
        });
    }
    // Comes after all the building, since refresh dereferences widgets made by each of the build
    // steps above.
    refresh();
}

// If the page is destroyed during a leave or delete, the coroutine goes on without it: its guarded
// pointer turns null and it stops before touching the page again.
RoomPage::~RoomPage()
{
    // A busy page blocked the stack's back action; give it back.
    if (m_busy)
        if (PageStack *stack = PageStack::of(this))
            stack->backAction()->setEnabled(stack->canPop());
}

QWidget *RoomPage::buildTopBar()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("room-top-bar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 8);
    m_back = barButton(RoomIcon::Back, QStringLiteral("Back to your rooms"), QStringLiteral("room-back"));
    connect(m_back, &QToolButton::clicked, this, &RoomPage::closePage);
    row->addWidget(m_back);
    auto *title = new QLabel(QStringLiteral("Saved room"));
    title->setObjectName(QStringLiteral("room-bar-title"));
    theme::styleLabel(title, theme::kCardTitle, theme::kText);
    row->addWidget(title, 1);
    m_inviteButton = barButton(RoomIcon::PersonAdd, QStringLiteral("Invite people"), QStringLiteral("room-invite-button"));
    connect(m_inviteButton, &QToolButton::clicked, this, &RoomPage::openInvite);
    row->addWidget(m_inviteButton);
    return bar;
}

QWidget *RoomPage::buildHeader()
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("room-header"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 8);
    row->setSpacing(16);
    row->addWidget(new RoomEmblem(m_room.name, m_room.roomId, theme::kEmblemPageSide));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *origin = new QLabel(isOwner() ? QStringLiteral("YOUR ROOM") : QStringLiteral("SAVED TO YOUR ROOMS"));
    origin->setObjectName(QStringLiteral("room-origin"));
    theme::styleLabel(origin, theme::kCaption, theme::kAccent);
    auto *name = new QLabel(m_room.name);
    name->setObjectName(QStringLiteral("room-name"));
    // The name is data, so it is shown literally; with automatic detection a name such as
    // "<b>x</b>" would be rendered as markup.
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    theme::styleLabel(name, theme::TextStyle{28, 800}, theme::kText);
    texts->addStretch();
    texts->addWidget(origin);
    texts->addWidget(name);
    texts->addStretch();
    row->addLayout(texts, 1);
    return header;
}

QWidget *RoomPage::buildInviteCard()
{
    auto *card = new RoomInviteCard(QStringLiteral("Invite people"), QStringLiteral("Share a place to hang out"),
                                    [this] { openInvite(); });
    card->setObjectName(QStringLiteral("invite-card"));
    m_inviteFade = new QGraphicsOpacityEffect(card);
    m_inviteFade->setOpacity(kDisabledOpacity);
    // A disabled effect leaves the card drawn normally. refresh enables it whenever the card
    // itself is disabled, which fades the card to 45 percent.
    m_inviteFade->setEnabled(false);
    card->setGraphicsEffect(m_inviteFade);
    m_inviteCard = card;
    return card;
}

QWidget *RoomPage::buildExit()
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("room-exit-row"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 0);
    m_exit = new QPushButton;
    m_exit->setCursor(Qt::PointingHandCursor);
    // Ownership is decided once, when the page is built: it fixes the button's name, look and
    // action. For a member m_exitIcon stays null, so refresh can assign it to the button for both
    // roles.
    if (isOwner()) {
        m_exit->setObjectName(QStringLiteral("delete-room"));
        theme::setButtonKind(m_exit, theme::ButtonKind::Destructive);
        m_exitIcon = makeRoomIcon(RoomIcon::Delete, theme::color(theme::kOnError));
        m_exit->setIcon(m_exitIcon);
        m_exit->setIconSize({kButtonIconSize, kButtonIconSize});
        connect(m_exit, &QPushButton::clicked, this, &RoomPage::deleteRoom);
    } else {
        m_exit->setObjectName(QStringLiteral("leave-room"));
        theme::setButtonKind(m_exit, theme::ButtonKind::Outlined);
        connect(m_exit, &QPushButton::clicked, this, &RoomPage::leave);
    }
    m_exitBusy = new Busy(isOwner() ? QStringLiteral("Deleting room") : QStringLiteral("Leaving room"), m_exit);
    // A layout inside the button centres the spinner over the place where the text was. refresh
    // blanks the text and icon while the spinner shows.
    auto *inside = new QHBoxLayout(m_exit);
    inside->setContentsMargins(0, 0, 0, 0);
    inside->addStretch();
    inside->addWidget(m_exitBusy);
    inside->addStretch();
    m_exitBusy->hide();
    layout->addWidget(m_exit, 1);
    return row;
}

// Can be called at any time after construction and as often as needed, as it only copies state to
// widgets. After a failed deletion, for example, busy is false and deleting is true: the members
// and friends button stay hidden, inviting is disabled, and the exit button is enabled again as
// "Retry deletion".
void RoomPage::refresh()
{
    const bool deleting = isDeleting();
    m_back->setEnabled(!m_busy);
    m_inviteButton->setEnabled(!m_busy && !deleting);
    m_inviteCard->setEnabled(!m_busy && !deleting);
    m_errorNotice->setMessage(m_error);
    m_errorNotice->setVisible(!m_error.isEmpty());
    m_deletingNotice->setVisible(deleting);
    m_friends->setVisible(!deleting && isOwner() && bool(m_friendsPage));
    m_members->setVisible(!deleting);
    // Disabling the slot disables the controls inside it as well, including ones put there later
    // by setCallControls.
    m_controlsSlot->setEnabled(!m_busy && !deleting);
    if (isOwner())
        m_exit->setText(m_busy ? QString() : deleting ? QStringLiteral("Retry deletion") : QStringLiteral("Delete room"));
    else
        m_exit->setText(m_busy ? QString() : QStringLiteral("Leave room"));
    m_exit->setIcon(m_busy ? QIcon() : m_exitIcon);
    // A disabled card still looks tappable in its highlighted colours; fade it instead.
    m_inviteFade->setEnabled(!m_inviteCard->isEnabled());
    m_exit->setEnabled(!m_busy);
    m_exitBusy->setVisible(m_busy);
    // Keep the button's height while it shows only the spinner.
    m_exit->setMinimumHeight(m_busy ? m_exit->sizeHint().height() : 0);
}

// The back action belongs to the stack and is shared with other pages, so it is enabled again only
// if the stack has something to pop. A page that ends while busy has to restore it, which
// closePage and the destructor do.
void RoomPage::setBusy(bool busy)
{
    m_busy = busy;
    // While busy the page cannot be left with the back action either.
    if (PageStack *stack = PageStack::of(this))
        stack->backAction()->setEnabled(!busy && stack->canPop());
    refresh();
}

void RoomPage::setError(const QString &message)
{
    m_error = message;
    refresh();
}

void RoomPage::setCall(RoomCall *call)
{
    m_call = call;
    m_members->setCall(call);
}

// The previous panel is deleted immediately, so callers must not keep using it; null just empties
// the slot.
void RoomPage::setCallPanel(QWidget *panel)
{
    auto *layout = m_callPanelSlot->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (panel)
        layout->addWidget(panel);
}

void RoomPage::setCallControls(QWidget *controls)
{
    auto *layout = m_controlsSlot->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (controls)
        layout->addWidget(controls);
}

// The refresh makes the friends button appear or disappear at once, as its visibility depends on
// whether a factory is set.
void RoomPage::setFriendsPage(std::function<QWidget *(const domain::SavedRoom &)> factory)
{
    m_friendsPage = std::move(factory);
    refresh();
}

void RoomPage::setRemovalControl(RemovalControlFactory factory)
{
    m_members->setRemovalControl(std::move(factory));
}

void RoomPage::setRemovedMembersButton(QWidget *button)
{
    m_members->setRemovedMembersButton(button);
}

void RoomPage::setClipboard(Clipboard *clipboard)
{
    // Null restores the system clipboard, so m_clipboard can be dereferenced without a check in
    // openInvite.
    m_clipboard = clipboard ? clipboard : &Clipboard::system();
}

void RoomPage::openInvite()
{
    if (m_busy || isDeleting())
        return;
    auto *content = new RoomInviteSheet(m_room.name, m_room.inviteCode, m_link, *m_clipboard);
    SheetOptions options;
    options.objectName = QStringLiteral("invite-sheet-panel");
    options.accessibleName = QStringLiteral("Invite people");
    BottomSheet::open(this, content, options);
}

// The coroutine is detached, so nobody waits for it and it has to deal with its own failures. The
// busy check here keeps a question from opening during an operation.
void RoomPage::leave()
{
    if (!m_busy)
        core::detach(runLeave());
}

void RoomPage::deleteRoom()
{
    if (!m_busy && isOwner())
        core::detach(runDelete());
}

// A call in another room is left running. An exception from ending the call passes to the caller,
// which then skips leaving or deleting the room.
QCoro::Task<> RoomPage::leaveCallHere()
{
    QPointer<RoomCall> call = m_call;
    if (call && call->roomId() == m_room.roomId)
        co_await call->leave();
}

QCoro::Task<> RoomPage::runLeave()
{
    QPointer<RoomPage> self(this);
    const ConfirmOptions options = leaveQuestion();
    const bool yes = co_await confirm(this, options);
    // The page may have been destroyed, or another operation started, while the question was open,
    // since the page is not yet busy at that point. Both are checked again before anything
    // changes.
    if (!yes || !self || m_busy)
        co_return;
    setBusy(true);
    m_error.clear();
    refresh();
    std::exception_ptr failure;
    try {
        co_await leaveCallHere();
        // Ending the call suspends, and the page may be gone afterwards. In that case the room is
        // not left, and no member of the page is read.
        if (self) {
            // The gateway pointer and the room are copied into the coroutine's frame, so the
            // request doesn't depend on the page's members if the page is destroyed while it runs.
            domain::RoomsGateway *rooms = m_rooms;
            domain::SavedRoom room = m_room;
            co_await rooms->leaveRoom(room);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        // The page is still busy here; closePage clears that and gives back the stack's back
        // action.
        closePage();
        co_return;
    }
    setBusy(false);
    setError(domain::userMessage(failure));
}

QCoro::Task<> RoomPage::runDelete()
{
    QPointer<RoomPage> self(this);
    const ConfirmOptions options = deleteQuestion(m_room.name);
    const bool yes = co_await confirm(this, options);
    if (!yes || !self || m_busy)
        co_return;
    // Set before the first request and not cleared on failure, so isDeleting stays true and the
    // page keeps offering "Retry deletion". It also keeps onAccess from closing the page when the
    // deletion itself takes the access away.
    m_deletionStarted = true;
    m_error.clear();
    // The old error is cleared first, so the refresh inside setBusy already hides it.
    setBusy(true);
    std::exception_ptr failure;
    try {
        co_await leaveCallHere();
        if (self) {
            domain::RoomsGateway *rooms = m_rooms;
            domain::SavedRoom room = m_room;
            co_await rooms->deleteRoom(room);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        // Found before closing, because the page may no longer be in the stack afterwards and the
        // message has to appear on something that remains. The guarded pointer covers the stack
        // itself going away.
        QPointer<QWidget> anchor = PageStack::of(this);
        closePage();
        if (anchor)
            showSnack(anchor, kRoomDeletedSnack);
        co_return;
    }
    setBusy(false);
    const QString message = domain::userMessage(failure);
    setError(message);
    // The notice stays on the page, while the snack also reaches an owner who has scrolled down to
    // the button, away from the notice near the top.
    showSnack(this, message);
}

void RoomPage::onAccess(bool allowed)
{
    // Also ignores a loss of access reported once closing has begun, so a page the user is already
    // leaving shows no message about it.
    if (allowed || m_closing)
        return;
    // The owner's own deletion puts the mark on the room first; the page stays for its outcome and
    // for "Retry deletion".
    if (isOwner() && (m_busy || isDeleting()))
        return;
    QPointer<QWidget> anchor = PageStack::of(this);
    closePage();
    if (anchor)
        showSnack(anchor, desktop::kRoomUnavailable);
}

void RoomPage::closePage()
{
    if (m_closing)
        return;
    // Set before anything else, so that a call coming back in through the signal or the pop
    // returns at once. The access watch is cancelled next, as its outcome no longer matters.
    m_closing = true;
    m_access.cancel();
    if (m_busy) {
        // Cleared without a refresh, since the page is going away. It also keeps the destructor
        // from setting the back action a second time.
        m_busy = false;
        if (PageStack *stack = PageStack::of(this))
            stack->backAction()->setEnabled(stack->canPop());
    }
    emit closeRequested();
    // The stack is looked up again after the signal, because a receiver may already have removed
    // the page. Popping only when this page is on top avoids removing another page that lies above
    // it.
    if (PageStack *stack = PageStack::of(this); stack && stack->isTop(this))
        stack->pop();
}

} // namespace tolvane::ui
