#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>

class QLocalServer;
class QLocalSocket;

namespace tolvane::platform {

// Single-instance hand-off of invite links between launches of the same user session, and the
// link this process was launched with.
//
// Wire format on the local socket: a 4-byte big-endian length, then that many bytes of UTF-8
// (at most kMaxLinkBytes). A length of 0 is a liveness probe. The server answers every accepted
// frame with one byte, kAck, then closes the connection.
//
// The server name is private to the user session: on Linux a socket inside the user's runtime
// directory (mode 0700, so nobody else can create or reach it); on Windows a pipe whose name
// carries the user's SID and session id, restricted to that user, and a client only talks to a pipe
// served by a process of its own user.
//
// All members are used on the UI thread, except handOff(), which is self-contained.
class LinkChannel : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype kMaxLinkBytes = 4096;
    static constexpr int kMaxConnections = 8;
    static constexpr int kMaxUnclaimedLinks = 8;
    static constexpr char kAck = '\x06';

    explicit LinkChannel(QStringList launchArguments, QObject* parent = nullptr);
    ~LinkChannel() override;

    // Offers the invite link among `arguments` (program path excluded) to a running instance of
    // this user session. True when that instance took it; false when there is no link, no running
    // instance, or it did not acknowledge in time. Needs no QCoreApplication.
    [[nodiscard]] static bool handOff(const QStringList& arguments);

    // Starts serving this session's channel. Called once by the running instance. A socket left by
    // a crashed instance is removed and taken over; false when another live instance serves it or
    // the server cannot be started.
    bool listen();
    [[nodiscard]] bool isListening() const;

    // The invite link among this process's own launch arguments; empty when there is none.
    [[nodiscard]] QString launchLink() const;

    // The first argument that looks like an invite link (loose check: the strict parser belongs to
    // the invite inbox); empty when there is none.
    [[nodiscard]] static QString findLink(const QStringList& arguments);

    // What the bytes read so far from one connection amount to: not yet a whole frame, a frame to
    // refuse (too long, more than one frame, not UTF-8, no link), or an accepted frame with its
    // link (empty for a liveness probe). Pure, so the parser can be tested and fuzzed on its own.
    struct Frame {
        enum class Status { incomplete, refused, accepted };
        Status status = Status::incomplete;
        QString link;
    };
    [[nodiscard]] static Frame readFrame(const QByteArray& buffered);

    // This user session's server name (a full socket path on Unix, a pipe name on Windows).
    [[nodiscard]] static QString serverName();

signals:
    // A link handed over by another launch. Links that arrive before anyone listens are kept
    // (a few, newest last) and delivered once the first receiver connects.
    void linkReceived(const QString& link);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    void acceptPending();
    void readFrom(QLocalSocket* socket);
    void deliver(const QString& link);
    void flushUnclaimed();

    QString m_launchLink;
    QLocalServer* m_server = nullptr;
    int m_connections = 0;
    std::deque<QString> m_unclaimed;
};

}  // namespace tolvane::platform
