#pragma once

// What the room page needs from the voice call under way. The voice controller is adapted to this
// by whoever wires the page; without one the page shows no call state and leaving touches no call.

#include "domain/domain_records.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

namespace tolvane::ui {

class RoomCall : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The room id of the call under way (joining, connected, reconnecting or leaving), or empty.
    [[nodiscard]] virtual QString roomId() const = 0;
    // The call is in the connected phase.
    [[nodiscard]] virtual bool isConnected() const = 0;
    [[nodiscard]] virtual QList<domain::VoicePerson> people() const = 0;
    // Leaves the call; finishes when it has ended.
    virtual QCoro::Task<> leave() = 0;
    // Opens the personal volume sheet for a remote participant.
    virtual void openVolume(QWidget *anchor, const domain::VoicePerson &person) = 0;

signals:
    void changed();
};

} // namespace tolvane::ui
