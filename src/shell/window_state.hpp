#pragma once
// What a window is in now, read from GTK and its view: visibility, size and
// place, its monitor and the primary one, its colours and zoom.

#include "shell/shell.hpp"

namespace vorn::shell {

struct Window;

// Main thread.
WindowState state_of(Window& window);

}  // namespace vorn::shell
