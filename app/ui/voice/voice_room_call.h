#pragma once

// The room page's view of the voice call, read from the voice controller: the call's room, whether
// it is connected, its people, leaving it, and the personal volume sheet for a member row.

#include "ui/room/room_call.h"
#include "ui/voice/voice_avatar.h"

#include <QPointer>

namespace tolvane::voice {
class VoiceController;
}

namespace tolvane::ui {

class VoiceRoomCall final : public RoomCall {
    Q_OBJECT
public:
    explicit VoiceRoomCall(voice::VoiceController *controller, QObject *parent = nullptr);

    // Where a member row's volume button leads; without it the button does nothing.
    void setVolumeHook(PersonVolumeHook hook) { m_volumeHook = std::move(hook); }

    // The call's room while a call exists (leaving included: waiting for leave() then waits for
    // that same close).
    [[nodiscard]] QString roomId() const override;
    [[nodiscard]] bool isConnected() const override;
    [[nodiscard]] QList<domain::VoicePerson> people() const override;
    QCoro::Task<> leave() override;
    void openVolume(QWidget *anchor, const domain::VoicePerson &person) override;

private:
    QPointer<voice::VoiceController> m_controller;
    PersonVolumeHook m_volumeHook;
};

} // namespace tolvane::ui
