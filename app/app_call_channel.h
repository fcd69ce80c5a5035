#pragma once

// The in-process form of the platform method channel "parlora/call": a native side (or anything
// else in the process) asks the app to end the current call.

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace tolvane {

class CallChannel {
public:
    static constexpr const char* kName = "parlora/call";

    // `leaveCall` leaves the current call (does nothing outside a call); may be empty.
    explicit CallChannel(std::function<QCoro::Task<>()> leaveCall = {}) : m_leaveCall(std::move(leaveCall)) {}

    // "endCall" completes once leaving has finished; any other method does nothing.
    QCoro::Task<> invoke(QString method);

    // The process's channel, once start-up has registered it (null before).
    [[nodiscard]] static CallChannel* instance();
    static void setInstance(CallChannel* channel);

private:
    std::function<QCoro::Task<>()> m_leaveCall;
};

}  // namespace tolvane
