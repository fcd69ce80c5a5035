#pragma once

#include <string>
#include <vector>

namespace tolvane::host::win32 {

// The process's arguments after the program path, as UTF-8, in order. An argument that is not
// valid UTF-16 becomes an empty string rather than disappearing, so positions stay intact.
[[nodiscard]] std::vector<std::string> commandLineArguments();

}  // namespace tolvane::host::win32
