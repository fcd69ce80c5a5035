// Document store client figures:
//   1. decoding the Listen responses of 100 documents (protobuf parse + conversion to documents);
//   2. on the local stack (TOLVANE_STACK_ENV), the time from a commit to the watch emission that
//      shows it, median over many writes;
//   3. `library N...`: start-up to the full room library on the local stack: a user with N saved
//      rooms signs in (real account service) and the time from subscribing to watchRooms to the
//      first list that holds all N rooms is measured. Run each N in its own process for a cold
//      start (connections are pooled for the life of the process).
// Usage: bench_firestore [decode-rounds] [writes]   |   bench_firestore library N...

#include "core/core_clock.h"
#include "core/core_http.h"
#include "desktop/desktop_auth.h"
#include "desktop/desktop_firestore.h"
#include "desktop/desktop_firestore_listen.h"
#include "desktop/desktop_rooms.h"
#include "platform/platform_secure_store.h"

#include "google/firestore/v1/firestore.pb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "bench_seed.h"
#include "stack_env.h"
#include "test_services.h"
#include "test_wait.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace tolvane;
namespace v1 = google::firestore::v1;

namespace {

// The document names in the sample responses are built on this root, and the decoder's
// DocumentNames gets the same one. Change both together.
const QString kRoot = QStringLiteral("projects/demo-tolvane/databases/(default)/documents");

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the mean of the
// two middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and yields 2.5. An empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// 100 document changes shaped like a room's member list plus profile-sized pictures on a tenth.
std::vector<std::string> listenResponses()
{
    std::vector<std::string> wire;
    for (int i = 0; i < 100; ++i) {
        v1::ListenResponse response;
        auto* change = response.mutable_document_change();
        change->add_target_ids(2);
        auto* document = change->mutable_document();
        // The number in the path is padded with zeros to 20 digits, so user 7 ends in nineteen
        // zeros and a 7. The userId field below holds the plain "user7".
        document->set_name(QStringLiteral("%1/rooms/AbCdEfGhIjKlMnOpQrSt/members/user%2").arg(kRoot).arg(i, 20, 10, QLatin1Char('0')).toStdString());
        auto& fields = *document->mutable_fields();
        fields["userId"].set_string_value("user" + std::to_string(i));
        fields["roomId"].set_string_value("AbCdEfGhIjKlMnOpQrSt");
        fields["inviteCode"].set_string_value("ABCDEFGHJKLMNPQR");
        fields["joinedAt"].mutable_timestamp_value()->set_seconds(1'714'557'600 + i);
        // Holds for i = 0, 10, ... 90, which makes ten pictures and 327,680 bytes, the bulk of the
        // data parsed in a round.
        if (i % 10 == 0)
            fields["photo"].set_bytes_value(std::string(32'768, char(i)));
        document->mutable_create_time()->set_seconds(1'714'557'600);
        document->mutable_update_time()->set_seconds(1'714'557'600 + i);
        wire.push_back(response.SerializeAsString());
    }
    return wire;
}

// Times whole rounds over all 100 messages, so each sample is the cost of the full list and not of
// one document. The caller must ask for at least one round, since the best value is read from the
// list of samples.
void benchDecode(int rounds)
{
    const auto wire = listenResponses();
    size_t bytes = 0;
    for (const auto& message : wire)
        bytes += message.size();
    const desktop::DocumentNames names(kRoot);
    std::vector<double> micros;
    micros.reserve(rounds);
    // One message object serves all rounds. Parsing clears it first but can reuse memory it
    // already holds, so the figures are for a warmed-up parser.
    v1::ListenResponse response;
    int checksum = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (const auto& message : wire) {
            response.ParseFromString(message);
            const auto event = desktop::decodeListenResponse(response, names);
            // Counting the decoded fields and printing a value made from the count keeps the
            // compiler from dropping the conversion as unused.
            checksum += event.document.fields.size();
        }
        micros.push_back(timer.nsecsElapsed() / 1000.0);
    }
    std::printf("listen decode, 100 documents (%zu bytes): median %.1f us, best %.1f us over %d rounds (%d)\n",
                bytes, median(micros), *std::min_element(micros.begin(), micros.end()), rounds, checksum % 7);
}

// Stands in for a real sign-in: the account given at construction is reported for the object's
// whole life. The actions finish at once without effect, and nothing is ever published on the
// account stream, so code that waits for a change there would wait forever.
class HeldAccount final : public domain::AuthGateway {
public:
    explicit HeldAccount(domain::Account account) : m_account(std::move(account)) {}
    [[nodiscard]] domain::MaybeAccount currentAccount() const override { return m_account; }
    [[nodiscard]] core::Stream<domain::MaybeAccount> watchAccount() override { return m_accounts.stream(); }
    QCoro::Task<> registerWithEmail(QString, QString, QString) override { co_return; }
    QCoro::Task<> signInWithEmail(QString, QString) override { co_return; }
    QCoro::Task<> signInWithGoogle() override { co_return; }
    QCoro::Task<> sendPasswordReset(QString) override { co_return; }
    QCoro::Task<> sendEmailVerification() override { co_return; }
    QCoro::Task<> refreshAccount() override { co_return; }
    QCoro::Task<> updateDisplayName(QString) override { co_return; }
    QCoro::Task<> signOut() override { co_return; }

private:
    domain::MaybeAccount m_account;
    core::Broadcaster<domain::MaybeAccount> m_accounts;
};

// The token is taken by value because a coroutine keeps its own copy of such a parameter. A
// reference could dangle once the caller's string is gone.
QCoro::Task<QString> fixedToken(QString token)
{
    co_return token;
}

// Writes one document again and again and waits each time until a watch on that same document
// shows the new name. At least one write is needed, as best and worst are read from the samples. A
// wait that runs out throws, which ends the measurement without a result line.
void benchCommitToEmission(int writes)
{
    const auto env = test::useStack();
    if (!env) {
        std::printf("commit to emission: skipped (TOLVANE_STACK_ENV not set)\n");
        return;
    }
    test::IdentityEmulator identity(*env);
    const auto user = test::wait(identity.createUser(test::uniqueEmail(QStringLiteral("bench")), QStringLiteral("bench-pass-1")));
    test::wait(identity.setEmailVerified(user.uid));
    HeldAccount auth(domain::Account{user.uid, user.email, QString(), true});
    // Every request for a token gets the one issued when the user was created. Nothing renews it
    // during the run.
    desktop::DesktopFirestore store(auth, [token = user.idToken] { return fixedToken(token); }, env->settings,
                                    core::NetworkHttpTransport::shared(), core::Clock::system());
    const QString path = "profiles/" + user.uid;

    // The listener holds references to these three, so they are declared before the subscription
    // and destroyed after it.
    QString seenName;
    QEventLoop loop;
    QString awaited;
    // A missing document and a document without a name both become an empty string.
    auto subscription = store.watchDocument(path).listen([&](const std::optional<desktop::DesktopDocument>& document) {
        seenName = document ? document->fields.value(QStringLiteral("name")).toString() : QString();
        if (seenName == awaited)
            loop.quit();
    });
    // Returns at once if the name has already been seen, because quitting a loop that is not
    // running has no effect and a later exec would miss that signal. Otherwise it runs the loop
    // until the listener or the timer ends it.
    const auto waitFor = [&](const QString& name) {
        awaited = name;
        if (seenName == name)
            return;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(20'000);
        loop.exec();
        // Both the match and the 20 s limit end the loop in the same way, so the name is compared
        // again to tell them apart.
        if (seenName != name)
            throw std::runtime_error("the watch did not show the write");
    };
    waitFor(QString());  // caught up

    std::vector<double> millis;
    // Runs one more time than asked: with 100 writes, names go from "Bench 0" to "Bench 100" and
    // 100 times are kept. Every name is new, so a late emission of an earlier write cannot pass
    // for the current one.
    for (int i = 0; i <= writes; ++i) {
        const QString name = QStringLiteral("Bench %1").arg(i);
        QElapsedTimer timer;
        timer.start();
        // The emission may arrive while the commit is still being awaited. The listener then
        // records the name, its quit does nothing, and waitFor returns immediately.
        awaited = name;
        test::wait(store.commit({store.write(path, {{"name", name}, {"frame", "none"}}, "updatedAt")}));
        waitFor(name);
        if (i > 0)  // the first pays for connection set-up
            millis.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("commit to watch emission (local stack): median %.2f ms, best %.2f ms, worst %.2f ms over %d writes\n",
                median(millis), *std::min_element(millis.begin(), millis.end()),
                *std::max_element(millis.begin(), millis.end()), writes);
}

// Returns 0 when the full list arrived or the stack is not configured, and 1 when the time limit
// passed. Other failures leave as exceptions, which main reports.
int benchLibrary(int rooms)
{
    const auto env = test::useStack();
    if (!env) {
        std::printf("library start-up: skipped (TOLVANE_STACK_ENV not set)\n");
        return 0;
    }
    test::IdentityEmulator identity(*env);
    const QString password = QStringLiteral("bench-pass-1");
    const auto user = test::wait(identity.createUser(test::uniqueEmail(QStringLiteral("library")), password));
    test::wait(identity.setEmailVerified(user.uid));
    // The rooms are written before the client objects exist, so the cost of seeding stays out of
    // the figure.
    bench::seedRooms(*env, user.uid, rooms);

    // A new directory for each call means the secrets file starts out absent and no earlier
    // session is picked up. The directory is removed when the function returns.
    QTemporaryDir dir;
    platform::FileSecureStore secrets(dir.filePath(QStringLiteral("secrets.json")));
    test::NoBrowser browser;
    auto& http = core::NetworkHttpTransport::shared();
    desktop::DesktopAuth auth(env->settings, http, core::Clock::system(), secrets, browser);
    // Sign-in is awaited here, before the timer starts, so its own duration is not counted.
    test::wait(auth.signInWithEmail(user.email, password));
    desktop::DesktopFirestore store(auth, auth.idTokenSource(), env->settings, http, core::Clock::system());
    store.setFreshIdTokenSource(auth.freshIdTokenSource());
    desktop::DesktopRooms repository(store, auth.idTokenSource(), env->settings.backendEndpoint(QStringLiteral("/api/rooms/delete")), http);

    QEventLoop loop;
    QElapsedTimer timer;
    // In both variables -1 means not seen yet, since 0 ms is a valid time.
    qint64 firstList = -1;
    qint64 full = -1;
    // Started before the subscription is made, so the time spent inside watchRooms and listen
    // counts too.
    timer.start();
    auto subscription = repository.watchRooms(user.uid).listen([&](const QList<domain::SavedRoom>& list) {
        if (firstList < 0)
            firstList = timer.elapsed();
        // Earlier lists may be partial, for example 40 of 100 rooms, and only set the first time.
        // The test is for the exact number, which relies on the new user having no rooms beyond
        // the seeded ones.
        if (list.size() == rooms && full < 0) {
            full = timer.elapsed();
            loop.quit();
        }
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(120'000);
    loop.exec();
    // The loop also ends when the limit fires, and a value still at -1 is what marks that case.
    if (full < 0) {
        std::printf("library start-up, %d rooms: not complete after 120 s\n", rooms);
        return 1;
    }
    std::printf("library start-up, %d rooms: full library after %lld ms (first list at %lld ms), %d connections\n", rooms,
                static_cast<long long>(full), static_cast<long long>(firstList),
                desktop::listenConnectionCount(env->settings.firestoreGrpcTarget));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt needs the application object before event loops and timers can work, so it is created
    // ahead of both modes.
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "library") {
        try {
            int failed = 0;
            // Sizes run one after another, and a time-out in one does not stop the next but still
            // makes the exit code 1. Text that is not a number reads as 0 and is raised to 1.
            for (int i = 2; i < argc; ++i)
                failed |= benchLibrary(std::max(1, std::atoi(argv[i])));
            return failed;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_firestore: %s\n", e.what());
            return 1;
        }
    }
    // The lower bound of 1 on both counts keeps the sample lists from being empty, which the
    // search for the best value depends on.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const int writes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    try {
        // Decoding needs no stack, so it goes first and its figure is printed even if the second
        // part fails.
        benchDecode(rounds);
        benchCommitToEmission(writes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_firestore: %s\n", e.what());
        return 1;
    }
    return 0;
}
