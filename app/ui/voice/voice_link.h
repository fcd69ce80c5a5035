#pragma once

// Ties a call screen to the voice controller of its scope: the controller is looked up when the
// widget is first shown (and again when the scope's services change), and `refresh` runs at once
// and on every notification of that controller. The screens keep nothing else.

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace tolvane::voice {
class VoiceController;
}

namespace tolvane::ui {

class VoiceLink final : public QObject {
    Q_OBJECT
public:
    VoiceLink(QWidget *owner, std::function<void()> refresh);

    // Null until the owner was shown inside a scope that holds a controller.
    [[nodiscard]] voice::VoiceController *controller() const { return m_controller; }
    // Looks the controller up again now (the owner must be in its final place in the tree).
    void resolve();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_owner;
    std::function<void()> m_refresh;
    QPointer<voice::VoiceController> m_controller;
    QMetaObject::Connection m_changed;
    bool m_hostFollowed = false;
};

} // namespace tolvane::ui
