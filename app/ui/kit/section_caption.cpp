#include "ui/kit/section_caption.h"

#include "ui/theme.h"

namespace tolvane::ui {

SectionCaption::SectionCaption(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setObjectName(QStringLiteral("section-caption"));
    // Upper case comes from the font, so the accessible text keeps its own case.
    theme::styleLabel(this, theme::kCaption, theme::kMutedText);
    setAccessibleName(text);
}

} // namespace tolvane::ui
