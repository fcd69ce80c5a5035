/*
 * Draws a rounded, filled background behind a vertical layout that callers fill through column().
 * The layout is installed on the card itself, so widgets added to it become the card's children.
 */
#include "ui/audio_settings/audio_card.h"

#include "ui/theme.h"

#include <QPainter>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {
constexpr int kPaddingH = 18;
constexpr int kPaddingV = 16;
constexpr int kSpacing = 8;
} // namespace

AudioCard::AudioCard(QWidget *parent) : QWidget(parent), m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(kPaddingH, kPaddingV, kPaddingH, kPaddingV);
    m_column->setSpacing(kSpacing);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void AudioCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // QPainter's default pen would draw a thin black outline around the fill.
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(theme::kSurface));
    p.drawRoundedRect(QRectF(rect()), theme::kSettingTileRadius, theme::kSettingTileRadius);
}

} // namespace tolvane::ui
