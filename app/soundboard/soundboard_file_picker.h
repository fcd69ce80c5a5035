#pragma once

// Where the user picks an audio file to add: the platform's file dialog. Tests hand in files of
// their own through another FilePicker.

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tolvane::soundboard {

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // The path of one file of the "Short audio" group (WAV or MP3), or none when nothing was chosen.
    virtual QCoro::Task<std::optional<QString>> pickAudioFile() = 0;
};

// QFileDialog over the active window, one file, filter "Short audio (*.wav *.mp3)". Every way out
// of the dialog (a choice, Cancel, Escape, closing it, its parent going) answers exactly once.
class DialogFilePicker final : public FilePicker {
public:
    QCoro::Task<std::optional<QString>> pickAudioFile() override;
};

}  // namespace tolvane::soundboard
