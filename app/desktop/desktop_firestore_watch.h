#pragma once

// One live watch: its Listen call, document cache, resume token, back-off and refresh timers.
// Internal to DesktopFirestore. UI thread only.

#include "core/core_clock.h"
#include "core/core_stream.h"
#include "desktop/desktop_firestore_values.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>

namespace tolvane::desktop {

class DesktopFirestore;
class ListenCall;
struct ListenEvent;

class WatchSession final : public std::enable_shared_from_this<WatchSession> {
public:
    WatchSession(DesktopFirestore* client, QString path, bool collection, QString uid,
                 core::Sink<QList<DesktopDocument>> sink);
    ~WatchSession();

    // On subscription: follow the account, then connect.
    void start();
    // Idempotent; no output and no further network after it.
    void stop();
    // The client is going away: stop without a word and forget it.
    void detach();

private:
    static QCoro::Task<> connect(std::weak_ptr<WatchSession> weak, quint64 generation);
    void beginConnect();
    void openCall(const QString& token);
    void onEvent(const ListenEvent& event);
    void onClosed(std::exception_ptr error);
    void retry(std::exception_ptr error);
    void fail(std::exception_ptr error);
    void failWith(const QString& sentence);
    void emitDocuments();
    void clearCache();
    [[nodiscard]] bool accountIsOurs() const;

    DesktopFirestore* m_client;
    const QString m_path;
    const bool m_collection;
    const QString m_uid;
    core::Sink<QList<DesktopDocument>> m_sink;

    QStringList m_order;                      // insertion order of the cache
    QHash<QString, DesktopDocument> m_documents;
    QByteArray m_resumeToken;
    QString m_openedToken;   // the ID token the current call was opened with
    QString m_refusedToken;  // the last one the service refused (status 16)
    bool m_current = false;
    bool m_stopped = false;
    int m_retryDelay = 1;  // seconds
    quint64 m_generation = 0;  // bumps with every connect, so a stale one gives up
    std::unique_ptr<core::TimerHandle> m_retryTimer;
    std::unique_ptr<core::TimerHandle> m_refreshTimer;
    core::Subscription m_account;
    std::shared_ptr<ListenCall> m_call;
};

}  // namespace tolvane::desktop
