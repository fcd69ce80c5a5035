/*
 * Lays out a volume card and keeps its percentage label in step with its slider. Levels go out
 * through the callback on levelCommitted, while levels from outside come in through setValue(),
 * which stores the last one it accepted in m_value. The label is filled from the slider's own
 * level, not from the raw value given, so both show the same number. Disabling the card during a
 * drag puts it back to m_value.
 */
#include "ui/audio_settings/audio_volume_setting.h"

#include "ui/audio_settings/audio_percent_slider.h"
#include "ui/kit/icon_view.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tolvane::ui {

VolumeSetting::VolumeSetting(const QString &id, const QIcon &icon, const QString &title, const QString &description,
                             double maximum, std::function<void(double)> onChange, QWidget *parent)
    : AudioCard(parent)
{
    setObjectName(id);

    auto *heading = new QHBoxLayout;
    heading->setSpacing(12);
    auto *iconView = new IconView(icon, theme::kIconSize, theme::color(theme::kAccent), this);
    heading->addWidget(iconView, 0, Qt::AlignVCenter);
    auto *titleLabel = new QLabel(title, this);
    titleLabel->setWordWrap(true);
    theme::styleLabel(titleLabel, theme::kCardTitle, theme::kText);
    heading->addWidget(titleLabel, 1);
    m_percent = new QLabel(this);
    m_percent->setObjectName(id + QStringLiteral("-percent"));
    theme::styleLabel(m_percent, theme::kBodyStrong, theme::kAccent);
    heading->addWidget(m_percent, 0, Qt::AlignVCenter);
    column()->addLayout(heading);

    auto *descriptionLabel = new QLabel(description, this);
    descriptionLabel->setWordWrap(true);
    theme::styleLabel(descriptionLabel, theme::kSubtitle, theme::kMutedText);
    column()->addWidget(descriptionLabel);

    m_slider = new PercentSlider(maximum, this);
    m_slider->setObjectName(id + QStringLiteral("-slider"));
    m_slider->setAccessibleName(title);
    m_slider->setAccessibleDescription(description);
    column()->addWidget(m_slider);

    connect(m_slider, &QSlider::valueChanged, this, [this] { m_percent->setText(percentText(m_slider->level())); });
    // The callback is moved into the lambda and lives as long as this connection. An empty one is
    // allowed: the slider then moves without reporting anything.
    connect(m_slider, &PercentSlider::levelCommitted, this, [onChange = std::move(onChange)](double level) {
        if (onChange)
            onChange(level);
    });
    m_percent->setText(percentText(m_slider->level()));
}

void VolumeSetting::setValue(double value, bool force)
{
    // The comparison is exact. m_value starts at -1, so a first level of 0 or more always gets
    // past it.
    if (value == m_value && !force)
        return;
    if (m_slider->isDragging())
        return;  // the drag keeps its level; the next change of the model shows again
    // Stored only past the drag check. If 0.8 arrives during a drag while m_value is 0.5, m_value
    // stays 0.5, and a later call with 0.8 still counts as new.
    m_value = value;
    m_slider->showLevel(value);
    // Set directly because valueChanged is not emitted when the slider's position stays the same.
    m_percent->setText(percentText(m_slider->level()));
}

void VolumeSetting::setChangesEnabled(bool enabled)
{
    if (!enabled && m_slider->isDragging()) {
        // The change could not go through now: the drag ends where the model is.
        m_slider->cancelDrag();
        m_slider->showLevel(m_value);
        m_percent->setText(percentText(m_slider->level()));
    }
    m_slider->setEnabled(enabled);
}

double VolumeSetting::shownValue() const
{
    return m_slider->level();
}

} // namespace tolvane::ui
