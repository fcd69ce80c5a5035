#pragma once

// Who is in a room's voice call right now, for the room list and the call panel of a room whose
// call the user is not in. While shown on a page that is on top, the row counts as one watcher of
// its room with the activities client (found through ActivityScope), which polls watched rooms; a
// page covered by another page or by a sheet stops its rows from watching. Draws nothing when no
// activities client is above it.

#include "activities/activities_room_activities.h"

#include <QPointer>
#include <QWidget>

namespace tolvane::activities {
class RoomActivities;
}

namespace tolvane::ui {

class PresenceLine;

class RoomPresence : public QWidget {
    Q_OBJECT
public:
    explicit RoomPresence(QString roomId, QWidget *parent = nullptr);
    ~RoomPresence() override;

    // Watches `roomId` instead (if watching).
    void setRoomId(const QString &roomId);

    [[nodiscard]] const QString &roomId() const { return m_roomId; }
    [[nodiscard]] bool isWatching() const { return m_watching; }
    [[nodiscard]] activities::RoomActivities *activities() const { return m_activities; }
    [[nodiscard]] PresenceLine *line() const { return m_line; }

protected:
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    // Takes the client and the page from the surroundings and watches unless the page is covered.
    void follow();
    void watchRoom();
    void stop();
    void refresh();

    QString m_roomId;
    QPointer<activities::RoomActivities> m_activities;
    QPointer<QWidget> m_page;
    bool m_watching = false;
    bool m_inserted = false;
    QMetaObject::Connection m_changed;
    QMetaObject::Connection m_scope;
    PresenceLine *m_line;
};

} // namespace tolvane::ui
