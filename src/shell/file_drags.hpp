#pragma once
// Local files dragged over a window: its view's drag signals feed the window's
// DropTracker (shell/drop.hpp), and drags that offer no file list stay the page's.

namespace vorn::shell {

struct Window;

// Gives the window its tracker, which reports to the page's listeners.
void take_file_drags(Window& window);
// A leave that still waits for a possible drop is called off: the drag went on, or
// the window is going.
void cancel_pending_leave(Window& window);

}  // namespace vorn::shell
