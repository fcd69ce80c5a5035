/*
 * Runs the removal of one member as a coroutine behind a button. A click starts remove(), which
 * asks for confirmation, sends the request through the client found by ActivityScope and uses
 * setRemoving to swap the button for a spinner meanwhile. The widget can be destroyed during
 * either wait, so after each co_await the coroutine checks its QPointer before touching a member.
 */
#include "ui/presence/presence_remove_member.h"

#include "activities/activities_room_activities.h"
#include "domain/domain_failure.h"
#include "ui/kit/busy.h"
#include "ui/kit/confirm_dialog.h"
#include "ui/kit/snack.h"
#include "ui/presence/presence_icons.h"
#include "ui/shell/shell_scopes.h"
#include "ui/theme.h"

#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {
constexpr int kRingSide = 18;
constexpr int kIconSide = 22;

ConfirmOptions removalQuestion(const QString &name)
{
    ConfirmOptions options;
    options.title = QStringLiteral("Remove ") + name + QStringLiteral("?");
    options.text = kRemoveQuestionText;
    options.confirmLabel = QStringLiteral("Remove member");
    options.cancelLabel = QStringLiteral("Cancel");
    options.destructive = true;
    return options;
}

const QString kRemoveAction = QStringLiteral("remove");
} // namespace

RemoveRoomMember::RemoveRoomMember(QString roomId, QString userId, QString name, QWidget *parent)
    : QWidget(parent), m_roomId(std::move(roomId)), m_userId(std::move(userId)), m_name(std::move(name))
{
    setObjectName(QStringLiteral("remove-member"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_button = new QToolButton;
    m_button->setObjectName(QStringLiteral("remove-member-button"));
    const QString tip = QStringLiteral("Remove from room");
    m_button->setToolTip(tip);
    m_button->setAccessibleName(tip);
    m_button->setIcon(personRemoveIcon(theme::color(theme::kText)));
    m_button->setIconSize({kIconSide, kIconSide});
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setAutoRaise(true);
    m_stack->addWidget(m_button);

    // The stacked layout stretches its page to the full area, so the fixed-size ring is centred
    // inside a plain box.
    auto *ringBox = new QWidget;
    auto *ringLayout = new QVBoxLayout(ringBox);
    ringLayout->setContentsMargins(0, 0, 0, 0);
    m_busy = new Busy(QStringLiteral("Removing ") + m_name);
    m_busy->setObjectName(QStringLiteral("remove-member-busy"));
    m_busy->setFixedSize(kRingSide, kRingSide);
    ringLayout->addWidget(m_busy, 0, Qt::AlignCenter);
    m_stack->addWidget(ringBox);

    connect(m_button, &QToolButton::clicked, this, [this] { (void)remove(); });
}

// Page 0 is the button and page 1 the ring, in the order the constructor adds them.
void RemoveRoomMember::setRemoving(bool removing)
{
    m_removing = removing;
    m_button->setEnabled(!removing);
    m_stack->setCurrentIndex(removing ? 1 : 0);
}

QCoro::Task<> RemoveRoomMember::remove()
{
    if (m_removing)
        co_return;
    QPointer<RemoveRoomMember> self(this);
    QPointer<activities::RoomActivities> client = ActivityScope::of(this);
    if (!client)
        co_return;
    const ConfirmOptions options = removalQuestion(m_name);
    const bool yes = co_await confirm(this, options);
    // m_removing is tested again because it is set after the answer: two calls may both pass the
    // first test while a question is open, and a second yes during a running request must not send
    // another.
    if (!self || !yes || !client || self->m_removing)
        co_return;
    self->setRemoving(true);
    // Copies in the coroutine frame stay valid for the request even if the widget goes away.
    const QString roomId = self->m_roomId;
    const std::optional<QString> userId = self->m_userId;
    QString failure;
    try {
        (void)co_await client->moderate(roomId, kRemoveAction, userId);
    } catch (const domain::AppFailure &error) {
        failure = error.message();
    } catch (...) {
        failure = kRemoveFailed;
    }
    if (!self)
        co_return;
    if (!failure.isEmpty())
        showSnack(self, failure);
    // Reached after success and failure alike, so the button comes back in both cases.
    self->setRemoving(false);
}

} // namespace tolvane::ui
