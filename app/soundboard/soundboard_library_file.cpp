/*
 * Keeps a list of clips in one JSON file. Reading takes the library file or, when only the
 * temporary file is there, puts that one in its place; content that cannot be parsed is reported
 * in the result, not thrown. Writing serialises the list to the temporary file, syncs it to disk
 * and renames it over the library. The two sides share one flag: a read that meets an unusable
 * library sets it, and the next write then moves that file aside first, so the protection depends
 * on reading before writing.
 */
#include "soundboard/soundboard_library_file.h"

#include "core/core_errors.h"
#include "crypto/crypto_json.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tolvane::soundboard {

namespace {

using domain::SoundClip;

// A bad element costs only itself: whatever is not an object, or makes fromJson throw, becomes
// none and is skipped by parseLibrary.
std::optional<SoundClip> clipOf(const crypto::Json& element)
{
    if (!element.is_object())
        return std::nullopt;
    try {
        return SoundClip::fromJson(crypto::dumpJson(element));
    } catch (...) {
        return std::nullopt;
    }
}

// The clips of a library file's bytes, or none when they are not a JSON array.
std::optional<QList<SoundClip>> parseLibrary(const QByteArray& bytes)
{
    // A file that begins with a UTF-8 byte order mark counts as unreadable, even when valid JSON
    // follows.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return std::nullopt;
    const auto value = crypto::Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (value.is_discarded() || !value.is_array())
        return std::nullopt;
    QList<SoundClip> clips;
    int seen = 0;
    for (const auto& element : value) {
        // Counts entries looked at, not clips kept. Of 25 entries with 3 invalid ones among the
        // first 20, 17 clips come back and the last 5 entries are never examined.
        if (seen++ == kMaxLibraryClips)
            break;
        if (auto clip = clipOf(element))
            clips.append(std::move(*clip));
    }
    return clips;
}

// The bytes of `path` when it is a file of at most 8 MiB; none otherwise.
std::optional<QByteArray> readBounded(const QString& path)
{
    QFile file(path);
    if (file.size() > kMaxLibraryFileBytes || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asks for one byte more than allowed, so a file that grew after the size check is still
    // noticed.
    QByteArray bytes = file.read(kMaxLibraryFileBytes + 1);
    if (bytes.size() > kMaxLibraryFileBytes || file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// std::filesystem::rename replaces an existing target, which QFile::rename refuses to do.
void renameReplacing(const QString& from, const QString& to)
{
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()),
                            error);
    if (error)
        throw core::Error(QStringLiteral("Could not rename %1: %2").arg(from, QString::fromStdString(error.message())));
}

}  // namespace

LibraryFile::LibraryFile(QString folder) : m_folder(std::move(folder)) {}

QString LibraryFile::libraryPath() const
{
    return m_folder + QStringLiteral("/library.json");
}

QString LibraryFile::temporaryPath() const
{
    return m_folder + QStringLiteral("/library.tmp");
}

LibraryFile::Contents LibraryFile::read()
{
    m_unreadableInPlace = false;
    if (!QFileInfo::exists(libraryPath())) {
        // A crash between the flushed write and the rename of a platform without atomic replace
        // leaves only the complete new file; a torn first write leaves nothing worth keeping.
        if (!QFileInfo::exists(temporaryPath()))
            return {};
        const auto bytes = readBounded(temporaryPath());
        const auto clips = bytes ? parseLibrary(*bytes) : std::nullopt;
        // A useless temporary file counts as an empty library and is not flagged, so the next
        // write simply truncates it.
        if (!clips)
            return {};
        renameReplacing(temporaryPath(), libraryPath());
        return {*clips, false};
    }
    const auto bytes = readBounded(libraryPath());
    const auto clips = bytes ? parseLibrary(*bytes) : std::nullopt;
    if (!clips) {
        m_unreadableInPlace = true;
        return {{}, true};
    }
    return {*clips, false};
}

void LibraryFile::setUnreadableAside()
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = m_folder + QStringLiteral("/library-unreadable-%1.json").arg(stamp);
    // A second file set aside within the same second gets the suffix "-2", the next one "-3".
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = m_folder + QStringLiteral("/library-unreadable-%1-%2.json").arg(stamp).arg(n);
    // A failure throws before the flag is cleared, so the write is abandoned with the unreadable
    // file still in place, and the next write tries again.
    if (!QFile::rename(libraryPath(), target))
        throw core::Error(QStringLiteral("Could not keep the unreadable library as %1").arg(target));
    m_setAside = target;
    m_unreadableInPlace = false;
}

void LibraryFile::write(const QList<SoundClip>& clips)
{
    // Has to happen before the final rename, which would overwrite the file. If it has disappeared
    // since the read, there is nothing to keep.
    if (m_unreadableInPlace && QFileInfo::exists(libraryPath()))
        setUnreadableAside();

    crypto::Json array = crypto::Json::array();
    for (const auto& clip : clips)
        array.push_back(*crypto::parseJsonObject(clip.toJson()));
    const QByteArray bytes = crypto::dumpJson(array);

    QFile file(temporaryPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw core::Error(QStringLiteral("Could not open %1: %2").arg(file.fileName(), file.errorString()));
    // The flush hands Qt's buffer to the system; without it the sync below could miss bytes.
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw core::Error(QStringLiteral("Could not write %1: %2").arg(file.fileName(), file.errorString()));
#ifdef Q_OS_WIN
    const bool synced = _commit(file.handle()) == 0;
#else
    const bool synced = ::fsync(file.handle()) == 0;
#endif
    // Closed before the outcome is judged and before the rename, because Windows does not let an
    // open file of this kind be renamed.
    file.close();
    if (!synced)
        throw core::Error(QStringLiteral("Could not flush %1 to disk").arg(file.fileName()));
    // One atomic step replaces the old library, so it is never missing.
    renameReplacing(temporaryPath(), libraryPath());
}

}  // namespace tolvane::soundboard
