#pragma once

// A push button that swaps its text for the busy indicator while its screen works: the spinner
// with its label beside it ("Connecting your account"). The button keeps at least its idle size, so
// the layout does not jump, and keeps its accessible name; the spinner carries the spoken label.

#include <QPushButton>

class QLabel;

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
    // The label shown beside the spinner while busy.
    [[nodiscard]] QLabel *busyLabel() const { return m_busyLabel; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeBusyRow();

    QWidget *m_busyRow;
    Busy *m_spinner;
    QLabel *m_busyLabel;
    QString m_idleText;
    QSize m_idleHint;
    bool m_busy = false;
};

} // namespace tolvane::ui
