/*
 * Shows a button only while a soundboard is in scope. Each show and each scope change runs
 * followScope(), which looks the soundboard up again, and a click hands the current one to a new
 * sheet. The scope host is looked up at show time rather than in the constructor, and is connected
 * once.
 */
#include "ui/soundboard/soundboard_button.h"

#include "soundboard/soundboard_service.h"
#include "ui/icons.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/shell/shell_scopes.h"
#include "ui/soundboard/soundboard_sheet.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace tolvane::ui {

SoundboardButton::SoundboardButton(QWidget *parent) : QWidget(parent), m_button(new QPushButton(this))
{
    setObjectName(QStringLiteral("soundboard-button"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button->setObjectName(QStringLiteral("soundboard-button-open"));
    m_button->setText(QStringLiteral("Soundboard"));
    m_button->setIcon(makeIcon(Icon::MusicNote, theme::color(theme::kAccent)));
    m_button->setCursor(Qt::PointingHandCursor);
    theme::setButtonKind(m_button, theme::ButtonKind::Outlined);
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &SoundboardButton::open);
    m_button->setVisible(false);
}

soundboard::Soundboard *SoundboardButton::soundboard() const
{
    return m_soundboard;
}

void SoundboardButton::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_watchingHost) {
        if (auto *host = ScopeHost::of(this)) {
            connect(host, &ScopeHost::changed, this, &SoundboardButton::followScope);
            m_watchingHost = true;
        }
    }
    followScope();
}

void SoundboardButton::followScope()
{
    m_soundboard = SoundboardScope::of(this);
    // Only the inner button is hidden. The outer widget has to stay showable, because its
    // showEvent() is what starts the lookup.
    m_button->setVisible(m_soundboard != nullptr);
}

void SoundboardButton::open()
{
    // The pointer clears itself if the soundboard is destroyed before a scope change is seen.
    if (!m_soundboard)
        return;
    SheetOptions options;
    options.objectName = QStringLiteral("soundboard-sheet");
    options.accessibleName = QStringLiteral("Soundboard");
    BottomSheet::open(this, new SoundboardSheet(m_soundboard), options);
}

} // namespace tolvane::ui
