/*
 * Builds a page heading from two word-wrapping labels; the constructor fills them through the same
 * setter used for later changes, so both follow one rule.
 */
#include "ui/kit/heading.h"

#include "ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tolvane::ui {

Heading::Heading(const QString &title, const QString &subtitle, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("heading"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("heading-title"));
    m_title->setWordWrap(true);
    theme::styleLabel(m_title, theme::kHeadingTitle, theme::kText);
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("heading-subtitle"));
    m_subtitle->setWordWrap(true);
    theme::styleLabel(m_subtitle, theme::kHeadingSubtitle, theme::kMutedText);
    layout->addWidget(m_title);
    layout->addWidget(m_subtitle);
    setTexts(title, subtitle);
}

void Heading::setTexts(const QString &title, const QString &subtitle)
{
    m_title->setText(title);
    m_subtitle->setText(subtitle);
    // A hidden widget takes no room in a QVBoxLayout and loses its spacing too, so without a
    // subtitle the heading is just as tall as its title.
    m_subtitle->setVisible(!subtitle.isEmpty());
}

} // namespace tolvane::ui
