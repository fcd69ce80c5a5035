/*
 * Keeps a presence line in step with one room and counts as a watcher of that room while its page
 * is uncovered. follow() runs on first show, on reparenting and on scope changes, and looks up the
 * client and page again. The route observer's signals then call stop() and watchRoom() for that
 * page, with m_watching keeping watch() and unwatch() paired. The client's changed signal leads to
 * refresh(), which puts the room's entry into the line.
 */
#include "ui/presence/presence_room_presence.h"

#include "activities/activities_room_activities.h"
#include "ui/kit/page_stack.h"
#include "ui/presence/presence_line.h"
#include "ui/presence/presence_route_observer.h"
#include "ui/shell/shell_scopes.h"

#include <QEvent>
#include <QVBoxLayout>

namespace tolvane::ui {

RoomPresence::RoomPresence(QString roomId, QWidget *parent) : QWidget(parent), m_roomId(std::move(roomId))
{
    setObjectName(QStringLiteral("room-presence"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_line = new PresenceLine;
    m_line->hide();
    layout->addWidget(m_line);

    auto &observer = activityRouteObserver();
    connect(&observer, &ActivityRouteObserver::covered, this, [this](QWidget *page) {
        if (page && page == m_page)
            stop();
    });
    connect(&observer, &ActivityRouteObserver::uncovered, this, [this](QWidget *page) {
        if (page && page == m_page)
            watchRoom();
    });
}

RoomPresence::~RoomPresence()
{
    stop();
}

void RoomPresence::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The lookups walk the widget's surroundings, so they wait until it is first shown in place.
    if (!m_inserted) {
        m_inserted = true;
        follow();
    }
}

bool RoomPresence::event(QEvent *event)
{
    // Moved under another parent: the scope or the page may be different now.
    if (event->type() == QEvent::ParentChange && m_inserted)
        follow();
    return QWidget::event(event);
}

void RoomPresence::follow()
{
    disconnect(m_scope);
    if (auto *host = ScopeHost::of(this))
        m_scope = connect(host, &ScopeHost::changed, this, &RoomPresence::follow);

    activities::RoomActivities *activities = ActivityScope::of(this);
    if (activities != m_activities) {
        // stop() must run before m_activities is replaced, or the unwatch would go to a client
        // that never got the watch.
        stop();
        disconnect(m_changed);
        m_activities = activities;
        if (activities)
            m_changed = connect(activities, &activities::RoomActivities::changed, this, &RoomPresence::refresh);
    }
    auto *stack = PageStack::of(this);
    m_page = stack ? stack->pageOf(this) : nullptr;
    // A row outside a page stack has no page that could be covered, so it watches at once.
    if (!m_page || !activityRouteObserver().isCovered(m_page))
        watchRoom();
    refresh();
}

void RoomPresence::watchRoom()
{
    if (m_watching || !m_activities)
        return;
    m_watching = true;
    m_activities->watch(m_roomId);
}

void RoomPresence::stop()
{
    if (!m_watching)
        return;
    if (m_activities)
        m_activities->unwatch(m_roomId);
    m_watching = false;
}

void RoomPresence::setRoomId(const QString &roomId)
{
    if (roomId == m_roomId)
        return;
    // The unwatch needs the old id, so stop() precedes the assignment. A covered row stays
    // unwatched and uses the new id once uncovered.
    const bool wasWatching = m_watching;
    stop();
    m_roomId = roomId;
    if (wasWatching)
        watchRoom();
    refresh();
}

void RoomPresence::refresh()
{
    if (!m_activities) {
        m_line->hide();
        return;
    }
    m_line->setEntry(m_activities->presenceFor(m_roomId));
    m_line->show();
}

} // namespace tolvane::ui
