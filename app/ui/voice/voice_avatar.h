#pragma once

// One person in the call panel's grid: picture with a microphone badge (highlighted while the
// person speaks with the microphone on), name, microphone status and, for other people, a button
// with their listening level that opens the personal volume sheet. Kept per identity by the panel,
// so the profile subscription survives the panel's rebuilds; it shows whatever person and
// controller it was last given.

#include "domain/domain_records.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace tolvane::voice {
class VoiceController;
}

namespace tolvane::ui {

class ProfileBuilder;

// Opens the personal volume sheet for `person`, anchored at `anchor`.
using PersonVolumeHook = std::function<void(QWidget *anchor, const domain::VoicePerson &person)>;

inline constexpr qreal kVoiceAvatarSide = 80;

class VoiceAvatar : public QWidget {
    Q_OBJECT
public:
    explicit VoiceAvatar(const domain::VoicePerson &person, QWidget *parent = nullptr);

    // Shows `person`; `controller` (may be null) gives the listening level and the call phase.
    void setPerson(const domain::VoicePerson &person, voice::VoiceController *controller);
    void setVolumeHook(PersonVolumeHook hook) { m_volumeHook = std::move(hook); }

    [[nodiscard]] const domain::VoicePerson &person() const { return m_person; }
    [[nodiscard]] bool speakingNow() const { return m_person.speaking && !m_person.muted; }
    // "Speaking", "Muted" or "Listening": what screen readers hear for the picture.
    [[nodiscard]] QString pictureDescription() const;
    // The button with the listening level (null for oneself).
    [[nodiscard]] QPushButton *volumeButton() const { return m_volume; }

private:
    QWidget *buildProfile(const domain::UserProfile &profile);
    void applyTo(QWidget *profileBox) const;

    domain::VoicePerson m_person;
    PersonVolumeHook m_volumeHook;
    ProfileBuilder *m_profile = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_volume = nullptr;
};

} // namespace tolvane::ui
