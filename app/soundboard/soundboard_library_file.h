#pragma once

// The user's own clips on disk: "library.json" (a JSON array of clip objects) in the storage
// folder, replaced through "library.tmp" written and flushed first.
//
// Nothing the user saved is lost silently: a library file that cannot be read is moved aside
// under a new name before the first write, and the replacing rename is atomic, so a crash leaves
// either the old or the new library (a lone "library.tmp" left by a crash is taken up by `read`).

#include "domain/domain_sound_clip.h"

#include <QList>
#include <QString>

namespace tolvane::soundboard {

inline constexpr int kMaxLibraryClips = 20;
inline constexpr qint64 kMaxLibraryFileBytes = 8'388'608;  // 8 MiB

class LibraryFile {
public:
    struct Contents {
        QList<domain::SoundClip> clips;  // at most 20, the valid ones of the file's first 20 entries
        bool unreadable = false;         // a library file exists but could not be read
    };

    explicit LibraryFile(QString folder);

    [[nodiscard]] const QString& folder() const { return m_folder; }
    [[nodiscard]] QString libraryPath() const;
    [[nodiscard]] QString temporaryPath() const;
    // Where an unreadable library file was moved (empty until then).
    [[nodiscard]] const QString& setAsidePath() const { return m_setAside; }

    // Reads the library file. Throws core::Error when the folder cannot be read.
    [[nodiscard]] Contents read();
    // Replaces the library file with `clips`. Throws core::Error when it cannot be written (the
    // file on disk is then the previous library).
    void write(const QList<domain::SoundClip>& clips);

private:
    void setUnreadableAside();

    QString m_folder;
    bool m_unreadableInPlace = false;
    QString m_setAside;
};

}  // namespace tolvane::soundboard
