#pragma once

// The one screen of the soundboard: plays the built-in and the user's own sounds into the call,
// adds and removes own sounds, and sets whether and how loud soundboard clips are heard here. It
// shows the soundboard's state and calls its operations, and follows every change of the
// soundboard and of its voice controller. Play controls wait for a connected call, no running
// operation and the end of the cool-down; the switch, slider, stop and close always work.

#include "domain/domain_sound_clip.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tolvane::soundboard {
class Soundboard;
}

namespace tolvane::ui {

class AudioSwitch;
class PercentSlider;

inline const QString kJoinVoiceToSend = QStringLiteral("Join voice to send sounds.");

// "Next sound in 5s".
[[nodiscard]] QString cooldownText(int seconds);
// "Stop Chime for me".
[[nodiscard]] QString stopText(const QString &clipName);

class SoundboardSheet : public QWidget {
    Q_OBJECT
public:
    explicit SoundboardSheet(soundboard::Soundboard *soundboard, QWidget *parent = nullptr);

    // 82 % of the window's height, whatever the list holds (it scrolls).
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return false; }

    // The play buttons of the built-in sounds, in order; the rows' controls of the own sounds.
    [[nodiscard]] const QList<QPushButton *> &basicButtons() const { return m_basicButtons; }
    [[nodiscard]] const QList<QToolButton *> &playButtons() const { return m_playButtons; }
    [[nodiscard]] const QList<QToolButton *> &removeButtons() const { return m_removeButtons; }

private:
    void refresh();
    void rebuildRows();

    QPointer<soundboard::Soundboard> m_soundboard;
    AudioSwitch *m_hear;
    PercentSlider *m_volume;
    QLabel *m_volumePercent;
    QPushButton *m_stop;
    QLabel *m_error;
    QLabel *m_joinVoice;
    QLabel *m_cooldown;
    QList<QPushButton *> m_basicButtons;
    QVBoxLayout *m_rows;
    QList<domain::SoundClip> m_shownLibrary;
    QList<QToolButton *> m_playButtons;
    QList<QToolButton *> m_removeButtons;
    QPushButton *m_add;
    QProgressBar *m_busy;
};

} // namespace tolvane::ui
