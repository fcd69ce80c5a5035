#include "soundboard/soundboard_file_picker.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>

#include <qcoro/qcorosignal.h>

namespace tolvane::soundboard {

QCoro::Task<std::optional<QString>> DialogFilePicker::pickAudioFile()
{
    QPointer<QFileDialog> dialog(new QFileDialog(QApplication::activeWindow(), QStringLiteral("Add custom sound")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QStringLiteral("Short audio (*.wav *.mp3 *.WAV *.MP3)"));
    dialog->open();
    const auto result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().constFirst();
}

}  // namespace tolvane::soundboard
