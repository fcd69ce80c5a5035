#pragma once

// Voice controllers on one in-memory room. Each party has its own account source, access stream,
// token endpoint (scripted: the backend's answers and faults are in the test's hands) and the real
// LiveKitVoiceConnection over a MemoryRoom. Deliveries are flushed from the event loop; key-agreement
// timers run on a ManualClock. Key packets and track volumes can be held to let other steps arrive.

#include "core/core_clock.h"
#include "core/core_errors.h"
#include "rtc/rtc_memory_room.h"
#include "voice/voice_connection.h"
#include "voice/voice_controller.h"
#include "voice/voice_encrypted_call.h"

#include "scripted_transport.h"
#include "test_wait.h"

#include "platform/platform_preference_store.h"
#include "voice/voice_participant_volume.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QDeadlineTimer>

#include <coroutine>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace tolvane::test {

inline const QString kVoiceRoomId = QStringLiteral("Rm7Qk2ZpXa9LbC3dEf4G");
inline const QUrl kTokenEndpoint(QStringLiteral("https://backend.test/api/voice/token"));

inline domain::SavedRoom voiceRoom()
{
    domain::SavedRoom room;
    room.roomId = kVoiceRoomId;
    room.name = QStringLiteral("Friday");
    room.ownerId = QStringLiteral("alice");
    return room;
}

inline domain::Account account(const QString& uid, bool verified = true)
{
    return domain::Account{uid, uid + QStringLiteral("@example.test"), uid.toUpper(), verified};
}

// The account source, switched by the test (sign-out and account switches at exact moments).
class ScriptedAuth final : public domain::AuthGateway {
public:
    [[nodiscard]] domain::MaybeAccount currentAccount() const override { return m_account; }
    [[nodiscard]] core::Stream<domain::MaybeAccount> watchAccount() override { return m_accounts.stream(); }
    void set(domain::MaybeAccount account)
    {
        m_account = std::move(account);
        m_accounts.publish(m_account);
    }
    void fail() { m_accounts.publishError(std::make_exception_ptr(core::Error(QStringLiteral("stream broke")))); }

    QCoro::Task<> registerWithEmail(QString, QString, QString) override { co_return; }
    QCoro::Task<> signInWithEmail(QString, QString) override { co_return; }
    QCoro::Task<> signInWithGoogle() override { co_return; }
    QCoro::Task<> sendPasswordReset(QString) override { co_return; }
    QCoro::Task<> sendEmailVerification() override { co_return; }
    QCoro::Task<> refreshAccount() override { co_return; }
    QCoro::Task<> updateDisplayName(QString) override { co_return; }
    QCoro::Task<> signOut() override
    {
        set(std::nullopt);
        co_return;
    }

private:
    domain::MaybeAccount m_account;
    core::Broadcaster<domain::MaybeAccount> m_accounts;
};

// Calls held at a chosen step until the test lets them go, one at a time, so that another step can
// arrive while the first is waiting.
class Hold {
public:
    int next = 0;  // how many of the next calls are held

    [[nodiscard]] int waiting() const { return static_cast<int>(m_waiting.size()); }
    // Resumes the oldest held call (inside this call).
    void releaseOne()
    {
        const auto handle = m_waiting.front();
        m_waiting.pop_front();
        handle.resume();
    }
    // Completes at once unless a hold is asked for.
    QCoro::Task<> pass()
    {
        if (next <= 0)
            co_return;
        --next;
        Awaiter awaiter{this};
        co_await awaiter;
    }

private:
    struct Awaiter {
        Hold* hold;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { hold->m_waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };
    std::deque<std::coroutine_handle<>> m_waiting;
};

// The holds of a party's room clients.
struct RoomHolds {
    Hold connects;
    Hold disconnects;
    Hold keyPackets;  // key-agreement packets the party publishes
};

// A room client over a MemoryRoom with faults the in-memory room cannot show: a failing disconnect
// (an unclean close), a slow connect or disconnect, and key-agreement packets held before they are
// handed to the room.
class ScriptedRoom final : public rtc::RoomClient {
public:
    ScriptedRoom(std::unique_ptr<rtc::MemoryRoom> inner, bool failDisconnect, RoomHolds& holds)
        : m_inner(std::move(inner)), m_failDisconnect(failDisconnect), m_disconnects(holds.disconnects),
          m_connects(holds.connects), m_keyPackets(holds.keyPackets)
    {
    }
    QCoro::Task<> connect(QString url, QString token, rtc::RoomOptions options) override
    {
        co_await m_connects.pass();
        co_await m_inner->connect(url, token, options);
    }
    QCoro::Task<> disconnect() override
    {
        if (m_failDisconnect)
            throw core::TransportError(QStringLiteral("disconnect failed"));
        co_await m_disconnects.pass();
        co_await m_inner->disconnect();
    }
    [[nodiscard]] rtc::ConnectionState connectionState() const override { return m_inner->connectionState(); }
    [[nodiscard]] std::optional<rtc::LocalParticipant> localParticipant() const override
    {
        return m_inner->localParticipant();
    }
    [[nodiscard]] QList<rtc::RemoteParticipant> remoteParticipants() const override
    {
        return m_inner->remoteParticipants();
    }
    [[nodiscard]] std::optional<rtc::RemoteParticipant> remoteParticipant(const QString& identity) const override
    {
        return m_inner->remoteParticipant(identity);
    }
    QCoro::Task<> setLocalName(QString name) override { return m_inner->setLocalName(name); }
    QCoro::Task<> publishData(QByteArray payload, QString topic, QStringList to = {}) override
    {
        if (topic == voice::kKeysTopic)
            co_await m_keyPackets.pass();
        co_await m_inner->publishData(payload, topic, to);
    }
    void setSubscribed(const QString& identity, const QString& trackSid, bool on) override
    {
        m_inner->setSubscribed(identity, trackSid, on);
    }
    [[nodiscard]] rtc::KeyProvider& keyProvider() override { return m_inner->keyProvider(); }
    [[nodiscard]] core::Stream<rtc::RoomEvent> events() override { return m_inner->events(); }

private:
    std::unique_ptr<rtc::MemoryRoom> m_inner;
    bool m_failDisconnect;
    Hold& m_disconnects;
    Hold& m_connects;
    Hold& m_keyPackets;
};

// MemoryVoiceMedia whose track volumes can be held before they are applied.
class HeldVolumeMedia final : public voice::VoiceMedia {
public:
    HeldVolumeMedia(std::unique_ptr<voice::MemoryVoiceMedia> inner, Hold& volumes)
        : m_inner(std::move(inner)), m_volumes(volumes)
    {
    }
    QCoro::Task<> setMicrophoneEnabled(bool enabled, voice::CaptureOptions options) override
    {
        return m_inner->setMicrophoneEnabled(enabled, options);
    }
    [[nodiscard]] bool microphoneEnabled() const override { return m_inner->microphoneEnabled(); }
    void setCaptureOptions(voice::CaptureOptions options) override { m_inner->setCaptureOptions(options); }
    QCoro::Task<> applyProcessing(voice::CaptureOptions options) override { return m_inner->applyProcessing(options); }
    QCoro::Task<> setTrackVolume(QString identity, QString trackSid, double gain) override
    {
        co_await m_volumes.pass();
        co_await m_inner->setTrackVolume(identity, trackSid, gain);
    }
    [[nodiscard]] bool isSpeaking(const QString& identity) const override { return m_inner->isSpeaking(identity); }

private:
    std::unique_ptr<voice::MemoryVoiceMedia> m_inner;
    Hold& m_volumes;
};

inline core::HttpResponse tokenAnswer(const QString& identity, const QString& serverUrl = QStringLiteral("wss://voice.test"))
{
    return ScriptedTransport::json(
        200, QStringLiteral(R"({"serverUrl":"%1","participantToken":"token-%2"})").arg(serverUrl, identity).toUtf8());
}

// A token answer body with `server` as "serverUrl" and the JSON `token` as "participantToken".
inline QByteArray tokenBody(const char* server, const char* token)
{
    return QByteArray(R"({"serverUrl":")") + server + R"(","participantToken":)" + token + "}";
}

struct VoiceParty {
    QString uid;
    ScriptedAuth auth;
    ScriptedTransport http;
    QUrl tokenEndpoint = kTokenEndpoint;
    QString idToken;  // empty: nobody signed in as far as the token source knows
    core::Broadcaster<bool> access;
    bool failDisconnect = false;
    RoomHolds rooms;  // of this party's connections
    Hold volumes;     // track volumes set on this party's media
    bool failSaves = false;
    rtc::MemoryRoom* room = nullptr;           // of the latest connection
    voice::MemoryVoiceMedia* media = nullptr;  // of the latest connection
    std::unique_ptr<platform::QSettingsPreferenceStore> preferences;
    std::unique_ptr<voice::ParticipantVolumeStore> levels;
    std::unique_ptr<voice::AudioSettingsStore> audio;
    std::unique_ptr<voice::VoiceController> controller;
    int notifications = 0;

    [[nodiscard]] voice::LiveKitVoiceConnection* connection() const
    {
        return static_cast<voice::LiveKitVoiceConnection*>(controller->connection());
    }
};

class VoiceWorld {
public:
    VoiceWorld() { server.setAutoDeliver(true); }

    // A signed-in, verified party whose token endpoint answers 200 at once.
    VoiceParty& add(const QString& uid, bool voiceEnabled = true)
    {
        auto party = std::make_unique<VoiceParty>();
        VoiceParty* raw = party.get();
        raw->uid = uid;
        raw->idToken = QStringLiteral("id-") + uid;
        raw->auth.set(account(uid));
        raw->http.setAnswer([uid](const core::HttpRequest&) { return std::optional(tokenAnswer(uid)); });
        raw->preferences = std::make_unique<platform::QSettingsPreferenceStore>(
            dir.filePath(uid + QStringLiteral(".ini")));
        raw->levels = std::make_unique<voice::ParticipantVolumeStore>(*raw->preferences);
        raw->audio = std::make_unique<voice::AudioSettingsStore>(*raw->preferences);

        voice::VoiceControllerSetup setup;
        setup.auth = &raw->auth;
        setup.voiceEnabled = voiceEnabled;
        setup.connectionFactory = [this, raw] { return makeConnection(*raw); };
        setup.loadListeningLevels = [raw](QString id) { return raw->levels->load(std::move(id)); };
        setup.saveAudioSettings = [raw](voice::AudioSettings settings) {
            if (raw->failSaves)
                throw platform::PreferenceStoreError(QStringLiteral("disk full"));
            return raw->audio->save(settings);
        };
        setup.saveListeningLevels = [raw](QString id, voice::ListeningLevels levels) {
            if (raw->failSaves)
                throw platform::PreferenceStoreError(QStringLiteral("disk full"));
            return raw->levels->save(std::move(id), std::move(levels));
        };
        raw->controller = std::make_unique<voice::VoiceController>(std::move(setup));
        QObject::connect(raw->controller.get(), &core::Notifier::changed, [raw] { ++raw->notifications; });
        auto& slot = parties[uid];
        slot = std::move(party);
        return *raw;
    }

    std::unique_ptr<voice::VoiceConnection> makeConnection(VoiceParty& party)
    {
        voice::VoiceConnectionSetup setup;
        setup.auth = &party.auth;
        setup.tokenEndpoint = party.tokenEndpoint;
        setup.idToken = [&party]() -> QCoro::Task<QString> { co_return QString(party.idToken); };
        setup.watchAccess = [&party](domain::SavedRoom, domain::Account) { return party.access.stream(); };
        if (watchMembers)
            setup.watchMembers = [this](QString) { return members.stream(); };
        setup.roomFactory = [this, &party]() -> std::unique_ptr<rtc::RoomClient> {
            auto room = server.createClient(party.uid, party.uid.toUpper());
            party.room = room.get();
            return std::make_unique<ScriptedRoom>(std::move(room), party.failDisconnect, party.rooms);
        };
        setup.mediaFactory = [&party](rtc::RoomClient&) -> std::unique_ptr<voice::VoiceMedia> {
            auto media = std::make_unique<voice::MemoryVoiceMedia>();
            party.media = media.get();
            return std::make_unique<HeldVolumeMedia>(std::move(media), party.volumes);
        };
        setup.http = &party.http;
        setup.clock = &clock;
        return std::make_unique<voice::LiveKitVoiceConnection>(std::move(setup));
    }

    // Lets queued deliveries and deferred deletions run.
    static void spin()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    VoiceParty& operator[](const QString& uid) { return *parties.at(uid); }

    QTemporaryDir dir;
    core::ManualClock clock;
    rtc::MemoryRoomServer server;
    // The room's member list as every connection sees it, when `watchMembers` is set before joining.
    bool watchMembers = false;
    core::Broadcaster<QList<domain::RoomMember>> members;
    std::map<QString, std::unique_ptr<VoiceParty>> parties;
};

}  // namespace tolvane::test
