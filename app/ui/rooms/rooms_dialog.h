#pragma once

// The create/join room dialog. One field (a room name, or an invite code), validated on submit
// only; while the repository works the field and both buttons are disabled, the primary button
// shows a spinner labelled "Saving room", and neither Cancel nor Escape / the back action close the
// dialog. A tap outside never closes it. Success closes it with the saved room; a failure keeps it
// open with the typed text and shows the failure's sentence. A result that arrives after the dialog
// is gone is dropped.

#include "domain/domain_gateways.h"
#include "ui/kit/dialog_card.h"

#include <QUrl>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tolvane::ui {

// A full-length code with characters that invite codes never use (0, 1, I, O, symbols).
inline const QString kInviteAlphabetMessage =
    QStringLiteral("Invite codes use only the digits 2–9 and the letters A–Z except I and O.");

class Busy;
class ModalOverlay;
class Notice;

class RoomDialog : public DialogCard {
    Q_OBJECT
public:
    // `create`: true makes a new room, false joins one with an invite code. `rooms` must outlive
    // the dialog.
    RoomDialog(domain::RoomsGateway *rooms, bool create, QWidget *parent = nullptr);

    [[nodiscard]] bool isCreate() const { return m_create; }
    [[nodiscard]] bool isBusy() const { return m_busy; }
    // The last failure's sentence; empty when none.
    [[nodiscard]] QString errorMessage() const;
    // The validation message under the field; empty when none.
    [[nodiscard]] QString fieldError() const;
    [[nodiscard]] QLineEdit *field() const { return m_field; }
    // The invite site whose web links a pasted link may be; scheme links need none.
    void setInviteSite(const QUrl &site) { m_inviteSite = site; }

    // Validates and, when valid, saves. Does nothing while busy.
    void submit();

    // The saved room a closing overlay carries in its result (none when cancelled).
    [[nodiscard]] static std::optional<domain::SavedRoom> roomFrom(const QVariant &result);

signals:
    void busyChanged(bool busy);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void setBusy(bool busy);
    void setFieldError(const QString &message);
    void limitLength();
    [[nodiscard]] QString validate(const QString &text) const;
    void updateCounter();
    void close(const QVariant &result);

    domain::RoomsGateway *m_rooms;
    bool m_create;
    bool m_busy = false;
    Notice *m_error;
    QLineEdit *m_field;
    QLabel *m_fieldError;
    QLabel *m_counter = nullptr;
    QPushButton *m_cancel;
    QPushButton *m_submit;
    Busy *m_spinner;
    QString m_submitLabel;
    QUrl m_inviteSite;
};

// Shows the dialog over `anchor`'s window (a pasted invite link is read against the invite site of
// the inbox in `anchor`'s scope). The overlay's result holds the saved room (read it with
// RoomDialog::roomFrom) or nothing when cancelled or when the window died.
ModalOverlay *openRoomDialog(QWidget *anchor, domain::RoomsGateway *rooms, bool create);

} // namespace tolvane::ui
