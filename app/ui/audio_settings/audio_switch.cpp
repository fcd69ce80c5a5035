/*
 * Paints an on/off switch and sets it in a row beside its title and description. The row keeps no
 * value apart from the button's checked state: setState() replaces the value and the callback
 * together, and a click hands the new state to whichever callback is current. A click flips the
 * button at once, so the owner must call setState() again to show the stored value if the change
 * is not taken over.
 */
#include "ui/audio_settings/audio_switch.h"

#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {
constexpr int kTrackWidth = 52;
constexpr int kTrackHeight = 32;
constexpr qreal kThumbOn = 12;   // radius when on
constexpr qreal kThumbOff = 8;   // radius when off
constexpr qreal kBorder = 2;
} // namespace

SwitchButton::SwitchButton(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SwitchButton::sizeHint() const
{
    // The extra 4 pixels are the margin of 2 that paintEvent() leaves on each side of the track:
    // 52 + 4 by 32 + 4 gives 56 x 36.
    return {kTrackWidth + 4, kTrackHeight + 4};
}

void SwitchButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(2, 2, kTrackWidth, kTrackHeight);
    const qreal radius = kTrackHeight / 2.0;
    const bool on = isChecked();
    const bool enabled = isEnabled();
    const qreal dim = enabled ? 1.0 : 0.38;

    if (hasFocus()) {
        p.setPen(QPen(theme::color(theme::kAccent), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    }
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme::withOpacity(theme::kAccent, dim));
    } else {
        p.setPen(QPen(theme::withOpacity(theme::kMutedText, dim), kBorder));
        p.setBrush(theme::withOpacity(theme::kRaised, dim));
    }
    // A pen draws centred on its outline, so the off track is drawn 1 pixel inside, half of the 2
    // pixel border. Its outer edge then matches the borderless on track.
    p.drawRoundedRect(on ? track : track.adjusted(1, 1, -1, -1), radius, radius);

    const qreal thumb = on ? kThumbOn : kThumbOff;
    // The thumb sits one track radius from the end. The track runs from x = 2 to 54 with a radius
    // of 16, so the centre is at x = 38 when on and 18 when off, both at y = 18.
    const QPointF centre(on ? track.right() - radius : track.left() + radius, track.center().y());
    p.setPen(Qt::NoPen);
    p.setBrush(on ? theme::withOpacity(theme::kBackground, dim) : theme::withOpacity(theme::kMutedText, dim));
    p.drawEllipse(centre, thumb, thumb);
}

AudioSwitch::AudioSwitch(const QString &id, const QString &title, const QString &description, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(id);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(16);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleLabel = new QLabel(title, this);
    titleLabel->setWordWrap(true);
    theme::styleLabel(titleLabel, theme::TextStyle{15, 500}, theme::kText);
    auto *descriptionLabel = new QLabel(description, this);
    descriptionLabel->setWordWrap(true);
    theme::styleLabel(descriptionLabel, theme::kSubtitle, theme::kMutedText);
    texts->addWidget(titleLabel);
    texts->addWidget(descriptionLabel);
    row->addLayout(texts, 1);

    m_switch = new SwitchButton(this);
    m_switch->setObjectName(id + QStringLiteral("-switch"));
    // The labels are separate widgets, so the button needs the title and description itself for
    // screen readers.
    m_switch->setAccessibleName(title);
    m_switch->setAccessibleDescription(description);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);

    // clicked, not toggled: only the user's change reaches the callback.
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool checked) {
        // A copy: the callback's rebuild replaces m_onChange while it runs.
        if (auto callback = m_onChange)
            callback(checked);
    });
}

void AudioSwitch::setState(bool value, std::function<void(bool)> onChange)
{
    m_onChange = std::move(onChange);
    m_switch->setChecked(value);
    // A std::function converts to false when empty, so the switch can be clicked only while there
    // is a callback to receive the change.
    m_switch->setEnabled(bool(m_onChange));
}

bool AudioSwitch::value() const
{
    return m_switch->isChecked();
}

} // namespace tolvane::ui
