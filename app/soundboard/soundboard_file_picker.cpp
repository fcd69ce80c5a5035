#include "soundboard/soundboard_file_picker.h"

#include <QApplication>
#include <QFileDialog>
#include <QMetaObject>

#include <coroutine>
#include <memory>

namespace tolvane::soundboard {

namespace {

// The dialog's one answer, handed to the waiting coroutine from the event loop. The dialog deletes
// itself once closed, which would drop a resumption queued on the dialog itself; resuming inside
// its signal would run the rest of the add while the dialog is still closing.
class DialogAnswer {
public:
    // The first answer counts; a later one (the dialog's destruction after its result) is ignored.
    void give(std::optional<QString> path)
    {
        if (m_given)
            return;
        m_given = true;
        m_path = std::move(path);
        if (const auto waiter = std::exchange(m_waiter, {}))
            QMetaObject::invokeMethod(qApp, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    struct Awaiter {
        std::shared_ptr<DialogAnswer> answer;
        [[nodiscard]] bool await_ready() const noexcept { return answer->m_given; }
        void await_suspend(std::coroutine_handle<> waiter) const noexcept { answer->m_waiter = waiter; }
        [[nodiscard]] std::optional<QString> await_resume() const { return answer->m_path; }
    };

private:
    bool m_given = false;
    std::optional<QString> m_path;
    std::coroutine_handle<> m_waiter;
};

}  // namespace

QCoro::Task<std::optional<QString>> DialogFilePicker::pickAudioFile()
{
    auto answer = std::make_shared<DialogAnswer>();
    auto* dialog = new QFileDialog(QApplication::activeWindow(), QStringLiteral("Add custom sound"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QStringLiteral("Short audio (*.wav *.mp3 *.WAV *.MP3)"));
    // Every way out (a file chosen, Cancel, Escape, closing the window) ends in `finished`; a dialog
    // destroyed with its parent while open ends in `destroyed`.
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, dialog](int result) {
        const QStringList files = dialog->selectedFiles();
        answer->give(result == QDialog::Accepted && !files.isEmpty() ? std::optional(files.constFirst()) : std::nullopt);
    });
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->give(std::nullopt); });
    dialog->open();
    const DialogAnswer::Awaiter awaiter{answer};
    const std::optional<QString> path = co_await awaiter;
    co_return path;
}

}  // namespace tolvane::soundboard
