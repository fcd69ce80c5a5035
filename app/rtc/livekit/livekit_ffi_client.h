#pragma once

// The process's one link to LiveKit's native client library (liblivekit_ffi): requests and
// responses are protobuf messages (the bindings are generated from the library's own wheel), and
// everything asynchronous comes back through one callback on the library's threads.
//
// Threading: construct (instance()) and call on the UI thread, except where a member says
// otherwise. The callback copies and parses each event on the library's thread; audio frames go to
// their sink right there (they never touch the UI thread), panics and logs are logged there, and
// every other event is queued to the UI thread and handed to whoever waits for it: an async call
// by its async_id, a room listener by its room handle. An event nobody claims has every handle it
// carries dropped, so nothing leaks when its owner went away first.

#include "core/core_errors.h"
#include "rtc/livekit/livekit_owned_handle.h"

#include "ffi.pb.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace tolvane::rtc::livekit {

namespace lkproto = ::livekit::proto;

// The library refused a request, reported an error for it, or is unusable (missing, panicked).
class FfiError : public core::Error {
public:
    using core::Error::Error;
};

// The object that started an async call was destroyed before the answer came.
class FfiCancelled : public FfiError {
public:
    using FfiError::FfiError;
};

struct FfiClientOptions {
    // Full path of the library; empty: next to the executable, then the path of the build.
    QString libraryPath;
    // Development builds: a CA the library's TLS must trust too (the local stack's). Production
    // builds leave it empty and the platform's roots alone are trusted.
    QString extraCaFile;
};

namespace detail {
struct PendingCall;

// Protobuf messages built and parsed without heap allocation once warm: an arena over this
// object's own block (larger messages spill to the heap). The arena binds to the first thread
// that uses it; keep each object on one thread.
class MessageScratch {
public:
    MessageScratch() = default;
    MessageScratch(const MessageScratch&) = delete;
    MessageScratch& operator=(const MessageScratch&) = delete;

    // The arena, emptied: everything made in it before is gone.
    google::protobuf::Arena& fresh();

private:
    alignas(std::max_align_t) std::array<std::byte, 8 * 1024> m_block{};
    std::optional<google::protobuf::Arena> m_arena;
};
}  // namespace detail

// Requests from audio threads with no heap allocation on this side once warm: the request and its
// answer live in this thread's arena, the encoding in a fixed buffer. Get it with
// FfiClient::realtime(); begin() invalidates what the previous send() returned.
class FfiRealtimeRequest {
public:
    lkproto::FfiRequest& begin();
    // Sends the request filled in since begin(). The answer lives until the next begin(); null
    // when the library refused it or is unusable.
    const lkproto::FfiResponse* send() noexcept;

private:
    detail::MessageScratch m_scratch;
    lkproto::FfiRequest* m_request = nullptr;
    std::array<std::uint8_t, 256> m_bytes{};
};

// `text` with every participant token (JWT) replaced by "<token>": the library quotes them in
// its errors, and neither logs nor messages may carry them.
[[nodiscard]] QString redactSecrets(QString text);

class FfiClient final : public QObject {
    Q_OBJECT

public:
    // The process-wide client. The first call loads and initialises the library with `options`
    // (later calls ignore them). Throws FfiError when the library cannot be loaded. As the
    // application ends (its post routines) the library is disposed; the object itself stays for
    // whatever the application destroys afterwards, and every request to it fails.
    [[nodiscard]] static FfiClient& instance(const FfiClientOptions& options = {});
    // Where the first call looks for the library when no path is given.
    [[nodiscard]] static QStringList defaultLibraryPaths();

    // A synchronous request. Throws FfiError when the library refuses it.
    lkproto::FfiResponse request(const lkproto::FfiRequest& request);
    // This thread's allocation-free request path, for the audio threads.
    [[nodiscard]] static FfiRealtimeRequest& realtime();

    // Sends a request that answers with an async_id and waits for the callback event carrying the
    // same id. Throws FfiError when refused, core::TimeoutError after `timeout`, FfiCancelled when
    // `context` died first (the late answer's handles are then dropped, a late room closed).
    [[nodiscard]] QCoro::Task<lkproto::FfiEvent> call(lkproto::FfiRequest request, QObject* context,
                                                      std::chrono::milliseconds timeout);

    // Room events of `roomHandle`, in order, on the UI thread, while `context` lives. One listener
    // per room; setting another replaces it.
    void setRoomListener(std::uint64_t roomHandle, QObject* context,
                         std::function<void(const lkproto::RoomEvent&)> listener);
    void removeRoomListener(std::uint64_t roomHandle);

    // Leaves a room without waiting: stops its events, asks the library to disconnect and drops
    // the room handle once the library confirmed (it looks the handle up while closing).
    void leaveRoom(OwnedHandle room);

    // Audio frames of `streamHandle` on the library's thread. The frame's samples are valid only
    // during the call (its buffer handle is dropped right after). Thread-safe; once
    // removeAudioStreamSink returns, the sink is not running and will not run again. A sink must
    // not add or remove sinks itself.
    using AudioStreamSink = std::function<void(const lkproto::AudioStreamEvent&)>;
    static void setAudioStreamSink(std::uint64_t streamHandle, AudioStreamSink sink);
    static void removeAudioStreamSink(std::uint64_t streamHandle);

    // Drops a handle the library gave us. Thread-safe; does nothing once the library is disposed.
    static bool dropHandle(std::uint64_t handle);
    // Drops every FfiOwnedHandle inside `message` (for answers and events nobody keeps).
    static void releaseOwnedHandles(const google::protobuf::Message& message);

    // True after the library panicked: every later request fails.
    [[nodiscard]] bool hasFailed() const { return m_failed; }

signals:
    // The library panicked (logged already); rooms end, nothing more can be asked of it.
    void panicked(const QString& message);

private:
    FfiClient();
    ~FfiClient() override;
    friend void shutdownFfiClient();
    friend void deliverFfiEvent(const std::uint8_t* data, std::size_t size);
    friend class FfiRealtimeRequest;
    // The raw request of the library, or 0 when it is unusable. Any thread.
    static std::uint64_t sendBytes(const std::uint8_t* data, std::size_t size, const std::uint8_t** response,
                                   std::size_t* responseSize) noexcept;

    void dispatch(const lkproto::FfiEvent& event);
    void failPendingCalls();
    void releaseUnclaimed(const lkproto::FfiEvent& event);
    void failPending(std::uint64_t asyncId, std::exception_ptr error);

    std::unordered_map<std::uint64_t, std::shared_ptr<detail::PendingCall>> m_pending;
    struct RoomListener {
        QPointer<QObject> context;
        std::function<void(const lkproto::RoomEvent&)> listener;
    };
    std::unordered_map<std::uint64_t, RoomListener> m_roomListeners;
    std::unordered_map<std::uint64_t, std::uint64_t> m_dropAfterCall;  // async id -> room handle
    std::atomic<bool> m_failed{false};  // read by request() on the audio thread too
};

namespace detail {
struct PendingCall {
    QPointer<QObject> context;
    std::optional<lkproto::FfiEvent> event;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    bool done = false;

    void finish();
};

class CallAwaiter {
public:
    explicit CallAwaiter(std::shared_ptr<PendingCall> call) : m_call(std::move(call)) {}
    [[nodiscard]] bool await_ready() const noexcept { return m_call->done; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { m_call->waiter = waiter; }
    lkproto::FfiEvent await_resume();

private:
    std::shared_ptr<PendingCall> m_call;
};
}  // namespace detail

}  // namespace tolvane::rtc::livekit
