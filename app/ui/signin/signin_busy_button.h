#pragma once

// A push button that swaps its text for the busy spinner while its screen works. The button keeps
// its width, so the layout does not jump, and keeps its accessible name; the spinner carries the
// spoken busy label.

#include <QPushButton>

namespace tolvane::ui {

class Busy;

class BusyButton : public QPushButton {
    Q_OBJECT
public:
    BusyButton(const QString &text, const QString &busyLabel, QWidget *parent = nullptr);

    void setBusy(bool busy);
    [[nodiscard]] bool isBusy() const { return m_busy; }
    // The text shown while not busy.
    void setIdleText(const QString &text);
    [[nodiscard]] QString idleText() const { return m_idleText; }
    [[nodiscard]] Busy *busyIndicator() const { return m_spinner; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeSpinner();

    Busy *m_spinner;
    QString m_idleText;
    QSize m_idleHint;
    bool m_busy = false;
};

} // namespace tolvane::ui
