/*
 * Captures at most 64 frames of the calling thread, as addresses on Windows and symbol text with
 * glibc; elsewhere a fixed sentence is returned.
 */
#include "core/core_diagnostics.h"

#include <QStringList>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(__GLIBC__)
#include <execinfo.h>

#include <cstdlib>
#endif

namespace tolvane::core {

QString stackTrace()
{
    constexpr int kMaxFrames = 64;
    void* frames[kMaxFrames];
    QStringList lines;
#if defined(Q_OS_WIN)
    const USHORT count = CaptureStackBackTrace(1, kMaxFrames, frames, nullptr);
    for (USHORT i = 0; i < count; ++i)
        lines << QStringLiteral("#%1 0x%2").arg(i).arg(reinterpret_cast<quintptr>(frames[i]), 0, 16);
#elif defined(__GLIBC__)
    const int count = backtrace(frames, kMaxFrames);
    if (char** symbols = backtrace_symbols(frames, count)) {
        // Frame 0 is this function itself, so it is skipped and the caller becomes #0.
        for (int i = 1; i < count; ++i)
            lines << QStringLiteral("#%1 %2").arg(i - 1).arg(QString::fromLocal8Bit(symbols[i]));
        // The strings live inside this one block and must not be freed singly.
        std::free(symbols);
    }
#endif
    return lines.isEmpty() ? QStringLiteral("(no stack trace on this platform)") : lines.join(u'\n');
}

}  // namespace tolvane::core
