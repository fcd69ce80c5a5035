#pragma once

// A slider card for one volume: icon, title and the shown level as a percentage, a description,
// and a 5%-step slider. A drag only moves the shown level; its end hands the final level to the
// change callback (one change per drag). A new level from the model replaces the shown one unless
// a drag is in progress.

#include "ui/audio_settings/audio_card.h"

#include <QIcon>

#include <functional>

class QLabel;

namespace tolvane::ui {

class PercentSlider;

class VolumeSetting : public AudioCard {
    Q_OBJECT
public:
    // `id` names the card; its slider is "<id>-slider", the shown level "<id>-percent".
    VolumeSetting(const QString &id, const QIcon &icon, const QString &title, const QString &description,
                  double maximum, std::function<void(double)> onChange, QWidget *parent = nullptr);

    // The model's level. It is shown when it differs from the last one given (or `force`), unless
    // the user is dragging.
    void setValue(double value, bool force = false);
    void setChangesEnabled(bool enabled);

    [[nodiscard]] double shownValue() const;
    [[nodiscard]] PercentSlider *slider() const { return m_slider; }
    [[nodiscard]] QLabel *percentLabel() const { return m_percent; }

private:
    PercentSlider *m_slider;
    QLabel *m_percent;
    double m_value = -1;
};

} // namespace tolvane::ui
