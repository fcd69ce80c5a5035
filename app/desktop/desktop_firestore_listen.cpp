#include "desktop/desktop_firestore_listen.h"

#include "google/firestore/v1/firestore.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <QFile>
#include <QMetaObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtDebug>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <map>
#include <vector>

namespace tolvane::desktop {

namespace v1 = google::firestore::v1;

namespace {

QString fromStd(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr auto kShutdownWait = std::chrono::seconds(5);

}  // namespace

ListenEvent decodeListenResponse(const v1::ListenResponse& response, const DocumentNames& names)
{
    ListenEvent event;
    try {
        switch (response.response_type_case()) {
        case v1::ListenResponse::kDocumentChange: {
            const auto& change = response.document_change();
            const auto lists = [](const auto& ids) {
                return std::find(ids.begin(), ids.end(), kListenTargetId) != ids.end();
            };
            if (lists(change.removed_target_ids()) && !lists(change.target_ids())) {
                // Still exists, but no longer belongs to the watched target.
                event.kind = ListenEvent::Kind::DocumentGone;
                event.path = names.relative(fromStd(change.document().name()));
                break;
            }
            event.kind = ListenEvent::Kind::DocumentChanged;
            event.document = decodeProtoDocument(change.document(), names);
            break;
        }
        case v1::ListenResponse::kDocumentDelete:
            event.kind = ListenEvent::Kind::DocumentGone;
            event.path = names.relative(fromStd(response.document_delete().document()));
            break;
        case v1::ListenResponse::kDocumentRemove:
            event.kind = ListenEvent::Kind::DocumentGone;
            event.path = names.relative(fromStd(response.document_remove().document()));
            break;
        case v1::ListenResponse::kFilter:
            event.kind = ListenEvent::Kind::Filter;
            event.count = response.filter().count();
            break;
        case v1::ListenResponse::kTargetChange: {
            const auto& change = response.target_change();
            event.kind = ListenEvent::Kind::TargetChanged;
            event.changeType = change.target_change_type();
            event.causeCode = change.has_cause() ? change.cause().code() : 0;
            event.resumeToken = QByteArray(change.resume_token().data(),
                                           static_cast<qsizetype>(change.resume_token().size()));
            break;
        }
        default:
            event.kind = ListenEvent::Kind::Other;
            break;
        }
    } catch (const std::exception& e) {
        event = ListenEvent{};
        event.kind = ListenEvent::Kind::Malformed;
        event.problem = QString::fromUtf8(e.what());
    }
    return event;
}

std::string listenRootCertificates(const QString& extraCaFile)
{
    QByteArray pem;
    for (const QSslCertificate& certificate : QSslConfiguration::systemCaCertificates())
        pem += certificate.toPem();
    if (!extraCaFile.isEmpty()) {
        QFile file(extraCaFile);
        if (file.open(QIODevice::ReadOnly) && !QSslCertificate::fromData(file.readAll(), QSsl::Pem).isEmpty()) {
            file.seek(0);
            pem += file.readAll();
        } else {
            // Only the system's CAs are trusted then; a server signed by the missing CA is refused.
            qWarning("document store: cannot read the extra CA file %s", qPrintable(extraCaFile));
        }
    }
    return pem.toStdString();
}

namespace {

// One connection of the pool: its channel, a stub, and how many calls it carries now.
struct PooledChannel {
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<v1::Firestore::Stub> stub;
    int streams = 0;  // guarded by the pool's mutex
};

// Connections per target and roots for the whole process, never destroyed. gRPC releases its
// shared callback completion queue with the last channel that used it; releasing it while a worker
// thread is still finishing a call's last reaction aborts the process.
//
// The service's front end serves at most 100 concurrent streams on one connection and queues the
// rest without a word, so a call goes to the first connection with room below kListenStreamsPerConnection;
// a new connection is opened when all are full. Each channel has a subchannel pool of its own, or
// gRPC would put them all on one shared connection again.
class ChannelPool {
public:
    PooledChannel& acquire(const std::string& target, const std::string& rootCertificates)
    {
        std::lock_guard lock(m_mutex);
        auto& channels = m_pools[{target, rootCertificates}];
        for (const auto& pooled : channels) {
            if (pooled->streams < kListenStreamsPerConnection) {
                ++pooled->streams;
                return *pooled;
            }
        }
        grpc::SslCredentialsOptions tls;
        tls.pem_root_certs = rootCertificates;  // empty: gRPC's own default roots
        grpc::ChannelArguments arguments;
        arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        arguments.SetInt("tolvane.listen_connection", static_cast<int>(channels.size()));
        auto pooled = std::make_unique<PooledChannel>();
        pooled->channel = grpc::CreateCustomChannel(target, grpc::SslCredentials(tls), arguments);
        pooled->stub = v1::Firestore::NewStub(pooled->channel);
        pooled->streams = 1;
        channels.push_back(std::move(pooled));
        return *channels.back();
    }

    void release(PooledChannel& pooled)
    {
        std::lock_guard lock(m_mutex);
        --pooled.streams;
    }

    [[nodiscard]] int connections(const std::string& target)
    {
        std::lock_guard lock(m_mutex);
        int count = 0;
        for (const auto& [key, channels] : m_pools)
            if (key.first == target)
                count += static_cast<int>(channels.size());
        return count;
    }

private:
    std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::vector<std::unique_ptr<PooledChannel>>> m_pools;
};

ChannelPool& channelPool()
{
    static auto* pool = new ChannelPool();
    return *pool;
}

}  // namespace

int listenConnectionCount(const QString& target)
{
    return channelPool().connections(target.toStdString());
}

struct ListenChannel::Shared {
    explicit Shared(DocumentNames names) : names(std::move(names)) {}

    const DocumentNames names;
    std::string target;
    std::string rootCertificates;

    std::mutex mutex;
    std::condition_variable idle;
    QObject* context = nullptr;  // null once the channel is gone; guarded by mutex
    // Calls gRPC has not finished; guarded by mutex.
    std::map<grpc::ClientContext*, std::weak_ptr<grpc::ClientContext>> live;

    // From any thread: run `task` on the UI thread, unless the channel is already gone.
    void post(std::function<void()> task)
    {
        std::lock_guard lock(mutex);
        if (context)
            QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
    }
};

struct ListenCall::State {
    // UI thread only.
    bool cancelled = false;
    ListenChannel::Callbacks callbacks;
    std::shared_ptr<grpc::ClientContext> context;
};

namespace {

// Owned by gRPC from StartCall until OnDone, where it deletes itself.
class ListenReactor final : public grpc::ClientBidiReactor<v1::ListenRequest, v1::ListenResponse> {
public:
    ListenReactor(std::shared_ptr<ListenChannel::Shared> shared, PooledChannel& channel,
                  std::shared_ptr<grpc::ClientContext> context, std::weak_ptr<ListenCall::State> state,
                  const v1::ListenRequest& request)
        : m_shared(std::move(shared)), m_channel(channel), m_context(std::move(context)), m_state(std::move(state)),
          m_request(request)
    {
    }

    void begin()
    {
        m_channel.stub->async()->Listen(m_context.get(), this);
        // The one request; the request stream is never half-closed, which would end the call.
        StartWrite(&m_request);
        StartRead(&m_response);
        StartCall();
    }

    void OnWriteDone(bool) override {}

    void OnReadDone(bool ok) override
    {
        if (!ok)
            return;  // the status follows in OnDone
        deliver([event = decodeListenResponse(m_response, m_shared->names)](ListenCall::State& state) {
            if (state.callbacks.onEvent)
                state.callbacks.onEvent(event);
        });
        m_response.Clear();
        StartRead(&m_response);
    }

    void OnDone(const grpc::Status& status) override
    {
        std::exception_ptr error;
        if (!status.ok())
            error = std::make_exception_ptr(GrpcError(status.error_code(), fromStd(status.error_message())));
        deliver([error](ListenCall::State& state) {
            if (state.callbacks.onClosed)
                state.callbacks.onClosed(error);
        });
        auto shared = m_shared;
        channelPool().release(m_channel);
        {
            std::lock_guard lock(shared->mutex);
            shared->live.erase(m_context.get());
        }
        delete this;
        shared->idle.notify_all();
    }

private:
    void deliver(std::function<void(ListenCall::State&)> handler)
    {
        m_shared->post([weak = m_state, handler = std::move(handler)] {
            const auto state = weak.lock();
            if (state && !state->cancelled)
                handler(*state);
        });
    }

    std::shared_ptr<ListenChannel::Shared> m_shared;
    PooledChannel& m_channel;
    std::shared_ptr<grpc::ClientContext> m_context;
    std::weak_ptr<ListenCall::State> m_state;
    v1::ListenRequest m_request;
    v1::ListenResponse m_response;
};

}  // namespace

ListenChannel::ListenChannel(QObject* context, const QString& target, const std::string& rootCertificates,
                             DocumentNames names)
    : m_shared(std::make_shared<Shared>(std::move(names)))
{
    m_shared->target = target.toStdString();
    m_shared->rootCertificates = rootCertificates;
    m_shared->context = context;
}

ListenChannel::~ListenChannel()
{
    std::vector<std::shared_ptr<grpc::ClientContext>> calls;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->context = nullptr;
        for (const auto& [raw, weak] : m_shared->live)
            if (auto call = weak.lock())
                calls.push_back(std::move(call));
    }
    // Outside the lock: gRPC may run a call's last reaction inline, and that takes the lock.
    for (const auto& call : calls)
        call->TryCancel();
    calls.clear();
    std::unique_lock lock(m_shared->mutex);
    if (!m_shared->idle.wait_for(lock, kShutdownWait, [&] { return m_shared->live.empty(); }))
        qWarning("document store: %d listen calls did not finish in time", int(m_shared->live.size()));
}

std::shared_ptr<ListenCall> ListenChannel::open(const v1::ListenRequest& request,
                                                const QList<QPair<QByteArray, QByteArray>>& metadata,
                                                Callbacks callbacks)
{
    auto state = std::make_shared<ListenCall::State>();
    state->callbacks = std::move(callbacks);
    state->context = std::make_shared<grpc::ClientContext>();
    for (const auto& [key, value] : metadata)
        state->context->AddMetadata(key.toStdString(), value.toStdString());
    PooledChannel& channel = channelPool().acquire(m_shared->target, m_shared->rootCertificates);
    auto* reactor = new ListenReactor(m_shared, channel, state->context, state, request);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->live.emplace(state->context.get(), state->context);
    }
    reactor->begin();
    return std::make_shared<ListenCall>(std::move(state));
}

ListenCall::~ListenCall()
{
    cancel();
}

void ListenCall::cancel()
{
    if (!m_state || m_state->cancelled)
        return;
    // The callbacks stay: cancel may run inside one of them.
    m_state->cancelled = true;
    m_state->context->TryCancel();
}

}  // namespace tolvane::desktop
