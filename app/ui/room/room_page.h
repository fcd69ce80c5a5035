#pragma once

// The page of one saved room: header, the call panel and call controls slots, the members panel,
// the invitation card and sheet, and the way out: "Leave room" for members, "Delete room" (and
// "Retry deletion") for the owner, each behind a confirmation. The page closes itself when the
// signed-in user loses access to the room (removed, or the room deleted) unless the owner is
// deleting it here.

#include "core/core_stream.h"
#include "domain/domain_gateways.h"
#include "ui/kit/page.h"
#include "ui/room/room_member_row.h"

#include <QIcon>
#include <QPointer>
#include <QUrl>

#include <functional>

class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;
class QToolButton;
class QStackedLayout;

namespace tolvane::ui {

class Busy;
class Clipboard;
class Notice;
class RoomCall;
class RoomMembersPanel;
class TappableCard;

inline const QString kDeletingNotice = QStringLiteral("Deleting this room. If interrupted, use Retry deletion to finish.");
inline const QString kRoomDeletedSnack = QStringLiteral("Room deleted for everyone.");

class RoomPage : public Page {
    Q_OBJECT
public:
    // `rooms` must outlive the page. When it is the desktop rooms repository the page follows the
    // user's access to the room. `inviteSite` is the origin of web invite links.
    RoomPage(domain::SavedRoom room, domain::Account account, domain::RoomsGateway *rooms, QUrl inviteSite,
             QWidget *parent = nullptr);
    ~RoomPage() override;

    // The call under way (may be null): leaving or deleting this room ends its call first, and the
    // member rows show call state.
    void setCall(RoomCall *call);
    // Where the call panel goes (between the notices and the members panel); ownership taken.
    void setCallPanel(QWidget *panel);
    // The call controls in the bottom bar; enabled only while neither busy nor deleting.
    void setCallControls(QWidget *controls);
    // The owner's "Add friends to room" button opens this page; null hides it.
    void setFriendsPage(std::function<QWidget *(const domain::SavedRoom &)> factory);
    void setRemovalControl(RemovalControlFactory factory);
    void setRemovedMembersButton(QWidget *button);
    // Tests put a failing clipboard here.
    void setClipboard(Clipboard *clipboard);

    // The actions, as the buttons run them.
    void leave();
    void deleteRoom();
    void openInvite();

    [[nodiscard]] const domain::SavedRoom &room() const { return m_room; }
    [[nodiscard]] bool isOwner() const { return m_room.ownerId == m_account.uid; }
    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] bool isDeleting() const { return m_deletionStarted || m_room.deleted; }
    [[nodiscard]] QString errorMessage() const { return m_error; }
    [[nodiscard]] QString inviteLinkText() const { return m_link; }
    [[nodiscard]] RoomMembersPanel *membersPanel() const { return m_members; }

signals:
    // The page asked to be closed (it also pops itself from its page stack).
    void closeRequested();

private:
    QWidget *buildTopBar();
    QWidget *buildHeader();
    QWidget *buildInviteCard();
    QWidget *buildExit();
    QCoro::Task<> runLeave();
    QCoro::Task<> runDelete();
    QCoro::Task<> leaveCallHere();
    void setBusy(bool busy);
    void setError(const QString &message);
    void refresh();
    void closePage();
    void onAccess(bool allowed);

    domain::SavedRoom m_room;
    domain::Account m_account;
    domain::RoomsGateway *m_rooms;
    QString m_link;
    QPointer<RoomCall> m_call;
    Clipboard *m_clipboard;
    std::function<QWidget *(const domain::SavedRoom &)> m_friendsPage;

    bool m_busy = false;
    bool m_deletionStarted = false;
    bool m_closing = false;
    QString m_error;
    core::Subscription m_access;

    QToolButton *m_back = nullptr;
    QToolButton *m_inviteButton = nullptr;
    Notice *m_errorNotice = nullptr;
    Notice *m_deletingNotice = nullptr;
    QWidget *m_callPanelSlot = nullptr;
    QPushButton *m_friends = nullptr;
    RoomMembersPanel *m_members = nullptr;
    TappableCard *m_inviteCard = nullptr;
    QPushButton *m_exit = nullptr;
    Busy *m_exitBusy = nullptr;
    QIcon m_exitIcon;
    QGraphicsOpacityEffect *m_inviteFade = nullptr;
    QWidget *m_controlsSlot = nullptr;
};

} // namespace tolvane::ui
