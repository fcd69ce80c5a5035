#pragma once

#include <QObject>

namespace tolvane::core {

// Base of the observable services: they change their fields, then notify. Screens reconnect to
// `changed` with a context object so the connection dies with the screen.
class Notifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void changed();

protected:
    void notify() { emit changed(); }
};

}  // namespace tolvane::core
