/*
 * Turns the file chooser's signals into one awaitable result and reads the chosen file. pickImage
 * waits for a path from openChooser, ends with nothing when that path is empty, and otherwise
 * returns the bytes from readPicture. Failures to open or read are thrown inside the coroutine and
 * reach whoever awaits it.
 */
#include "ui/profile_editor/profile_editor_picker.h"

#include "ui/kit/pending_result.h"
#include "ui/photo/photo_profile_image.h"

#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

#include <stdexcept>

namespace tolvane::ui {

namespace {

const QString kChooserTitle = QStringLiteral("Choose picture");
const QString kImageFilter = QStringLiteral("Pictures (*.jpg *.jpeg *.png *.webp *.gif *.bmp)");

// Opens the chooser without blocking and resolves with the chosen path, or an empty one when it is
// cancelled or destroyed with its parent.
PendingResult<QString> openChooser(QWidget *anchor)
{
    PendingResult<QString> chosen;
    auto *dialog = new QFileDialog(anchor ? anchor->window() : nullptr, kChooserTitle);
    // The dialog deletes itself on closing, so nothing here keeps a pointer to it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(kImageFilter);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString &path) { chosen.resolve(path); });
    // This also fires after a file was chosen, once the dialog is deleted, so the path must
    // already have been delivered by then; the later empty result must not replace it.
    QObject::connect(dialog, &QObject::destroyed, dialog, [chosen] { chosen.resolve(QString()); });
    QObject::connect(dialog, &QDialog::rejected, dialog, [chosen] { chosen.resolve(QString()); });
    dialog->open();
    return chosen;
}

QByteArray readPicture(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot open the chosen picture: " + file.errorString().toStdString());
    QByteArray bytes = file.read(kMaxPictureBytes + 1);
    // A failed read can return a short or empty array, so the error state is checked to tell that
    // from a small file.
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error("cannot read the chosen picture: " + file.errorString().toStdString());
    return bytes;
}

} // namespace

QCoro::Task<std::optional<QByteArray>> FileDialogImagePicker::pickImage(QWidget *anchor)
{
    PendingResult<QString> chosen = openChooser(anchor);
    // The anchor is not used after this point, since it may be gone when the coroutine resumes.
    const QString path = co_await chosen;
    if (path.isEmpty())
        co_return std::nullopt;
    QByteArray bytes = readPicture(path);
    co_return std::optional<QByteArray>(std::move(bytes));
}

FileDialogImagePicker &FileDialogImagePicker::shared()
{
    static FileDialogImagePicker picker;
    return picker;
}

} // namespace tolvane::ui
