#pragma once

// The streaming Listen call over gRPC. One bidirectional call per watch, spread over a small
// process-wide pool of TLS connections. gRPC runs the calls on its own threads (callback API); every event and the end of each
// call are handed to the UI thread through queued calls on a context object, so callers only
// ever see them there, in order, and never after `cancel`.

#include "core/core_errors.h"
#include "desktop/desktop_firestore_values.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

namespace google::firestore::v1 {
class ListenRequest;
class ListenResponse;
}  // namespace google::firestore::v1

namespace tolvane::desktop {

// A call that ended with a gRPC status other than OK.
class GrpcError : public core::TransportError {
public:
    GrpcError(int code, const QString& message)
        : core::TransportError(QStringLiteral("gRPC status %1: %2").arg(code).arg(message)), m_code(code)
    {
    }
    [[nodiscard]] int code() const { return m_code; }

private:
    int m_code;
};

// Each watch has its own call, so one fixed target id serves.
inline constexpr int kListenTargetId = 2;

inline constexpr int kGrpcPermissionDenied = 7;
inline constexpr int kGrpcUnauthenticated = 16;

// One response of the stream, decoded off the UI thread.
struct ListenEvent {
    enum class Kind { DocumentChanged, DocumentGone, Filter, TargetChanged, Malformed, Other };
    // TargetChange types of the API.
    enum ChangeType { NoChange = 0, Add = 1, Remove = 2, Current = 3, Reset = 4 };

    Kind kind = Kind::Other;
    DesktopDocument document;  // DocumentChanged
    QString path;              // DocumentGone: relative path of the document that left the target
    int count = 0;             // Filter: the server's document count
    int changeType = NoChange; // TargetChanged
    int causeCode = 0;         // TargetChanged: non-zero when the target failed
    QByteArray resumeToken;    // TargetChanged: empty when none
    QString problem;           // Malformed: why
};

[[nodiscard]] ListenEvent decodeListenResponse(const google::firestore::v1::ListenResponse& response,
                                               const DocumentNames& names);

// Calls per connection: the service's front end serves at most 100 concurrent streams on one
// connection and silently queues the rest.
inline constexpr int kListenStreamsPerConnection = 90;

// How many pooled connections this process has opened to `target` so far (they are kept).
[[nodiscard]] int listenConnectionCount(const QString& target);

// PEM roots for the channel: the system's trusted CAs plus, when given, an extra CA file
// (development builds). Verification always stays on.
[[nodiscard]] std::string listenRootCertificates(const QString& extraCaFile);

class ListenCall;

class ListenChannel {
public:
    struct Callbacks {
        std::function<void(const ListenEvent&)> onEvent;
        // The call ended: nullptr for a clean end of the response stream, else a GrpcError.
        std::function<void(std::exception_ptr)> onClosed;
    };

    // `context` lives on the UI thread and must outlive the channel.
    ListenChannel(QObject* context, const QString& target, const std::string& rootCertificates,
                  DocumentNames names);
    // Cancels every open call and waits (briefly) until gRPC has finished with them.
    ~ListenChannel();
    ListenChannel(const ListenChannel&) = delete;
    ListenChannel& operator=(const ListenChannel&) = delete;

    // Opens a call with `metadata`, sends `request` as its only message and reads until it ends.
    [[nodiscard]] std::shared_ptr<ListenCall> open(const google::firestore::v1::ListenRequest& request,
                                                   const QList<QPair<QByteArray, QByteArray>>& metadata,
                                                   Callbacks callbacks);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

// The UI thread's handle on one call.
class ListenCall {
public:
    ~ListenCall();
    // Cancels the call; no callback runs after this returns. Idempotent.
    void cancel();

    struct State;
    explicit ListenCall(std::shared_ptr<State> state) : m_state(std::move(state)) {}

private:
    std::shared_ptr<State> m_state;
};

}  // namespace tolvane::desktop
