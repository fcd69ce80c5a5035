#pragma once

// How one room's presence entry reads: "Checking voice…" before any answer, "Voice status
// unavailable" after a failed one, "No one in voice yet" for an empty call, otherwise the avatars of
// the first four people (live profiles) and the count.

#include "activities/activities_room_activities.h"

#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace tolvane::ui {

inline const QString kCheckingVoice = QStringLiteral("Checking voice…");
inline const QString kVoiceUnavailable = QStringLiteral("Voice status unavailable");
inline const QString kNoOneInVoice = QStringLiteral("No one in voice yet");
inline constexpr int kPresenceAvatars = 4;
inline constexpr qreal kPresenceAvatarSide = 32;

// "3 in voice", or "+2 · in voice" for six people (the first four are drawn as avatars).
[[nodiscard]] QString presenceCountText(int people);

class PresenceLine : public QWidget {
    Q_OBJECT
public:
    explicit PresenceLine(QWidget *parent = nullptr);

    // `entry`: null when the room has no entry yet.
    void setEntry(const activities::PresenceEntry *entry);

    // The status or count text.
    [[nodiscard]] QString text() const;
    // The user ids drawn as avatars, in order.
    [[nodiscard]] const QStringList &shownIds() const { return m_shown; }

private:
    QHBoxLayout *m_avatars;
    QLabel *m_text;
    QStringList m_shown;
};

} // namespace tolvane::ui
