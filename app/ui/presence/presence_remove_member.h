#pragma once

// The owner's control next to a member on the members card: after a confirmation it asks the
// activities client to remove the member from the room (which also ends their place in the call
// and blocks the invite for them). A spinner replaces the button while that runs; failures are a
// snack message. Success shows nothing here: the member leaves the card when the member list does.

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QStackedLayout;
class QToolButton;

namespace tolvane::ui {

class Busy;

inline const QString kRemoveFailed = QStringLiteral("Could not remove this member. Retry from Removed members.");
inline const QString kRemoveQuestionText = QStringLiteral(
    "They will leave the call and lose access to this saved room. The invite will not let them back until you allow "
    "rejoining.");

class RemoveRoomMember : public QWidget {
    Q_OBJECT
public:
    RemoveRoomMember(QString roomId, QString userId, QString name, QWidget *parent = nullptr);

    [[nodiscard]] bool isRemoving() const { return m_removing; }
    [[nodiscard]] QToolButton *button() const { return m_button; }

    // What a press does: asks, then removes.
    QCoro::Task<> remove();

private:
    void setRemoving(bool removing);

    QString m_roomId;
    QString m_userId;
    QString m_name;
    bool m_removing = false;
    QToolButton *m_button;
    Busy *m_busy;
    QStackedLayout *m_stack;
};

} // namespace tolvane::ui
