#pragma once

// The personal volume sheet: how loud one other person in the call is heard, for this user only.
// It rebuilds from the controller on every change. Moving the slider only shows the pending level;
// releasing it (or Reset to 100%) applies it through setParticipantVolume, after which the stored
// level is shown again. The sheet stays open when the person leaves, with its controls disabled.

#include "domain/domain_records.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;

namespace tolvane::voice {
class VoiceController;
}

namespace tolvane::ui {

class PercentSlider;
class BottomSheet;

inline const QString kNotInCall = QStringLiteral("This person is no longer in your call.");
inline const QString kMutedForYou = QStringLiteral("Muted for you");

class ParticipantVolumeSheet : public QWidget {
    Q_OBJECT
public:
    ParticipantVolumeSheet(voice::VoiceController *controller, domain::VoicePerson person, QWidget *parent = nullptr);

    // In the call and connected.
    [[nodiscard]] bool isPresent() const;
    // Some listening level or audio preference is being applied.
    [[nodiscard]] bool isApplying() const;
    // The pending level while the slider moves, else the stored one.
    [[nodiscard]] double shownLevel() const;
    [[nodiscard]] const domain::VoicePerson &person() const { return m_person; }

private:
    QCoro::Task<> apply(double level);
    void refresh();

    QPointer<voice::VoiceController> m_controller;
    domain::VoicePerson m_person;
    std::optional<double> m_pending;

    QLabel *m_level;
    PercentSlider *m_slider;
    QLabel *m_absent;
    QLabel *m_message;
    QPushButton *m_reset;
    QPushButton *m_done;
};

// Opens the sheet for `person` over `anchor`'s window.
BottomSheet *openParticipantVolume(QWidget *anchor, voice::VoiceController *controller, domain::VoicePerson person);
// Opens the sheet and completes when it closes (a level being applied carries on).
QCoro::Task<> showParticipantVolume(QWidget *anchor, voice::VoiceController *controller, domain::VoicePerson person);

} // namespace tolvane::ui
