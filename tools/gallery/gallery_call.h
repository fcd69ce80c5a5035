#pragma once

// What the call screens' gallery states share: a signed-in, verified account, a few live
// profiles, and a voice connection whose state each state scripts (it never reaches a room).

#include "gallery_hold.h"

#include "core/core_stream.h"
#include "domain/domain_gateways.h"
#include "voice/voice_connection.h"

#include <QObject>
#include <QSet>

#include <map>

namespace tolvane::gallery {

inline const QString kGallerySelf = QStringLiteral("gallery-self");

class GalleryAuth final : public domain::AuthGateway {
public:
    domain::MaybeAccount currentAccount() const override
    {
        return domain::Account{kGallerySelf, QStringLiteral("me@example.test"), QStringLiteral("Ana"), true};
    }
    // Nothing in this class sends to m_accounts, so a watcher sees no account change; the
    // signed-in account comes from currentAccount.
    core::Stream<domain::MaybeAccount> watchAccount() override { return m_accounts.stream(); }
    QCoro::Task<> registerWithEmail(QString, QString, QString) override { co_return; }
    QCoro::Task<> signInWithEmail(QString, QString) override { co_return; }
    QCoro::Task<> signInWithGoogle() override { co_return; }
    QCoro::Task<> sendPasswordReset(QString) override { co_return; }
    QCoro::Task<> sendEmailVerification() override { co_return; }
    QCoro::Task<> refreshAccount() override { co_return; }
    QCoro::Task<> updateDisplayName(QString) override { co_return; }
    QCoro::Task<> signOut() override { co_return; }

private:
    core::Broadcaster<domain::MaybeAccount> m_accounts;
};

// Ana (the gallery's own account), Bo and Chiara have profiles; everyone else has none yet.
class GalleryProfiles final : public QObject, public domain::ProfilesGateway {
public:
    using QObject::QObject;
    QCoro::Task<> ensureProfile(domain::Account) override { co_return; }
    QCoro::Task<> saveProfile(QString, QString, std::optional<QByteArray>) override { co_return; }
    core::Stream<std::optional<domain::UserProfile>> watchProfile(QString userId) override
    {
        static const std::map<QString, std::pair<QString, QString>> known{
            {kGallerySelf, {QStringLiteral("Ana"), QStringLiteral("crown")}},
            {QStringLiteral("bo"), {QStringLiteral("Bo Lindqvist"), QStringLiteral("aurora")}},
            {QStringLiteral("chiara"), {QStringLiteral("Chiara"), QStringLiteral("orbit")}},
        };
        // An unknown id still produces one value, an empty optional, so a watcher learns that
        // there is no profile. For "bo" the value carries "Bo Lindqvist" and "aurora", with the
        // last field left empty.
        std::optional<domain::UserProfile> profile;
        if (auto it = known.find(userId); it != known.end())
            profile = domain::UserProfile{userId, it->second.first, it->second.second, {}};
        return core::Stream<std::optional<domain::UserProfile>>::single(profile);
    }
};

// The call a state shows. Held steps wait until the state is torn down, so the screen stays in
// that moment.
struct CallScript {
    bool holdJoin = false;
    bool holdClose = false;
    bool holdAudio = false;
    bool encrypted = true;
    bool muted = true;
    QList<domain::VoicePerson> people;
    QMap<QString, QString> codes;
    QSet<QString> unconfirmed;
};

class GalleryConnection final : public voice::VoiceConnection {
public:
    explicit GalleryConnection(CallScript script) : m_script(std::move(script)) {}
    QCoro::Task<> connect(domain::SavedRoom, domain::Account, voice::AudioSettings, voice::ListeningLevels) override
    {
        // The phase changes only after the hold, so a held join stays in connecting, with people()
        // empty and encrypted() false whatever the script says.
        if (m_script.holdJoin) {
            const GalleryHold hold;
            co_await hold;
        }
        m_phase = voice::CallPhase::connected;
    }
    QCoro::Task<> close() override
    {
        if (m_script.holdClose) {
            const GalleryHold hold;
            co_await hold;
        }
    }
    QList<domain::VoicePerson> people() const override
    {
        // The list is empty before connect has finished and again after end(), because both leave
        // the phase at something other than connected.
        return m_phase == voice::CallPhase::connected ? m_script.people : QList<domain::VoicePerson>{};
    }
    // Read from the script in every phase. setMuted finishes without touching it, so a toggle on
    // the screen does not change the value reported here.
    bool muted() const override { return m_script.muted; }
    bool encrypted() const override { return m_phase == voice::CallPhase::connected && m_script.encrypted; }
    QMap<QString, QString> safetyCodes() const override { return m_script.codes; }
    QSet<QString> unconfirmedPeers() const override { return m_script.unconfirmed; }
    int activityRevision() const override { return 0; }
    voice::CallPhase phase() const override { return m_phase; }
    std::optional<QString> failureMessage() const override { return std::nullopt; }
    std::optional<QString> audioWarning() const override { return std::nullopt; }
    QCoro::Task<> setMuted(bool) override { co_return; }
    QCoro::Task<> setParticipantVolume(QString, double) override { co_return; }
    QCoro::Task<> updateAudio(voice::AudioSettings) override
    {
        // This waits only when the script asks for it; otherwise a change of settings succeeds at
        // once and is not kept.
        if (m_script.holdAudio) {
            const GalleryHold hold;
            co_await hold;
        }
    }
    void updateName(QString) override {}
    QCoro::Task<> notifyActivity() override { co_return; }
    QCoro::Task<> sendSound(domain::SoundClip) override { co_return; }

    // The room dropped the call.
    void end()
    {
        // The phase is set before the signal goes out, because a slot that reads the connection
        // while handling changed() would otherwise still find it connected and see its people.
        m_phase = voice::CallPhase::idle;
        emit changed();
    }

private:
    CallScript m_script;
    voice::CallPhase m_phase = voice::CallPhase::connecting;
};

}  // namespace tolvane::gallery
