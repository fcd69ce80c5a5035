#pragma once

// The soundboard of this device: the built-in and the user's own clips, sending one into the call
// (then an 8-second cool-down), playing every sent or received clip locally one at a time, and the
// listening preferences "sound.muted" and "sound.volume". Operations never throw: each ends with a
// sentence in `error` (or none) and a notification.
//
// Threading: UI thread only. Lives for the process, on the voice controller it is given.

#include "core/core_clock.h"
#include "core/core_notifier.h"
#include "core/core_stream.h"
#include "domain/domain_sound_clip.h"
#include "soundboard/soundboard_audio_player.h"
#include "soundboard/soundboard_file_picker.h"
#include "soundboard/soundboard_library_file.h"

#include <QList>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tolvane::platform {
class PreferenceStore;
}
namespace tolvane::voice {
class SharedCompletion;
class VoiceController;
}  // namespace tolvane::voice

namespace tolvane::soundboard {

inline const QString kLoadFailed = QStringLiteral("Could not load your saved sounds.");
inline const QString kTooLarge = QStringLiteral("Choose a sound under 256 KB and 8 seconds.");
inline const QString kNotAudio = QStringLiteral("Choose an MP3 or WAV sound.");
inline const QString kTooLong = QStringLiteral("Choose a sound up to 8 seconds long.");
inline const QString kNoStorage = QStringLiteral("Sound storage is unavailable. Reopen the app.");
inline const QString kAddFailed = QStringLiteral("Could not add this sound. Try another MP3 or WAV.");
inline const QString kRemoveFailed = QStringLiteral("Could not remove this sound.");
inline const QString kSendFailed = QStringLiteral("Could not send the sound. Wait a moment and try again.");
inline const QString kPlayFailed = QStringLiteral("This sound could not be played.");
inline const QString kVolumeFailed = QStringLiteral("Could not change soundboard volume.");
inline const QString kMutedFailed = QStringLiteral("Could not save your soundboard preference.");
inline const QString kCustomSoundName = QStringLiteral("Custom sound");

inline const QString kMutedKey = QStringLiteral("sound.muted");
inline const QString kVolumeKey = QStringLiteral("sound.volume");

inline constexpr double kDefaultVolume = 0.6;
inline constexpr int kCooldownSeconds = 8;
inline constexpr std::chrono::microseconds kMaxClipDuration{8'000'000};

// The clip name and extension a picked file gives: the extension after the name's last "." in
// lower case (the whole name without one); the name without its final extension, trimmed, at most
// 40 code units without splitting a character, "Custom sound" when nothing is left.
struct PickedName {
    QString name;
    QString ext;
};
[[nodiscard]] PickedName nameOfPickedFile(const QString& path);

struct SoundboardSetup {
    voice::VoiceController* voice = nullptr;
    platform::PreferenceStore* preferences = nullptr;
    // The storage folder; empty: the application-support folder + "/soundboard".
    QString folder;
    // Where the clip being played is written; empty: a private folder of this board's own in the
    // temporary folder, so other instances and users cannot clobber or redirect the file.
    QString playbackFolder;
    // Makes the one player on first use; unset: Qt's player on the default playback device.
    std::function<std::unique_ptr<AudioPlayer>()> makePlayer;
    // Unset: the platform's file dialog.
    std::shared_ptr<FilePicker> picker;
    core::Clock* clock = nullptr;
};

class Soundboard final : public core::Notifier {
    Q_OBJECT

public:
    explicit Soundboard(SoundboardSetup setup, QObject* parent = nullptr);
    ~Soundboard() override;

    QCoro::Task<> load();
    QCoro::Task<> add();
    // Removes the first library clip equal to `clip`.
    QCoro::Task<> remove(domain::SoundClip clip);
    QCoro::Task<> send(domain::SoundClip clip);
    QCoro::Task<> stop();
    QCoro::Task<> setVolume(double volume);
    QCoro::Task<> setMuted(bool muted);

    [[nodiscard]] voice::VoiceController& voice() const { return *m_setup.voice; }
    [[nodiscard]] const QList<domain::SoundClip>& library() const { return m_library; }
    [[nodiscard]] bool muted() const { return m_muted; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool adding() const { return m_adding; }
    [[nodiscard]] double volume() const { return m_volume; }
    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    [[nodiscard]] const std::optional<QString>& nowPlaying() const { return m_nowPlaying; }
    [[nodiscard]] int cooldown() const { return m_cooldown; }
    [[nodiscard]] int playGeneration() const { return m_playGeneration; }
    [[nodiscard]] bool inCall() const;
    // Where an unreadable library file was kept (empty when none was).
    [[nodiscard]] QString setAsideLibrary() const { return m_file ? m_file->setAsidePath() : QString(); }

private:
    QCoro::Task<> play(domain::SoundClip clip);
    QCoro::Task<> playStep(domain::SoundClip clip, int generation);
    QCoro::Task<std::chrono::microseconds> prepare(domain::SoundClip clip);
    QCoro::Task<> addPicked();
    [[nodiscard]] bool mayPlay(int generation) const;
    void saveLibrary();
    void stopNow();
    void tickCooldown();
    void callChanged();

    SoundboardSetup m_setup;
    core::Subscription m_events;
    // Before the player, which may still hold the file when both go.
    std::unique_ptr<QTemporaryDir> m_playbackDir;
    std::unique_ptr<AudioPlayer> m_player;
    std::optional<LibraryFile> m_file;
    QList<domain::SoundClip> m_library;
    bool m_muted = false;
    bool m_busy = false;
    bool m_adding = false;
    double m_volume = kDefaultVolume;
    std::optional<QString> m_error;
    std::optional<QString> m_nowPlaying;
    int m_playGeneration = 0;
    std::unique_ptr<core::TimerHandle> m_stopTimer;
    std::unique_ptr<core::TimerHandle> m_cooldownTimer;
    int m_cooldown = 0;
    std::shared_ptr<voice::SharedCompletion> m_playQueue;
};

}  // namespace tolvane::soundboard
