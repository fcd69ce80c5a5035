/*
 * Tests the channel through which a second launch passes its link to the running instance, with
 * both sides in one process. A LinkChannel listens on the test thread while handOff() runs on a
 * pool thread as the second launch; the link then comes out as linkReceived. The server name
 * depends on XDG_RUNTIME_DIR and the current profile, which are process-wide, so the directory is
 * set before any test and a changed profile is put back. Raw sockets stand in for peers that send
 * bad data or nothing.
 */
#include "platform/link_channel.h"
#include "platform/platform_profile.h"

#include <QFile>
#include <QFuture>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>
#include <QtEndian>

#include <algorithm>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using tolvane::platform::LinkChannel;

namespace {

const QString kSchemeLink = QStringLiteral("tolvane://join/ABCDEFGHJKLMNPQR");
const QString kWebLink = QStringLiteral("https://invite.example.org/join/ABCDEFGHJKLMNPQR");

// Builds a four-byte big-endian length followed by the payload. The length is a separate argument
// so that a test can declare one that does not match, such as 100 for a 31-byte link.
QByteArray frameDeclaring(quint32 declaredLength, const QByteArray& payload)
{
    // May start uninitialized because the next line writes all four bytes.
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian<quint32>(declaredLength, bytes.data());
    return bytes + payload;
}

QByteArray frame(const QByteArray& payload)
{
    return frameDeclaring(quint32(payload.size()), payload);
}

// handOff() blocks until acknowledged, so it runs off the thread whose event loop serves.
QFuture<bool> handOffAsync(const QStringList& arguments)
{
    // The list is captured by value, since the caller's temporary may be gone by the time the pool
    // thread runs.
    return QtConcurrent::run([arguments] { return LinkChannel::handOff(arguments); });
}

// Waits by running the event loop, because the listening channel lives on this thread and could
// not answer if result() simply blocked. A hand-off still unfinished after 10 seconds returns
// false whatever was expected, so a hang fails the test even where refusal is the right answer.
bool finishedWith(QFuture<bool>& future, bool expected)
{
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 10000))
        return false;
    return future.result() == expected;
}

}  // namespace

class LinkChannelTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A private runtime directory: the tests never meet a real instance of this user.
        QVERIFY(m_runtime.isValid());
        QFile::setPermissions(m_runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Has to come before the first use of serverName(), which the next check shows to lie
        // inside this directory.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        QVERIFY(LinkChannel::serverName().startsWith(m_runtime.path()));
    }

    void launchLink_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << QStringList{} << QString();
        QTest::newRow("no link") << QStringList{"--verbose", "https://invite.example.org/"}
                                 << QString();
        QTest::newRow("scheme link") << QStringList{kSchemeLink} << kSchemeLink;
        QTest::newRow("web link after options") << QStringList{"-x", kWebLink} << kWebLink;
        QTest::newRow("trimmed") << QStringList{" " + kSchemeLink + "\n"} << kSchemeLink;
        // Position decides, not the kind of link: the web link wins because it comes first.
        QTest::newRow("first of two") << QStringList{kWebLink, kSchemeLink} << kWebLink;
        // Loose on purpose: the invite inbox parses strictly.
        QTest::newRow("scheme in capitals") << QStringList{"TOLVANE://JOIN/x"}
                                            << QStringLiteral("TOLVANE://JOIN/x");
        QTest::newRow("plain http") << QStringList{"http://invite.example.org/join/X"} << QString();
        // The link has 31 characters, so the argument is 4127 bytes long, over the 4096 limit.
        QTest::newRow("over 4 KiB") << QStringList{kSchemeLink + QString(4096, 'A')} << QString();
    }

    void launchLink()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        // The link is available from construction; listen() is not needed for it.
        QCOMPARE(LinkChannel(arguments).launchLink(), expected);
    }

    void handOffWithoutRunningInstanceFails()
    {
        auto future = handOffAsync({kSchemeLink});
        QVERIFY(finishedWith(future, false));
    }

    void handOffDeliversToRunningInstance_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("scheme link") << QStringList{kSchemeLink} << kSchemeLink;
        QTest::newRow("web link with other arguments")
            << QStringList{"--flag", " " + kWebLink + " "} << kWebLink;
        // The last two characters are three UTF-16 units but six UTF-8 bytes, so a length counted
        // in the wrong unit would cut the link short.
        const QString unicode = QStringLiteral("tolvane://join/\u00e9\U0001F600");
        QTest::newRow("non-ASCII survives") << QStringList{unicode} << unicode;
    }

    void handOffDeliversToRunningInstance()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        LinkChannel running({});
        QVERIFY(running.listen());
        // Attached before the hand-off starts, because the signal can fire while finishedWith()
        // runs the event loop.
        QSignalSpy received(&running, &LinkChannel::linkReceived);

        auto future = handOffAsync(arguments);
        QVERIFY(finishedWith(future, true));
        // The sender's success and the signal are not assumed to come in a fixed order, so the
        // count is awaited.
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), expected);
    }

    void developmentProfile_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QString>("expected");
        QTest::newRow("named") << true << QByteArray("bo") << QStringLiteral("bo");
        QTest::newRow("with digits and hyphen") << true << QByteArray("person-2") << QStringLiteral("person-2");
        // A null array stands for "variable not set"; the test tells it apart with isNull(), as an
        // empty array would be set to an empty value.
        QTest::newRow("unset") << true << QByteArray() << QString();
        QTest::newRow("not a development build") << false << QByteArray("bo") << QString();
        // The profile name becomes part of the socket path, so characters that could lead to
        // another directory are refused.
        QTest::newRow("path") << true << QByteArray("../bo") << QString();
        QTest::newRow("capitals") << true << QByteArray("Bo") << QString();
        QTest::newRow("too long") << true << QByteArray(33, 'b') << QString();
    }

    void developmentProfile()
    {
        QFETCH(bool, allowed);
        QFETCH(QByteArray, variable);
        QFETCH(QString, expected);
        if (variable.isNull())
            qunsetenv(tolvane::platform::kProfileVariable);
        else
            qputenv(tolvane::platform::kProfileVariable, variable);
        QCOMPARE(tolvane::platform::developmentProfile(allowed), expected);
        // The environment outlives this row, so the variable is removed for the tests that follow.
        qunsetenv(tolvane::platform::kProfileVariable);
    }

    // The profile is global, yet the first channel keeps the name it had when it began to listen.
    // Changing the profile therefore only affects later hand-offs and channels.
    void aSecondProfileKeepsItsOwnChannel()
    {
        LinkChannel first({});
        QVERIFY(first.listen());
        QSignalSpy toFirst(&first, &LinkChannel::linkReceived);
        const QString firstName = LinkChannel::serverName();

        // A launch under another profile neither reaches the first instance nor is refused by it.
        tolvane::platform::setCurrentProfile(QStringLiteral("bo"));
        QCOMPARE(LinkChannel::serverName(), firstName + QStringLiteral("-bo"));
        auto lonely = handOffAsync({kSchemeLink});
        // Fails although the first instance is alive, since no one listens under the "-bo" name
        // yet.
        QVERIFY(finishedWith(lonely, false));
        LinkChannel second({});
        QVERIFY(second.listen());
        QSignalSpy toSecond(&second, &LinkChannel::linkReceived);
        auto delivered = handOffAsync({kSchemeLink});
        QVERIFY(finishedWith(delivered, true));
        QTRY_COMPARE(toSecond.count(), 1);
        // Back to the default profile, or later tests would use the "-bo" name. The hand-off has
        // finished by now, so it cannot see the change.
        tolvane::platform::setCurrentProfile(QString());
        QCOMPARE(toFirst.count(), 0);
    }

    void launchWithoutLinkIsNotHandedOff()
    {
        LinkChannel running({});
        QVERIFY(running.listen());
        QSignalSpy received(&running, &LinkChannel::linkReceived);
        auto future = handOffAsync({"--verbose"});
        // False here means that nothing was passed on, even with an instance listening, because
        // the arguments hold no link.
        QVERIFY(finishedWith(future, false));
        QCOMPARE(received.count(), 0);
    }

    void secondInstanceDoesNotTakeOverLiveChannel()
    {
        LinkChannel first({});
        QVERIFY(first.listen());
        LinkChannel second({});
        // A live owner makes listen() fail. The attempt also has to leave the first channel's
        // socket intact, which the hand-off below confirms.
        QVERIFY(!second.listen());
        QVERIFY(first.isListening());

        QSignalSpy received(&first, &LinkChannel::linkReceived);
        auto future = handOffAsync({kSchemeLink});
        QVERIFY(finishedWith(future, true));
        QTRY_COMPARE(received.count(), 1);
    }

    void staleSocketIsTakenOver()
    {
#ifdef Q_OS_UNIX
        // What a crashed instance leaves behind: the socket file with nobody serving it.
        const QByteArray path = QFile::encodeName(LinkChannel::serverName());
        // bind() fails if the path already exists, so a file left by an earlier test has to go
        // first.
        QFile::remove(QString::fromLocal8Bit(path));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Strictly less, so that one zero byte from the initialization above remains as terminator
        // after the copy.
        QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
        memcpy(address.sun_path, path.constData(), size_t(path.size()));
        // bind() creates the socket file, and closing the descriptor does not delete it. As
        // listen() is never called on it, connections are refused, just as after a crash.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
        QVERIFY(QFile::exists(QString::fromLocal8Bit(path)));

        auto refused = handOffAsync({kSchemeLink});
        QVERIFY(finishedWith(refused, false));

        LinkChannel running({});
        // Has to succeed although the file exists: unlike the live channel in the previous test,
        // nobody answers on this one.
        QVERIFY(running.listen());
        QSignalSpy received(&running, &LinkChannel::linkReceived);
        auto delivered = handOffAsync({kSchemeLink});
        QVERIFY(finishedWith(delivered, true));
        QTRY_COMPARE(received.count(), 1);
#else
        QSKIP("named pipes leave nothing behind");
#endif
    }

    void garbageIsDropped_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray link = kSchemeLink.toUtf8();
        // One byte over the limit of 4096. The payload is a good link, so only the declared length
        // can be the reason to drop it.
        QTest::newRow("length over 4 KiB") << frameDeclaring(4097, link);
        // Would be -1 in a signed 32-bit integer and slip under a signed upper limit.
        QTest::newRow("huge length") << frameDeclaring(0xFFFFFFFFu, {});
        QTest::newRow("invalid UTF-8") << frame(link + "\xff\xfe\x80");
        // The size is given because a plain C string would end at the NUL and add nothing.
        QTest::newRow("NUL inside") << frame(link + QByteArray("\0B", 2));
        QTest::newRow("not a link") << frame("hello");
        // The first frame is complete and valid, but extra bytes after it make the channel drop
        // everything.
        QTest::newRow("two frames") << frame(link) + frame("x");
        // Only 31 of the 100 promised bytes arrive and the peer stays connected, so the channel
        // has to give up waiting by itself.
        QTest::newRow("truncated frame") << frameDeclaring(100, link);
        QTest::newRow("header only") << QByteArray("\0\0", 2);
    }

    void garbageIsDropped()
    {
        QFETCH(QByteArray, bytes);
        LinkChannel running({});
        QVERIFY(running.listen());
        QSignalSpy received(&running, &LinkChannel::linkReceived);

        QLocalSocket peer;
        peer.connectToServer(LinkChannel::serverName());
        QVERIFY(peer.waitForConnected(2000));
        peer.write(bytes);
        // The peer never disconnects, so this state is reached only when the channel hangs up.
        QTRY_COMPARE(peer.state(), QLocalSocket::UnconnectedState);
        // No acknowledgement may come back, or a sender would take the dropped data for delivered.
        QCOMPARE(peer.readAll(), QByteArray());
        QCOMPARE(received.count(), 0);

        // The channel still works afterwards.
        auto future = handOffAsync({kSchemeLink});
        QVERIFY(finishedWith(future, true));
        QTRY_COMPARE(received.count(), 1);
    }

    // Opens four connections more than the limit and sends nothing on them. The number of closed
    // sockets has to pass through two stages: first exactly the four extra ones, then all of them
    // once the idle peers are dropped. The first stage has to be seen before the idle peers run
    // out of time.
    void connectionsAreBounded()
    {
        LinkChannel running({});
        QVERIFY(running.listen());
        constexpr int kExtra = 4;
        std::vector<std::unique_ptr<QLocalSocket>> idle;
        for (int i = 0; i < LinkChannel::kMaxConnections + kExtra; ++i) {
            idle.push_back(std::make_unique<QLocalSocket>());
            idle.back()->connectToServer(LinkChannel::serverName());
        }
        // Captures the list by reference and counts anew on each call, so QTRY_COMPARE sees
        // sockets close as it polls.
        const auto closedCount = [&] {
            return std::count_if(idle.begin(), idle.end(), [](const auto& socket) {
                return socket->state() == QLocalSocket::UnconnectedState;
            });
        };
        // Beyond the limit, connections are closed at once...
        QTRY_COMPARE(closedCount(), qsizetype(kExtra));
        // ...and peers that never send a frame do not keep their slots.
        QTRY_COMPARE(closedCount(), qsizetype(idle.size()));

        QSignalSpy received(&running, &LinkChannel::linkReceived);
        // A real link gets through only if the idle peers have given back their slots.
        auto future = handOffAsync({kWebLink});
        QVERIFY(finishedWith(future, true));
        QTRY_COMPARE(received.count(), 1);
    }

    // Links can arrive before the application has connected to the signal. They are acknowledged
    // at once, held, and delivered in order of arrival when a receiver appears.
    void linksBeforeAnyReceiverAreKept()
    {
        LinkChannel running({});
        QVERIFY(running.listen());
        for (const QString& link : {kSchemeLink, kWebLink}) {
            auto future = handOffAsync({link});
            QVERIFY(finishedWith(future, true));
        }
        // Creating the spy connects the first receiver, which is what releases the held links.
        QSignalSpy received(&running, &LinkChannel::linkReceived);
        QTRY_COMPARE(received.count(), 2);
        QCOMPARE(received.at(0).at(0).toString(), kSchemeLink);
        QCOMPARE(received.at(1).at(0).toString(), kWebLink);
    }

    void closingReleasesTheName()
    {
        {
            // The inner block destroys the channel at its end; no explicit close is called, so the
            // destructor has to free the name.
            LinkChannel running({});
            QVERIFY(running.listen());
        }
        auto future = handOffAsync({kSchemeLink});
        QVERIFY(finishedWith(future, false));
        LinkChannel next({});
        QVERIFY(next.listen());
    }

private:
    // Lives as long as the test object, so the directory outlasts every channel and is removed at
    // the end.
    QTemporaryDir m_runtime;
};

QTEST_MAIN(LinkChannelTest)
#include "test_link_channel.moc"
