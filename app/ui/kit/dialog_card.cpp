/*
 * Lays out a dialog panel from top to bottom as title, text, body and a row of buttons, and paints
 * its rounded background. The card does not react to its buttons: addButton returns each one for
 * the caller to connect, and openDialog puts the finished card in the centre of a modal overlay.
 */
#include "ui/kit/dialog_card.h"

#include "ui/kit/modal_overlay.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {
constexpr int kPadding = 24;
constexpr int kGap = 16;
} // namespace

DialogCard::DialogCard(const QString &title, const QString &text, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("dialog-card"));
    setAccessibleName(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding - 4);
    layout->setSpacing(kGap);

    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("dialog-title"));
    m_title->setWordWrap(true);
    m_title->setTextFormat(Qt::PlainText);  // titles and texts carry people's and rooms' names
    theme::styleLabel(m_title, theme::kDialogTitle, theme::kText);
    layout->addWidget(m_title);

    m_text = new QLabel(text, this);
    m_text->setObjectName(QStringLiteral("dialog-text"));
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    theme::styleLabel(m_text, theme::kBody, theme::kMutedText);
    // A hidden label takes no room in the layout, so a dialog without text shows no gap below its
    // title.
    m_text->setVisible(!text.isEmpty());
    layout->addWidget(m_text);

    m_body = new QVBoxLayout;
    m_body->setSpacing(12);
    layout->addLayout(m_body);

    m_actions = new QHBoxLayout;
    m_actions->setSpacing(8);
    // The leading stretch takes up the spare width and pushes the buttons to the end of the row,
    // in the order they are added.
    m_actions->addStretch(1);
    layout->addSpacing(4);
    layout->addLayout(m_actions);
}

QPushButton *DialogCard::addButton(const QString &label, theme::ButtonKind kind, const QString &objectName)
{
    // The card is the button's parent and deletes it, so callers must not.
    auto *button = new QPushButton(label, this);
    if (!objectName.isEmpty())
        button->setObjectName(objectName);
    theme::setButtonKind(button, kind);
    m_actions->addWidget(button);
    return button;
}

void DialogCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(theme::kSurface));
    p.drawRoundedRect(QRectF(rect()), theme::kDialogRadius, theme::kDialogRadius);
}

ModalOverlay *openDialog(QWidget *anchor, DialogCard *card, bool dismissible)
{
    auto *overlay = new ModalOverlay(anchor, card, ModalOverlay::Placement::Center);
    // Set before opening, so the overlay is never shown with another dismiss setting than the one
    // asked for.
    overlay->setDismissible(dismissible);
    overlay->open();
    return overlay;
}

} // namespace tolvane::ui
