#pragma once

// A rooms repository whose live list and create/join outcomes the test controls, for the states
// the real repository cannot show on demand: a list that stays loading, a stream error, a save
// that stays pending, an error that is not an AppFailure.

#include "core/core_stream.h"
#include "domain/domain_failure.h"
#include "domain/domain_gateways.h"
#include "ui/kit/pending_result.h"

#include <QStringList>

#include <exception>
#include <optional>
#include <stdexcept>

namespace tolvane::test {

class ScriptedRooms final : public domain::RoomsGateway {
public:
    int watchCount = 0;
    QStringList watchedUsers;
    QStringList created;  // names passed to createRoom
    QStringList joined;   // codes passed to joinRoom
    bool invalidStream = false;  // hand out a stream that cannot be listened to
    // Outcome of the next create/join: none succeeds; otherwise the error is thrown.
    std::exception_ptr failure;
    // When set, create/join wait until release() is called.
    bool hold = false;

    void emitRooms(const QList<domain::SavedRoom>& rooms) const { m_sink.add(rooms); }
    void emitError(std::exception_ptr error) const { m_sink.addError(std::move(error)); }
    [[nodiscard]] bool listening() const { return m_sink.isActive(); }

    void release()
    {
        auto gate = m_gate;
        m_gate = {};
        gate.resolve(true);
    }

    core::Stream<QList<domain::SavedRoom>> watchRooms(QString userId) override
    {
        ++watchCount;
        watchedUsers << userId;
        if (invalidStream)
            return {};
        return core::Stream<QList<domain::SavedRoom>>([this](core::Sink<QList<domain::SavedRoom>> sink) {
            m_sink = sink;
            return std::function<void()>{};
        });
    }
    QCoro::Task<domain::SavedRoom> createRoom(QString name) override
    {
        created << name;
        co_return co_await outcome(name);
    }
    QCoro::Task<domain::SavedRoom> joinRoom(QString code) override
    {
        joined << code;
        co_return co_await outcome(QStringLiteral("Joined ") + code);
    }
    QCoro::Task<> leaveRoom(domain::SavedRoom) override { co_return; }
    QCoro::Task<> deleteRoom(domain::SavedRoom) override { co_return; }
    core::Stream<QList<domain::RoomMember>> watchMembers(QString) override { return {}; }

    static domain::SavedRoom room(const QString& id, const QString& name, const QString& owner)
    {
        return domain::SavedRoom{id, name, owner, QStringLiteral("ABCDEFGHJKMNPQRS"), QDateTime::currentDateTimeUtc(),
                                 false};
    }

private:
    QCoro::Task<domain::SavedRoom> outcome(QString name)
    {
        if (hold) {
            auto gate = m_gate;
            co_await gate;
        }
        if (failure)
            std::rethrow_exception(failure);
        co_return room(QStringLiteral("NewRoom0000000000001"), name, QStringLiteral("me"));
    }

    core::Sink<QList<domain::SavedRoom>> m_sink;
    ui::PendingResult<bool> m_gate;
};

}  // namespace tolvane::test
