// The backend's deletion client under answers the local backend cannot be made to give (a hundred
// "still progressing" answers, time-outs, foreign character sets), and the identifier draw.

#include "core/core_errors.h"
#include "data/data_room_deletion.h"
#include "desktop/desktop_rooms.h"
#include "domain/domain_failure.h"

#include <QRegularExpression>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "scripted_transport.h"
#include "test_wait.h"

using namespace tolvane;
using test::ScriptedTransport;

namespace {

const QUrl kEndpoint(QStringLiteral("https://backend.test/api/rooms/delete"));
// Twenty letters, the length and character set that the identifier test below expects of a drawn
// room id.
const QString kRoomId = QStringLiteral("AbCdEfGhIjKlMnOpQrSt");

// The answer to the request with this index (0-based); throws to fail it.
using Script = std::function<core::HttpResponse(int)>;

// Builds a complete answer; the content type can be replaced because the client reads the
// character set from it.
core::HttpResponse reply(int status, const QByteArray& body, const QByteArray& contentType = "application/json")
{
    core::HttpResponse response;
    response.status = status;
    response.headers = {{"Content-Type", contentType}};
    response.body = body;
    return response;
}

// These two bodies are combined with fitting and unfitting status codes below: success takes 200
// together with true, and another step takes 202 together with false.
const QByteArray kProgressing = R"({"deleted":false})";
const QByteArray kDone = R"({"deleted":true})";

}  // namespace

// Lets a Script travel through QVariant, which addColumn and QFETCH need. The macro has to stand
// at global scope, hence after the namespace.
Q_DECLARE_METATYPE(Script)

class DesktopRoomsTest : public QObject {
    Q_OBJECT

private slots:
    void deletionFollowsTheBackendsAnswers_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("failure");  // empty: success

        // Indexes 0, 1 and 2 answer 202 and index 3 answers 200, which makes four requests.
        QTest::newRow("three progressing steps, then done")
            << Script([](int i) { return i < 3 ? reply(202, kProgressing) : reply(200, kDone); }) << 4 << QString();
        // The loop is bounded: after the hundredth 202 it gives up with a message of its own
        // instead of asking again.
        QTest::newRow("still progressing after a hundred answers")
            << Script([](int) { return reply(202, kProgressing); }) << 100 << data::kDeletionStillRunning;
        // A string under "error" is shown to the user word for word, and an error answer is not
        // retried.
        QTest::newRow("backend sentence on 500")
            << Script([](int) { return reply(500, R"({"error":"The room is busy right now."})"); }) << 1
            << QStringLiteral("The room is busy right now.");
        // Byte FC is "ü" in Latin-1 but invalid as UTF-8, so the declared charset must be
        // honoured. The literal is split because "c" is a hex digit and would otherwise be taken
        // into the escape.
        QTest::newRow("sentence in a declared Latin-1 body")
            << Script([](int) { return reply(409, "{\"error\":\"Zur\xfc" "ck.\"}", "application/json; charset=ISO-8859-1"); })
            << 1 << QStringLiteral("Zurück.");
        // A body that cannot be parsed counts as a connection problem whatever the status; the
        // empty 200 below is treated alike.
        QTest::newRow("500 that is not JSON")
            << Script([](int) { return reply(500, "<html>Bad gateway</html>", "text/html"); }) << 1 << data::kDeletionConnection;
        QTest::newRow("empty body") << Script([](int) { return reply(200, ""); }) << 1 << data::kDeletionConnection;
        QTest::newRow("403 without a sentence") << Script([](int) { return reply(403, "{}"); }) << 1 << data::kDeletionNotFinished;
        QTest::newRow("200 that did not delete")
            << Script([](int) { return reply(200, kProgressing); }) << 1 << data::kDeletionNotFinished;
        // Status and body must agree: a 202 is not success even when it says deleted, just as a
        // 200 with false is not.
        QTest::newRow("202 claiming done") << Script([](int) { return reply(202, kDone); }) << 1 << data::kDeletionNotFinished;
        QTest::newRow("error that is not a string")
            << Script([](int) { return reply(400, R"({"error":{"code":3}})"); }) << 1 << data::kDeletionNotFinished;
        // A time-out ends the deletion even after a successful step; the second request is counted
        // but no third follows.
        QTest::newRow("attempt times out after a step")
            << Script([](int i) -> core::HttpResponse {
                   if (i == 0)
                       return reply(202, kProgressing);
                   throw core::TimeoutError(QStringLiteral("90 s"));
               })
            << 2 << data::kDeletionConnection;
        // The return type is spelled out because a lambda that only throws would be deduced as
        // void and would not fit Script.
        QTest::newRow("transport fails")
            << Script([](int) -> core::HttpResponse { throw core::TransportError(QStringLiteral("reset")); }) << 1
            << data::kDeletionConnection;
    }
    void deletionFollowsTheBackendsAnswers()
    {
        QFETCH(Script, script);
        QFETCH(int, requests);
        QFETCH(QString, failure);

        int answered = 0;
        // The counter gives each script the 0-based index of the request, so the answers follow
        // the order of sending.
        ScriptedTransport http([&](const core::HttpRequest&) -> std::optional<core::HttpResponse> { return script(answered++); });
        int tokens = 0;
        // Numbered tokens reveal reuse: were one token kept for two attempts, both the count and
        // the headers checked below would differ.
        data::DeletionTokenProvider token = [&tokens]() -> QCoro::Task<QString> {
            co_return QStringLiteral("token-%1").arg(++tokens);
        };

        // Stays empty on success, matching the empty failure column. Only AppFailure is caught, so
        // a time-out or transport error that the client let through unchanged would fail the test.
        QString got;
        try {
            test::wait(data::deleteHostedRoom(http, token, {}, kEndpoint, kRoomId));
        } catch (const domain::AppFailure& error) {
            got = error.message();
        }
        QCOMPARE(got, failure);
        QCOMPARE(http.sent.size(), requests);
        // A fresh token before every attempt, and the same request each time.
        QCOMPARE(tokens, requests);
        for (int i = 0; i < http.sent.size(); ++i) {
            const auto& request = http.sent.at(i);
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.url, kEndpoint);
            QCOMPARE(request.timeout, std::chrono::milliseconds(90'000));
            // Tokens are numbered from 1 and requests from 0, so request 0 must carry token-1.
            QVERIFY(request.headers.contains(qMakePair(QByteArray("Authorization"), QStringLiteral("Bearer token-%1").arg(i + 1).toUtf8())));
            QVERIFY(request.headers.contains(qMakePair(QByteArray("Content-Type"), QByteArray("application/json"))));
            QCOMPARE(request.body, QByteArray(R"({"roomId":"AbCdEfGhIjKlMnOpQrSt"})"));
        }
    }

    // An empty token and a failing token source must end alike, with the sign-in message and no
    // request sent.
    void deletionWithoutTokenSendsNothing_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::newRow("empty token") << false;
        QTest::newRow("token source fails") << true;
    }
    void deletionWithoutTokenSendsNothing()
    {
        QFETCH(bool, throws);
        // The transport would report success, so nothing but the token check can make this
        // deletion fail.
        ScriptedTransport http([](const core::HttpRequest&) { return std::optional(reply(200, kDone)); });
        data::DeletionTokenProvider token = [throws]() -> QCoro::Task<QString> {
            // Since the lambda is a coroutine, the exception surfaces when the task is awaited,
            // not when the provider is called. Its own sentence is replaced by
            // kDeletionSignInAgain.
            if (throws)
                throw domain::AppFailure(QStringLiteral("Sign in with a verified account to access your rooms."));
            co_return QString();
        };
        try {
            test::wait(data::deleteHostedRoom(http, token, {}, kEndpoint, kRoomId));
            QFAIL("deletion without a token succeeded");
        } catch (const domain::AppFailure& error) {
            QCOMPARE(error.message(), data::kDeletionSignInAgain);
        }
        QCOMPARE(http.sent.size(), 0);
    }

    // Bytes that would favour the first characters are drawn again, never folded in.
    void identifierDrawRejectsBiasedBytes()
    {
        // 256 is 4 x 62 + 8, so folding in 248 to 255 would give the first eight characters a
        // fifth chance. In this list 248, 255 and 250 are skipped, and 0, 61, 62, 247 and 123 give
        // the indexes 0, 61, 0, 61, 61.
        QList<unsigned char> bytes = {248, 255, 0, 61, 62, 247, 250, 123};
        int next = 0;
        // Serves the bytes in order and starts over at the end, so it can fill requests of any
        // size.
        const desktop::SecureRandom scripted = [&](std::span<unsigned char> out) {
            for (auto& byte : out)
                byte = bytes.at(next++ % bytes.size());
        };
        // 62 characters: bytes 248..255 are rejected; 62 -> index 0, 247 -> 61, 123 -> 61.
        QCOMPARE(desktop::randomFromAlphabet(scripted, desktop::kRoomIdAlphabet, 5), QStringLiteral("A9A99"));
        // 32 characters divide 256: every byte is used (248 -> 24, 255 -> 31, 0 -> 0).
        next = 0;
        // The draw starts again at the first byte, 248, which the longer alphabet rejected. Here
        // index 24 is S, 31 is Z and 0 is 2.
        QCOMPARE(desktop::randomFromAlphabet(scripted, QStringLiteral("23456789ABCDEFGHJKLMNPQRSTUVWXYZ"), 3),
                 QStringLiteral("SZ2"));

        // With the system's random source only the shape can be checked: exactly twenty
        // characters, all letters or digits.
        const QString id = desktop::randomFromAlphabet(desktop::systemSecureRandom(), desktop::kRoomIdAlphabet, 20);
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{20}$")).match(id).hasMatch());
    }
};

QTEST_GUILESS_MAIN(DesktopRoomsTest)
#include "test_desktop_rooms.moc"
