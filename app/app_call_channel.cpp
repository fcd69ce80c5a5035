/*
 * Ends the current call on request, through one process-wide channel pointer that is set from
 * outside and not owned here.
 */
#include "app_call_channel.h"

namespace tolvane {

namespace {
CallChannel* g_channel = nullptr;
}

QCoro::Task<> CallChannel::invoke(QString method)
{
    if (method == u"endCall" && m_leaveCall)
        co_await m_leaveCall();
}

CallChannel* CallChannel::instance()
{
    return g_channel;
}

void CallChannel::setInstance(CallChannel* channel)
{
    g_channel = channel;
}

}  // namespace tolvane
