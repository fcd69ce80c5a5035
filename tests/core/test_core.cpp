/*
 * Exercises callback streams, a hand-driven clock, HTTP requests and coroutine completion through
 * Qt Test slots that share no fixture state, since each builds its own locals. Stream and clock
 * cases run synchronously: adding a value or advancing the clock runs the callbacks before the
 * next assertion. HTTP cases talk to a local QTcpServer living on the same thread, so a wait must
 * keep the event loop running for the server to accept and answer. Captures are mostly by
 * reference, so the locals must outlive the callbacks that use them.
 */
#include "core/core_clock.h"
#include "core/core_errors.h"
#include "core/core_http.h"
#include "core/core_stream.h"
#include "core/core_task.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "test_wait.h"

#include <qcoro/qcorotask.h>

using namespace tolvane::core;
using namespace std::chrono_literals;

class CoreTest : public QObject {
    Q_OBJECT

private slots:
    void streamDeliversUntilCancelled()
    {
        Sink<int> producerSink;
        bool stopped = false;
        // The producer runs when listen is called and returns the stop callback. Keeping a copy of
        // the sink lets the test push values from outside, and the copy still sees the
        // cancellation because isActive later turns false.
        Stream<int> stream([&](Sink<int> sink) {
            producerSink = sink;
            return [&] { stopped = true; };
        });
        QList<int> seen;
        auto subscription = stream.listen([&](const int& v) { seen << v; });
        producerSink.add(1);
        producerSink.add(2);
        subscription.cancel();
        // Dropped silently: adding after cancellation neither throws nor reaches the listener, so
        // seen stays at 1, 2.
        producerSink.add(3);
        QCOMPARE(seen, (QList<int>{1, 2}));
        QVERIFY(stopped);
        QVERIFY(!producerSink.isActive());
        // A stream accepts one listen call in its lifetime, and cancelling the first subscription
        // does not free it for another.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, (void)stream.listen([](const int&) {}));
    }

    void subscriptionCancelsOnDestruction()
    {
        int stops = 0;
        {
            // The temporary Stream dies at the end of this statement, so the subscription alone
            // has to keep the producer's stop callback alive until the scope closes.
            auto subscription = Stream<int>([&](Sink<int>) { return [&] { ++stops; }; }).listen([](const int&) {});
            QVERIFY(subscription.isActive());
        }
        QCOMPARE(stops, 1);
    }

    void closeEndsStreamOnce()
    {
        int done = 0, stops = 0;
        QList<int> seen;
        // The value and the completion both arrive inside listen, before the subscription is
        // assigned, so no event loop is needed here.
        auto subscription = Stream<int>::single(7).listen([&](const int& v) { seen << v; }, {}, [&] { ++done; });
        QCOMPARE(seen, QList<int>{7});
        QCOMPARE(done, 1);
        QVERIFY(!subscription.isActive());

        Sink<int> sink;
        auto second = Stream<int>([&](Sink<int> s) {
                          sink = s;
                          return [&] { ++stops; };
                      }).listen([](const int&) {}, {}, [&] { ++done; });
        sink.close();
        sink.close();
        // Closing twice and then cancelling must still give one completion and one stop. With the
        // first stream's completion, done reaches 2 while stops stays at 1.
        second.cancel();
        QCOMPARE(done, 2);
        QCOMPARE(stops, 1);
    }

    void broadcasterFansOutWithoutReplay()
    {
        Broadcaster<QString> broadcaster;
        // Published with no listeners, so the value is lost; later subscribers must not receive
        // it.
        broadcaster.publish(QStringLiteral("before"));
        QStringList a, b;
        auto subA = broadcaster.stream().listen([&](const QString& v) { a << v; });
        auto subB = broadcaster.stream().listen([&](const QString& v) {
            b << v;
            subA.cancel();  // a listener may cancel another during delivery
        });
        // The first subscriber gets "one" before the second cancels it, so this relies on delivery
        // in subscription order. On "two" the cancel is repeated on an ended subscription and must
        // be harmless.
        broadcaster.publish(QStringLiteral("one"));
        broadcaster.publish(QStringLiteral("two"));
        QCOMPARE(a, QStringList{QStringLiteral("one")});
        QCOMPARE(b, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
        QCOMPARE(broadcaster.listenerCount(), 1);
    }

    void broadcasterClosesListenersWhenDestroyed()
    {
        int done = 0;
        // Declared outside the scope so that it outlives the broadcaster; completion must come
        // from the broadcaster's destruction, not from the subscription's own.
        Subscription subscription;
        {
            Broadcaster<int> broadcaster;
            subscription = broadcaster.stream().listen([](const int&) {}, {}, [&] { ++done; });
        }
        QCOMPARE(done, 1);
        QVERIFY(!subscription.isActive());
    }

    void manualClockFiresInTimeOrder()
    {
        ManualClock clock;
        QStringList fired;
        auto late = clock.schedule(3s, [&] { fired << QStringLiteral("late"); });
        auto early = clock.schedule(1s, [&] { fired << QStringLiteral("early"); });
        auto cancelled = clock.schedule(2s, [&] { fired << QStringLiteral("cancelled"); });
        // Releasing the handle cancels the timer, which is why the other handles are kept in named
        // variables.
        cancelled.reset();
        QCOMPARE(clock.nextDue(), Millis(1000));
        clock.advance(2500ms);
        QCOMPARE(fired, QStringList{QStringLiteral("early")});
        // 2500 + 500 lands exactly on the 3000 ms deadline, so a timer due at the current instant
        // must fire.
        clock.advance(500ms);
        QCOMPARE(fired, (QStringList{QStringLiteral("early"), QStringLiteral("late")}));
        QCOMPARE(clock.elapsed(), Millis(3000));
    }

    void coroutineSleepsOnVirtualTime()
    {
        ManualClock clock;
        QList<qint64> wakes;
        // Clock and list are parameters, so the coroutine frame holds the references itself
        // instead of reaching them through the lambda object after each suspension.
        auto loop = [](ManualClock& clock, QList<qint64>& wakes) -> QCoro::Task<> {
            for (auto delay : {1s, 2s, 4s}) {
                co_await clock.sleep(delay);
                wakes << clock.elapsed().count();
            }
        };
        auto task = loop(clock, wakes);
        // One advance must also fire timers scheduled while it runs, with elapsed showing each
        // deadline rather than the final time: 1000, then 1000 + 2000, then 3000 + 4000. The last
        // 3 seconds pass with nothing due.
        clock.advance(10s);
        QCOMPARE(wakes, (QList<qint64>{1000, 3000, 7000}));
        QVERIFY(task.isReady());
    }

    void httpReadsStatusHeadersAndBody()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            auto* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nX-Thing: 1\r\n"
                              "Content-Length: 5\r\nConnection: close\r\n\r\nmoved");
                // Disconnecting waits for pending bytes to be written, so the response is not cut
                // short.
                socket->disconnectFromHost();
            });
        });
        HttpRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/start").arg(server.serverPort()));
        const auto response = tolvane::test::wait(NetworkHttpTransport::shared().send(request));
        QCOMPARE(response.status, 302);  // redirects are not followed unless asked
        // The lookup uses a different case from the header sent, because header names are
        // case-insensitive.
        QCOMPARE(response.header("x-thing"), QByteArray("1"));
        QCOMPARE(response.body, QByteArray("moved"));
    }

    void httpTimesOutAndRefusals_data()
    {
        QTest::addColumn<bool>("listen");
        QTest::newRow("silent server times out") << true;
        QTest::newRow("closed port is a transport error") << false;
    }
    void httpTimesOutAndRefusals()
    {
        QFETCH(bool, listen);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // Read before the close below, since a server that is not listening reports port 0.
        const auto port = server.serverPort();
        if (!listen)
            server.close();
        HttpRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
        request.timeout = 300ms;
        bool timedOut = false, transport = false;
        try {
            (void)tolvane::test::wait(NetworkHttpTransport::shared().send(request));
        } catch (const TimeoutError&) {
            timedOut = true;
        } catch (const TransportError&) {
            transport = true;
        }
        // Each row expects exactly one of the two errors; a request that returned normally would
        // leave both flags false and fail.
        QCOMPARE(timedOut, listen);
        QCOMPARE(transport, !listen);
    }

    void httpAbortEndsARequestAtOnce_data()
    {
        QTest::addColumn<bool>("abortFirst");
        QTest::newRow("while waiting for the answer") << false;
        QTest::newRow("before sending") << true;
    }
    void httpAbortEndsARequestAtOnce()
    {
        QFETCH(bool, abortFirst);
        // A server that accepts and never answers; only the abort can end the request early.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        HttpRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()));
        request.timeout = 60s;
        request.abort = std::make_shared<HttpAbort>();
        if (abortFirst)
            request.abort->abort();
        auto task = NetworkHttpTransport::shared().send(request);
        if (!abortFirst) {
            // Spins the event loop until the connection arrives, so the abort hits a request
            // already in progress.
            QTRY_VERIFY(server.hasPendingConnections());
            request.abort->abort();
        }
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY_THROWS_EXCEPTION(AbortedError, (void)tolvane::test::wait(std::move(task)));
        // The bound sits far below the 60 s timeout, so a request that ignored the abort could not
        // pass.
        QVERIFY(elapsed.elapsed() < 10'000);
        QVERIFY(request.abort->isAborted());
    }

    void whenDoneSkipsDeadContext()
    {
        ManualClock clock;
        auto work = [](ManualClock& clock) -> QCoro::Task<int> {
            co_await clock.sleep(1s);
            co_return 5;
        };
        int result = 0;
        auto* context = new QObject;
        whenDone(work(clock), context, [&](std::optional<int> v, std::exception_ptr) { result = v.value_or(-1); });
        QObject alive;
        whenDone(work(clock), &alive, [&](std::optional<int> v, std::exception_ptr) { result += v.value_or(-1) * 10; });
        // Deleted while both coroutines are still asleep. Only the callback with the living
        // context may run, giving 0 + 5 * 10 = 50; if the first ran too, the result would be 55 or
        // 5 depending on order.
        delete context;
        clock.advance(1s);
        QCOMPARE(result, 50);
    }
};

// Runs under QCoreApplication, which supplies the event loop for the sockets without needing a
// display.
QTEST_GUILESS_MAIN(CoreTest)
#include "test_core.moc"
