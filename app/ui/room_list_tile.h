#pragma once

// One saved room in the list: emblem, name, origin line, an optional presence line supplied by the
// caller, and a forward arrow. Tapping anywhere runs the action.

#include "ui/kit/tappable_card.h"

class QLabel;
class QVBoxLayout;

namespace tolvane::ui {

class RoomEmblem;

class RoomListTile : public TappableCard {
    Q_OBJECT
public:
    RoomListTile(const QString &roomName, const QString &roomId, bool createdByMe,
                 std::function<void()> action = {}, QWidget *parent = nullptr);

    // Puts the room's presence line under the origin line (ownership taken; null removes it).
    void setPresenceLine(QWidget *line);
    [[nodiscard]] QWidget *presenceLine() const { return m_presence; }
    [[nodiscard]] QString roomId() const { return m_roomId; }
    [[nodiscard]] QString originText() const;
    [[nodiscard]] RoomEmblem *emblem() const { return m_emblem; }

private:
    QString m_roomId;
    RoomEmblem *m_emblem;
    QLabel *m_name;
    QLabel *m_origin;
    QVBoxLayout *m_column;
    QWidget *m_presence = nullptr;
};

} // namespace tolvane::ui
