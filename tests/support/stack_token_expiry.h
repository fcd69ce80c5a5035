#pragma once

// ID tokens the local stack stops taking seconds after they are issued, while the account service
// believes them good for most of an hour: a call made just after the hourly expiry, in seconds.
// And renewals of them held back for as long as a test needs.

#include "data/data_backend_call.h"
#include "stack_env.h"
#include "test_wait.h"

#include <QTest>

#include <utility>

namespace tolvane::test {

inline constexpr int kShortTokenSeconds = 2;

// From now on the stack takes tokens of `uid` for kShortTokenSeconds after they were issued.
inline void shortenTokenLifetime(const StackEnv& env, const QString& uid)
{
    (void)wait(stackControl(env, QStringLiteral("/auth/lifetime"), {{"uid", uid}, {"seconds", kShortTokenSeconds}}));
}

// Waits until the backend refuses `token` (401); false when it still takes it after 20 seconds.
[[nodiscard]] inline bool backendRefusesSoon(const StackEnv& env, const QString& token)
{
    const QUrl url = env.settings.backendEndpoint(QStringLiteral("/api/friends"));
    return QTest::qWaitFor(
        [&] {
            data::BackendCall raw;
            raw.url = url;
            raw.payload = {{"action", "list"}};
            raw.idToken = [token]() -> QCoro::Task<QString> { co_return QString(token); };
            return wait(data::callBackend(core::NetworkHttpTransport::shared(), raw)).status == 401;
        },
        20'000);
}

// While it lives, the identity service's token renewal answers for `uid` are held back at the
// stack (the renewal itself runs): a renewal as slow as the test wants.
class HeldRenewals {
public:
    HeldRenewals(const StackEnv& env, QString uid) : m_env(env), m_uid(std::move(uid))
    {
        (void)wait(stackControl(m_env, QStringLiteral("/identity/hold"), {{"uid", m_uid}}));
    }
    ~HeldRenewals()
    {
        try {
            release();
        } catch (...) {
            // The hold ends by itself within two minutes.
        }
    }
    HeldRenewals(const HeldRenewals&) = delete;
    HeldRenewals& operator=(const HeldRenewals&) = delete;

    void release()
    {
        if (std::exchange(m_released, true))
            return;
        (void)wait(stackControl(m_env, QStringLiteral("/identity/release"), {{"uid", m_uid}}));
    }

private:
    StackEnv m_env;
    QString m_uid;
    bool m_released = false;
};

}  // namespace tolvane::test
