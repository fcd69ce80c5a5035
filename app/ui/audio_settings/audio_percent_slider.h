#pragma once

// A horizontal level slider in 5% steps (round(20 x maximum) steps from 0 to `maximum`) that tells
// a drag from a finished change: while the handle is held only levelMoved fires; releasing it, or a
// keyboard or click step, fires levelCommitted once with the final level. The value label is the
// whole percentage ("40%", the tooltip) and assistive technology hears "40 percent".

#include <QSlider>

namespace tolvane::ui {

// "40%": the level x 100, rounded.
[[nodiscard]] QString percentText(double level);
// "40 percent".
[[nodiscard]] QString spokenPercent(double level);

class PercentSlider : public QSlider {
    Q_OBJECT
public:
    explicit PercentSlider(double maximum, QWidget *parent = nullptr);

    // The level the handle shows (the nearest step).
    [[nodiscard]] double level() const;
    [[nodiscard]] double maximumLevel() const { return m_maximum; }
    [[nodiscard]] int steps() const { return maximum(); }
    [[nodiscard]] bool isDragging() const { return isSliderDown(); }

    // Moves the handle without reporting a change; ignored during a drag.
    void showLevel(double level);
    // Ends a drag without committing its level (the change can no longer be made).
    void cancelDrag();

signals:
    void levelMoved(double level);
    void levelCommitted(double level);

private:
    void onValueChanged(int value);

    double m_maximum;
    bool m_quiet = false;
    bool m_cancelling = false;
};

} // namespace tolvane::ui
