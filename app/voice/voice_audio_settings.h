#pragma once

// The user's audio preferences on this device and the store that keeps them under
// "voice.audio.v1" in the preference store. Nothing here leaves the computer.

#include "platform/platform_preference_store.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tolvane::voice {

using PreferenceJson = nlohmann::ordered_json;

// Stored by member name, in this order.
enum class AudioRoute { automatic, phone, receiver };

[[nodiscard]] QString audioRouteName(AudioRoute route);
// The route whose name equals `name` exactly, or none.
[[nodiscard]] std::optional<AudioRoute> audioRouteFromName(const QString& name);

// The keyboard shortcuts that work while another program has the focus. Off by default. Keys
// are portable key texts ("Ctrl+Shift+M"); empty when none is chosen.
struct ShortcutSettings {
    bool enabled = false;
    QString toggleKey;
    bool pushToTalk = false;
    QString talkKey;
    bool sound = true;

    // {"enabled","toggle","pushToTalk","talk","sound"}; a key that is not a valid combination
    // reads as none, any other unusable value as its default.
    [[nodiscard]] static ShortcutSettings fromJson(const PreferenceJson& object);
    [[nodiscard]] PreferenceJson toJson() const;

    friend bool operator==(const ShortcutSettings&, const ShortcutSettings&) = default;
};

// Fields to replace in AudioSettings::copyWith; unset members keep their value.
struct AudioSettingsChange {
    std::optional<double> inputVolume;
    std::optional<double> outputVolume;
    std::optional<bool> noiseReduction;
    std::optional<bool> echoCancellation;
    std::optional<bool> autoGain;
    std::optional<AudioRoute> route;
    std::optional<ShortcutSettings> shortcuts;
};

// Immutable. Volumes are always inside their ranges: input 0.0 to 2.0, output 0.0 to 1.0
// (a non-finite volume becomes 1.0).
class AudioSettings {
public:
    static constexpr double kMaxInputVolume = 2.0;
    static constexpr double kMaxOutputVolume = 1.0;

    // The default record: volumes 1.0, every processing stage on, automatic route.
    AudioSettings() = default;
    AudioSettings(double inputVolume, double outputVolume, bool noiseReduction, bool echoCancellation, bool autoGain,
                  AudioRoute route);

    // Never fails on values: anything unusable falls back to that field's default.
    [[nodiscard]] static AudioSettings fromJson(const PreferenceJson& object);
    // {"input","output","noise","echo","autoGain","route"} in this order, then "shortcuts" only
    // when they differ from the default.
    [[nodiscard]] PreferenceJson toJson() const;
    [[nodiscard]] AudioSettings copyWith(const AudioSettingsChange& change) const;

    [[nodiscard]] double inputVolume() const { return m_inputVolume; }
    [[nodiscard]] double outputVolume() const { return m_outputVolume; }
    [[nodiscard]] bool noiseReduction() const { return m_noiseReduction; }
    [[nodiscard]] bool echoCancellation() const { return m_echoCancellation; }
    [[nodiscard]] bool autoGain() const { return m_autoGain; }
    [[nodiscard]] AudioRoute route() const { return m_route; }
    [[nodiscard]] const ShortcutSettings& shortcuts() const { return m_shortcuts; }

    friend bool operator==(const AudioSettings&, const AudioSettings&) = default;

private:
    double m_inputVolume = 1.0;
    double m_outputVolume = 1.0;
    bool m_noiseReduction = true;
    bool m_echoCancellation = true;
    bool m_autoGain = true;
    AudioRoute m_route = AudioRoute::automatic;
    ShortcutSettings m_shortcuts;
};

// The shared default record ("Reset audio preferences").
inline const AudioSettings kDefaultAudioSettings{};

// Decodes preference text as one JSON object, or none when it is not valid JSON (strict UTF-8)
// or not an object. Numbers too large for a double (such as 1e999) decode as infinities instead
// of making the whole text unreadable, so that one bad value cannot wipe the others.
[[nodiscard]] std::optional<PreferenceJson> parsePreferenceObject(const QString& text);

class AudioSettingsStore {
public:
    static inline const QString kKey = QStringLiteral("voice.audio.v1");

    explicit AudioSettingsStore(platform::PreferenceStore& store) : m_store(store) {}

    // The stored preferences; the default record when none are stored or the text is not a JSON
    // object. Failures of the preference store itself are passed on.
    [[nodiscard]] QCoro::Task<AudioSettings> load();
    // Replaces the stored preferences. Failures of the preference store are passed on.
    QCoro::Task<> save(AudioSettings settings);

private:
    platform::PreferenceStore& m_store;
};

}  // namespace tolvane::voice
