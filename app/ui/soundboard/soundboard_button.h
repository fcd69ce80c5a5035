#pragma once

// The call panel's way into the soundboard: an outlined "Soundboard" button with a music note. It
// finds the soundboard through SoundboardScope and draws nothing without one; pressing it opens
// the soundboard sheet as a modal bottom sheet over the window.

#include <QPointer>
#include <QWidget>

class QPushButton;

namespace tolvane::soundboard {
class Soundboard;
}

namespace tolvane::ui {

class SoundboardButton : public QWidget {
    Q_OBJECT
public:
    explicit SoundboardButton(QWidget *parent = nullptr);

    [[nodiscard]] QPushButton *button() const { return m_button; }
    [[nodiscard]] soundboard::Soundboard *soundboard() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void followScope();
    void open();

    QPushButton *m_button;
    QPointer<soundboard::Soundboard> m_soundboard;
    bool m_watchingHost = false;
};

} // namespace tolvane::ui
