#pragma once

// The call bar of the room library while a call exists anywhere: the call's room and status, a way
// back to that room and a way out of the call. Shows nothing without a controller or a call.

#include "domain/domain_records.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace tolvane::voice {
class VoiceController;
}

namespace tolvane::ui {

class CallDock;
class VoiceLink;

class ActiveCallCard : public QWidget {
    Q_OBJECT
public:
    // `openRoom` opens a room's page the way the room library does.
    explicit ActiveCallCard(std::function<void(const domain::SavedRoom &)> openRoom, QWidget *parent = nullptr);
    ~ActiveCallCard() override;

    [[nodiscard]] voice::VoiceController *controller() const;
    // The room name as shown (cut with an ellipsis when it does not fit).
    [[nodiscard]] QString shownRoomName() const;

private:
    void refresh();

    std::function<void(const domain::SavedRoom &)> m_openRoom;
    VoiceLink *m_link;
    CallDock *m_dock = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_return = nullptr;
    QPushButton *m_leave = nullptr;
};

} // namespace tolvane::ui
