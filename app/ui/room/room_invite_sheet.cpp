/*
 * Shows a room's invite link and code in selectable boxes with a copy button for each. Both
 * buttons go through copy, which writes to the injected clipboard and then either marks the button
 * as done or shows an error notice. The copied flags live as long as the sheet and nothing here
 * resets them. Done closes the enclosing bottom sheet, if there is one.
 */
#include "ui/room/room_invite_sheet.h"

#include "ui/kit/bottom_sheet.h"
#include "ui/kit/notice.h"
#include "ui/kit/section_caption.h"
#include "ui/room/room_clipboard.h"
#include "ui/room/room_icons.h"
#include "ui/theme.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {
constexpr int kIconSize = 18;

// A surface box with a caption over selectable accent text.
class InviteBox final : public QFrame {
public:
    // The text label's object name is derived from the box's, so "invite-link" gives
    // "invite-link-text". Renaming a box renames both.
    InviteBox(const QString &caption, const QString &value, const QString &name, bool monospace)
    {
        setObjectName(name);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(16, 14, 16, 14);
        column->setSpacing(6);
        column->addWidget(new SectionCaption(caption));
        auto *text = new QLabel(value);
        text->setObjectName(name + QStringLiteral("-text"));
        // Plain text keeps Qt from reading markup into the value, so it is shown exactly as it
        // would be copied.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        theme::styleLabel(text, monospace ? theme::TextStyle{18, 700, 2} : theme::kBodyStrong, theme::kAccent);
        column->addWidget(text);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme::color(theme::kOutline), 1));
        p.setBrush(theme::color(theme::kBackground));
        // The pen is centred on the path, so half a pixel is taken off each side. In a box 300
        // wide the outline runs from 0.5 to 299.5 and its stroke stays within 0 to 300 instead of
        // being clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    }
};

// The button has no parent yet; the layout it is added to hands it to the sheet, so each caller
// must add it.
QPushButton *button(const QString &text, theme::ButtonKind kind, const QString &name)
{
    auto *b = new QPushButton(text);
    b->setObjectName(name);
    theme::setButtonKind(b, kind);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}
} // namespace

RoomInviteSheet::RoomInviteSheet(const QString &roomName, const QString &inviteCode, const QString &link,
                                 Clipboard &clipboard, QWidget *parent)
    : QWidget(parent), m_code(inviteCode), m_link(link), m_clipboard(clipboard)
{
    setObjectName(QStringLiteral("invite-sheet"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 8, 24, 24);
    column->setSpacing(14);

    auto *title = new QLabel(QStringLiteral("Better with your people"));
    title->setObjectName(QStringLiteral("invite-title"));
    theme::styleLabel(title, theme::kDialogTitle, theme::kText);
    column->addWidget(title);
    auto *text = new QLabel(QStringLiteral("Share this link to invite someone to ") + roomName
                            + QStringLiteral(". Once they join, the room stays in their account."));
    text->setObjectName(QStringLiteral("invite-text"));
    // The room name is put into this sentence, and plain text keeps any markup in it from being
    // rendered.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    theme::styleLabel(text, theme::kBody, theme::kMutedText);
    column->addWidget(text);

    column->addWidget(new InviteBox(QStringLiteral("ROOM INVITE"), link, QStringLiteral("invite-link"), false));
    column->addWidget(new InviteBox(QStringLiteral("INVITE CODE"), inviteCode, QStringLiteral("invite-code"), true));

    m_notice = new Notice({}, true);
    m_notice->setObjectName(QStringLiteral("invite-error"));
    // Hidden explicitly, so it does not appear with the sheet and takes no space until setError
    // has a message.
    m_notice->hide();
    column->addWidget(m_notice);

    m_copyLink = button(QStringLiteral("Copy invite link"), theme::ButtonKind::Filled, QStringLiteral("copy-invite-link"));
    m_copyLink->setIcon(makeRoomIcon(RoomIcon::Copy, theme::color(theme::kBackground)));
    m_copyLink->setIconSize({kIconSize, kIconSize});
    m_copyLink->setEnabled(!link.isEmpty());
    connect(m_copyLink, &QPushButton::clicked, this, &RoomInviteSheet::copyLink);
    column->addWidget(m_copyLink);

    m_copyCode = button(QStringLiteral("Copy code"), theme::ButtonKind::Outlined, QStringLiteral("copy-invite-code"));
    m_copyCode->setIcon(makeRoomIcon(RoomIcon::Copy, theme::color(theme::kAccent)));
    m_copyCode->setIconSize({kIconSize, kIconSize});
    m_copyCode->setEnabled(!inviteCode.isEmpty());
    connect(m_copyCode, &QPushButton::clicked, this, &RoomInviteSheet::copyCode);
    column->addWidget(m_copyCode);

    auto *done = button(QStringLiteral("Done"), theme::ButtonKind::Text, QStringLiteral("invite-done"));
    connect(done, &QPushButton::clicked, this, [this] {
        // Looked up on click because the sheet's content may be hosted elsewhere; without a bottom
        // sheet the button does nothing.
        if (auto *sheet = BottomSheet::of(this))
            sheet->finish(true);
    });
    column->addWidget(done);
}

void RoomInviteSheet::copyLink()
{
    copy(m_link, m_linkCopied, m_copyLink, QStringLiteral("Copied"));
}

void RoomInviteSheet::copyCode()
{
    copy(m_code, m_codeCopied, m_copyCode, QStringLiteral("Code copied"));
}

void RoomInviteSheet::copy(const QString &text, bool &copied, QPushButton *target, const QString &copiedLabel)
{
    // copyLink and copyCode are public and can be called while their button is disabled, so the
    // empty case is checked here too.
    if (text.isEmpty())
        return;
    // A failure leaves the flag and label as they are: after an earlier success the button still
    // reads as copied while the notice reports the new failure.
    if (!m_clipboard.setText(text)) {
        setError(kCopyFailed);
        return;
    }
    copied = true;
    // A success with either button clears an error left by the other.
    setError({});
    target->setText(copiedLabel);
    // The tick must use the same colour as the copy icon it replaces: the background colour on the
    // filled button, the accent on the outlined one.
    const bool filled = target == m_copyLink;
    target->setIcon(makeRoomIcon(RoomIcon::Check, theme::color(filled ? theme::kBackground : theme::kAccent)));
}

void RoomInviteSheet::setError(const QString &message)
{
    m_error = message;
    m_notice->setMessage(message);
    m_notice->setVisible(!message.isEmpty());
}

} // namespace tolvane::ui
