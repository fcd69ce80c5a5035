#pragma once

// The call area of a room page: heading with the people count (or headphones), and while the call
// is in this room its status line, the encryption button and the people grid; otherwise the room's
// presence list. An illustrated placeholder while nobody is listed, the hint for someone alone in
// the call, the controller's call message, and the in-call extras. Everything is derived from the
// voice controller of the scope on each of its notifications.

#include "domain/domain_records.h"
#include "ui/voice/voice_avatar.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace tolvane::voice {
class VoiceController;
}

namespace tolvane::ui {

class EncryptionInfo;
class IconView;
class PeopleGrid;
class VoiceLink;

// Pieces from other screens that the panel places; a missing one leaves its place empty.
struct VoicePanelHooks {
    // Who is in this room's call, shown while the user's call is not here.
    std::function<QWidget *(const QString &roomId)> presence;
    // In-call extras, shown while the call is here, in this order.
    std::function<QWidget *(const domain::SavedRoom &room)> chessLauncher;
    std::function<QWidget *(const domain::SavedRoom &room)> soundboardButton;
    // The personal volume sheet, opened from another person's volume button.
    PersonVolumeHook personVolume;
};

inline const QString kVoiceNotReady = QStringLiteral("Voice is being connected. Your room is ready and saved.");
inline const QString kAppearWhenConnected = QStringLiteral("You’ll appear here when the call connects.");
inline const QString kLoungeInvite = QStringLiteral("A familiar place for your people.\nJoin whenever you feel like talking.");

class VoicePanel : public QWidget {
    Q_OBJECT
public:
    explicit VoicePanel(domain::SavedRoom room, QWidget *parent = nullptr);
    ~VoicePanel() override;

    void setHooks(VoicePanelHooks hooks);
    [[nodiscard]] const VoicePanelHooks &hooks() const { return m_hooks; }

    [[nodiscard]] const domain::SavedRoom &room() const { return m_room; }
    [[nodiscard]] voice::VoiceController *controller() const;
    // The call under way is in this room.
    [[nodiscard]] bool isHere() const;
    // The avatar of `identity` in the grid, or null.
    [[nodiscard]] VoiceAvatar *avatarFor(const QString &identity) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void refreshPeople(const QList<domain::VoicePerson> &people);
    void refreshExtras(bool here);

    domain::SavedRoom m_room;
    VoicePanelHooks m_hooks;
    VoiceLink *m_link;

    QLabel *m_title = nullptr;
    QLabel *m_count = nullptr;
    IconView *m_headphones = nullptr;
    QLabel *m_status = nullptr;
    EncryptionInfo *m_encryption = nullptr;
    QWidget *m_presenceSlot = nullptr;
    PeopleGrid *m_grid = nullptr;
    QWidget *m_empty = nullptr;
    QLabel *m_emptyTitle = nullptr;
    QLabel *m_emptyText = nullptr;
    QWidget *m_alone = nullptr;
    QLabel *m_message = nullptr;
    QWidget *m_extrasSlot = nullptr;
    QMap<QString, QPointer<VoiceAvatar>> m_avatars;
};

} // namespace tolvane::ui
