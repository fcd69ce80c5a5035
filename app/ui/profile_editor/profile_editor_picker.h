#pragma once

// Where the editor gets a picture from. The system's file chooser is a platform dialog, so it sits
// behind this small interface; tests hand the editor bytes directly.

#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace tolvane::ui {

class ImagePicker {
public:
    virtual ~ImagePicker() = default;
    // The chosen picture file's bytes, or nothing when the user cancels. A file that cannot be read
    // throws. `anchor` places the chooser; it may die while the chooser is open.
    virtual QCoro::Task<std::optional<QByteArray>> pickImage(QWidget *anchor) = 0;
};

// The system file chooser, filtered to pictures. Reads at most one byte beyond the largest picture
// the crop pipeline accepts, so an oversized file is refused there with its own sentence instead of
// being loaded whole.
class FileDialogImagePicker final : public ImagePicker {
public:
    QCoro::Task<std::optional<QByteArray>> pickImage(QWidget *anchor) override;

    // The one shared instance the editor uses when it is given none.
    [[nodiscard]] static FileDialogImagePicker &shared();
};

} // namespace tolvane::ui
