#pragma once

// A switch row: a title over a description and an on/off switch showing the model's value. A
// change calls the callback with the new value; without a callback the switch is disabled.

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;

namespace tolvane::ui {

// The painted on/off switch itself (a checkable button: Space toggles it too).
class SwitchButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SwitchButton(QWidget *parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class AudioSwitch : public QWidget {
    Q_OBJECT
public:
    // `id` names the row; the switch is "<id>-switch".
    AudioSwitch(const QString &id, const QString &title, const QString &description, QWidget *parent = nullptr);

    // Shows `value`; a null callback disables the switch.
    void setState(bool value, std::function<void(bool)> onChange);

    [[nodiscard]] SwitchButton *button() const { return m_switch; }
    [[nodiscard]] bool value() const;

private:
    SwitchButton *m_switch;
    std::function<void(bool)> m_onChange;
};

} // namespace tolvane::ui
