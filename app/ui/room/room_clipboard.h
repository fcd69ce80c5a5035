#pragma once

// The system clipboard behind a seam, so a failing clipboard can be shown in tests.

#include <QString>

namespace tolvane::ui {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Puts `text` on the clipboard; false when it could not.
    virtual bool setText(const QString &text) = 0;
    // The application's clipboard (QGuiApplication::clipboard()).
    [[nodiscard]] static Clipboard &system();
};

} // namespace tolvane::ui
