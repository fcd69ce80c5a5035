/*
 * Adapts the voice controller to the RoomCall interface by forwarding each query, with no copy of
 * the call's state. Controller notifications are passed on as RoomCall::changed. The controller is
 * held weakly, so once it is gone the queries answer as if there were no call.
 */
#include "ui/voice/voice_room_call.h"

#include "voice/voice_controller.h"

namespace tolvane::ui {

VoiceRoomCall::VoiceRoomCall(voice::VoiceController *controller, QObject *parent)
    : RoomCall(parent), m_controller(controller)
{
    if (controller)
        connect(controller, &core::Notifier::changed, this, &RoomCall::changed);
}

QString VoiceRoomCall::roomId() const
{
    return m_controller && m_controller->room() ? m_controller->room()->roomId : QString();
}

bool VoiceRoomCall::isConnected() const
{
    return m_controller && m_controller->phase() == voice::CallPhase::connected;
}

QList<domain::VoicePerson> VoiceRoomCall::people() const
{
    return m_controller ? m_controller->people() : QList<domain::VoicePerson>{};
}

QCoro::Task<> VoiceRoomCall::leave()
{
    // The local copy lives in the coroutine, so nothing after this line reads the object itself.
    // Without a controller the task ends without waiting.
    QPointer<voice::VoiceController> controller = m_controller;
    if (controller)
        co_await controller->leave();
}

void VoiceRoomCall::openVolume(QWidget *anchor, const domain::VoicePerson &person)
{
    if (m_volumeHook)
        m_volumeHook(anchor, person);
}

} // namespace tolvane::ui
