#pragma once

#include <QString>

namespace tolvane::core {

// The calling thread's stack as text, one frame per line, for the diagnostic log.
[[nodiscard]] QString stackTrace();

}  // namespace tolvane::core
