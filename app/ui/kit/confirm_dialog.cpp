/*
 * Asks a yes/no question with a dialog card whose two buttons finish the overlay with true or
 * false. Both confirm() forms open the same dialog and read its result, one through a callback and
 * the other by co_await.
 */
#include "ui/kit/confirm_dialog.h"

#include "ui/kit/dialog_card.h"
#include "ui/kit/modal_overlay.h"

#include <QPushButton>

namespace tolvane::ui {

ModalOverlay *openConfirmDialog(QWidget *anchor, const ConfirmOptions &options)
{
    auto *card = new DialogCard(options.title, options.text);
    card->setObjectName(QStringLiteral("confirm-dialog"));
    QPushButton *cancel = card->addButton(options.cancelLabel, theme::ButtonKind::Text, QStringLiteral("confirm-cancel"));
    QPushButton *accept = card->addButton(options.confirmLabel,
                                          options.destructive ? theme::ButtonKind::Destructive : theme::ButtonKind::Filled,
                                          QStringLiteral("confirm-accept"));
    ModalOverlay *overlay = openDialog(anchor, card, true);
    // The overlay is the connection's context, so the lambda cannot run after the overlay is
    // destroyed.
    QObject::connect(cancel, &QPushButton::clicked, overlay, [overlay] { overlay->finish(false); });
    QObject::connect(accept, &QPushButton::clicked, overlay, [overlay] { overlay->finish(true); });
    // Focus the safe choice first.
    cancel->setFocus(Qt::PopupFocusReason);
    return overlay;
}

void confirm(QWidget *anchor, const ConfirmOptions &options, QObject *context, std::function<void(bool)> onAnswer)
{
    openConfirmDialog(anchor, options)->result().then(context, [onAnswer = std::move(onAnswer)](const QVariant &answer) {
        // A dismissed dialog gives an invalid QVariant, which toBool() turns into false, the same
        // as Cancel.
        onAnswer(answer.toBool());
    });
}

QCoro::Task<bool> confirm(QWidget *anchor, ConfirmOptions options)
{
    PendingResult<QVariant> result = openConfirmDialog(anchor, options)->result();
    const QVariant answer = co_await result;
    co_return answer.toBool();
}

} // namespace tolvane::ui
