#include "ui/room/room_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tolvane::ui {

namespace {
class SystemClipboard final : public Clipboard {
public:
    bool setText(const QString &text) override
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return false;
        clipboard->setText(text);
        // Read back: some platforms drop the request silently (no owner, denied access).
        return clipboard->text() == text;
    }
};
} // namespace

Clipboard &Clipboard::system()
{
    static SystemClipboard clipboard;
    return clipboard;
}

} // namespace tolvane::ui
