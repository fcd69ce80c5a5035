/*
 * Turns an integer QSlider into a level from 0 to a maximum, one step being 1/20. Value changes
 * pass through onValueChanged(), which updates the tooltip and assistive technology, then emits
 * levelMoved and, unless the handle is held, levelCommitted; a held handle commits on release
 * instead. Two flags mute parts of this: m_quiet for values set through showLevel(), and
 * m_cancelling for a release that must not commit.
 */
#include "ui/audio_settings/audio_percent_slider.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

#include <cmath>

namespace tolvane::ui {

namespace {

constexpr int kStepsPerUnit = 20;  // 5% steps

// Reports the slider's value as a spoken percentage instead of the raw step number.
class PercentSliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit PercentSliderAccessible(PercentSlider *slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    [[nodiscard]] QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return spokenPercent(slider()->level());
        return QAccessibleWidget::text(kind);
    }
    [[nodiscard]] QVariant currentValue() const override { return slider()->level(); }
    void setCurrentValue(const QVariant &value) override
    {
        // Uses plain setValue() and not showLevel(), so a level set by assistive technology counts
        // as the user's and is committed. For example, 0.43 gives 8.6, which rounds to step 9, or
        // 0.45.
        slider()->setValue(int(std::lround(value.toDouble() * kStepsPerUnit)));
    }
    [[nodiscard]] QVariant maximumValue() const override { return slider()->maximumLevel(); }
    [[nodiscard]] QVariant minimumValue() const override { return 0.0; }
    [[nodiscard]] QVariant minimumStepSize() const override { return 1.0 / kStepsPerUnit; }

private:
    [[nodiscard]] PercentSlider *slider() const { return static_cast<PercentSlider *>(widget()); }
};

QAccessibleInterface *accessibleFactory(const QString &key, QObject *object)
{
    // Qt asks the factory about other classes too; returning null leaves those to other factories.
    if (key == QLatin1String(PercentSlider::staticMetaObject.className()))
        if (auto *slider = qobject_cast<PercentSlider *>(object))
            return new PercentSliderAccessible(slider);
    return nullptr;
}

} // namespace

QString percentText(double level)
{
    return QString::number(std::lround(level * 100)) + QLatin1Char('%');
}

QString spokenPercent(double level)
{
    return QString::number(std::lround(level * 100)) + QStringLiteral(" percent");
}

PercentSlider::PercentSlider(double maximum, QWidget *parent)
    : QSlider(Qt::Horizontal, parent), m_maximum(maximum)
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);

    setRange(0, int(std::lround(kStepsPerUnit * maximum)));
    setSingleStep(1);
    setPageStep(1);
    setTracking(true);
    // Set by hand, since the starting value of 0 causes no valueChanged.
    setToolTip(percentText(level()));
    connect(this, &QSlider::valueChanged, this, &PercentSlider::onValueChanged);
    connect(this, &QSlider::sliderReleased, this, [this] {
        if (!m_cancelling)
            emit levelCommitted(level());
    });
}

double PercentSlider::level() const
{
    return double(value()) / kStepsPerUnit;
}

void PercentSlider::showLevel(double level)
{
    if (isSliderDown())
        return;
    m_quiet = true;
    // Clamped before rounding: with a maximum of 2.0, a level of 2.5 lands on step 40.
    setValue(int(std::lround(std::clamp(level, 0.0, m_maximum) * kStepsPerUnit)));
    m_quiet = false;
}

void PercentSlider::cancelDrag()
{
    if (!isSliderDown())
        return;
    // setSliderDown(false) emits sliderReleased before it returns, and the flag makes that handler
    // skip the commit. The handle is not moved back; showLevel() can do that afterwards.
    m_cancelling = true;
    setSliderDown(false);
    m_cancelling = false;
}

void PercentSlider::onValueChanged(int)
{
    const double shown = level();
    setToolTip(percentText(shown));
    QAccessibleValueChangeEvent event(this, shown);
    QAccessible::updateAccessibility(&event);
    if (m_quiet)
        return;
    emit levelMoved(shown);
    if (!isSliderDown())
        emit levelCommitted(shown);
}

} // namespace tolvane::ui
