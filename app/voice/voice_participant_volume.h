#pragma once

// Personal listening levels: how loud this user hears each other person (by identity, i.e. user
// id), kept per account on this device under "voice.people.v1.<user id>".

#include "platform/platform_preference_store.h"

#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

namespace tolvane::voice {

// Identity -> level, 0.0 (silent) to 2.0 (twice as loud); an absent identity is heard at 1.0.
using ListeningLevels = QMap<QString, double>;

inline constexpr double kMaxListeningLevel = 2.0;

// 1.0 when `level` is not finite, otherwise `level` clamped to 0.0 to 2.0.
[[nodiscard]] double safeParticipantVolume(double level);

// The gain of one person's audio: the playback volume (clamped to 0.0 to 1.0; not finite counts
// as 1.0) times their safe level. 0.0 to 2.0.
[[nodiscard]] double listeningGain(double playbackVolume, double level);

// The level of `identity` in `levels`, made safe; 1.0 when absent.
[[nodiscard]] double listeningLevelOf(const ListeningLevels& levels, const QString& identity);

class ParticipantVolumeStore {
public:
    static inline const QString kKeyPrefix = QStringLiteral("voice.people.v1.");
    // Entries beyond this many (in stored order) are ignored when loading.
    static constexpr int kMaxLoadedEntries = 1000;

    explicit ParticipantVolumeStore(platform::PreferenceStore& store) : m_store(store) {}

    [[nodiscard]] static QString keyFor(const QString& userId) { return kKeyPrefix + userId; }

    // The stored levels of `userId`. Never fails: nothing stored, unreadable text or a failing
    // store give an empty map; entries that are not numbers are skipped, the rest made safe.
    [[nodiscard]] QCoro::Task<ListeningLevels> load(QString userId);
    // Replaces the stored levels of `userId`. Failures of the preference store are passed on.
    QCoro::Task<> save(QString userId, ListeningLevels levels);

private:
    platform::PreferenceStore& m_store;
};

}  // namespace tolvane::voice
