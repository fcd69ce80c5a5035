#include "platform/link_channel.h"

#include "platform/platform_profile.h"
#include "settings_build.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <QtEndian>

#ifdef Q_OS_WIN
#include "platform/link_channel_win32.h"
#endif

Q_LOGGING_CATEGORY(lcLinks, "tolvane.platform.links", QtInfoMsg)

namespace tolvane::platform {

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kReplyTimeoutMs = 3000;
// A peer that has not sent a whole frame by then is dropped, so idle connections cannot hold the
// few slots the server keeps.
constexpr int kFrameDeadlineMs = 2000;
constexpr qsizetype kHeaderBytes = 4;

enum class Reply { NoServer, NoAcknowledgement, Acknowledged };

QByteArray frameOf(const QByteArray& payload)
{
    QByteArray frame(kHeaderBytes, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(payload.size()), frame.data());
    frame.append(payload);
    return frame;
}

// Connects to the session's server, sends one frame and, when asked to, waits for the
// acknowledgement. Blocking; runs without an event loop.
Reply exchange(const QString& serverName, const QByteArray& payload, bool awaitAcknowledgement)
{
    if (serverName.isEmpty())
        return Reply::NoServer;
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return Reply::NoServer;
#ifdef Q_OS_WIN
    // Pipe names are machine-wide; never hand a link to a pipe another user created first.
    if (!win32::pipeServedByCurrentUser(reinterpret_cast<void*>(socket.socketDescriptor())))
        return Reply::NoAcknowledgement;
#endif
    socket.write(frameOf(payload));
    const QDeadlineTimer deadline(kReplyTimeoutMs);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return Reply::NoAcknowledgement;
    }
    if (!awaitAcknowledgement)
        return Reply::NoAcknowledgement;
    while (socket.bytesAvailable() < 1) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return Reply::NoAcknowledgement;
    }
    char reply = 0;
    return socket.getChar(&reply) && reply == LinkChannel::kAck ? Reply::Acknowledged
                                                                 : Reply::NoAcknowledgement;
}

void drop(QLocalSocket* socket)
{
    socket->abort();
    socket->deleteLater();
}

}  // namespace

LinkChannel::LinkChannel(QStringList launchArguments, QObject* parent)
    : QObject(parent), m_launchLink(findLink(launchArguments))
{
}

LinkChannel::~LinkChannel()
{
    if (m_server)
        m_server->close();
}

namespace {
// A development profile has a channel of its own, so its launch never reaches the other instance.
QString profileSuffix()
{
    const QString profile = currentProfile();
    return profile.isEmpty() ? QString() : QStringLiteral("-") + profile;
}
}  // namespace

QString LinkChannel::serverName()
{
#ifdef Q_OS_WIN
    const std::string scope = win32::sessionScope();
    if (scope.empty())
        return {};
    return QStringLiteral("tolvane-links-") + QString::fromStdString(scope) + profileSuffix();
#else
    // Qt makes sure the runtime directory belongs to this user and is private (0700).
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    return QDir(runtime).filePath(QStringLiteral("tolvane-links") + profileSuffix());
#endif
}

QString LinkChannel::findLink(const QStringList& arguments)
{
    static const QString schemePrefix = QStringLiteral(TOLVANE_BUILD_URL_SCHEME ":");
    for (const QString& argument : arguments) {
        const QString text = argument.trimmed();
        if (text.isEmpty() || text.toUtf8().size() > kMaxLinkBytes)
            continue;
        if (text.startsWith(schemePrefix, Qt::CaseInsensitive))
            return text;
        if (text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
            && text.contains(QLatin1String("/join/")))
            return text;
    }
    return {};
}

bool LinkChannel::handOff(const QStringList& arguments)
{
    const QString link = findLink(arguments);
    if (link.isEmpty())
        return false;
    return exchange(serverName(), link.toUtf8(), true) == Reply::Acknowledged;
}

QString LinkChannel::launchLink() const
{
    return m_launchLink;
}

bool LinkChannel::isListening() const
{
    return m_server && m_server->isListening();
}

bool LinkChannel::listen()
{
    if (isListening())
        return true;
    const QString name = serverName();
    if (name.isEmpty())
        return false;
    // Whatever accepts a connection under the name is a live instance, even one too busy to
    // answer; only a socket nobody serves (left by a crashed instance) is removed and taken over.
    // The probe is an empty frame, which the live instance merely acknowledges.
    if (exchange(name, {}, false) != Reply::NoServer) {
        qCDebug(lcLinks) << "another instance serves the link channel";
        return false;
    }
    QLocalServer::removeServer(name);

    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->setMaxPendingConnections(kMaxConnections);
    if (!server->listen(name)) {
        qCWarning(lcLinks) << "link channel unavailable:" << server->errorString();
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &LinkChannel::acceptPending);
    qCDebug(lcLinks) << "listening for links";
    return true;
}

void LinkChannel::acceptPending()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (m_connections >= kMaxConnections) {
            drop(socket);
            continue;
        }
        ++m_connections;
        connect(socket, &QObject::destroyed, this, [this] { --m_connections; });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        QTimer::singleShot(kFrameDeadlineMs, socket, [socket] { drop(socket); });
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

LinkChannel::Frame LinkChannel::readFrame(const QByteArray& buffered)
{
    using Status = Frame::Status;
    if (buffered.size() < kHeaderBytes)
        return {};
    const quint32 length = qFromBigEndian<quint32>(buffered.constData());
    if (length > quint32(kMaxLinkBytes))
        return {Status::refused, {}};
    if (buffered.size() < kHeaderBytes + qsizetype(length))
        return {};
    if (buffered.size() > kHeaderBytes + qsizetype(length))  // one frame per connection
        return {Status::refused, {}};
    if (length == 0)
        return {Status::accepted, {}};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(buffered).sliced(kHeaderBytes));
    if (decoder.hasError() || text.contains(QChar::Null))
        return {Status::refused, {}};
    QString link = findLink({text});
    if (link.isEmpty())
        return {Status::refused, {}};
    return {Status::accepted, std::move(link)};
}

void LinkChannel::readFrom(QLocalSocket* socket)
{
    // At most one byte more than the longest frame is looked at: enough to see a second frame.
    const Frame frame = readFrame(socket->peek(kHeaderBytes + kMaxLinkBytes + 1));
    if (frame.status == Frame::Status::incomplete)
        return;
    if (frame.status == Frame::Status::refused) {
        drop(socket);
        return;
    }
    const qint64 received = socket->bytesAvailable();
    socket->skip(received);
    socket->putChar(kAck);
    socket->disconnectFromServer();
    if (!frame.link.isEmpty()) {
        qCDebug(lcLinks) << "link received," << received - kHeaderBytes << "bytes";
        deliver(frame.link);
    }
}

void LinkChannel::deliver(const QString& link)
{
    if (isSignalConnected(QMetaMethod::fromSignal(&LinkChannel::linkReceived))) {
        emit linkReceived(link);
        return;
    }
    m_unclaimed.push_back(link);
    while (m_unclaimed.size() > size_t(kMaxUnclaimedLinks))
        m_unclaimed.pop_front();
}

void LinkChannel::connectNotify(const QMetaMethod& signal)
{
    if (signal == QMetaMethod::fromSignal(&LinkChannel::linkReceived))
        QMetaObject::invokeMethod(this, &LinkChannel::flushUnclaimed, Qt::QueuedConnection);
}

void LinkChannel::flushUnclaimed()
{
    auto links = std::move(m_unclaimed);
    m_unclaimed.clear();
    for (const QString& link : links)
        deliver(link);
}

}  // namespace tolvane::platform
