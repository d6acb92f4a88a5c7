#pragma once
// Where a navigation of one of our pages may go: our own pages stay in the window,
// a web, mail or phone link clicked to open elsewhere goes to the system's
// handler, and nothing else is followed. The engine asks of every navigation and
// every new-window request of a window's view.

#include <string>

namespace vorn::shell {

struct Window;

enum class Navigation {
  allow,          // one of our own pages
  open_outside,   // a web, mail or phone link clicked to open elsewhere: the system's handler
  refuse,         // anything else: not followed, handed to nothing
};
struct NavigationRequest {
  std::string url;
  bool new_window = false;  // target "_blank" (or the engine's own new-window request)
  bool link_click = false;  // started by clicking a link (not by script)
  unsigned button = 0;      // 1 = primary
  bool ctrl = false, shift = false, alt = false, meta = false;
};
Navigation decide_navigation(const NavigationRequest& request);

// Puts the window's view under those decisions; the view never opens a window of its own.
void guard_navigation(Window& window);

}  // namespace vorn::shell
