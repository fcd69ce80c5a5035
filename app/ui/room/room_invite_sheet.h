#pragma once

// The invitation sheet's content: the room's web invite link and its code, each copyable. "Copied"
// stays until the sheet closes; a clipboard failure leaves the text selectable for manual copying.

#include <QString>
#include <QUrl>
#include <QWidget>

class QLabel;
class QPushButton;

namespace tolvane::ui {

class Clipboard;
class Notice;

inline const QString kCopyFailed = QStringLiteral("Could not copy the link. You can select it above.");

class RoomInviteSheet : public QWidget {
    Q_OBJECT
public:
    // `link` may be empty when the room has no valid code; copying is then unavailable.
    RoomInviteSheet(const QString &roomName, const QString &inviteCode, const QString &link, Clipboard &clipboard,
                    QWidget *parent = nullptr);

    void copyLink();
    void copyCode();
    [[nodiscard]] bool linkCopied() const { return m_linkCopied; }
    [[nodiscard]] QString errorMessage() const { return m_error; }

private:
    void copy(const QString &text, bool &copied, QPushButton *button, const QString &copiedLabel);
    void setError(const QString &message);

    QString m_code;
    QString m_link;
    Clipboard &m_clipboard;
    bool m_linkCopied = false;
    bool m_codeCopied = false;
    QString m_error;
    Notice *m_notice;
    QPushButton *m_copyLink;
    QPushButton *m_copyCode;
};

} // namespace tolvane::ui
