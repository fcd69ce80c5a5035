#pragma once

// Snack messages: a short note at the bottom of the window with an optional action button. One at a
// time per window; a new one replaces the old. Timed ones close by themselves; persistent ones stay
// until the user dismisses them (close button or action) or another replaces them.

#include "ui/theme.h"

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

namespace tolvane::ui {

struct SnackOptions {
    QString text;
    QString actionLabel;          // empty: no action button
    std::function<void()> action; // runs on the action button, then the snack closes
    bool persistent = false;      // true: stays until dismissed, with a close button
    int durationMs = theme::kSnackDurationMs;
};

class Snack : public QWidget {
    Q_OBJECT
public:
    // The snack currently shown in `widget`'s window, or null.
    [[nodiscard]] static Snack *current(const QWidget *widget);

    void dismiss();
    [[nodiscard]] QString text() const;
    [[nodiscard]] bool isPersistent() const { return m_persistent; }
    // Milliseconds until a timed snack closes; -1 for a persistent one.
    [[nodiscard]] int remainingTime() const;

signals:
    void dismissed();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    friend Snack *showSnack(QWidget *anchor, SnackOptions options);
    Snack(QWidget *window, SnackOptions options);
    void place();

    QLabel *m_label = nullptr;
    QTimer *m_timer = nullptr;
    bool m_persistent = false;
    bool m_closed = false;
};

// Shows a snack message in `anchor`'s window, replacing any other one there.
Snack *showSnack(QWidget *anchor, SnackOptions options);
// Shorthand for a timed message.
Snack *showSnack(QWidget *anchor, const QString &text);

} // namespace tolvane::ui
