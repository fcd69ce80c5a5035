#pragma once

// A yes/no question as a modal dialog. A scrim click, Escape or the back action answer "no"; so does
// the window dying before an answer.

#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

class QObject;
class QWidget;

namespace tolvane::ui {

class ModalOverlay;

struct ConfirmOptions {
    QString title;
    QString text;
    QString confirmLabel = QStringLiteral("Confirm");
    QString cancelLabel = QStringLiteral("Cancel");
    bool destructive = false; // the confirm button takes the error colour
};

// Opens the dialog; its overlay's result() holds a bool once answered. Buttons: "confirm-accept",
// "confirm-cancel".
ModalOverlay *openConfirmDialog(QWidget *anchor, const ConfirmOptions &options);

// Calls `onAnswer` with the answer unless `context` is gone by then.
void confirm(QWidget *anchor, const ConfirmOptions &options, QObject *context, std::function<void(bool)> onAnswer);

// Waits for the answer. Check your own guards after the co_await.
QCoro::Task<bool> confirm(QWidget *anchor, ConfirmOptions options);

} // namespace tolvane::ui
