#pragma once

// The members panel of a room: everyone with access, live from `watchMembers`, owner first and then
// by join time, six at first and twelve more per "Show more members". Rows follow each person's live
// profile and, when a call is given, their call state.

#include "core/core_stream.h"
#include "domain/domain_gateways.h"
#include "ui/room/room_member_row.h"

#include <QFrame>
#include <QList>
#include <QPointer>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tolvane::ui {

class RoomCall;

class RoomMembersPanel : public QFrame {
    Q_OBJECT
public:
    enum class State { Loading, Error, Empty, List };
    static constexpr int kFirstLimit = 6;
    static constexpr int kLimitStep = 12;

    // Starts `rooms->watchMembers(room.roomId)` at once; `rooms` must outlive the panel.
    RoomMembersPanel(domain::SavedRoom room, domain::Account account, domain::RoomsGateway *rooms,
                     QWidget *parent = nullptr);
    ~RoomMembersPanel() override;

    // Call state for the rows (may be null); rows redraw whenever it changes.
    void setCall(RoomCall *call);
    // The owner's per-row removal control and removed-members button (Part of moderation).
    void setRemovalControl(RemovalControlFactory factory);
    void setRemovedMembersButton(QWidget *button);

    // "Retry member list": a fresh subscription.
    void retry();
    void showMore();

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] int limit() const { return m_limit; }
    // The whole list in display order, and the part shown.
    [[nodiscard]] QList<domain::RoomMember> ordered() const { return m_ordered; }
    [[nodiscard]] QList<domain::RoomMember> shown() const { return m_ordered.mid(0, m_limit); }

    // Owner first, then everyone else by joinedAt, earliest first.
    [[nodiscard]] static QList<domain::RoomMember> displayOrder(QList<domain::RoomMember> members, const QString &ownerId);

signals:
    void stateChanged(RoomMembersPanel::State state);
    void rowsRebuilt();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void subscribe();
    void setState(State state);
    void rebuildRows();
    [[nodiscard]] MemberRowState rowState(const QString &userId) const;

    domain::SavedRoom m_room;
    domain::Account m_account;
    domain::RoomsGateway *m_rooms;
    QPointer<RoomCall> m_call;
    QMetaObject::Connection m_callConnection;
    RemovalControlFactory m_removal;

    core::Subscription m_subscription;
    quint64 m_generation = 0;
    State m_state = State::Loading;
    QList<domain::RoomMember> m_ordered;
    int m_limit = kFirstLimit;

    QLabel *m_count;
    QWidget *m_loading;
    QWidget *m_error;
    QLabel *m_empty;
    QWidget *m_rows;
    QVBoxLayout *m_rowsLayout;
    QVBoxLayout *m_removedSlot;
    QPushButton *m_more;
};

} // namespace tolvane::ui
