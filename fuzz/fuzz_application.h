#pragma once

// The application object the event loop and timers of the code under test need, made once.

#include <QCoreApplication>

namespace tolvane::fuzz {

inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

}  // namespace tolvane::fuzz
