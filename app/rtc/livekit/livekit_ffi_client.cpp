/*
 * Loads the LiveKit library at run time and exchanges serialized protobuf messages with it.
 * FfiClient::instance resolves the entry points and installs deliverFfiEvent as the callback. A
 * request is answered at once; for longer work the answer holds an async id, and the calling
 * coroutine sleeps until dispatch meets an event with that id, or a time-out, panic or shutdown
 * ends the wait. Logs, frame confirmations and claimed audio are handled on the delivering thread,
 * while control events are queued to the client's thread. Handles in events nobody claims have to
 * be dropped here, or the library keeps their objects.
 */
#include "rtc/livekit/livekit_ffi_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>

#include <google/protobuf/arena.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <atomic>
#include <mutex>
#include <string>

Q_LOGGING_CATEGORY(lcLiveKitFfi, "tolvane.rtc.livekit", QtInfoMsg)

namespace tolvane::rtc::livekit {

namespace {

using EventCallback = void (*)(const std::uint8_t* data, std::size_t size);
using InitializeFn = void (*)(EventCallback callback, bool captureLogs, const char* sdk, const char* sdkVersion);
using RequestFn = std::uint64_t (*)(const std::uint8_t* data, std::size_t size, const std::uint8_t** response,
                                    std::size_t* responseSize);
using DropHandleFn = bool (*)(std::uint64_t handle);
using DisposeFn = void (*)();

#ifdef Q_OS_WIN
constexpr auto kLibraryName = "livekit_ffi.dll";
#else
constexpr auto kLibraryName = "liblivekit_ffi.so";
#endif

// The library's entry points. Written once on the UI thread before the library can call back;
// read from any thread afterwards.
struct Library {
    QLibrary library;
    InitializeFn initialize = nullptr;
    RequestFn request = nullptr;
    DropHandleFn dropHandle = nullptr;
    DisposeFn dispose = nullptr;
    std::atomic<bool> live{false};  // initialised and not yet disposed
};

Library& library()
{
    static Library* instance = new Library;  // outlives every static destructor that may drop a handle
    return *instance;
}

// The client in use, null before the start and after shutdown. Atomic because the library's
// threads read it.
std::atomic<FfiClient*> g_client{nullptr};

// Guards audioSinks() and stays locked while a sink runs. The mutex is not recursive, so a sink
// must not add or remove sinks itself.
std::mutex g_sinkMutex;
std::unordered_map<std::uint64_t, FfiClient::AudioStreamSink>& audioSinks()
{
    // Not destroyed at exit, so a stream that is destroyed late can still remove its sink.
    static auto* sinks = new std::unordered_map<std::uint64_t, FfiClient::AudioStreamSink>;
    return *sinks;
}

// The answer's or event's `async_id`: the "message" oneof holds a message with that field.
std::optional<std::uint64_t> asyncIdOf(const google::protobuf::Message& outer)
{
    // Reflection spares a case for each message kind: take whichever member of the oneof is set,
    // then look for the field by name.
    const auto* oneof = outer.GetDescriptor()->FindOneofByName("message");
    if (!oneof)
        return std::nullopt;
    const auto* field = outer.GetReflection()->GetOneofFieldDescriptor(outer, oneof);
    if (!field || field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE)
        return std::nullopt;
    const auto& inner = outer.GetReflection()->GetMessage(outer, field);
    const auto* id = inner.GetDescriptor()->FindFieldByName("async_id");
    // An id that is not set gives none instead of 0, so it cannot be matched with a waiting call.
    if (!id || id->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_UINT64
        || !inner.GetReflection()->HasField(inner, id))
        return std::nullopt;
    return inner.GetReflection()->GetUInt64(inner, id);
}

// Names the member that is set, such as "publish_track", so error texts can say which request
// failed without quoting its contents.
QString requestKind(const lkproto::FfiRequest& request)
{
    const auto* field = request.GetReflection()->GetOneofFieldDescriptor(
        request, request.GetDescriptor()->FindOneofByName("message"));
    return field ? QString::fromStdString(field->name()) : QStringLiteral("empty");
}

void logRecords(const lkproto::LogBatch& batch)
{
    for (const auto& record : batch.records()) {
        // A lambda, because the logging macros evaluate what is streamed only when the level is
        // enabled; filtered records then cost no conversion or redaction.
        const auto text = [&] {
            return QStringLiteral("%1: %2").arg(QString::fromStdString(record.target()),
                                                redactSecrets(QString::fromStdString(record.message())));
        };
        switch (record.level()) {
        case lkproto::LOG_ERROR:
        case lkproto::LOG_WARN:
            qCWarning(lcLiveKitFfi).noquote() << text();
            break;
        case lkproto::LOG_INFO:
            qCInfo(lcLiveKitFfi).noquote() << text();
            break;
        default:
            qCDebug(lcLiveKitFfi).noquote() << text();
            break;
        }
    }
}

// rustls-native-certs inside the library reads SSL_CERT_FILE / SSL_CERT_DIR instead of the
// platform store when either is set. Development builds point it at the local CA and keep the
// system's certificate folder, so verification stays on and public roots still work.
void trustExtraCa(const QString& caFile)
{
    if (caFile.isEmpty())
        return;
    if (!QFileInfo(caFile).isReadable())
        throw FfiError(QStringLiteral("the extra CA file %1 is not readable").arg(caFile));
    // Replaces any value the process inherited; both variables hold for the whole process, not
    // just for this client.
    qputenv("SSL_CERT_FILE", QFile::encodeName(caFile));
#ifndef Q_OS_WIN
    // The first folder that exists is used; when neither does, SSL_CERT_DIR keeps its value.
    for (const auto* dir : {"/etc/ssl/certs", "/etc/pki/tls/certs"}) {
        if (QFileInfo(QString::fromLatin1(dir)).isDir()) {
            qputenv("SSL_CERT_DIR", dir);
            break;
        }
    }
#endif
}

// Walks the message tree and drops each owned handle it meets, so new event kinds need no release
// code of their own. The caller must not use those handles afterwards or release the same message
// twice.
void releaseHandlesIn(const google::protobuf::Message& message)
{
    using google::protobuf::FieldDescriptor;
    // A generated type has a single descriptor, so comparing the pointers identifies the type and
    // makes the cast valid.
    if (message.GetDescriptor() == lkproto::FfiOwnedHandle::descriptor()) {
        FfiClient::dropHandle(static_cast<const lkproto::FfiOwnedHandle&>(message).id());
        return;
    }
    const auto* reflection = message.GetReflection();
    std::vector<const FieldDescriptor*> fields;
    // Lists only fields that are set, so absent sub-messages are not visited.
    reflection->ListFields(message, &fields);
    for (const auto* field : fields) {
        // Numbers and text cannot contain a handle, and map fields are not searched.
        if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || field->is_map())
            continue;
        if (field->is_repeated()) {
            for (int i = 0; i < reflection->FieldSize(message, field); ++i)
                releaseHandlesIn(reflection->GetRepeatedMessage(message, field, i));
        } else {
            releaseHandlesIn(reflection->GetMessage(message, field));
        }
    }
}

}  // namespace

QString redactSecrets(QString text)
{
    // The library quotes participant tokens (JWTs) in its connection errors.
    static const QRegularExpression jwt(QStringLiteral("eyJ[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]*"));
    // The third part of the pattern may be empty, so a token cut off after its second dot is
    // replaced as well.
    return text.replace(jwt, QStringLiteral("<token>"));
}

void deliverFfiEvent(const std::uint8_t* data, std::size_t size)
{
    // Audio frames and the answers to pushed frames come every 10 ms: they are parsed in this
    // thread's arena and handled right here. Only the rarer control events are copied to the heap
    // for the UI thread. A nested call (the library calling back inside a request made from a
    // sink) parses on the heap.
    thread_local detail::MessageScratch scratch;
    // True while this thread is already delivering an event. A nested call must not call fresh(),
    // which would reset the arena under the outer event.
    thread_local bool inside = false;
    std::unique_ptr<lkproto::FfiEvent> heapEvent;
    lkproto::FfiEvent* event = nullptr;
    if (inside) {
        heapEvent = std::make_unique<lkproto::FfiEvent>();
        event = heapEvent.get();
    } else {
        event = google::protobuf::Arena::CreateMessage<lkproto::FfiEvent>(&scratch.fresh());
    }
    // The former value is restored, not simply false: when a nested call returns, the outer one is
    // still using the arena.
    const bool wasInside = std::exchange(inside, true);
    const auto restore = qScopeGuard([wasInside] { inside = wasInside; });
    // Partial parsing accepts a message whose required fields are not all set.
    if (!event->ParsePartialFromArray(data, static_cast<int>(size))) {
        qCWarning(lcLiveKitFfi) << "dropped an event that does not parse," << size << "bytes";
        return;
    }
    switch (event->message_case()) {
    case lkproto::FfiEvent::kLogs:
        logRecords(event->logs());
        return;
    case lkproto::FfiEvent::kPanic:
        qCCritical(lcLiveKitFfi).noquote() << "the LiveKit library panicked:"
                                           << QString::fromStdString(event->panic().message());
        // The event still goes to the queue below, since dispatch has to fail the waiting calls on
        // the client's thread.
        break;
    case lkproto::FfiEvent::kCaptureAudioFrame: {
        // Nobody waits for a pushed frame; a failing source fails every frame, so say it once.
        static std::atomic<bool> reported{false};
        const auto& answer = event->capture_audio_frame();
        if (answer.has_error() && !answer.error().empty() && !reported.exchange(true))
            qCWarning(lcLiveKitFfi).noquote() << "the library refused a microphone frame:"
                                              << QString::fromStdString(answer.error());
        return;
    }
    case lkproto::FfiEvent::kAudioStreamEvent: {
        const auto& audio = event->audio_stream_event();
        std::lock_guard lock(g_sinkMutex);
        const auto it = audioSinks().find(audio.stream_handle());
        if (it != audioSinks().end()) {
            // Runs under the lock, so removeAudioStreamSink cannot return while the sink is still
            // at work.
            it->second(audio);
            // Comes after the sink, because the event only points at samples that the library
            // holds behind this handle.
            if (audio.has_frame_received())
                FfiClient::dropHandle(audio.frame_received().frame().handle().id());
            return;
        }
        break;  // nobody listens: the UI thread releases it
    }
    default:
        break;
    }
    FfiClient* client = g_client.load();
    // With no client, nobody can claim the event. Once the library is no longer live, dropHandle
    // does nothing, so releasing here is harmless even during shutdown.
    if (!client) {
        FfiClient::releaseOwnedHandles(*event);
        return;
    }
    // The original may lie in the arena, which the next event on this thread resets, so the queue
    // needs its own copy. Sharing it means that copying the lambda does not copy the message.
    auto queued = std::make_shared<lkproto::FfiEvent>(*event);
    QMetaObject::invokeMethod(client, [client, queued] { client->dispatch(*queued); }, Qt::QueuedConnection);
}

// The client retired at exit: rooms and calls that the application destroys after its post
// routines still hold it, so it stays (unusable) for the rest of the process.
std::atomic<FfiClient*> g_retiredClient{nullptr};

void shutdownFfiClient()
{
    // Cleared before dispose, so events that arrive while the library closes are released at once
    // instead of being queued to a client on its way out.
    FfiClient* client = g_client.exchange(nullptr);
    auto& lib = library();
    // The flag goes down before dispose runs, which turns later requests into errors and later
    // handle drops into no-ops. The exchange also keeps a second shutdown from disposing again.
    if (lib.live.exchange(false) && lib.dispose)
        lib.dispose();  // closes every room and stops the library's threads
    if (client) {
        // No answers can come after dispose, so the coroutines still waiting are ended here.
        client->failPendingCalls();
        g_retiredClient.store(client);
    }
}

void OwnedHandle::reset()
{
    // The id is zeroed first, so a second reset finds nothing to drop; 0 stands for no handle.
    if (const auto id = std::exchange(m_id, 0))
        FfiClient::dropHandle(id);
}

void detail::PendingCall::finish()
{
    done = true;
    // The coroutine runs on inside resume(). Callers therefore set the event or error and take the
    // call out of m_pending beforehand, and the waiter is cleared first so it is resumed only
    // once.
    if (auto resume = std::exchange(waiter, nullptr))
        resume.resume();
}

lkproto::FfiEvent detail::CallAwaiter::await_resume()
{
    // Rethrown in the waiting coroutine, so a time-out, panic or shutdown appears there as an
    // exception from co_await.
    if (m_call->error)
        std::rethrow_exception(m_call->error);
    // Holds a value here, since whoever finishes a call without an error has stored the event
    // first.
    return std::move(*m_call->event);
}

QStringList FfiClient::defaultLibraryPaths()
{
    QStringList paths;
    // The library beside the executable is tried before the path set at build time.
    // applicationDirPath needs an application object, hence the test.
    if (QCoreApplication::instance())
        paths << QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kLibraryName));
#ifdef TOLVANE_LIVEKIT_FFI_LIBRARY
    paths << QStringLiteral(TOLVANE_LIVEKIT_FFI_LIBRARY);
#endif
    return paths;
}

FfiClient& FfiClient::instance(const FfiClientOptions& options)
{
    // `options` count only in the call that loads the library; later calls get the existing client
    // whatever they pass.
    if (auto* client = g_client.load())
        return *client;
    auto& lib = library();
    if (lib.live.load() || lib.library.isLoaded())
        throw FfiError(QStringLiteral("the LiveKit library was already shut down"));

    const QStringList candidates = options.libraryPath.isEmpty() ? defaultLibraryPaths()
                                                                  : QStringList{options.libraryPath};
    QStringList failures;
    // The first candidate that loads is used. The reasons for the others are collected, so the
    // final error covers each path that was tried.
    for (const auto& path : candidates) {
        if (!QFileInfo::exists(path)) {
            failures << path + QStringLiteral(": not found");
            continue;
        }
        lib.library.setFileName(path);
        if (lib.library.load())
            break;
        failures << lib.library.errorString();
    }
    if (!lib.library.isLoaded())
        throw FfiError(QStringLiteral("cannot load the LiveKit library (%1)").arg(failures.join(QStringLiteral("; "))));

    lib.initialize = reinterpret_cast<InitializeFn>(lib.library.resolve("livekit_ffi_initialize"));
    lib.request = reinterpret_cast<RequestFn>(lib.library.resolve("livekit_ffi_request"));
    lib.dropHandle = reinterpret_cast<DropHandleFn>(lib.library.resolve("livekit_ffi_drop_handle"));
    lib.dispose = reinterpret_cast<DisposeFn>(lib.library.resolve("livekit_ffi_dispose"));
    // All of these are called without a further null check later on, so one missing entry point
    // rejects the library. Unloading it lets a later call try again.
    if (!lib.initialize || !lib.request || !lib.dropHandle || !lib.dispose) {
        lib.library.unload();
        throw FfiError(QStringLiteral("%1 lacks the expected entry points").arg(lib.library.fileName()));
    }

    // Done before the library is initialised, so the variables are in place before it can open a
    // connection.
    trustExtraCa(options.extraCaFile);

    auto* client = new FfiClient;
    // The client and the live flag are set before initialize, because from that call on the
    // library may deliver events, which need a client to be queued to and a live library to drop
    // handles.
    g_client.store(client);
    lib.live.store(true);
    lib.initialize(&deliverFfiEvent, true, "cpp", TOLVANE_LIVEKIT_FFI_VERSION);
    // Post routines run when the application object is destroyed; this one stops the library
    // there.
    qAddPostRoutine(&shutdownFfiClient);
    return *client;
}

FfiClient::FfiClient() = default;

FfiClient::~FfiClient()
{
    failPendingCalls();
}

void FfiClient::failPendingCalls()
{
    // Waiting coroutines end with an error instead of hanging forever.
    auto pending = std::move(m_pending);
    // The map is emptied before anything resumes, because a resumed coroutine may start or end
    // other calls and would change the map under the loop.
    m_pending.clear();
    for (auto& [id, call] : pending) {
        call->error = std::make_exception_ptr(FfiCancelled(QStringLiteral("the LiveKit library was shut down")));
        call->finish();
    }
}

std::uint64_t FfiClient::sendBytes(const std::uint8_t* data, std::size_t size, const std::uint8_t** response,
                                   std::size_t* responseSize) noexcept
{
    auto& lib = library();
    const FfiClient* client = g_client.load();
    // An unusable client gives 0, which is also how the library refuses a request, so callers have
    // one value to test.
    if (!client || client->m_failed || !lib.live.load())
        return 0;
    return lib.request(data, size, response, responseSize);
}

FfiRealtimeRequest& FfiClient::realtime()
{
    // One path for each thread, so threads that push audio share neither arena nor buffer and need
    // no lock.
    thread_local FfiRealtimeRequest path;
    return path;
}

google::protobuf::Arena& detail::MessageScratch::fresh()
{
    if (m_arena) {
        // Reset invalidates the messages made before but keeps the initial block, so messages that
        // fit into m_block need no heap memory.
        m_arena->Reset();
    } else {
        google::protobuf::ArenaOptions options;
        options.initial_block = reinterpret_cast<char*>(m_block.data());
        options.initial_block_size = m_block.size();
        m_arena.emplace(options);
    }
    return *m_arena;
}

lkproto::FfiRequest& FfiRealtimeRequest::begin()
{
    // Resetting the scratch also ends the life of the previous response, so what send() returned
    // may be used only until the next begin() on the same thread.
    m_request = google::protobuf::Arena::CreateMessage<lkproto::FfiRequest>(&m_scratch.fresh());
    return *m_request;
}

const lkproto::FfiResponse* FfiRealtimeRequest::send() noexcept
{
    if (!m_request)
        return nullptr;
    // ByteSizeLong also caches the sizes that the serializing call below relies on, so it has to
    // come first and the request must not change in between.
    const std::size_t size = m_request->ByteSizeLong();
    // The buffer does not grow: a request that does not fit is refused, which keeps this path free
    // of reallocation.
    if (size > m_bytes.size())
        return nullptr;
    m_request->SerializeWithCachedSizesToArray(m_bytes.data());
    const std::uint8_t* data = nullptr;
    std::size_t answerSize = 0;
    const std::uint64_t owner = FfiClient::sendBytes(m_bytes.data(), size, &data, &answerSize);
    if (owner == 0)
        return nullptr;
    // Placed in the request's arena, so the response needs no release of its own.
    auto* response = google::protobuf::Arena::CreateMessage<lkproto::FfiResponse>(m_request->GetArena());
    const bool parsed = response->ParsePartialFromArray(data, static_cast<int>(answerSize));
    FfiClient::dropHandle(owner);  // the answer's bytes belong to this handle
    return parsed ? response : nullptr;
}

lkproto::FfiResponse FfiClient::request(const lkproto::FfiRequest& request)
{
    auto& lib = library();
    if (m_failed || !lib.live.load())
        throw FfiError(QStringLiteral("the LiveKit library is not usable"));
    std::string bytes;
    if (!request.SerializePartialToString(&bytes))
        throw FfiError(QStringLiteral("cannot encode the %1 request").arg(requestKind(request)));
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    const std::uint64_t owner =
        lib.request(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &data, &size);
    if (owner == 0)
        throw FfiError(QStringLiteral("the LiveKit library refused the %1 request").arg(requestKind(request)));
    lkproto::FfiResponse response;
    const bool parsed = response.ParsePartialFromArray(data, static_cast<int>(size));
    // Dropped before the result of the parse is tested, so an unreadable answer does not leak its
    // handle.
    dropHandle(owner);  // the response bytes belong to this handle
    if (!parsed)
        throw FfiError(QStringLiteral("the answer to the %1 request does not parse").arg(requestKind(request)));
    return response;
}

QCoro::Task<lkproto::FfiEvent> FfiClient::call(lkproto::FfiRequest request, QObject* context,
                                               std::chrono::milliseconds timeout)
{
    // The library may finish the work on another thread before m_pending knows the id. On the
    // client's thread that does no harm: the event is queued, and dispatch can run only after this
    // coroutine has suspended and returned to the event loop.
    const auto response = this->request(request);
    const auto asyncId = asyncIdOf(response);
    if (!asyncId)
        throw FfiError(QStringLiteral("the %1 request gave no async id").arg(requestKind(request)));
    auto pending = std::make_shared<detail::PendingCall>();
    // If this object is gone when the answer comes, dispatch releases the handles in the answer
    // and ends the call with FfiCancelled.
    pending->context = context;
    m_pending.emplace(*asyncId, pending);
    // The timer is not stopped when the answer arrives in time; failPending then finds no such id
    // and does nothing.
    QTimer::singleShot(timeout, this, [this, id = *asyncId, kind = requestKind(request)] {
        failPending(id, std::make_exception_ptr(
                            core::TimeoutError(QStringLiteral("no answer to the %1 request in time").arg(kind))));
    });
    co_return co_await detail::CallAwaiter(std::move(pending));
}

void FfiClient::failPending(std::uint64_t asyncId, std::exception_ptr error)
{
    const auto it = m_pending.find(asyncId);
    if (it == m_pending.end())
        return;
    auto call = it->second;
    // With the entry gone, an answer that comes after the time-out matches no call, and dispatch
    // has its handles released.
    m_pending.erase(it);
    call->error = std::move(error);
    call->finish();
}

void FfiClient::setRoomListener(std::uint64_t roomHandle, QObject* context,
                                std::function<void(const lkproto::RoomEvent&)> listener)
{
    // A second listener for the same room replaces the first. Once `context` is gone, the listener
    // is no longer called and the room's events are released.
    m_roomListeners[roomHandle] = RoomListener{context, std::move(listener)};
}

void FfiClient::removeRoomListener(std::uint64_t roomHandle)
{
    m_roomListeners.erase(roomHandle);
}

void FfiClient::leaveRoom(OwnedHandle room)
{
    if (!room)
        return;
    // Events that still arrive for this room now find no listener, so dispatch releases their
    // handles.
    removeRoomListener(room.id());
    if (m_failed || !library().live.load())
        return;  // the handle goes with `room`; a disposed library closed every room itself
    lkproto::FfiRequest leave;
    leave.mutable_disconnect()->set_room_handle(room.id());
    leave.mutable_disconnect()->set_reason(lkproto::CLIENT_INITIATED);
    try {
        const auto response = request(leave);
        // The handle is kept under the async id until dispatch sees the disconnect answered.
        // release() takes it out of `room`, which would otherwise drop it on return, while the
        // room is still leaving.
        m_dropAfterCall.emplace(response.disconnect().async_id(), room.release());
    } catch (const FfiError& error) {
        // When the request throws, `room` still owns the handle and gives it up on return.
        qCWarning(lcLiveKitFfi) << "could not leave a room:" << error.detail();
    }
}

void FfiClient::setAudioStreamSink(std::uint64_t streamHandle, AudioStreamSink sink)
{
    std::lock_guard lock(g_sinkMutex);
    audioSinks()[streamHandle] = std::move(sink);
}

void FfiClient::removeAudioStreamSink(std::uint64_t streamHandle)
{
    // Locals are destroyed in reverse order, so this has to stay declared ahead of the lock guard.
    AudioStreamSink removed;  // destroyed outside the lock
    std::lock_guard lock(g_sinkMutex);
    const auto it = audioSinks().find(streamHandle);
    if (it != audioSinks().end()) {
        removed = std::move(it->second);
        audioSinks().erase(it);
    }
}

bool FfiClient::dropHandle(std::uint64_t handle)
{
    auto& lib = library();
    // After shutdown the library has closed everything itself, so owners that are destroyed late
    // may still call this.
    if (handle == 0 || !lib.live.load())
        return false;
    return lib.dropHandle(handle);
}

void FfiClient::releaseOwnedHandles(const google::protobuf::Message& message)
{
    releaseHandlesIn(message);
}

void FfiClient::dispatch(const lkproto::FfiEvent& event)
{
    switch (event.message_case()) {
    case lkproto::FfiEvent::kPanic: {
        // Set before any call resumes, so a coroutine that reacts by sending another request gets
        // an error and does not reach the panicked library.
        m_failed = true;
        auto pending = std::move(m_pending);
        m_pending.clear();
        const auto message = QString::fromStdString(event.panic().message());
        for (auto& [id, call] : pending) {
            call->error = std::make_exception_ptr(FfiError(QStringLiteral("the LiveKit library panicked: ") + message));
            call->finish();
        }
        // Comes last, when the client is marked as failed and no call is left waiting.
        emit panicked(message);
        return;
    }
    case lkproto::FfiEvent::kRoomEvent: {
        const auto it = m_roomListeners.find(event.room_event().room_handle());
        if (it != m_roomListeners.end() && it->second.context) {
            auto listener = it->second.listener;  // the listener may remove itself
            listener(event.room_event());
            return;
        }
        releaseUnclaimed(event);
        return;
    }
    default:
        break;
    }
    if (const auto asyncId = asyncIdOf(event)) {
        // Nobody waits for a disconnect: its answer only means that the handle kept by leaveRoom
        // can go.
        if (const auto drop = m_dropAfterCall.find(*asyncId); drop != m_dropAfterCall.end()) {
            dropHandle(drop->second);
            m_dropAfterCall.erase(drop);
            return;
        }
        const auto it = m_pending.find(*asyncId);
        if (it != m_pending.end()) {
            auto call = it->second;
            m_pending.erase(it);
            if (call->context) {
                call->event = event;
            } else {
                // The caller's object no longer exists, so nobody would take over the handles; the
                // coroutine gets an error in place of the event.
                releaseUnclaimed(event);
                call->error = std::make_exception_ptr(FfiCancelled(QStringLiteral("the caller went away")));
            }
            call->finish();
            return;
        }
    }
    // Late answers and audio frames without a sink end up here.
    releaseUnclaimed(event);
}

void FfiClient::releaseUnclaimed(const lkproto::FfiEvent& event)
{
    // A room whose connect nobody waits for any more still waits for "ready" and stays in the
    // call until told to leave.
    if (event.has_connect() && event.connect().has_result() && !m_failed) {
        auto result = event.connect().result();
        OwnedHandle room(result.room().handle().id());
        // `room` owns the room's handle now. Clearing that part keeps the walk at the end from
        // dropping it a second time, while other handles in the result are still released.
        result.clear_room();
        try {
            lkproto::FfiRequest ready;
            ready.mutable_ready_for_room_event()->set_room_handle(room.id());
            request(ready);
        } catch (const FfiError& error) {
            // A refused "ready" is only logged, because the room has to be left either way.
            qCWarning(lcLiveKitFfi) << "an abandoned room refused ready:" << error.detail();
        }
        leaveRoom(std::move(room));
        releaseOwnedHandles(result);
        return;
    }
    releaseOwnedHandles(event);
}

}  // namespace tolvane::rtc::livekit
