#pragma once

// Live-region announcements for assistive technology. Qt 6.4 has no announcement event, so the text
// is published as the accessible name of a live-region widget followed by NameChanged and Alert
// events, which screen readers report for the element.

#include <QObject>
#include <QString>

class QWidget;

namespace tolvane::ui {

// Announces `text` on behalf of `source`. When `source`'s accessible name already is `text` (a notice
// or busy indicator labelled with its message) the events come from `source` itself; otherwise from
// an invisible live-region label of `source`'s window. Empty text and a null source do nothing.
void announce(QWidget *source, const QString &text);

// Reports every announcement, for tests and diagnostics.
class Announcer : public QObject {
    Q_OBJECT
public:
    [[nodiscard]] static Announcer *instance();

signals:
    void announced(QWidget *source, const QString &text);

private:
    using QObject::QObject;
};

} // namespace tolvane::ui
