/*
 * Shows one room's voice status as a text and a short row of avatars. setEntry turns the entry
 * into a text, a colour and a list of at most four user ids, then rebuilds the avatars if that
 * list differs from m_shown. Each avatar is made inside a ProfileBuilder, so the rest of the class
 * handles ids and not profiles.
 */
#include "ui/presence/presence_line.h"

#include "ui/profile/profile_avatar.h"
#include "ui/profile/profile_builder.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tolvane::ui {

// Four people give "4 in voice"; five give "+1 · in voice", counting just those without an avatar.
QString presenceCountText(int people)
{
    if (people <= kPresenceAvatars)
        return QString::number(people) + QStringLiteral(" in voice");
    return QStringLiteral("+") + QString::number(people - kPresenceAvatars) + QStringLiteral(" · in voice");
}

PresenceLine::PresenceLine(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("presence-line"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_avatars = new QHBoxLayout;
    m_avatars->setContentsMargins(0, 0, 0, 0);
    m_avatars->setSpacing(0);
    row->addLayout(m_avatars);
    m_text = new QLabel(kCheckingVoice);
    m_text->setObjectName(QStringLiteral("presence-text"));
    m_text->setTextFormat(Qt::PlainText);
    theme::styleLabel(m_text, theme::kSubtitle, theme::kMutedText);
    row->addWidget(m_text);
    row->addStretch();
}

QString PresenceLine::text() const
{
    return m_text->text();
}

void PresenceLine::setEntry(const activities::PresenceEntry *entry)
{
    QStringList shown;
    QString text;
    bool people = false;
    if (!entry) {
        text = kCheckingVoice;
    } else if (!entry->has_value()) {
        text = kVoiceUnavailable;
    } else if ((*entry)->isEmpty()) {
        text = kNoOneInVoice;
    } else {
        shown = (*entry)->mid(0, kPresenceAvatars);
        text = presenceCountText(static_cast<int>((*entry)->size()));
        people = true;
    }
    m_text->setText(text);
    theme::styleLabel(m_text, theme::kSubtitle, people ? theme::kAccent : theme::kMutedText);
    // The text is set before this check because the count can change while the first four ids stay
    // the same, as when a sixth person joins five.
    if (shown == m_shown)
        return;  // keep the live profiles already shown
    m_shown = shown;
    // takeAt gives up the layout item but does not delete its widget, so both are deleted here; a
    // spacer has no widget, and deleting null does nothing.
    while (QLayoutItem *item = m_avatars->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Each avatar keeps room for its frame marks; pull neighbours together so the faces sit close.
    const int pull = -ProfileAvatar::marginFor(kPresenceAvatarSide);
    for (const QString &userId : std::as_const(m_shown)) {
        // The first avatar gets no pull, which would shift it past the row's left edge.
        if (m_avatars->count() > 0)
            m_avatars->addSpacing(pull);
        auto *person = new ProfileBuilder(userId, QString(), [](const domain::UserProfile &profile) -> QWidget * {
            auto *avatar = new ProfileAvatar(profile, kPresenceAvatarSide);
            const QString label = profile.name + QStringLiteral(" is in voice");
            avatar->setToolTip(label);
            avatar->setAccessibleName(label);
            return avatar;
        });
        person->setObjectName(QStringLiteral("presence-person-") + userId);
        m_avatars->addWidget(person);
    }
}

} // namespace tolvane::ui
