// The launcher's only way to end with an error: an error box, then exit code 1.
#pragma once

#include <string>

namespace tavu::platform {

// Shows `message` to the player and ends the process with exit code 1; nothing else is cleaned up.
// Windows: a modal MessageBoxW (user32 resolved at call time) with caption "TAVU" and style 0x10.
// Linux: the message on standard error, and `zenity --error` when a display and zenity exist.
// May be called from any thread.
[[noreturn]] void fatal(const std::string& message);

}  // namespace tavu::platform
