// The services' HTTP answers, read by the real clients over a transport that answers with the input.
// Input: a first line with the mode, then answers separated by a line "--", each a line
// "<status> <Content-Type>" and then its body. Requests beyond the answers fail as transport errors.
// Modes: 0 a backend call's reply, 1 room deletion (202 rounds), 2 the identity service (sign-in,
// lookup, token renewal, profile update), 3 the browser sign-in hand-off (start, polls, redeem: a
// body starting "SEAL:" is sealed under the hand-off's own key, so the session inside is read too),
// 4 the voice token answer.

#include "data/data_backend_call.h"
#include "data/data_room_deletion.h"
#include "desktop/desktop_auth.h"
#include "desktop/desktop_google_sign_in.h"
#include "voice/voice_token_answer.h"

#include "../tests/support/scripted_transport.h"
#include "../tests/support/test_services.h"

#include "fuzz_application.h"

#include <QCoreApplication>

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>

using namespace tolvane;

namespace {

class MemoryStore final : public platform::SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        const auto it = m_entries.find(key);
        co_return it == m_entries.end() ? std::nullopt : std::optional<QString>(it->second);
    }
    QCoro::Task<> write(QString key, QString secret) override
    {
        m_entries[key] = secret;
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        m_entries.erase(key);
        co_return;
    }

private:
    std::map<QString, QString> m_entries;
};

class AcceptingBrowser final : public platform::LinkOpener {
public:
    bool open(const QUrl&) override { return true; }
};

// AES-256-GCM as the invite site seals a session: base64(nonce ‖ ciphertext ‖ tag), the hand-off id
// as associated data.
QByteArray sealSession(const QByteArray& plaintext, const QByteArray& key, const QByteArray& handoffId)
{
    const QByteArray nonce(12, 4);
    QByteArray out(plaintext.size() + 16, '\0');
    QByteArray tag(16, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int written = 0;
    int extra = 0;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.constData());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, keyBytes,
                              reinterpret_cast<const unsigned char*>(nonce.constData()))
               != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &written, reinterpret_cast<const unsigned char*>(handoffId.constData()),
                             static_cast<int>(handoffId.size()))
               != 1
        || EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                             reinterpret_cast<const unsigned char*>(plaintext.constData()),
                             static_cast<int>(plaintext.size()))
               != 1
        || EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &extra) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) != 1)
        return {};
    out.truncate(written + extra);
    return (nonce + out + tag).toBase64();
}

std::deque<core::HttpResponse> readAnswers(const QByteArray& input)
{
    std::deque<core::HttpResponse> answers;
    QList<QByteArray> chunks;
    qsizetype from = 0;
    while (from <= input.size()) {
        const qsizetype at = input.indexOf("\n--\n", from);
        chunks.append(input.mid(from, at < 0 ? -1 : at - from));
        if (at < 0)
            break;
        from = at + 4;
    }
    for (const QByteArray& chunk : chunks) {
        if (answers.size() >= 16)
            break;
        const qsizetype lineEnd = chunk.indexOf('\n');
        const QByteArray head = lineEnd < 0 ? chunk : chunk.left(lineEnd);
        core::HttpResponse response;
        const qsizetype space = head.indexOf(' ');
        response.status = (space < 0 ? head : head.left(space)).toInt();
        if (space >= 0)
            response.headers = {{"Content-Type", head.mid(space + 1)}};
        response.body = lineEnd < 0 ? QByteArray() : chunk.mid(lineEnd + 1);
        answers.push_back(std::move(response));
    }
    return answers;
}

// Runs `task` to its end (or until time runs out), moving virtual time for its waits.
template <typename T>
void drive(QCoro::Task<T> task, core::ManualClock& clock)
{
    auto done = std::make_shared<bool>(false);
    auto runner = [](QCoro::Task<T> task, std::shared_ptr<bool> done) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            // Refusals are expected; crashes, leaks and undefined behaviour are what is looked for.
        }
        *done = true;
    };
    auto running = runner(std::move(task), done);
    for (int step = 0; step < 400 && !*done; ++step) {
        QCoreApplication::processEvents();
        clock.advance(core::Millis(2'500));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ensureApplication();
    if (size < 2 || size > 65536)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype firstLine = input.indexOf('\n');
    if (firstLine < 0)
        return 0;
    const int mode = input.left(firstLine).toInt() % 5;
    auto answers = readAnswers(input.mid(firstLine + 1));

    test::ScriptedTransport http([&answers](const core::HttpRequest& request) -> std::optional<core::HttpResponse> {
        if (answers.empty())
            throw core::TransportError(QStringLiteral("no more answers"));
        core::HttpResponse response = std::move(answers.front());
        answers.pop_front();
        if (response.body.startsWith("SEAL:") && request.url.path().endsWith(QLatin1String("/redeem"))) {
            const auto sent = nlohmann::json::parse(request.body.toStdString(), nullptr, false);
            const QByteArray id = QByteArray::fromStdString(sent.value("id", std::string()));
            const QByteArray key = QByteArray::fromBase64(QByteArray::fromStdString(sent.value("verifier", std::string())),
                                                          QByteArray::Base64UrlEncoding);
            nlohmann::json wrapped = nlohmann::json::object();
            wrapped["ciphertext"] = sealSession(response.body.mid(5), key, id).toStdString();
            response.body = QByteArray::fromStdString(wrapped.dump());
        }
        return response;
    });
    core::ManualClock clock;

    switch (mode) {
    case 0: {
        data::BackendCall call;
        call.url = QUrl(QStringLiteral("https://backend.invalid/api/chess"));
        auto reply = [](core::HttpTransport& http, data::BackendCall call) -> QCoro::Task<> {
            const data::BackendReply answer = co_await data::callBackend(http, std::move(call));
            (void)answer.object();
            (void)answer.errorSentence();
        };
        drive(reply(http, std::move(call)), clock);
        break;
    }
    case 1: {
        const data::DeletionTokenProvider token = []() -> QCoro::Task<QString> { co_return QStringLiteral("token"); };
        // A refused token is renewed, so answers to the second send are read as well.
        const data::DeletionTokenRenewal renewal = [](QString, std::chrono::seconds) -> QCoro::Task<QString> {
            co_return QStringLiteral("renewed");
        };
        drive(data::deleteHostedRoom(http, token, renewal, QUrl(QStringLiteral("https://backend.invalid/api/rooms/delete")),
                                     QStringLiteral("Rm7Qk2ZpXa9LbC3dEf4G")),
              clock);
        break;
    }
    case 4:
        if (!answers.empty()) {
            try {
                const auto answer = voice::readVoiceTokenAnswer(answers.front());
                if (!answer.serverUrl.startsWith(QLatin1String("wss://")))
                    std::abort();  // only a secure server URL is ever handed to the room
            } catch (const std::exception&) {
            }
        }
        break;
    default: {
        MemoryStore store;
        AcceptingBrowser browser;
        desktop::DesktopAuth auth(test::offlineSettings(), http, clock, store, browser);
        if (mode == 2)
            drive(auth.signInWithEmail(QStringLiteral("ada@example.test"), QStringLiteral("correct horse")), clock);
        else
            drive(auth.signInWithGoogle(), clock);
        // A renewal once the accepted token has aged, then the calls that read the account again.
        clock.advance(std::chrono::duration_cast<core::Millis>(desktop::kAcceptedTokenLifetime) + core::Millis(1));
        drive(auth.idToken(), clock);
        drive(auth.updateDisplayName(QStringLiteral("Ada")), clock);
        drive(auth.refreshAccount(), clock);
        break;
    }
    }
    QCoreApplication::processEvents();
    return 0;
}
