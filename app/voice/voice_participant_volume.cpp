/*
 * Keeps per-person listening levels in range, combines them with the playback volume, and loads
 * and saves them as one JSON object per user. Levels are sanitised on both reading and writing,
 * and an absent one counts as 1.0.
 */
#include "voice/voice_participant_volume.h"

#include "voice/voice_audio_settings.h"

#include <algorithm>
#include <cmath>

namespace tolvane::voice {

double safeParticipantVolume(double level)
{
    // NaN passes through std::clamp unchanged, so non-finite values are caught first; infinity
    // also becomes 1.0, not the maximum.
    return std::isfinite(level) ? std::clamp(level, 0.0, kMaxListeningLevel) : 1.0;
}

double listeningGain(double playbackVolume, double level)
{
    const double playback = std::isfinite(playbackVolume) ? std::clamp(playbackVolume, 0.0, 1.0) : 1.0;
    // For example, playback 0.5 and level 0.5 give a gain of 0.25.
    return playback * safeParticipantVolume(level);
}

double listeningLevelOf(const ListeningLevels& levels, const QString& identity)
{
    const auto it = levels.constFind(identity);
    return it == levels.constEnd() ? 1.0 : safeParticipantVolume(*it);
}

QCoro::Task<ListeningLevels> ParticipantVolumeStore::load(QString userId)
{
    ListeningLevels levels;
    std::optional<QString> text;
    try {
        text = co_await m_store.read(keyFor(userId));
    } catch (...) {
        // Levels are optional: a failed read yields an empty map.
        co_return levels;
    }
    if (!text)
        co_return levels;
    const auto object = parsePreferenceObject(*text);
    if (!object)
        co_return levels;
    int seen = 0;
    // Skipped non-numbers count towards the limit too, which bounds the whole loop.
    for (auto it = object->begin(); it != object->end() && seen < kMaxLoadedEntries; ++it, ++seen) {
        if (!it->is_number())
            continue;
        levels.insert(QString::fromStdString(it.key()), safeParticipantVolume(it->get<double>()));
    }
    co_return levels;
}

QCoro::Task<> ParticipantVolumeStore::save(QString userId, ListeningLevels levels)
{
    PreferenceJson object = PreferenceJson::object();
    for (auto it = levels.constBegin(); it != levels.constEnd(); ++it)
        object[it.key().toStdString()] = safeParticipantVolume(it.value());
    // Unlike in load, a storage error reaches the caller.
    co_await m_store.write(keyFor(userId), QString::fromStdString(object.dump()));
}

}  // namespace tolvane::voice
