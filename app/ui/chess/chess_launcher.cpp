/*
 * Connects one button to whichever activities client the surrounding scope currently offers.
 * Showing the widget starts the watch on the scope host; followScope() then swaps the client
 * connection when the scope changes, and refresh() copies the client's state to the button. A
 * click checks that state again before building a page.
 */
#include "ui/chess/chess_launcher.h"

#include "activities/activities_room_activities.h"
#include "ui/chess/chess_page.h"
#include "ui/chess/chess_rules.h"
#include "ui/icons.h"
#include "ui/kit/page_stack.h"
#include "ui/shell/shell_scopes.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace tolvane::ui {

ChessLauncher::ChessLauncher(QWidget *parent) : QWidget(parent), m_button(new QPushButton(this))
{
    setObjectName(QStringLiteral("chess-launcher"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button->setObjectName(QStringLiteral("chess-launcher-button"));
    m_button->setIcon(makeIcon(Icon::GameController, theme::color(theme::kAccent)));
    m_button->setCursor(Qt::PointingHandCursor);
    theme::setButtonKind(m_button, theme::ButtonKind::Outlined);
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &ChessLauncher::open);
    refresh();
}

void ChessLauncher::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The host is looked for on show, when the widget sits in its parent tree. The flag prevents a
    // second connection on later shows; if no host was found, the next show tries again.
    if (!m_watchingHost) {
        if (auto *host = ScopeHost::of(this)) {
            connect(host, &ScopeHost::changed, this, &ChessLauncher::followScope);
            m_watchingHost = true;
        }
    }
    followScope();
}

void ChessLauncher::followScope()
{
    activities::RoomActivities *found = ActivityScope::of(this);
    if (found == m_activities)
        return;
    // Drops the former client's connection first, so that one launcher does not refresh on the
    // changes of two clients.
    disconnect(m_link);
    m_activities = found;
    if (found)
        m_link = connect(found, &core::Notifier::changed, this, &ChessLauncher::refresh);
    refresh();
}

void ChessLauncher::refresh()
{
    // Only the button is hidden. The launcher itself can still be shown and so receive the show
    // event that looks for a client.
    m_button->setVisible(m_activities != nullptr);
    if (!m_activities)
        return;
    const QString label = chessLauncherLabel(m_activities->game(), m_activities->accountId());
    m_button->setText(label);
    m_button->setAccessibleName(label);
    m_button->setEnabled(m_activities->inCall());
}

void ChessLauncher::open()
{
    // The room id is dereferenced below, so it must be present as well as the call.
    if (!m_activities || !m_activities->inCall() || !m_activities->callRoomId())
        return;
    auto *page = new ChessPage(m_activities, *m_activities->callRoomId(), VoiceScope::of(this));
    if (m_opener) {
        m_opener(this, page);
        return;
    }
    if (auto *stack = PageStack::of(this)) {
        stack->push(page);
        return;
    }
    // The page was made without a parent and neither an opener nor a stack took it, so it is
    // deleted here.
    delete page;
}

} // namespace tolvane::ui
